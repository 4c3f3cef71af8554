#include "platform/Dispatch.h"

#include "platform/Timer.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QDebug>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace platform {

namespace {

// Calls posted to the main thread wait here, in order, under a lock of ours; Qt carries only a
// bare wake-up (a call by name, made inside Qt). So the hand-off is ordered by a lock that the
// thread sanitizer sees, although Qt is not built with it.
class MainMailbox : public QObject {
    Q_OBJECT
public:
    void post(std::function<void()> fn)
    {
        {
            std::lock_guard lock(m_mutex);
            m_calls.push_back(std::move(fn));
        }
        QMetaObject::invokeMethod(this, "deliver", Qt::QueuedConnection);
    }

    Q_INVOKABLE void deliver()
    {
        std::function<void()> fn;
        {
            std::lock_guard lock(m_mutex);
            if (m_calls.empty())
                return;
            fn = std::move(m_calls.front());
            m_calls.pop_front();
        }
        fn();
    }

private:
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_calls;
};

// Made on the main thread as the application object is made, so every thread finds it whole; it
// lives as long as the process, as calls may be posted until the very end.
MainMailbox* g_mainMailbox = nullptr;

void makeMainMailbox()
{
    if (!g_mainMailbox)
        g_mainMailbox = new MainMailbox;
}
Q_COREAPP_STARTUP_FUNCTION(makeMainMailbox)

MainMailbox& mainMailbox(QCoreApplication*)
{
    if (!g_mainMailbox)
        makeMainMailbox();  // an application made before this library was loaded
    return *g_mainMailbox;
}

// Qt hands a posted call from thread to thread under locks of its own, which the thread
// sanitizer does not see; these announce such a hand-off to it.
void handOver([[maybe_unused]] void* what)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(what);
#endif
}

void takeOver([[maybe_unused]] void* what)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(what);
#endif
}

// One call for an object of another thread, posted to that object as a call event of Qt's. Qt
// runs it on the object's thread, or frees it as it frees the object, under Qt's own lock of that
// thread's events, so a call has one owner at a time, whichever thread ends the object. Each copy
// announces itself where it was made; whatever reads or frees it takes that announcement first.
class Call {
public:
    Call(QPointer<QObject> target, std::function<void()> fn) : m_target(std::move(target)), m_fn(std::move(fn))
    {
        handOver(this);
    }
    Call(Call&& other) noexcept : m_target(std::move(other.m_target)), m_fn(std::move(other.m_fn))
    {
        handOver(this);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    Call& operator=(Call&&) = delete;
    ~Call() { takeOver(this); }

    void operator()()
    {
        takeOver(this);
        {
            // What the work holds goes here, on the object's thread.
            const std::function<void()> fn = std::exchange(m_fn, {});
            if (m_target)
                fn();
        }
        // Qt may free the call on another thread.
        handOver(this);
    }

private:
    QPointer<QObject> m_target;
    std::function<void()> m_fn;
};

}  // namespace

void postTo(QObject* target, std::function<void()> fn)
{
    postTo(QPointer<QObject>(target), std::move(fn));
}

void postTo(const QPointer<QObject>& target, std::function<void()> fn)
{
    QObject* object = target.data();
    if (!object)
        return;
    // Also while the application object is being destroyed (no instance any more): Qt then frees
    // the main thread's pending events under its own lock, where the work's captures must not go.
    auto* app = QCoreApplication::instance();
    MainMailbox* mailbox = app ? &mainMailbox(app) : g_mainMailbox;
    if (mailbox && object->thread() == mailbox->thread()) {
        mailbox->post([target, fn = std::move(fn)] {
            if (target)
                fn();
        });
        return;
    }
    QMetaObject::invokeMethod(object, Call(target, std::move(fn)), Qt::QueuedConnection);
}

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
    mainMailbox(app).post(std::move(fn));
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
        // Callers count on the delay as a lower bound; a coarse one of 2 s or more may be 5% early.
        QTimer::singleShot(ms < 0 ? 0 : ms, Qt::PreciseTimer, QCoreApplication::instance(), std::move(run));
    });
    return handle;
}

namespace {
// Work for the pool waits here under a lock of ours, for the same reason as the main mailbox: each
// pooled run takes the oldest. Never destroyed: pooled threads may still take from it at exit.
struct BackgroundQueue {
    std::mutex mutex;
    std::deque<std::function<void()>> work;
};
BackgroundQueue& backgroundQueue()
{
    static auto* queue = new BackgroundQueue;
    return *queue;
}

void runOneInBackground()
{
    BackgroundQueue& queue = backgroundQueue();
    std::function<void()> fn;
    {
        std::lock_guard lock(queue.mutex);
        fn = std::move(queue.work.front());
        queue.work.pop_front();
    }
    fn();
}
}  // namespace

void dispatchBackground(std::function<void()> fn)
{
    BackgroundQueue& queue = backgroundQueue();
    {
        std::lock_guard lock(queue.mutex);
        queue.work.push_back(std::move(fn));
    }
    QThreadPool::globalInstance()->start(&runOneInBackground);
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

#include "Dispatch.moc"
