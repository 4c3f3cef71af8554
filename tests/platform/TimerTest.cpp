// Timers and delayed calls on the app clock: a fake clock steps them, the system clock runs them.
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/Timer.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QObject>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;
using testsupport::waitUntil;

namespace {

// Each test gets a FakeClock for its whole life. clock is declared before start, so start reads it
// only after it is installed. elapsed() goes through clock::nowMSecs(), the app-wide reading, so
// every number a test checks also shows that the app clock follows the fake one.
class FakeTime : public ::testing::Test {
protected:
    FakeClock clock;
    qint64 start = clock.msecs();
    qint64 elapsed() const { return clock::nowMSecs() - start; }
};

}  // namespace

TEST_F(FakeTime, OneShotsFireOnceAtTheirTimeAndCancelledOnesNever)
{
    Timer expiry, stopped, replaced;
    std::vector<qint64> fired;  // elapsed ms seen by each call
    int stoppedRuns = 0, cancelledRuns = 0;
    expiry.startOnce(120s, [&] { fired.push_back(elapsed()); });
    stopped.startOnce(60s, [&] { stoppedRuns++; });
    replaced.startOnce(10s, [&] { fired.push_back(-1); });
    // Starting an active timer again replaces both its call and its due time. A -1 in fired would
    // mean the 10 s call survived.
    replaced.startOnce(30s, [&] { fired.push_back(elapsed()); });
    // dispatchAfter takes a plain count of milliseconds, where Timer takes a chrono duration. Its
    // handle reads pending until the call runs or is cancelled.
    CancelHandle cancelled = dispatchAfter(500, [&] { cancelledRuns++; });
    CancelHandle close = dispatchAfter(500, [&] { fired.push_back(elapsed()); });
    EXPECT_TRUE(cancelled.isPending());
    cancelled.cancel();
    EXPECT_FALSE(cancelled.isPending());
    stopped.stop();

    // This stops one millisecond short of expiry. Only the 500 ms call and the replacing 30 s call
    // are due, and they run in time order. The handle of the call that ran is no longer pending.
    clock.advance(119'999ms);
    EXPECT_EQ(fired, (std::vector<qint64>{500, 30'000}));
    EXPECT_TRUE(expiry.isActive());
    EXPECT_FALSE(close.isPending());
    clock.advance(1ms);
    // 119 999 + 1 + 600 000 gives the 720 000 ms checked at the end. The ten extra minutes show
    // that a one-shot fires only once and that the stopped and cancelled calls never fire.
    clock.advance(10min);
    EXPECT_EQ(fired, (std::vector<qint64>{500, 30'000, 120'000}));
    EXPECT_FALSE(expiry.isActive());
    EXPECT_EQ(stoppedRuns, 0);
    EXPECT_EQ(cancelledRuns, 0);
    EXPECT_EQ(elapsed(), 720'000);
}

TEST_F(FakeTime, RepeatingFiresOncePerPeriodHoweverTimeIsStepped)
{
    struct Case {
        std::chrono::milliseconds period;
        std::vector<std::chrono::milliseconds> steps;
        int expected;
    };
    // Each call records its time since the case began, and the i-th must see exactly (i + 1)
    // periods. At 3500 ms, a step of 10 499 ms holds two turns (3500 and 7000) and 10 500 ms holds
    // three. Steps of 1+1+1+1+8 s at a 4 s period cross 4000, 8000 and 12 000, two of them inside
    // the last step.
    const Case cases[] = {
        {1s, {3s}, 3},                       // a countdown, one big step
        {3500ms, {10'499ms}, 2},             // a carousel, just short of the third turn
        {3500ms, {10'500ms}, 3},
        {4s, {1s, 1s, 1s, 1s, 8s}, 3},       // a poll, small steps then a big one
        {5s, {4'999ms, 1ms, 9'999ms, 1ms}, 3},
    };
    for (const auto& c : cases) {
        Timer timer;
        std::vector<qint64> at;
        // The fixture's clock runs on across cases, so times are measured from this case's start.
        const qint64 from = elapsed();
        timer.startRepeating(c.period, [&] { at.push_back(elapsed() - from); });
        for (auto step : c.steps)
            clock.advance(step);
        ASSERT_EQ(int(at.size()), c.expected) << "period " << c.period.count();
        for (size_t i = 0; i < at.size(); ++i)
            EXPECT_EQ(at[i], qint64(i + 1) * c.period.count()) << "period " << c.period.count();
        EXPECT_TRUE(timer.isActive());
    }
}

TEST_F(FakeTime, DueCallsRunInTimeOrderIncludingOnesScheduledOnTheWay)
{
    std::vector<QString> order;
    Timer a, b, repeat, chained;
    repeat.startRepeating(2s, [&] { order.push_back(QStringLiteral("repeat@%1").arg(elapsed())); });
    b.startOnce(3s, [&] {
        order.push_back(QStringLiteral("b@%1").arg(elapsed()));
        chained.startOnce(500ms, [&] { order.push_back(QStringLiteral("chained@%1").arg(elapsed())); });
    });
    a.startOnce(1s, [&] { order.push_back(QStringLiteral("a@%1").arg(elapsed())); });
    // The expected order is: a at 1000, repeat at 2000, then this call at 2500, which stops repeat
    // so nothing comes at 4000. Next is b at 3000, and finally chained at 3500, which b scheduled
    // during the same advance.
    dispatchAfter(2500, [&] {
        order.push_back(QStringLiteral("after@%1").arg(elapsed()));
        repeat.stop();
    });
    clock.advance(10s);
    EXPECT_EQ(order, (std::vector<QString>{"a@1000", "repeat@2000", "after@2500", "b@3000", "chained@3500"}));
}

TEST_F(FakeTime, ATimerNeverFiresIntoADestroyedContext)
{
    int runs = 0;
    auto* page = new QObject;
    // Both timers are tied to page. After page is deleted, the repeating one reads inactive and
    // neither runs again, even when started anew.
    Timer once(page), repeating(page);
    once.startOnce(1s, [&] { runs++; });
    repeating.startRepeating(1s, [&] { runs++; });
    clock.advance(1s);
    EXPECT_EQ(runs, 2);
    delete page;
    EXPECT_FALSE(repeating.isActive());
    clock.advance(5s);
    EXPECT_EQ(runs, 2);
    repeating.startRepeating(1s, [&] { runs++; });
    clock.advance(5s);
    EXPECT_EQ(runs, 2) << "restarting after the context is gone must not revive it";
}

TEST_F(FakeTime, ACallMayStopOrDestroyItsOwnTimer)
{
    int stoppingRuns = 0, destroyingRuns = 0;
    Timer selfStopping;
    selfStopping.startRepeating(1s, [&] {
        if (++stoppingRuns == 2)
            selfStopping.stop();
    });
    // The call deletes the very timer that is running it, so over 5 s it must run exactly once.
    // Meanwhile selfStopping runs at 1 s and 2 s and then stops itself.
    auto* owned = new Timer;
    owned->startRepeating(1s, [&] {
        destroyingRuns++;
        delete owned;
    });
    clock.advance(5s);
    EXPECT_EQ(stoppingRuns, 2);
    EXPECT_EQ(destroyingRuns, 1);
    EXPECT_FALSE(selfStopping.isActive());
}

TEST_F(FakeTime, ReadingsFollowTheFakeClockAndTheSystemClockReturnsAfterIt)
{
    // The fixture's FakeClock starts at noon on a fixed day, so 36 hours on lands on midnight.
    // nowMSecs() agrees with now().
    EXPECT_EQ(clock::now(), QDateTime(QDate(2026, 1, 1), QTime(12, 0)));
    clock.advance(36h);
    EXPECT_EQ(clock::now(), QDateTime(QDate(2026, 1, 3), QTime(0, 0)));
    EXPECT_EQ(clock::nowMSecs(), clock::now().toMSecsSinceEpoch());
    // A replaced source gives way to the fake clock, and comes back after it.
    clock::setSource([] { return QDateTime(QDate(2030, 5, 6), QTime(7, 8)); });
    EXPECT_EQ(clock::now(), QDateTime(QDate(2026, 1, 3), QTime(0, 0)));
    // Clearing the source leaves the system clock in place for later tests.
    clock::setSource({});
}

TEST(Clock, SourceAndFakeClockComeAndGo)
{
    const QDateTime fixed(QDate(2030, 5, 6), QTime(7, 8, 9, 10));
    // A set source is read until a FakeClock comes, and the FakeClock takes over only for its own
    // scope. setSource(nullptr) returns to the system clock, which is checked by placing one
    // reading between two system readings.
    clock::setSource([&] { return fixed; });
    EXPECT_EQ(clock::now(), fixed);
    EXPECT_EQ(clock::nowMSecs(), fixed.toMSecsSinceEpoch());
    {
        FakeClock fake(QDateTime(QDate(2027, 1, 1), QTime(0, 0)));
        EXPECT_EQ(clock::now(), QDateTime(QDate(2027, 1, 1), QTime(0, 0)));
    }
    EXPECT_EQ(clock::now(), fixed);
    clock::setSource(nullptr);
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const qint64 reading = clock::nowMSecs();
    EXPECT_GE(reading, before);
    EXPECT_LE(reading, QDateTime::currentMSecsSinceEpoch());
}

TEST(Clock, TimersOfAFakeClockEndWithIt)
{
    int runs = 0;
    Timer timer;
    {
        FakeClock fake;
        // A timer and a delayed call started under a FakeClock end with it. Afterwards the timer
        // reads inactive, and a later FakeClock stepping a minute runs neither of them.
        timer.startOnce(1s, [&] { runs++; });
        dispatchAfter(1000, [&] { runs++; });
    }
    EXPECT_FALSE(timer.isActive());
    FakeClock next;
    next.advance(1min);
    EXPECT_EQ(runs, 0);
}

TEST(SystemClockTimer, ShortTimersFireAndCancelledOnesDoNot)
{
    std::atomic<int> once{0}, repeats{0}, cancelled{0}, contextRuns{0};
    std::atomic<bool> after{false};
    Timer oneShot, repeating;
    oneShot.startOnce(10ms, [&] { once++; });
    repeating.startRepeating(5ms, [&] {
        if (++repeats == 3)
            repeating.stop();
    });
    auto* page = new QObject;
    Timer ofPage(page);
    ofPage.startOnce(5ms, [&] { contextRuns++; });
    // The page is deleted before its 5 ms timer can fire, so contextRuns must stay 0.
    delete page;
    // Handles taken on another thread cancel from there too.
    CancelHandle handle;
    std::atomic<bool> armed{false};
    // The worker takes the handle and cancels it on its own thread. join() orders all of that
    // before the checks below.
    std::thread worker([&] {
        handle = dispatchAfter(5, [&] { cancelled++; });
        handle.cancel();
        armed = true;
    });
    worker.join();
    // This one is due after the others: once it has run, the others had their chance.
    dispatchAfter(50, [&] { after = true; });
    // The wait ends only after the 50 ms call, the one-shot and all three repeats have run. The
    // repeating timer stops itself on its third run.
    ASSERT_TRUE(waitUntil([&] { return after && once == 1 && repeats == 3; }));
    EXPECT_TRUE(armed);
    EXPECT_FALSE(oneShot.isActive());
    EXPECT_FALSE(repeating.isActive());
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(contextRuns, 0);
    EXPECT_EQ(repeats, 3);
}

TEST(SystemClockTimer, ACallMayDestroyItsOwnTimer)
{
    std::atomic<int> runs{0};
    auto* owned = new Timer;
    owned->startRepeating(1ms, [&] {
        runs++;
        delete owned;
    });
    ASSERT_TRUE(waitUntil([&] { return runs == 1; }));
    bool later = false;
    // This later call gives a destroyed repeating timer time to run again. runs staying at 1 shows
    // that it did not.
    dispatchAfter(20, [&] { later = true; });
    ASSERT_TRUE(waitUntil([&] { return later; }));
    EXPECT_EQ(runs, 1);
}

TEST(SystemClockTimer, NeitherATimerNorADelayedCallRunsBeforeItsTime)
{
    // Long enough for a coarse timer's 5%, and spread so that their ends fall on different
    // fractions of a second: a coarse timer is early on some of them almost every run.
    const int delays[] = {2000, 2290, 2580, 2870, 3160, 3450, 3740, 4030};
    constexpr size_t kCount = std::size(delays);
    QElapsedTimer clock;
    clock.start();
    // -1 marks a call that has not run yet. Each entry becomes the call's run time on the
    // monotonic QElapsedTimer, compared with its own delay below.
    std::vector<qint64> timerRan(kCount, -1), dispatchRan(kCount, -1);
    std::vector<std::unique_ptr<Timer>> timers;
    for (size_t i = 0; i < kCount; ++i) {
        timers.push_back(std::make_unique<Timer>());
        // i is captured by value, so each call writes to its own slot.
        timers.back()->startOnce(std::chrono::milliseconds(delays[i]), [&, i] { timerRan[i] = clock.elapsed(); });
        dispatchAfter(delays[i], [&, i] { dispatchRan[i] = clock.elapsed(); });
    }
    // The sixteen calls get up to 20 s in all, while the longest delay is 4030 ms.
    ASSERT_TRUE(waitUntil([&] { return std::count(dispatchRan.begin(), dispatchRan.end(), -1) == 0
                                       && std::count(timerRan.begin(), timerRan.end(), -1) == 0; }, 20s));
    for (size_t i = 0; i < kCount; ++i) {
        EXPECT_GE(timerRan[i], delays[i]) << "a timer ran early";
        EXPECT_GE(dispatchRan[i], delays[i]) << "a delayed call ran early";
    }
}
