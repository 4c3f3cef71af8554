// Application lifecycle, screen events and the import of events left by helper processes.
#include "CorvantisAnalyticsSDK/CorvantisAnalyticsSDK.h"

#include "CorvantisAnalyticsSDK/CorvantisAnalyticsExceptionHandler.h"
#include "CorvantisAnalyticsSDK/ZAAppExtensionDataManager.h"
#include "CorvantisAnalyticsSDK/ZAAutoTrack.h"
#include "CorvantisAnalyticsSDK/ZAAutoTracker.h"
#include "CorvantisAnalyticsSDK/ZALogger.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <atomic>

namespace {

// The name comes from Qt's meta-object, so a subclass without Q_OBJECT reports its nearest base
// that has one. This name is used both for the ignore checks and for $screen_name.
QString classNameOf(const QObject* object) { return QString::fromLatin1(object->metaObject()->className()); }

// Waits until everything queued so far has run. On the main thread the wait keeps the main loop
// turning instead of blocking it.
void waitForQueue(platform::SerialQueue& queue)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        queue.drain();
        return;
    }
    // done lives in a shared_ptr, so the queued task can still write to it after this function has
    // returned.
    auto done = std::make_shared<std::atomic<bool>>(false);
    QEventLoop loop;
    // The queue is serial, so this task runs only after everything queued before it. The QPointer
    // skips the quit if the loop is already gone.
    queue.async([done, target = QPointer<QEventLoop>(&loop)] {
        *done = true;
        platform::dispatchMain([target] {
            if (target)
                target->quit();
        });
    });
    while (!done->load()) {
        loop.exec();
        // An application quitting ends every loop at once; the wake-up above still comes.
        if (!done->load())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

}  // namespace

// Wires Qt application signals to the lifecycle handlers below, then enables auto-tracking.
// _enableAutoTrack runs even when no application exists yet.
void CorvantisAnalyticsSDK::setUpListeners()
{
    if (QCoreApplication* app = QCoreApplication::instance()) {
        // The connections end with this object, whatever thread made it.
        m_listenerContext = std::make_unique<QObject>();
        // Moving the context to the application's thread makes the connected lambdas run there.
        // Destroying m_listenerContext disconnects them all.
        m_listenerContext->moveToThread(app->thread());
        QObject* context = m_listenerContext.get();
        if (auto* gui = qobject_cast<QGuiApplication*>(app)) {
            // Seeds the last seen state, so the first signal acts only on a real change and
            // duplicate states are ignored.
            m_listenedActive = gui->applicationState() == Qt::ApplicationActive;
            QObject::connect(gui, &QGuiApplication::applicationStateChanged, context,
                             [this, context](Qt::ApplicationState state) {
                                 const bool active = state == Qt::ApplicationActive;
                                 if (active == m_listenedActive)
                                     return;
                                 m_listenedActive = active;
                                 if (active) {
                                     applicationDidBecomeActive({});
                                     return;
                                 }
                                 // Focus moving between two windows of the application passes
                                 // through "inactive" for a moment: that deactivation is cancelled
                                 // before it completes.
                                 applicationWillResignActive({});
                                 // The zero-delay timer runs after pending events. If the
                                 // application became active in the meantime, m_listenedActive is
                                 // true, DidResign is skipped, and applicationDidBecomeActive
                                 // finds m_applicationWillResignActive still set.
                                 QTimer::singleShot(0, context, [this] {
                                     if (!m_listenedActive)
                                         applicationDidResignActive({});
                                 });
                             });
        }
        QObject::connect(app, &QCoreApplication::aboutToQuit, context,
                         [this] { applicationWillTerminateNotification({}); });
    }
    _enableAutoTrack();
}

void CorvantisAnalyticsSDK::applicationWillResignActive(const platform::Notification&)
{
    ZALog(QStringLiteral("%1 application will resign active").arg(describe()));
    m_applicationWillResignActive = true;
    // m_appRelaunched makes the next activation reload the stored configuration and track
    // $AppStart.
    m_appRelaunched = true;
    m_launchedPassively = false;
    stopFlushTimer();
}

void CorvantisAnalyticsSDK::applicationDidResignActive(const platform::Notification&)
{
    ZALog(QStringLiteral("%1 application did resign active").arg(describe()));
    m_applicationWillResignActive = false;
    m_launchedPassively = false;
    cancelRequestFunctionalManagermentConfig();
    if (ZALocationManager* location = locationManager())
        location->stopUpdatingLocation();

    // Uptime is read here, not in the task, so pauses are measured from the moment of resigning
    // rather than from when the queue reaches the task.
    const quint64 now = getSystemUpTime();
    m_serialQueue->async([this, now] {
        // Every running timer except $AppEnd banks its elapsed time and restarts at now. For
        // example, with begin at 100 and now at 160, 60 is added and begin becomes 160. $AppEnd
        // keeps its begin, so it spans the whole visit.
        for (auto it = m_trackTimer.begin(); it != m_trackTimer.end(); ++it) {
            if (it.key() == QLatin1String("$AppEnd"))
                continue;
            it->eventAccumulatedDuration += qint64(now - it->eventBegin);
            it->eventBegin = now;
        }
    });

    if (isAutoTrackEnabled() && !isAutoTrackEventTypeIgnored(CorvantisAnalyticsEventTypeAppEnd)) {
        // When configured, the referrer is cleared before $AppEnd, so the first screen of the next
        // visit carries no $referrer.
        if (m_clearReferrerWhenAppEnd) {
            std::lock_guard lock(m_referrerLock);
            m_referrerScreenUrl.clear();
        }
        trackWithPropertiesWithTrackType(QStringLiteral("$AppEnd"), QVariantMap(), 1);
    }
    // The flush is queued on the serial queue behind the timer update above.
    if (flushBeforeEnterBackground())
        m_serialQueue->async([this] { _flush(true); });
}

void CorvantisAnalyticsSDK::applicationDidBecomeActive(const platform::Notification&)
{
    ZALog(QStringLiteral("%1 application did become active").arg(describe()));
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    // Only after a real trip to the background is the configuration applied. It is read from the
    // stored copy that handleRemoteConfigReply writes, not from the latest fetch.
    if (m_appRelaunched)
        setSDKWithRemoteConfigDict(defaults.objectForKey(QStringLiteral("ZASDKConfig")).toMap());

    ZALocationManager* location = locationManager();
    // While disabled remotely, the flush timer and location stay off and pending data is flushed
    // once.
    if (isDisabledRemotely()) {
        stopFlushTimer();
        if (location)
            location->stopUpdatingLocation();
        flush();
    } else if (location && locationConfig().enableGPSLocation()) {
        location->startUpdatingLocation();
    }
    // A fresh configuration is fetched on every activation, including a cancelled deactivation.
    requestFunctionalManagermentConfig();

    // In this path the timers are left alone and no $AppStart is tracked; only the flush timer is
    // restarted.
    if (m_applicationWillResignActive) {
        // The deactivation never completed: nothing was paused or recorded.
        m_applicationWillResignActive = false;
        // The timer's stop is still queued on the main thread: look at the timer after it.
        platform::dispatchMain([this, alive = std::weak_ptr<bool>(m_alive)] {
            // m_alive's weak pointer expiring means the SDK is gone by the time the main thread
            // runs this.
            if (!alive.expired() && (!timer() || !timer()->isActive()))
                startFlushTimer();
        });
        return;
    }

    // The flag is only read here, never written.
    const bool firstTime = !defaults.boolForKey(QStringLiteral("HasLaunchedOnce"));
    const quint64 now = getSystemUpTime();
    // Every timer, $AppEnd included, restarts at now and keeps the time it has already banked.
    m_serialQueue->async([this, now] {
        for (auto it = m_trackTimer.begin(); it != m_trackTimer.end(); ++it)
            it->eventBegin = now;
    });

    if (isAutoTrackEnabled() && m_appRelaunched) {
        if (!isAutoTrackEventTypeIgnored(CorvantisAnalyticsEventTypeAppStart)) {
            trackWithPropertiesWithTrackType(QStringLiteral("$AppStart"),
                                             {{QStringLiteral("$resume_from_background"), true},
                                              {QStringLiteral("$is_first_time"), firstTime}},
                                             1);
        }
        // The $AppEnd timer is started in seconds, together with $AppStart, only on a relaunch.
        if (!isAutoTrackEventTypeIgnored(CorvantisAnalyticsEventTypeAppEnd))
            trackTimerWithTimeUnit(QStringLiteral("$AppEnd"), CorvantisAnalyticsTimeUnitSeconds);
    }

    // std::exchange empties the list before the loop, so a screen added during the loop is not
    // tracked twice. Null QPointers skip controllers that were destroyed while the SDK waited.
    const QList<QPointer<QObject>> remembered = std::exchange(m_launchedPassivelyControllers, {});
    for (const QPointer<QObject>& controller : remembered)
        if (controller)
            trackViewScreen(controller.data());

    startFlushTimer();
}

void CorvantisAnalyticsSDK::applicationWillTerminateNotification(const platform::Notification&)
{
    ZALog(QStringLiteral("applicationWillTerminateNotification"));
    // A batch not yet sent stays queued for the next start, and so does one whose answer is
    // still to come.
    abandonUploads(false);
    // Blocks until all queued work has run, so records reach the queue's end before the process
    // quits.
    m_serialQueue->drain();
}

// ---------------------------------------------------------------------------------------------
// Screen events

void CorvantisAnalyticsSDK::autoTrackWindowScreen(QObject* windowController)
{
    // The ignore list is checked here. trackScreen then also applies shouldTrackClassName.
    if (!windowController || isViewControllerStringIgnored(classNameOf(windowController)))
        return;
    trackWindowScreen(windowController);
}

void CorvantisAnalyticsSDK::trackWindowScreen(QObject* windowController)
{
    trackWindowScreenProperties(windowController, QVariantMap());
}

void CorvantisAnalyticsSDK::trackWindowScreenProperties(QObject* windowController, const QVariantMap& properties)
{
    trackScreen(windowController, properties);
}

void CorvantisAnalyticsSDK::autoTrackViewScreen(QObject* viewController)
{
    if (!viewController || isViewControllerStringIgnored(classNameOf(viewController)))
        return;
    // During a passive launch, screens are remembered instead of tracked, and
    // applicationDidBecomeActive replays them. Only classes that shouldTrackClassName accepts are
    // kept.
    if (m_launchedPassively) {
        if (shouldTrackClassName(classNameOf(viewController)))
            m_launchedPassivelyControllers.append(viewController);
        return;
    }
    trackViewScreen(viewController);
}

void CorvantisAnalyticsSDK::trackViewScreen(QObject* viewController)
{
    trackViewScreenProperties(viewController, QVariantMap());
}

void CorvantisAnalyticsSDK::trackViewScreenProperties(QObject* viewController, const QVariantMap& properties)
{
    trackScreen(viewController, properties);
}

void CorvantisAnalyticsSDK::trackScreen(QObject* controller, const QVariantMap& properties)
{
    // Each screen path ends here, so null controllers and untracked classes never produce
    // $AppViewScreen.
    if (!controller || !shouldTrackClassName(classNameOf(controller)))
        return;
    QVariantMap p{{QStringLiteral("$screen_name"), classNameOf(controller)}};
    if (auto* tracker = dynamic_cast<ZAAutoTracker*>(controller)) {
        // The tracker's properties are remembered as the last screen's properties and override
        // $screen_name if they use that key.
        const QVariantMap extra = tracker->getTrackProperties();
        setLastScreenTrackProperties(extra);
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            p.insert(it.key(), it.value());
    }
    if (auto* screen = dynamic_cast<ZAScreenAutoTracker*>(controller)) {
        const QString url = screen->getScreenUrl();
        // A null URL adds no $url, but it still becomes the next referrer below. An empty but
        // non-null URL is added.
        if (!url.isNull())
            p.insert(QStringLiteral("$url"), url);
        // The lock keeps the read and write of the referrer together against the clearing in
        // applicationDidResignActive. The previous screen's URL becomes this one's $referrer.
        std::lock_guard lock(m_referrerLock);
        if (!m_referrerScreenUrl.isEmpty())
            p.insert(QStringLiteral("$referrer"), m_referrerScreenUrl);
        m_referrerScreenUrl = url;
    }
    // The caller's properties go last and override everything above, $screen_name included.
    for (auto it = properties.cbegin(); it != properties.cend(); ++it)
        p.insert(it.key(), it.value());
    trackWithPropertiesWithTrackType(QStringLiteral("$AppViewScreen"), p, 1);
}

void CorvantisAnalyticsSDK::trackViewScreenWithProperties(const QString& url, const QVariantMap& properties)
{
    QVariantMap p = properties;
    // Only the caller's properties are remembered; $url and $referrer, inserted next, override the
    // caller's keys of the same name.
    setLastScreenTrackProperties(properties);
    p.insert(QStringLiteral("$url"), url);
    {
        std::lock_guard lock(m_referrerLock);
        if (!m_referrerScreenUrl.isEmpty())
            p.insert(QStringLiteral("$referrer"), m_referrerScreenUrl);
        m_referrerScreenUrl = url;
    }
    trackWithPropertiesWithTrackType(QStringLiteral("$AppViewScreen"), p, 1);
}

// ---------------------------------------------------------------------------------------------
// Events of helper processes

void CorvantisAnalyticsSDK::trackEventFromExtensionWithGroupIdentifier(const QString& groupIdentifier,
                                                                        const ExtensionCompletion& completion)
{
    // An empty group is ignored, and completion is not called.
    if (groupIdentifier.isEmpty())
        return;
    // Two imports at once would both read the same entries: one set is tracked twice and the
    // second removal takes entries nobody read. The nested event loop may also call back in here.
    static std::atomic<bool> importing{false};
    // exchange returns the previous value, so a second caller returns at once without calling
    // completion.
    if (importing.exchange(true))
        return;
    const std::optional<QVariantList> events = [&]() -> std::optional<QVariantList> {
        struct Release {
            // Resets the flag on every exit from the lambda, including the early return and any
            // exception.
            ~Release() { importing = false; }
        } release;
        ZAAppExtensionDataManager& manager = ZAAppExtensionDataManager::sharedInstance();
        std::optional<QVariantList> read = manager.readAllEventsWithGroupIdentifier(groupIdentifier);
        if (!read || read->isEmpty())
            return std::nullopt;
        // Events go to the shared instance when one exists, otherwise to this one.
        CorvantisAnalyticsSDK* sdk = sharedInstance();
        if (!sdk)
            sdk = this;
        for (const QVariant& entry : *read) {
            const QVariantMap event = entry.toMap();
            sdk->trackWithPropertiesWithTrackType(event.value(QStringLiteral("event")).toString(),
                                                  event.value(QStringLiteral("properties")).toMap(), 1);
        }
        // The records are in the queue before their source goes; only the entries read are
        // removed, so an event written meanwhile waits for the next import.
        waitForQueue(sdk->serialQueue());
        // Deletes as many entries as were read, not every entry in the group.
        manager.deleteEventsWithGroupIdentifier(groupIdentifier, read->size());
        return read;
    }();
    // Completion runs only when events were imported. An empty read or a blocked concurrent call
    // reports nothing.
    if (events && completion)
        completion(groupIdentifier, *events);
}

// ---------------------------------------------------------------------------------------------
// Crash capture

void CorvantisAnalyticsSDK::trackAppCrash() { CorvantisAnalyticsExceptionHandler::sharedHandler().addCorvantisAnalyticsInstance(this); }

void CorvantisAnalyticsSDK::trackCrashReasons(const QStringList& reasons)
{
    // The running visit's "$AppEnd" timer is set aside while the crashed visit's end is recorded.
    auto stash = std::make_shared<std::optional<TrackTimerEntry>>();
    m_serialQueue->async([this, stash] {
        const auto it = m_trackTimer.find(QStringLiteral("$AppEnd"));
        if (it != m_trackTimer.end()) {
            *stash = *it;
            m_trackTimer.erase(it);
        }
    });
    // Each reason yields an AppCrashed event, plus an $AppEnd unless that type is ignored. Two
    // reasons therefore give up to four events.
    for (const QString& reason : reasons) {
        trackWithPropertiesWithTrackType(QStringLiteral("AppCrashed"), {{QStringLiteral("app_crashed_reason"), reason}},
                                         1);
        if (!isAutoTrackEventTypeIgnored(CorvantisAnalyticsEventTypeAppEnd))
            trackWithPropertiesWithTrackType(QStringLiteral("$AppEnd"), QVariantMap(), 1);
    }
    // Queued after the tracking calls, so the timer comes back only once they have been handed to
    // the serial queue.
    m_serialQueue->async([this, stash] {
        if (*stash)
            m_trackTimer.insert(QStringLiteral("$AppEnd"), **stash);
    });
}
