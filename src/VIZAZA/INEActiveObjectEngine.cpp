#include "VIZAZA/INEActiveObjectEngine.h"

#include <chrono>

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
    m_handOff.async([this, command = std::move(command)] {
        {
            std::lock_guard lock(m_mutex);
            m_commandArray.push_back(command);
        }
        m_condition.notify_all();
    });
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
    while (m_bRun.load()) {
        std::unique_lock lock(m_mutex);
        while (m_commandArray.empty() && m_bRun.load())
            m_condition.wait_for(lock, std::chrono::seconds(2));
        for (const auto& command : m_commandArray) {
            if (!m_bRun.load())
                break;
            command->execute();
        }
        // Commands skipped because of a stop are dropped with the rest.
        m_commandArray.clear();
        lock.unlock();
        m_condition.notify_all();
    }
    std::lock_guard lock(m_mutex);
    m_loopActive = false;
    m_condition.notify_all();
}

void INEActiveObjectEngine::stop()
{
    // Set before taking the lock, which a running batch holds: the batch sees it between commands.
    m_bRun.store(false);
    std::unique_lock lock(m_mutex);
    m_condition.notify_all();
    // The loop empties the queue and ends; without a loop nothing would ever empty it.
    while (m_loopActive)
        m_condition.wait_for(lock, std::chrono::seconds(1));
    m_commandArray.clear();
}

std::size_t INEActiveObjectEngine::pendingCount() const
{
    std::lock_guard lock(m_mutex);
    return m_commandArray.size();
}
