/*
 * Backs Timer with either a QTimer or an entry in one process-wide FakeQueue, chosen at each start
 * by whether a FakeClock is installed. FakeClock installs that queue, keeps the app clock's
 * readings equal to the queue's time, and its advance() runs due entries earliest first, breaking
 * ties by scheduling order. Every callback is held through a shared pointer, so a call already
 * taken out of the queue or a QTimer survives its timer being stopped, restarted or destroyed.
 * scheduleOnFakeClock lets dispatchAfter put one-shot calls on the same queue.
 */
#include "platform/Timer.h"

#include "platform/Clock.h"
#include "platform/Dispatch.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <limits>
#include <mutex>
#include <tuple>
#include <vector>

namespace platform {

namespace {

using Callback = std::shared_ptr<std::function<void()>>;

// The calls waiting on the fake clock. Only advance() runs them, on the main thread; scheduling
// may come from any thread (dispatchAfter), hence the lock.
struct FakeQueue {
    struct Entry {
        quint64 id;
        qint64 due;
        qint64 period;  // 0: once
        quint64 seq;    // keeps calls due at the same moment in the order they were scheduled
        // Tells a timer started without a context apart from one whose context has since been
        // destroyed, since the QPointer reads null in both cases.
        bool hasContext;
        QPointer<QObject> context;
        Callback fn;
    };

    std::mutex mutex;
    bool installed = false;
    qint64 now = 0;
    quint64 nextId = 1;  // never reset, so a stale id held by a Timer names nothing
    quint64 nextSeq = 1;
    std::vector<Entry> entries;

    // The caller holds mutex. due is absolute fake time: at now 1000, a 500 ms delay is due at
    // 1500.
    quint64 scheduleLocked(qint64 delay, qint64 period, QObject* context, Callback fn)
    {
        const quint64 id = nextId++;
        entries.push_back({id, now + delay, period, nextSeq++, context != nullptr, context, std::move(fn)});
        return id;
    }

    void remove(quint64 id)
    {
        Callback dropped;  // released outside the lock: its captures may do anything
        {
            std::lock_guard lock(mutex);
            auto it = std::find_if(entries.begin(), entries.end(), [id](const Entry& e) { return e.id == id; });
            if (it == entries.end())
                return;
            dropped = std::move(it->fn);
            entries.erase(it);
        }
    }

    bool contains(quint64 id)
    {
        std::lock_guard lock(mutex);
        return std::any_of(entries.begin(), entries.end(), [id](const Entry& e) { return e.id == id; });
    }
};

// A function-local static, so all timers and the one FakeClock share it.
FakeQueue& fakeQueue()
{
    static FakeQueue queue;
    return queue;
}

// A negative delay becomes 0, so the call runs on the next advance, even advance(0ms).
qint64 clampDelay(std::chrono::milliseconds ms) { return std::max<qint64>(ms.count(), 0); }
// A period of zero would fire forever at one moment.
qint64 clampPeriod(std::chrono::milliseconds ms) { return std::max<qint64>(ms.count(), 1); }

}  // namespace

struct Timer::Impl {
    bool hasContext = false;
    QPointer<QObject> context;
    QPointer<QTimer> qtimer;  // a child of the context, so it dies with it; else deleted here
    // Nonzero only while this timer may have an entry in the fake queue. Ids start at 1, so 0
    // names nothing.
    quint64 fakeId = 0;
    Callback fn;

    void start(qint64 delay, qint64 period, std::function<void()> f)
    {
        // Stopping first makes a restart replace the pending call instead of adding a second one.
        stop();
        // A fresh shared function for each start, so a call already copied out by advance() or the
        // timeout lambda keeps the old function alive.
        fn = std::make_shared<std::function<void()>>(std::move(f));
        // If the context is already destroyed, nothing is scheduled and the timer stays inactive.
        if (hasContext && !context)
            return;
        {
            auto& queue = fakeQueue();
            std::lock_guard lock(queue.mutex);
            if (queue.installed) {
                // For a repeating timer delay is 0, so its first call is one period away. Fake or
                // real is decided here, under the lock, at each start.
                fakeId = queue.scheduleLocked(period ? period : delay, period, context, fn);
                return;
            }
        }
        // The QTimer is made once and reused by later starts. Its lambda reads fn at each timeout,
        // so it calls the function of the latest start.
        if (!qtimer) {
            qtimer = new QTimer(context);
            qtimer->setTimerType(Qt::PreciseTimer);  // a coarse 120 s timer may be 6 s off
            QObject::connect(qtimer, &QTimer::timeout, qtimer, [this] {
                // The call may destroy this timer: hold the function, touch nothing after.
                Callback held = fn;
                (*held)();
            });
        }
        qtimer->setSingleShot(period == 0);
        // QTimer takes int milliseconds, so longer waits are capped at INT_MAX, about 24.8 days.
        qtimer->start(int(std::min<qint64>(period ? period : delay, std::numeric_limits<int>::max())));
    }

    void stop()
    {
        if (qtimer)
            qtimer->stop();
        if (fakeId) {
            // An entry that advance() has already erased after running it once is simply not
            // found.
            fakeQueue().remove(fakeId);
            fakeId = 0;
        }
    }

    bool isActive() const
    {
        if (hasContext && !context)
            return false;
        if (fakeId)
            return fakeQueue().contains(fakeId);
        return qtimer && qtimer->isActive();
    }

    ~Impl()
    {
        stop();
        // Without a context this frees the QTimer. With a destroyed context the QPointer is null
        // and nothing is deleted.
        delete qtimer.data();
    }
};

Timer::Timer(QObject* context) : d(std::make_unique<Impl>())
{
    // Recorded apart from the QPointer, so a later null pointer means the context was destroyed,
    // not that none was given.
    d->hasContext = context != nullptr;
    d->context = context;
}

Timer::~Timer() = default;

void Timer::startOnce(std::chrono::milliseconds delay, std::function<void()> fn)
{
    d->start(clampDelay(delay), 0, std::move(fn));
}

void Timer::startRepeating(std::chrono::milliseconds period, std::function<void()> fn)
{
    d->start(0, clampPeriod(period), std::move(fn));
}

void Timer::stop() { d->stop(); }

bool Timer::isActive() const { return d->isActive(); }

FakeClock::FakeClock(QDateTime start)
{
    auto& queue = fakeQueue();
    std::lock_guard lock(queue.mutex);
    Q_ASSERT_X(!queue.installed, "FakeClock", "one fake clock at a time");
    queue.installed = true;
    queue.now = start.toMSecsSinceEpoch();
    // From here on, clock readings answer queue.now, and advance() keeps them in step.
    clock::detail::setFakeMSecs(queue.now);
}

FakeClock::~FakeClock()
{
    // Pending entries are moved out under the lock and destroyed when the function ends, so the
    // destructors of their captures run unlocked.
    std::vector<FakeQueue::Entry> dropped;
    {
        auto& queue = fakeQueue();
        std::lock_guard lock(queue.mutex);
        queue.installed = false;
        // Timers started under this clock lose their entries, so they read inactive and never
        // fire.
        dropped.swap(queue.entries);
        clock::detail::clearFake();
    }
}

void FakeClock::advance(std::chrono::milliseconds ms)
{
    // The check is skipped when no application object exists.
    Q_ASSERT_X(!QCoreApplication::instance() || isMainThread(), "FakeClock::advance", "main thread only");
    auto& queue = fakeQueue();
    qint64 target;
    {
        std::lock_guard lock(queue.mutex);
        // A negative step counts as 0.
        target = queue.now + std::max<qint64>(ms.count(), 0);
    }
    // The scan is done again after each call, because the call may add, remove or reschedule
    // entries.
    for (;;) {
        Callback fn;
        bool contextGone = false;
        {
            std::lock_guard lock(queue.mutex);
            auto next = queue.entries.end();
            // Picks the earliest entry due no later than target, with ties going to the lower seq.
            for (auto it = queue.entries.begin(); it != queue.entries.end(); ++it) {
                if (it->due <= target
                    && (next == queue.entries.end() || std::tie(it->due, it->seq) < std::tie(next->due, next->seq)))
                    next = it;
            }
            if (next == queue.entries.end()) {
                queue.now = target;
                clock::detail::setFakeMSecs(target);
                return;
            }
            queue.now = std::max(queue.now, next->due);
            clock::detail::setFakeMSecs(queue.now);
            fn = next->fn;
            // An entry whose context is gone is erased without being called.
            contextGone = next->hasContext && !next->context;
            if (next->period && !contextGone) {
                // With a 4 s period first due at 4000, advance(12s) from 0 fires it at 4000, 8000
                // and 12000. The new seq puts a rescheduled entry behind others due at the same
                // moment.
                next->due += next->period;
                next->seq = queue.nextSeq++;
            } else {
                queue.entries.erase(next);
            }
        }
        // The call runs outside the lock, so it may start, stop or destroy timers, which lock the
        // queue again.
        if (!contextGone)
            (*fn)();
    }
}

qint64 FakeClock::msecs() const
{
    auto& queue = fakeQueue();
    std::lock_guard lock(queue.mutex);
    return queue.now;
}

namespace detail {

bool scheduleOnFakeClock(std::chrono::milliseconds delay, std::function<void()> fn)
{
    auto& queue = fakeQueue();
    std::lock_guard lock(queue.mutex);
    if (!queue.installed)
        return false;
    // Scheduled once, with no context, and with the id thrown away: only advance() running it or
    // the FakeClock's end removes it.
    queue.scheduleLocked(clampDelay(delay), 0, nullptr, std::make_shared<std::function<void()>>(std::move(fn)));
    return true;
}

}  // namespace detail

}  // namespace platform
