#pragma once
// The tunnel controller: the library's only user of the tunnel layer. It keeps the application's
// tunnel configuration, starts the extension with the start options that carry the whole tunnel
// configuration, stops it, answers status queries, turns status changes into the library's
// control status and relays what the extension leaves in the app group (results, counters, logs
// and the flow history).
//
// Main thread: the facade calls it there, the tunnel layer completes there and the timers run
// there. Only the stop-then-start step runs on the serial queue "startup".
#include "platform/Dispatch.h"
#include "platform/netext/AppGroupDefaults.h"
#include "platform/netext/Tunnel.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

// Receiver of the controller's status and result codes. Both optional.
class mapout_WIIneDelegate_outmap {
public:
    virtual ~mapout_WIIneDelegate_outmap() = default;
    virtual void mapout_vpnStatusChanged_outmap(qint32 code, const QString& text);
    virtual void mapout_proxyServerStatusChanged_outmap(qint32 code, const QString& text);
};

// Receiver of the traffic counters.
class mapout_TellFlowProtocol_outmap {
public:
    virtual ~mapout_TellFlowProtocol_outmap() = default;
    virtual void mapout_tellOneRecord_outmap(const QString& name, qint64 first, qint64 second, qint64 third,
                                             qint64 fourth) = 0;
    virtual void mapout_tellAllRecord_outmap(qint64 first, qint64 second, qint64 third, qint64 fourth) = 0;
};

class mapout_VpnController_outmap {
public:
    // Codes handed to mapout_vpnStatusChanged_outmap.
    static constexpr qint32 kStatusStarting = 1;
    static constexpr qint32 kStatusStarted = 2;
    static constexpr qint32 kStatusStopped = 4;
    // The configuration could not be loaded or saved; the text says why.
    static constexpr qint32 kStatusSaveFailed = 5;
    // The extension was not started (it refused, or a running tunnel did not stop in time).
    static constexpr qint32 kStatusStartFailed = 6;

    // Made on first use, on the main thread, and never released.
    static mapout_VpnController_outmap& sharedInstance();

    mapout_VpnController_outmap(const mapout_VpnController_outmap&) = delete;
    mapout_VpnController_outmap& operator=(const mapout_VpnController_outmap&) = delete;

    // Set-up.
    void setTellFlowDelegate(mapout_TellFlowProtocol_outmap* delegate);
    void setIneDelegate(mapout_WIIneDelegate_outmap* delegate);
    void mapout_setVpnName_outmap(const QString& name);
    // Stores the three values, opens the app-group channel, clears stale results, starts the
    // 0.5 s poll and subscribes to the tunnel status notification.
    void mapout_setTunnelConfig_outmap(const QString& tunnelBundleId, bool useDefaultTunnel, const QString& groupId);

    // Options, each storing one field.
    void mapout_enableIpv6_outmap(bool enable);
    void mapout_enableLog_outmap(bool enable);
    void mapout_enablePingAnMode_outmap(bool enable);
    void mapout_enableUdpFlowInHistory_outmap(bool enable);
    void mapout_enableDirectFlowInHistory_outmap(bool enable);
    void mapout_enableSmartMode_outmap(bool enable);
    void mapout_setSmartExpireSeconds_outmap(qint32 seconds);
    void mapout_setFlowPackage_outmap(const QString& package);
    void mapout_setRemoteServerConfig_outmap(const QString& type, const QString& ip, qint32 port, const QString& password,
                                             const QString& method, const QString& extra, const QString& dnsAddress,
                                             qint32 dnsPort, const QString& dnsType);

    // Tunnel operations.
    void mapout_startVpn_outmap(const QString& iniText, bool closeVpnOnWifi, bool stopVpnOnLockScreen,
                                const QList<qint32>& closeVpnOnCodes, bool directFlowOnWifi, bool udpOverTcp,
                                bool dnsOverTcp, bool debugLog, std::function<void()> todayCreateCallback);
    void mapout_stopVpn_outmap();
    void mapout_stopVpnSync_outmap();
    // 1 stopping, 2 stopped, 3 starting, 4 started (0 for a status the table lacks).
    void mapout_getVpnStatus_outmap(std::function<void(qint32)> block);
    // Removes every configuration, one at a time; the block gets NO at the end, and nothing when a
    // removal fails.
    void mapout_clearVpn_outmap(std::function<void(bool)> block);
    void mapout_releaseVpnResource_outmap();

    // App-group channel.
    void clearUserDefaultsResults();
    void mapout_setConfigContent_outmap(const QString& iniText);
    void ine_set_data_to_userDefault(const QVariant& value, const QString& key);
    void mapout_getRuntimeLog_outmap(std::function<void(std::optional<QStringList>)> block);
    void mapout_clearRuntimeLog_outmap();
    void mapout_getDebugLog_outmap(std::function<void(std::optional<QString>)> block);
    void mapout_getHistoryFlow_outmap(std::function<void(QStringList)> block);
    void clearHistoryFlow(const QString& untilTime, std::function<void(QStringList, bool)> handler);
    void mapout_startFlowQueryTimer_outmap();
    void mapout_stopFlowQueryTimers_outmap();

    // The routines of the timers, open for callers that need one run now.
    void userDefaultsCheckRountine();
    void totalFlowQueryRoutine();
    void ipFlowQueryRoutine();
    QStringList getHistoryFlow_internal();

    // The start options of the current configuration (24 entries).
    QVariantMap startOptions() const;
    // A field of "ManualRemoteServerConfig" must not hold a blank: the fields are joined by blanks.
    static bool isRemoteServerConfigField(const QString& value);
    bool remoteServerConfigIsSound() const;

    qint32 controlStatus() const { return m_controlStatus; }
    qint32 messageServerPort() const { return m_messageServerPort; }
    QString tunnelBundleId() const { return m_tunnelBundleId; }
    QString vpnName() const { return m_vpnName; }
    platform::netext::TunnelConfiguration::Ptr targetManager() const { return m_targetManager; }
    bool isPolling() const;
    bool areFlowTimersRunning() const;
    // A start has begun and has neither reached the tunnel nor failed yet.
    bool isStartPending() const { return m_pendingStarts.load() > 0; }

private:
    mapout_VpnController_outmap();

    void trace(const char* step) const;
    void reportStatus(qint32 code, const QString& text);
    void failStart(qint32 code, const QString& why, platform::netext::TunnelConnection* connection);

    struct StartRequest {
        QString iniText;
        bool closeVpnOnWifi = false;
        std::function<void()> todayCreateCallback;
        quint64 stops = 0;  // m_stops when the start began
    };
    void startNewConfiguration(const std::shared_ptr<StartRequest>& request);
    void saveUnderName(const std::shared_ptr<StartRequest>& request, bool enable, bool retryAsNew);
    void startTunnel(const std::shared_ptr<StartRequest>& request);
    void startWithManager(const std::shared_ptr<StartRequest>& request);
    void queueStart(const platform::netext::TunnelConfiguration::Ptr& manager,
                    const std::shared_ptr<StartRequest>& request);
    void endStart();
    void abandonStart(platform::netext::TunnelConnection* connection);
    platform::netext::TunnelConfiguration::Ptr newConfiguration() const;
    void writeCrossClose();

    void onStatusNotification(platform::netext::TunnelConnection* sender, platform::netext::VpnStatus status);
    void checkFrom(int step);
    void pauseCheck(int nextStep);
    bool takeResult(const char* key, QVariantMap& last, bool relayZero);
    void takeHistoryClearingAnswer();
    bool tunnelIsRunning() const;

    // Owns the timers and the notification subscription; lives on the main thread.
    std::unique_ptr<QObject> m_context;
    QTimer* m_userDefaultsTimer = nullptr;
    QTimer* m_allFlowTimer = nullptr;
    QTimer* m_ipFlowTimer = nullptr;
    bool m_checkPaused = false;  // a check waits on its PingAn pause
    platform::SerialQueue m_startup{QStringLiteral("startup")};
    // Raised by every stop: a start that began before it gives up instead of reaching the tunnel.
    std::atomic<quint64> m_stops{0};
    std::atomic<int> m_pendingStarts{0};

    platform::netext::TunnelConfiguration::Ptr m_targetManager;
    QMap<QString, int> m_multiTunnelStatusDictionary;
    QString m_vpnName = QStringLiteral("");
    QString m_tunnelBundleId = QStringLiteral("");
    QString m_groupId;
    std::unique_ptr<platform::AppGroupDefaults> m_userDefaults;
    bool m_useDefaultTunnel = false;
    QVariantMap m_remoteResultDict;
    QVariantMap m_closeResultDict;
    std::function<void(QStringList, bool)> m_clearHistoryHandler;
    QVariant m_clearHistoryTick;  // the request the waiting handler belongs to
    QString m_proxyInitContent;
    qint32 m_allFlowSeconds = 2;
    qint32 m_ipFlowSeconds = 20;

    bool m_useManualRemoteServerCconfig = false;
    QString m_remoteServerIp;
    qint32 m_remoteServerPort = 0;
    QString m_remoteServerPassword;
    QString m_remoteServerMethod;
    QString m_remoteServerType;
    QString m_remoteServerExtra;
    QString m_remoteServerDnsAddress;
    qint32 m_remoteServerDnsPort = 0;
    QString m_remoteServerDnsType;

    bool m_enableIpv6 = false;
    bool m_enableLog = true;
    bool m_enablePingAn = false;
    bool m_enableUdpFlowInHistory = false;
    bool m_enableDirectFlowInHistory = false;
    QString m_flowPackage = QStringLiteral("");
    bool m_stopVpnOnLock = false;
    bool m_stopVpnOnWifi = false;
    bool m_stopVpnOnTrafficExceed = false;
    QList<qint32> m_closeVpnCodes;
    bool m_enableWifiDirect = false;
    bool m_udpOverTcp = false;
    bool m_dnsOverTcp = false;
    bool m_debugLog = false;
    bool m_enableExtraLoop = false;
    bool m_enableSmartMode = false;
    qint32 m_smartExpireSeconds = 0;
    qint32 m_messageServerPort = -1;

    qint32 m_controlStatus = 0;
    bool m_firstInstallation = false;
    bool m_justInited = true;
    bool m_justInitedTest = false;
    bool m_justStarted = true;

    mapout_TellFlowProtocol_outmap* m_tellFlowDelegate = nullptr;
    mapout_WIIneDelegate_outmap* m_ineDelegate = nullptr;
};
