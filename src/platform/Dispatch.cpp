#include "platform/Dispatch.h"

#include "platform/Timer.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QDebug>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace platform {

bool isMainThread()
{
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void dispatchMain(std::function<void()> fn)
{
    auto* app = QCoreApplication::instance();
    if (!app) {
        qWarning("dispatchMain without an application object: running inline");
        fn();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

struct CancelHandle::State {
    std::mutex mutex;
    std::function<void()> fn;  // emptied when it starts or is cancelled
};

void CancelHandle::cancel()
{
    if (!m_state)
        return;
    std::function<void()> dropped;  // its captures are released outside the lock
    std::lock_guard lock(m_state->mutex);
    dropped.swap(m_state->fn);
}

bool CancelHandle::isPending() const
{
    if (!m_state)
        return false;
    std::lock_guard lock(m_state->mutex);
    return bool(m_state->fn);
}

CancelHandle dispatchAfter(int ms, std::function<void()> fn)
{
    CancelHandle handle;
    handle.m_state = std::make_shared<CancelHandle::State>();
    handle.m_state->fn = std::move(fn);
    auto run = [state = handle.m_state] {
        std::function<void()> fn;
        {
            std::lock_guard lock(state->mutex);
            fn.swap(state->fn);
        }
        if (fn)
            fn();
    };
    if (detail::scheduleOnFakeClock(std::chrono::milliseconds(ms), run))
        return handle;
    auto* app = QCoreApplication::instance();
    if (!app) {
        run();
        return handle;
    }
    // A single-shot timer needs the event loop of the thread that arms it.
    dispatchMain([ms, run = std::move(run)]() mutable {
        QTimer::singleShot(ms < 0 ? 0 : ms, QCoreApplication::instance(), std::move(run));
    });
    return handle;
}

void dispatchBackground(std::function<void()> fn)
{
    QThreadPool::globalInstance()->start(std::move(fn));
}

struct SerialQueue::Impl {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::function<void()>> tasks;
    bool running = false;
    bool stopping = false;
    std::atomic<std::thread::id> workerId;  // read by any thread asking whether it is the worker
    std::thread worker;

    void loop()
    {
        workerId.store(std::this_thread::get_id());
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || !tasks.empty(); });
            if (tasks.empty() && stopping)
                return;
            auto task = std::move(tasks.front());
            tasks.pop_front();
            running = true;
            lock.unlock();
            task();
            lock.lock();
            running = false;
            if (tasks.empty())
                idle.notify_all();
        }
    }
};

SerialQueue::SerialQueue(QString label) : m_label(std::move(label)), d(std::make_unique<Impl>())
{
    d->worker = std::thread([impl = d.get()] { impl->loop(); });
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(d->mutex);
        d->stopping = true;
    }
    d->wake.notify_all();
    if (d->worker.joinable())
        d->worker.join();
}

void SerialQueue::async(std::function<void()> fn)
{
    {
        std::lock_guard lock(d->mutex);
        d->tasks.push_back(std::move(fn));
    }
    d->wake.notify_one();
}

void SerialQueue::sync(const std::function<void()>& fn)
{
    if (isCurrent()) {
        fn();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    async([&] {
        fn();
        std::lock_guard lock(doneMutex);
        done = true;
        doneCv.notify_all();
    });
    std::unique_lock lock(doneMutex);
    doneCv.wait(lock, [&] { return done; });
}

void SerialQueue::drain()
{
    if (isCurrent())
        return;
    std::unique_lock lock(d->mutex);
    d->idle.wait(lock, [this] { return d->tasks.empty() && !d->running; });
}

bool SerialQueue::isCurrent() const
{
    return std::this_thread::get_id() == d->workerId.load();
}

}  // namespace platform
