#pragma once
// The analytics library's one object: collector address, upload settings, identity, property
// sets and the event queue. Record, identity and queue work runs on its serial queue, in call
// order; callers never wait for it.
#include "CorvantisAnalyticsSDK/CorvantisAnalyticsPeople.h"
#include "CorvantisAnalyticsSDK/ZALocationManager.h"
#include "CorvantisAnalyticsSDK/ZAMessageQueueBySqlite.h"
#include "CorvantisAnalyticsSDK/ZASDKRemoteConfig.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <atomic>
#include <mutex>
#include <optional>

namespace platform {
class SerialQueue;
struct Notification;
}  // namespace platform
class QObject;
class QTimer;

enum CorvantisAnalyticsDebugMode : qint64 {
    CorvantisAnalyticsDebugOff = 0,
    CorvantisAnalyticsDebugOnly = 1,
    CorvantisAnalyticsDebugAndTrack = 2,
};

enum CorvantisAnalyticsNetworkType : qint64 {
    CorvantisAnalyticsNetworkTypeNONE = 0,
    CorvantisAnalyticsNetworkTypeWIFI = 1 << 3,
};

// Bits of the automatic event mask.
enum CorvantisAnalyticsAutoTrackEventType : qint64 {
    CorvantisAnalyticsEventTypeNone = 0,
    CorvantisAnalyticsEventTypeAppStart = 1 << 0,
    CorvantisAnalyticsEventTypeAppEnd = 1 << 1,
    CorvantisAnalyticsEventTypeAppClick = 1 << 2,
    CorvantisAnalyticsEventTypeAppViewScreen = 1 << 3,
};

// Units of an event timer.
enum CorvantisAnalyticsTimeUnit : int {
    CorvantisAnalyticsTimeUnitMilliseconds = 0,
    CorvantisAnalyticsTimeUnitSeconds = 1,
    CorvantisAnalyticsTimeUnitMinutes = 2,
    CorvantisAnalyticsTimeUnitHours = 3,
};

class CorvantisAnalyticsSDK {
public:
    // The launch options are accepted and not used.
    CorvantisAnalyticsSDK(const QString& serverURL, const QVariantMap& launchOptions, qint64 debugMode);
    ~CorvantisAnalyticsSDK();
    CorvantisAnalyticsSDK(const CorvantisAnalyticsSDK&) = delete;
    CorvantisAnalyticsSDK& operator=(const CorvantisAnalyticsSDK&) = delete;

    // The first of these calls in the process makes the shared instance; later calls answer it.
    static CorvantisAnalyticsSDK* sharedInstanceWithServerURLAndLaunchOptionsAndDebugMode(
        const QString& serverURL, const QVariantMap& launchOptions, qint64 debugMode);
    static CorvantisAnalyticsSDK* sharedInstanceWithServerURL(const QString& serverURL, const QVariantMap& launchOptions);
    static CorvantisAnalyticsSDK* sharedInstanceWithServerURLAndDebugMode(const QString& serverURL, qint64 debugMode);
    // None until the shared instance exists, and while the remote configuration disables it.
    static CorvantisAnalyticsSDK* sharedInstance();

    // --- event records (record building runs on the serial queue, in call order)
    // type: "track", "codeTrack", "track_signup" or a profile type.
    void trackWithPropertiesWithType(const QString& event, const QVariantMap& propertieDict, const QString& type);
    // Track type 0 is the application's own code; any other is automatic.
    void trackWithPropertiesWithTrackType(const QString& event, const QVariantMap& propertieDict, int trackType);
    void track(const QString& event);
    void trackWithProperties(const QString& event, const QVariantMap& propertieDict);
    void trackWithTrackType(const QString& event, int trackType);
    bool isValidName(const QString& name);
    // May replace the properties by a cleaned copy (long texts cut, null values dropped).
    bool assertPropertyTypes(QVariantMap& properties, const QString& eventType);
    QVariantMap collectAutomaticProperties();
    QVariantMap getPresetProperties();
    void trackTimerWithTimeUnit(const QString& event, int timeUnit);
    void trackTimer(const QString& event);
    void trackTimerBegin(const QString& event);
    void trackTimerBeginWithTimeUnit(const QString& event, int timeUnit);
    void trackTimerStart(const QString& event);
    void trackTimerEnd(const QString& event);
    void trackTimerEndWithProperties(const QString& event, const QVariantMap& propertyDict);
    void clearTrackTimer();
    void trackSignUpWithProperties(const QString& newDistinctId, const QVariantMap& propertieDict);
    void trackSignUp(const QString& newDistinctId);
    void trackInstallationWithPropertiesDisableCallback(const QString& event, const QVariantMap& propertyDict,
                                                        bool disableCallback);
    void trackInstallationWithProperties(const QString& event, const QVariantMap& propertyDict);
    void trackInstallation(const QString& event);
    // There is no advertising identifier on this platform: always none.
    QString getIDFA() const;
    void enqueueWithType(const QString& type, const QVariantMap& e);
    QString osVersion();

    // Durations come from this clock; tests replace it (an empty function restores the system's).
    static void setSystemUpTimeSource(std::function<quint64()> source);

    // --- upload
    // Batches leave one at a time: the serial queue hands a batch over and goes on with other
    // work; the answer comes back onto the serial queue, which removes the rows sent and hands
    // over the next batch. A flush asked for while a batch is out runs once that chain ends.
    void flush();
    void _flush(bool vacuumAfterFlushing);  // serial queue only
    // Called on the serial queue, once, with whether the collector took the batch.
    using FlushCompletion = std::function<void(bool taken)>;
    using FlushMethod = std::function<void(const QStringList& records, const QString& type, FlushCompletion done)>;
    void flushByType(const QString& type, quint64 flushSize, const FlushMethod& flushMethod);  // serial queue only
    // Hands one batch to the main thread and returns at once; serial queue only.
    void flushByPost(const QStringList& records, const QString& type, FlushCompletion done);
    // A batch is out and its answer not yet handled.
    bool uploadInFlight() const { return m_uploadInFlight.load(); }
    void startFlushTimer();
    void stopFlushTimer();
    QTimer* timer() const;  // main thread
    void deleteAll();

    // --- profiles
    CorvantisAnalyticsPeople* people() const;
    void set(const QVariantMap& profileDict);
    void setTo(const QString& profile, const QVariant& content);
    void setOnce(const QVariantMap& profileDict);
    void setOnceTo(const QString& profile, const QVariant& content);
    void unset(const QString& profile);
    void increment(const QVariantMap& profileDict);
    void incrementBy(const QString& profile, const QVariant& amount);
    void append(const QString& profile, const QVariant& content);
    void deleteUser();
    void profilePushKey(const QString& pushKey, const QString& pushId);

    // --- keychain
    void clearKeychainData();

    // --- automatic-tracking switches and filters
    void enableAutoTrack(qint64 eventType);
    void enableAutoTrack();
    bool isAutoTrackEnabled() const;
    bool isAutoTrackEventTypeIgnored(qint64 eventType) const;
    void ignoreAutoTrackEventType(qint64 eventType);
    // View types and controllers are named by their class names.
    void ignoreViewType(const QString& aClass);
    bool isViewTypeIgnored(const QString& aClass) const;
    bool isViewControllerIgnored(const QObject* viewController) const;
    bool isViewControllerStringIgnored(const QString& viewControllerString) const;
    void enableHeatMap();
    bool isHeatMapEnabled() const;
    void addHeatMapViewControllers(const QStringList& controllers);
    bool isHeatMapViewController(const QObject* viewController) const;
    bool shouldTrackClassName(const QString& className) const;
    // The controller the user sees: the main window's content controller, followed through what
    // it presents, its content controller and a lone child. Runs on the main thread.
    QObject* currentViewController();
    QObject* getCurrentVCFrom(QObject* vc, bool isRoot);
    QString getLastScreenUrl() const;
    QVariantMap getLastScreenTrackProperties() const;
    QStringList ignoredViewControllers() const;
    QStringList heatMapViewControllers() const;

    // --- remote configuration
    std::shared_ptr<const ZASDKRemoteConfig> remoteConfig() const;
    void setRemoteConfig(std::shared_ptr<const ZASDKRemoteConfig> remoteConfig);
    bool isDisabledRemotely() const;
    // The configuration document's URL next to the collector; null text when there is none.
    QString getSDKContollerUrl(const QString& urlString) const;
    void requestFunctionalManagermentConfig();
    void requestFunctionalManagermentConfigDelay(double delay, quint64 index);
    using ReqConfigBlock = std::function<void(bool success, const QVariant& configDict)>;
    void requestFunctionalManagermentConfigWithCompletion(ReqConfigBlock completion);
    // The completion of the fetch chain last scheduled; empty when none or cancelled. Main thread.
    ReqConfigBlock reqConfigBlock() const;
    // Applies a stored document (none: every default).
    void setSDKWithRemoteConfigDict(const QVariantMap& configDict);
    // Drops a fetch still waiting for its delay.
    void cancelRequestFunctionalManagermentConfig();
    // Seconds between fetch attempts (30); tests shorten it.
    void setPullSDKConfigurationRetryInterval(double seconds);
    // The name of the event that tells the collector the library was switched off.
    static QString remoteDisableEventName();

    // --- collector address and debug modes
    void setServerUrl(const QString& serverUrl);
    void configDebugModeServerUrl();
    void disableDebugMode();
    qint64 debugMode() const;
    QString debugModeToString(qint64 debugMode) const;
    QString originServerUrl() const;
    void showDebugInfoView(bool show);
    void showDebugModeWarning(const QString& message, bool withNoMoreButton);
    void showDebugModeAlertWithParams(const QVariantMap& params);
    void alertView(int clickedButtonAtIndex);
    bool showDebugAlertView() const;
    quint8 debugAlertViewHasShownNumber() const;  // main thread
    void debugModeCallBackWithParams(const QMap<QString, QString>& params);

    // --- upload settings
    void setFlushNetworkPolicy(qint64 networkTypePolicy);
    qint64 networkTypePolicy() const;
    qint64 toNetworkType(const QString& networkType) const;
    static QString getNetWorkStates();
    void setMaxCacheSize(quint64 maxCacheSize);
    quint64 getMaxCacheSize() const;
    void setFlushBulkSize(quint64 flushBulkSize);
    quint64 flushBulkSize() const;
    void setFlushInterval(quint64 flushInterval);
    quint64 flushInterval() const;
    void setCookie(const QString& cookie, bool withEncode);
    QString getCookieWithDecode(bool decode) const;
    QString filePathForData(const QString& data) const;

    // --- platform queries
    static quint64 getCurrentTime();
    static quint64 getSystemUpTime();
    static QString getUniqueHardwareId();
    static QString getUserAgent();
    QString deviceModel();
    QString libVersion() const;

    // --- logger and location
    void enableLog(bool enableLog);
    void enableLog();
    void enableTrackGPSLocation(bool enable);
    ZAGPSLocationConfig locationConfig() const;
    ZALocationManager* locationManager() const;  // main thread

    // --- identity
    void login(const QString& loginId);
    void loginWithProperties(const QString& loginId, const QVariantMap& properties);
    void logout();
    void identify(const QString& distinctId);
    QString anonymousId() const;
    void resetAnonymousId();
    QString getBestId();
    bool isFirstDay() const;

    // --- super properties
    void registerSuperProperties(const QVariantMap& propertyDict);
    void registerDynamicSuperProperties(std::function<QVariant()> dynamicSuperProperties);
    void unregisterSuperProperty(const QString& property);
    void unregisterSuperPropertys(const QStringList& properties);
    void unregisterSameLetterSuperProperties(const QVariantMap& properties);
    void clearSuperProperties();
    QVariantMap currentSuperProperties() const;
    std::function<QVariant()> dynamicSuperProperties() const;

    // --- archives
    void unarchive();
    QVariant unarchiveFromFile(const QString& filePath) const;
    void unarchiveDistinctId();
    void unarchiveLoginId();
    void unarchiveFirstDay();
    void unarchiveSuperProperties();
    void archiveDistinctId();
    void archiveLoginId();
    void archiveFirstDay();
    void archiveSuperProperties();

    // --- properties read from several threads
    QString distinctId() const;
    void setDistinctId(const QString& distinctId);
    QString loginId() const;
    void setLoginId(const QString& loginId);
    QString serverURL() const;
    void setServerURL(const QString& serverURL);
    QString originalId() const;
    void setOriginalId(const QString& originalId);
    QString firstDay() const;
    void setFirstDay(const QString& firstDay);
    QVariantMap superProperties() const;
    void setSuperProperties(const QVariantMap& superProperties);
    QVariantMap automaticProperties() const;
    void setAutomaticProperties(const QVariantMap& automaticProperties);
    ZAMessageQueueBySqlite* messageQueue() const;
    bool flushBeforeEnterBackground() const;
    void setFlushBeforeEnterBackground(bool flush);
    QString userAgent() const;
    void setUserAgent(const QString& userAgent);

    platform::SerialQueue& serialQueue() const { return *m_serialQueue; }
    platform::SerialQueue& readWriteQueue() const { return *m_readWriteQueue; }

    // --- switches of automatic tracking and lifecycle state
    bool autoTrack() const { return m_autoTrack; }
    void setAutoTrack(bool v) { m_autoTrack = v; }
    bool appRelaunched() const { return m_appRelaunched; }
    void setAppRelaunched(bool v) { m_appRelaunched = v; }
    bool heatMap() const { return m_heatMap; }
    void setHeatMap(bool v) { m_heatMap = v; }
    qint64 autoTrackEventType() const { return m_autoTrackEventType; }
    void setAutoTrackEventType(qint64 v) { m_autoTrackEventType = v; }
    QString referrerScreenUrl() const
    {
        std::lock_guard lock(m_referrerLock);
        return m_referrerScreenUrl;
    }
    void setReferrerScreenUrl(const QString& v)
    {
        std::lock_guard lock(m_referrerLock);
        m_referrerScreenUrl = v;
    }
    QVariantMap lastScreenTrackProperties() const { return m_lastScreenTrackProperties; }
    void setLastScreenTrackProperties(const QVariantMap& v) { m_lastScreenTrackProperties = v; }
    bool applicationWillResignActive() const { return m_applicationWillResignActive; }
    void setApplicationWillResignActive(bool v) { m_applicationWillResignActive = v; }
    bool clearReferrerWhenAppEnd() const { return m_clearReferrerWhenAppEnd; }
    void setClearReferrerWhenAppEnd(bool v) { m_clearReferrerWhenAppEnd = v; }
    bool isLaunchedPassively() const { return m_launchedPassively; }
    void setLaunchedPassively(bool v) { m_launchedPassively = v; }
    quint64 pullSDKConfigurationRetryMaxCount() const { return m_pullSDKConfigurationRetryMaxCount; }
    void setPullSDKConfigurationRetryMaxCount(quint64 v) { m_pullSDKConfigurationRetryMaxCount = v; }


    // --- application lifecycle and screen events
    // Follows the application's activation state and quit; installs the automatic-tracking hooks.
    void setUpListeners();
    // The notification carries nothing the handlers read.
    void applicationDidBecomeActive(const platform::Notification& notification);
    void applicationWillResignActive(const platform::Notification& notification);
    void applicationDidResignActive(const platform::Notification& notification);
    void applicationWillTerminateNotification(const platform::Notification& notification);
    // Controllers are pages or windows (see ZAAutoTrackUtils.h); main thread.
    void autoTrackWindowScreen(QObject* windowController);
    void trackWindowScreen(QObject* windowController);
    void trackWindowScreenProperties(QObject* windowController, const QVariantMap& properties);
    void autoTrackViewScreen(QObject* viewController);
    void trackViewScreen(QObject* viewController);
    void trackViewScreenProperties(QObject* viewController, const QVariantMap& properties);
    void trackViewScreenWithProperties(const QString& url, const QVariantMap& properties);
    using ExtensionCompletion = std::function<void(const QString& groupIdentifier, const QVariantList& events)>;
    void trackEventFromExtensionWithGroupIdentifier(const QString& groupIdentifier,
                                                    const ExtensionCompletion& completion = {});

    // --- crash capture
    void trackAppCrash();

    // --- web page events
    void trackFromH5WithEventEnableVerify(const QString& eventInfo, bool enableVerify);
    void trackFromH5WithEvent(const QString& eventInfo);
    QVariantMap webViewJavascriptBridgeCallbackInfo();
    // Marks the web view user agent: with verification unless told otherwise, over the given
    // user agent or the engine's own.
    void addWebViewUserAgentCorvantisAnalyticsFlag();
    void addWebViewUserAgentCorvantisAnalyticsFlag(bool enableVerify);
    void addWebViewUserAgentCorvantisAnalyticsFlag(bool enableVerify, const QString& userAgent);

private:
    struct TrackTimerEntry {
        quint64 eventBegin = 0;
        qint64 eventAccumulatedDuration = 0;
        int timeUnit = 0;
    };
    // What an upload on the main thread needs to post its answer back: the serial queue while
    // the object lives, and whether uploads were given up.
    struct UploadLink {
        std::mutex mutex;
        platform::SerialQueue* queue = nullptr;  // none once the object is going
        bool stopping = false;

        // Runs fn on the serial queue unless the object is going; answers whether it was queued.
        bool post(std::function<void()> fn);
        bool isStopping();
    };
    struct UploadReply;

    bool writeArchive(const QString& name, const QVariant& value) const;
    QString describe() const;
    // signUpIds: the login id and the anonymous id a sign-up record names, fixed when it is asked
    // for so that a logout queued behind it cannot change them.
    struct SignUpIds {
        QString distinctId;
        QString originalId;
    };
    // What a record states about the moment it was asked for; the queue may get to it much later,
    // after the clock, the ids or the application's state have moved on.
    struct RecordContext {
        quint64 time = 0;
        quint64 upTime = 0;
        QString bestId;
        QString originalId;
        bool launchedPassively = false;
        bool firstDay = false;
    };
    void trackRecord(const QString& event, const QVariantMap& propertieDict, const QString& type,
                     const std::optional<SignUpIds>& signUpIds);
    void buildRecord(const QString& event, const QVariantMap& properties, const QString& type, QVariantMap lib,
                     const QVariant& dynamicProperties, bool hasDynamic, const RecordContext& context);
    void handleRemoteConfigReply(bool success, const QVariant& configDict, quint64 index);
    QString formatLocalDate(const QDateTime& date) const;
    void _enableAutoTrack();
    // Keeps batches not yet sent from leaving and drops answers still to come (their rows stay
    // queued); going: answers are no longer posted to the serial queue at all.
    void abandonUploads(bool going);
    void sendNextBatch(const QString& type, quint64 flushSize, const FlushMethod& flushMethod);
    void flushChainEnded();
    bool handleUploadReply(const UploadReply& reply, const QByteArray& batch);

    friend class CorvantisAnalyticsExceptionHandler;
    void trackScreen(QObject* controller, const QVariantMap& properties);
    // Records crashes an earlier process left behind.
    void trackCrashReasons(const QStringList& reasons);

    std::unique_ptr<QObject> m_listenerContext;  // owns the lifecycle connections
    bool m_listenedActive = false;               // main thread
    QList<QPointer<QObject>> m_launchedPassivelyControllers;  // main thread
    mutable std::mutex m_referrerLock;                 // guards m_referrerScreenUrl for screen events

    mutable std::mutex m_lock;  // the fields below that several threads touch

    qint64 m_debugMode = CorvantisAnalyticsDebugOff;
    quint64 m_flushBulkSize = 100;
    quint64 m_flushInterval = 15000;
    quint64 m_maxCacheSize = 10000;
    qint64 m_networkTypePolicy = CorvantisAnalyticsNetworkTypeWIFI;
    bool m_showDebugAlertView = true;
    quint8 m_debugAlertViewHasShownNumber = 0;
    QString m_originServerUrl;
    QString m_serverURL;
    QString m_cookie;
    QString m_userAgent;
    QString m_deviceModel;
    bool m_flushBeforeEnterBackground = true;

    QString m_distinctId;
    QString m_loginId;
    QString m_originalId;
    QString m_firstDay;
    QVariantMap m_superProperties;
    QVariantMap m_automaticProperties;
    std::function<QVariant()> m_dynamicSuperProperties;
    std::unique_ptr<ZAMessageQueueBySqlite> m_messageQueue;

    ZAGPSLocationConfig m_locationConfig;
    std::unique_ptr<ZALocationManager> m_locationManager;

    bool m_autoTrack = false;
    bool m_appRelaunched = false;
    bool m_heatMap = false;
    qint64 m_autoTrackEventType = 0;
    QString m_referrerScreenUrl;
    QVariantMap m_lastScreenTrackProperties;
    bool m_applicationWillResignActive = false;
    bool m_clearReferrerWhenAppEnd = false;
    std::atomic<bool> m_launchedPassively{false};
    quint64 m_pullSDKConfigurationRetryMaxCount = 3;

    std::unique_ptr<CorvantisAnalyticsPeople> m_people;
    std::shared_ptr<const ZASDKRemoteConfig> m_remoteConfig;
    QString m_osVersion;
    QRegularExpression m_regexTestName;
    QRegularExpression m_regexEventName;
    QHash<QString, TrackTimerEntry> m_trackTimer;  // serial queue only
    QStringList m_ignoredViewControllers;
    QStringList m_ignoredViewTypeList;
    QStringList m_heatMapViewControllers;
    QTimer* m_timer = nullptr;  // main thread only
    bool m_firstAutoTrackDone = false;
    std::shared_ptr<ReqConfigBlock> m_reqConfigBlock;  // the pending fetch; main thread
    double m_pullSDKConfigurationRetryInterval = 30.0;
    std::shared_ptr<UploadLink> m_uploadLink;
    bool m_batchOut = false;                    // serial queue only
    std::atomic<bool> m_uploadInFlight{false};  // m_batchOut as others may read it
    bool m_flushAgain = false;                  // serial queue only
    bool m_vacuumAfterFlush = false;            // serial queue only

    std::unique_ptr<platform::SerialQueue> m_serialQueue;
    std::unique_ptr<platform::SerialQueue> m_readWriteQueue;
    // Work handed to the main thread checks this first: the object may be gone by then.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
