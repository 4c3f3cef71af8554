#pragma once
// The tunnel control library's one entry point. The application sets it up once, hands it the
// authority of one or more lines with the rules and DNS settings to connect, asks it to
// disconnect, queries the status, installs rules and reads the runtime log. What happens comes
// back as numbered codes with Chinese messages through one INEDelegate.
//
// Call it on the main thread. Its completions and its delegate calls arrive on the thread that
// learnt of the event (see INEDelegate).
#include "VIZAZA/INEAuthInfo.h"
#include "VIZAZA/INEAuthParamMapper.h"
#include "VIZAZA/INEControlCallback.h"
#include "VIZAZA/INEDelegate.h"
#include "VIZAZA/INEUser.h"
#include "VIZAZA/INEVpnCodeMapper.h"
#include "VIZAZA/mapout_VpnController_outmap.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <typeindex>

class VIZAZA : public mapout_TellFlowProtocol_outmap, public mapout_WIIneDelegate_outmap, public INEDelegate {
public:
    // The kinds that name a report's channel.
    static constexpr char kStatusKind[] = "INEStartVpnStatusCode";
    static constexpr char kStartErrorKind[] = "INEStartVpnErrorCode";
    static constexpr char kProxyServerKind[] = "INEProxyServerErrorCode";

    // Made on first use (on the main thread) and never released.
    static VIZAZA& sharedVIZAZA();

    VIZAZA(const VIZAZA&) = delete;
    VIZAZA& operator=(const VIZAZA&) = delete;

    void setVPNName(const QString& name, const QString& tunnelConfig, bool useDefaultTunnel, const QString& groupId);
    QString getVIZAZAVersion() const;

    // Configuration operations over the tunnel layer; the connect does not need them.
    void checkAuthorizeVPN(std::function<void(bool)> block);
    void findManager(const QList<platform::netext::TunnelConfiguration::Ptr>& managers);
    platform::netext::TunnelConfiguration::Ptr
    findManagerInternal(const QList<platform::netext::TunnelConfiguration::Ptr>& managers) const;
    void authorizeVPNWithTunnelConfig(const QString& tunnelConfig, const QString& vpnName, std::function<void(bool)> handler);
    void createManager(const QString& tunnelConfig);
    platform::netext::TunnelConfiguration::Ptr createManagerInternal(const QString& tunnelConfig) const;
    void saveManagers();

    // One line; the tunnel keeps the default proxy servers of the configuration.
    void connect(const QVariantMap& line, const QString& provide, const QList<qint32>& closeVpnOnCodes,
                 const QString& dnsServer, const QString& dnsType, std::function<void()> todayCreateCallback);
    void connectProvideCloseVpnOnCodesDnsServerDnsTypeDirectFlowOnWifiUdpOverTcpDnsOverTcpTodayCreateCallback(
        const QVariantMap& line, const QString& provide, const QList<qint32>& closeVpnOnCodes, const QString& dnsServer,
        const QString& dnsType, bool directFlowOnWifi, bool udpOverTcp, bool dnsOverTcp,
        std::function<void()> todayCreateCallback);
    // The connect of the application: every line becomes a proxy server of the configuration; the
    // start options carry the first line's. closeVpnOnCodes are the library's codes.
    void connectVpn(const QVariantList& lines, const QString& provide, const QList<qint32>& closeVpnOnCodes,
                    const QString& dnsServer, const QString& dnsType, bool directFlowOnWifi, bool udpOverTcp,
                    bool dnsOverTcp, bool smartMode, qint32 expireSeconds, std::function<void()> todayCreateCallback);
    QString tobrelConnect(const QString& authKey);
    QString otherProvideConnect();
    void disconnect();
    // 3021 starting, 3022 started, 3024 stopped (stopping included).
    void getVPNStatus(std::function<void(qint32)> block);

    // Rules go to the running tunnel, or wait for the next connect. The status is learnt after
    // these return, so their results are always the initial NO / 0.
    qint32 setINERule(const QVariantMap& rules);
    QVariantMap getCurrentRule() const { return m_ruleDict; }
    QString matchRule(const QString& ruleFileText);
    bool setRuleFile(const QString& text);

    void fetchRequestDetail(std::function<void(const QVariant&)> block);
    void fetchTrafficInfo(std::function<void(const QVariantMap&)> block);
    // Lines of more than 9 characters, in order.
    void fetchHistoryFlow(std::function<void(const QStringList&)> block);
    void clearHistoryFlow(const QString& untilTime, std::function<void(const QStringList&, bool)> handler);
    void setLog(bool enable) { m_isEnableLog = enable; }
    void enableSDKLog(bool enable);

    void runProxy(const QString& iniText, const QString& ip, qint32 port, const QString& provide,
                  const QString& password, const QString& method, const QString& extra, bool closeVpnOnWifi,
                  const QString& dnsServier, qint32 dnsPort, const QList<qint32>& closeVpnOnCodes,
                  const QString& dnsType, bool directFlowOnWifi, bool udpOverTcp, bool dnsOverTcp,
                  const QString& package, bool smartMode, qint32 expireSeconds,
                  std::function<void()> todayCreateCallback);

    // One delegate at a time; the last registration wins. Held weakly.
    void setIneDelegate(INEDelegate* delegate);
    INEDelegate* ineDelegate() const;

    void getIneDebugLog(std::function<void(std::optional<QString>)> block);
    void getIneRuntimeLog(std::function<void(const QStringList&)> block);
    QVariantMap setGroupLine(const QVariantList& lines);
    void clearIneVpn(std::function<void(bool)> block);

    // Controller callbacks.
    void mapout_vpnStatusChanged_outmap(qint32 code, const QString& text) override;
    void mapout_proxyServerStatusChanged_outmap(qint32 code, const QString& text) override;
    void mapout_tellOneRecord_outmap(const QString& name, qint64 first, qint64 second, qint64 third,
                                     qint64 fourth) override;
    void mapout_tellAllRecord_outmap(qint64 first, qint64 second, qint64 third, qint64 fourth) override;

    void notificationErrorCode(const QString& kind, qint32 code, const QString& message);

    // Plain properties.
    mapout_VpnController_outmap& vpn_controller() const { return m_vpnController; }
    qint64 trafficSend() const { return m_trafficSend; }
    qint64 trafficRecive() const { return m_trafficRecive; }
    std::shared_ptr<INEUser> user() const { return m_user; }
    QString startIneTime() const { return m_startIneTime; }
    QVariantMap ruleDict() const { return m_ruleDict; }
    QString provide() const { return m_provide; }
    void setProvide(const QString& provide) { m_provide = provide; }
    QVariantMap startVpnParamDict() const { return m_startVpnParamDict; }
    QString normalDisconnect() const { return m_normalDisconnect; }
    QString isShowStarting() const { return m_isShowStarting; }
    QString isShowStop() const { return m_isShowStop; }
    QMap<qint32, QString> statesDict() const { return m_statesDict; }
    QVariantMap vpnStateDict() const { return m_vpnStateDict; }
    const INEVpnCodeMapper& vpnCodeMapper() const { return m_vpnCodeMapper; }
    INEAuthParamMapper& authParamMapper() { return m_authParamMapper; }
    std::shared_ptr<INEAuthInfo> authInfo() const { return m_authInfo; }
    QString vpnName() const { return m_vpnName; }
    platform::netext::TunnelConfiguration::Ptr targetManager() const { return m_targetManager; }

private:
    VIZAZA();

    struct Prepared {
        QString credential;
        QString ip;
        qint32 port = 0;
        QString encryptKey;
        QString encryptType;
        QList<qint32> tunnelCloseCodes;
    };
    // The steps every connect shares, from the provider to the first line's values; none when the
    // connect ends (with its report made).
    std::optional<Prepared> prepareConnect(const QVariantMap& firstLine, const QString& provide,
                                           const QList<qint32>& closeVpnOnCodes);
    struct ConnectRequest {
        QVariantMap line;
        // Set for the connect of several lines: each becomes a proxy server and the first is the line.
        std::optional<QVariantList> lines;
        QString provide;
        QList<qint32> closeVpnOnCodes;
        QString dnsServer;
        QString dnsType;
        bool directFlowOnWifi = false;
        bool udpOverTcp = false;
        bool dnsOverTcp = false;
        bool smartMode = false;
        qint32 expireSeconds = 0;
        std::function<void()> todayCreateCallback;
    };
    void startConnect(ConnectRequest request);
    void storeControl(const QString& key, const QString& value);
    QString storedControl(const QString& key);
    // The delegate when it still exists (and, with classCheck, still has its registered class).
    INEDelegate* liveDelegate(bool classCheck) const;
    void log(const QString& line) const;

    mapout_VpnController_outmap& m_vpnController;
    qint64 m_trafficSend = 0;
    qint64 m_trafficRecive = 0;
    QString m_normalDisconnect;
    QMap<qint32, QString> m_statesDict;
    bool m_isEnableLog = false;
    bool m_isDebugLog = false;
    INEControlCallback m_controlCallback;
    qint64 m_lastRecvFlow = 0;
    qint64 m_lastSendFlow = 0;
    double m_lastTime = 0;
    platform::netext::TunnelConfiguration::Ptr m_targetManager;
    std::shared_ptr<INEUser> m_user;
    QString m_startIneTime;
    QVariantMap m_ruleDict;
    QString m_provide;
    QVariantMap m_startVpnParamDict;
    QString m_isShowStarting;
    QString m_isShowStop;
    QVariantMap m_vpnStateDict;
    INEVpnCodeMapper m_vpnCodeMapper;
    INEAuthParamMapper m_authParamMapper;
    std::shared_ptr<INEAuthInfo> m_authInfo;
    QString m_vpnName;
    std::function<void(bool)> m_authBlock;

    mutable std::mutex m_delegateLock;
    INEDelegate* m_ineDelegate = nullptr;
    std::weak_ptr<const bool> m_delegateAlive;
    std::optional<std::type_index> m_originalClass;

    // Held by disconnect's background work while it issues the status query.
    std::mutex m_lock;
};
