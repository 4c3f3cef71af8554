#pragma once
// Timers on the app clock, so that tests step time instead of waiting for it.
//
// With the system clock a Timer is a QTimer on the thread that starts it (which needs an event
// loop). While a FakeClock is installed, timers started from then on fire only from
// FakeClock::advance, on the main thread. A timer keeps the clock it was started under.
//
//     platform::Timer m_poll{this};                        // a member of the page it calls into
//     m_poll.startRepeating(4s, [this] { poll(); });      // stops with the page, or on stop()
//
//     platform::FakeClock clock;                           // in a test, before the page is built
//     clock.advance(12s);                                  // poll() has run three times
#include <QDateTime>
#include <chrono>
#include <functional>
#include <memory>

class QObject;

namespace platform {

// Calls a function once after a delay, or every period. Destroying or stopping the timer cancels
// it, and so does destroying its context, so it never calls into a destroyed object. Use one
// Timer from one thread: the thread its context lives on.
class Timer {
public:
    explicit Timer(QObject* context = nullptr);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Starting again replaces what was pending. fn may stop, restart or destroy the timer.
    void startOnce(std::chrono::milliseconds delay, std::function<void()> fn);
    void startRepeating(std::chrono::milliseconds period, std::function<void()> fn);
    void stop();
    bool isActive() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Test time: while one exists, platform::clock readings answer its time and timers started from
// then on run on it. One at a time, made and advanced on the main thread; its end drops the
// timers that ran on it.
class FakeClock {
public:
    explicit FakeClock(QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(12, 0)));
    ~FakeClock();
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    // Moves time forward by ms and fires, in time order, every timer and dispatchAfter call that
    // comes due on the way (advance(0ms): those due now), a repeating one once per period; each
    // sees the clock at its own due time.
    void advance(std::chrono::milliseconds ms);
    qint64 msecs() const;
};

namespace detail {
// dispatchAfter's way onto the fake clock: schedules fn to run once from advance() and answers
// true, or answers false when no FakeClock is installed.
bool scheduleOnFakeClock(std::chrono::milliseconds delay, std::function<void()> fn);
}  // namespace detail

}  // namespace platform
