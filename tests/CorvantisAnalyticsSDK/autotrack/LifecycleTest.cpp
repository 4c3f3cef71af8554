// Start and end events from the application's state changes. The offscreen platform never leaves
// the active state by itself, so the tests send the state changes the platform would.
#include "AnalyticsFixture.h"

#include <QGuiApplication>
#include <QTimer>
#include <atomic>
#include <memory>

namespace {

class Lifecycle : public AnalyticsFixture {
protected:
    Lifecycle()
    {
        sdk = make();
        // A known starting point: the application is active. Once an earlier test has shown a
        // window the platform reports it active for good, and the library, made active, starts
        // no timer of its own: its flush timer runs as it would after an activation.
        state(Qt::ApplicationActive);
        sdk->startFlushTimer();
        sdk->enableAutoTrack(15);
    }

    static void state(Qt::ApplicationState s)
    {
        emit qGuiApp->applicationStateChanged(s);
    }
    // Leaving completes once the event loop has run; its end event takes the up time when the
    // library's queue gets to it.
    void leave()
    {
        state(Qt::ApplicationInactive);
        ASSERT_TRUE(testsupport::waitUntil([&] { return !sdk->applicationWillResignActive(); }));
        settle(*sdk);
    }
    // Returns once the main thread has run what was handed to it so far and what that handed on
    // in turn, hops deep.
    static void mainThreadCatchesUp(int hops)
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        postMarker(hops, done);
        ASSERT_TRUE(testsupport::waitUntil([&] { return done->load(); }));
    }
    static void postMarker(int hops, const std::shared_ptr<std::atomic<bool>>& done)
    {
        platform::dispatchMain([hops, done] {
            if (hops > 1)
                postMarker(hops - 1, done);
            else
                *done = true;
        });
    }

    QList<QJsonObject> lifecycleEvents()
    {
        QList<QJsonObject> out;
        for (const QJsonObject& r : queued(*sdk)) {
            const QString name = r.value("event").toString();
            if (name == QLatin1String("$AppStart") || name == QLatin1String("$AppEnd"))
                out.append(r);
        }
        return out;
    }

    // The flush timer is set up on the main thread after the state change returns.
    bool flushTimerRuns()
    {
        return testsupport::waitUntil([&] { return sdk->timer() && sdk->timer()->isActive(); });
    }

    std::unique_ptr<CorvantisAnalyticsSDK> sdk;
};

QJsonObject props(const QJsonObject& record) { return record.value("properties").toObject(); }

}  // namespace

TEST_F(Lifecycle, LeavingAndReturningRecordsEndThenStartAndPausesTimers)
{
    sdk->trackTimer(QStringLiteral("Read"));
    upTime += 2000;
    leave();
    upTime += 60000;  // away: counted by no timer
    state(Qt::ApplicationActive);
    upTime += 1000;
    sdk->trackTimerEnd(QStringLiteral("Read"));

    const QList<QJsonObject> events = lifecycleEvents();
    ASSERT_EQ(events.size(), 3);
    EXPECT_EQ(events[0].value("event").toString(), QStringLiteral("$AppStart"));  // the process start
    EXPECT_FALSE(props(events[0]).value("$resume_from_background").toBool());
    EXPECT_EQ(events[1].value("event").toString(), QStringLiteral("$AppEnd"));
    EXPECT_DOUBLE_EQ(props(events[1]).value("event_duration").toDouble(), 2.0);
    EXPECT_EQ(events[2].value("event").toString(), QStringLiteral("$AppStart"));
    EXPECT_TRUE(props(events[2]).value("$resume_from_background").toBool());
    EXPECT_FALSE(props(events[2]).value("$is_first_time").toBool());
    EXPECT_TRUE(sdk->appRelaunched());

    QJsonObject read;
    for (const QJsonObject& r : queued(*sdk))
        if (r.value("event").toString() == QLatin1String("Read"))
            read = r;
    EXPECT_DOUBLE_EQ(props(read).value("event_duration").toDouble(), 3000.0);
    EXPECT_TRUE(flushTimerRuns());
}

TEST_F(Lifecycle, CancelledDeactivationRecordsNothingAndKeepsTheFlushTimer)
{
    ASSERT_TRUE(flushTimerRuns());
    state(Qt::ApplicationInactive);
    state(Qt::ApplicationActive);  // back before the deactivation completed
    // The return looks at the timer after the stop queued by the deactivation, and a restart
    // sets the timer up one hop later.
    mainThreadCatchesUp(2);
    ASSERT_TRUE(sdk->timer());
    EXPECT_TRUE(sdk->timer()->isActive());
    const QList<QJsonObject> events = lifecycleEvents();
    ASSERT_EQ(events.size(), 1);  // only the process start
    EXPECT_FALSE(sdk->applicationWillResignActive());
}

TEST_F(Lifecycle, IgnoredStartStillRestartsTheEndTimer)
{
    sdk->ignoreAutoTrackEventType(CorvantisAnalyticsEventTypeAppStart);
    leave();
    state(Qt::ApplicationActive);
    upTime += 3000;
    leave();
    const QList<QJsonObject> events = lifecycleEvents();
    ASSERT_EQ(events.size(), 3);  // start of the process, two ends, no second start
    EXPECT_EQ(events[2].value("event").toString(), QStringLiteral("$AppEnd"));
    EXPECT_DOUBLE_EQ(props(events[2]).value("event_duration").toDouble(), 3.0);
}

TEST_F(Lifecycle, ReferrerChainsScreensUntilAnEndClearsIt)
{
    sdk->trackViewScreenWithProperties(QStringLiteral("velmo://one"), {{"k", 1}});
    sdk->trackViewScreenWithProperties(QStringLiteral("velmo://two"), {});
    sdk->setClearReferrerWhenAppEnd(true);
    leave();
    state(Qt::ApplicationActive);
    sdk->trackViewScreenWithProperties(QStringLiteral("velmo://three"), {});

    QList<QJsonObject> screens;
    for (const QJsonObject& r : queued(*sdk))
        if (r.value("event").toString() == QLatin1String("$AppViewScreen"))
            screens.append(props(r));
    ASSERT_EQ(screens.size(), 3);
    EXPECT_FALSE(screens[0].contains("$referrer"));
    EXPECT_EQ(screens[0].value("$url").toString(), QStringLiteral("velmo://one"));
    EXPECT_EQ(screens[1].value("$referrer").toString(), QStringLiteral("velmo://one"));
    EXPECT_FALSE(screens[2].contains("$referrer"));
    EXPECT_EQ(sdk->getLastScreenUrl(), QStringLiteral("velmo://three"));
}
