#include "VIZAZA/INEActiveObjectEngine.h"

INEActiveObjectEngine::INEActiveObjectEngine() { m_commandArray.reserve(10); }

INEActiveObjectEngine::~INEActiveObjectEngine()
{
    stop();
    if (m_thread.joinable())
        m_thread.join();
}

void INEActiveObjectEngine::addCommand(std::shared_ptr<INECommand> command)
{
    if (!command)
        return;
    {
        // Never held while a command runs, so adding does not wait for one.
        std::lock_guard lock(m_mutex);
        m_commandArray.push_back(std::move(command));
    }
    m_condition.notify_all();
}

void INEActiveObjectEngine::run()
{
    if (m_bRun.exchange(true))
        return;
    // The loop of an earlier run has been told to stop; let it end first.
    if (m_thread.joinable())
        m_thread.join();
    {
        std::lock_guard lock(m_mutex);
        m_loopActive = true;
    }
    m_thread = std::thread([this] { loop(); });
}

void INEActiveObjectEngine::loop()
{
    std::vector<std::shared_ptr<INECommand>> batch;
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_condition.wait(lock, [this] { return !m_commandArray.empty() || !m_bRun.load(); });
            if (!m_bRun.load())
                break;
            // Taken whole: commands added while it runs wait for the next batch, behind it.
            batch.swap(m_commandArray);
        }
        for (const auto& command : batch) {
            if (!m_bRun.load())
                break;
            command->execute();
        }
        // Commands skipped because of a stop are dropped with the rest.
        batch.clear();
    }
    std::lock_guard lock(m_mutex);
    m_loopActive = false;
    m_condition.notify_all();
}

void INEActiveObjectEngine::stop()
{
    {
        // Under the lock, so that a loop about to wait cannot miss it.
        std::lock_guard lock(m_mutex);
        m_bRun.store(false);
    }
    m_condition.notify_all();
    std::unique_lock lock(m_mutex);
    // The loop ends after the command it is running; without a loop nothing would empty the queue.
    m_condition.wait(lock, [this] { return !m_loopActive; });
    m_commandArray.clear();
}

std::size_t INEActiveObjectEngine::pendingCount() const
{
    std::lock_guard lock(m_mutex);
    return m_commandArray.size();
}
