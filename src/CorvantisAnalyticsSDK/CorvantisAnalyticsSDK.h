#pragma once
// The analytics library's one object: collector address, upload settings, identity, property
// sets and the event queue. Record, identity and queue work runs on its serial queue, in call
// order; callers never wait for it.
#include "CorvantisAnalyticsSDK/ZALocationManager.h"
#include "CorvantisAnalyticsSDK/ZAMessageQueueBySqlite.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <mutex>

namespace platform { class SerialQueue; }

enum CorvantisAnalyticsDebugMode : qint64 {
    CorvantisAnalyticsDebugOff = 0,
    CorvantisAnalyticsDebugOnly = 1,
    CorvantisAnalyticsDebugAndTrack = 2,
};

enum CorvantisAnalyticsNetworkType : qint64 {
    CorvantisAnalyticsNetworkTypeNONE = 0,
    CorvantisAnalyticsNetworkTypeWIFI = 1 << 3,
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
    // None until the shared instance exists.
    static CorvantisAnalyticsSDK* sharedInstance();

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
    QString referrerScreenUrl() const { return m_referrerScreenUrl; }
    void setReferrerScreenUrl(const QString& v) { m_referrerScreenUrl = v; }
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

private:
    bool writeArchive(const QString& name, const QVariant& value) const;
    QString describe() const;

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
    bool m_launchedPassively = false;
    quint64 m_pullSDKConfigurationRetryMaxCount = 3;

    std::unique_ptr<platform::SerialQueue> m_serialQueue;
    std::unique_ptr<platform::SerialQueue> m_readWriteQueue;
    // Work handed to the main thread checks this first: the object may be gone by then.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
