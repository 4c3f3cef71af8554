/*
 * A process-wide front end that drives the tunnel controller and reports tunnel state to one
 * delegate. A connect first reads the controller status and derives auth parameters and a
 * credential from the first line. It then builds configuration text through INEHelper and hands
 * all of it to the controller. The controller answers through the mapout_*_outmap callbacks, since
 * this object is both its flow delegate and its INE delegate. Display flags are kept both in
 * members and in the control store, so a stop report can tell a user stop from a drop, and a start
 * this library asked for from one it did not.
 */
#include "VIZAZA/VIZAZA.h"

#include "VIZAZA/INEHelper.h"
#include "VIZAZA/INELibrarySettings.h"
#include "VIZAZA/INEPreference.h"
#include "VIZAZA/INEProxyCredential.h"
#include "platform/Clock.h"
#include "platform/Async.h"
#include "platform/Dispatch.h"


using platform::netext::TunnelConfiguration;

namespace {

// The provider name that selects the decrypting credential path and enables rate reports.
const QString kTobrel = QLatin1String(INEAuthParamMapper::kProviderTobrel);

// Control store keys and values.
const QString kDisconnectType = QStringLiteral("disconnectType");
// These keys hold the display flags in the control store; the constants that follow are the values
// they take.
const QString kShowStartingKey = QStringLiteral("showStarting");
const QString kIsShowStopKey = QStringLiteral("isShowStop");
const QString kOpen = QStringLiteral("open");
const QString kStop = QStringLiteral("stop");
const QString kShowStarting = QStringLiteral("showStarting");
const QString kNoShowStarting = QStringLiteral("noShowStarting");
const QString kShowStop = QStringLiteral("showStop");
const QString kNoShowStop = QStringLiteral("noShowStop");

// getVPNStatus maps the controller's raw states onto 3021, 3022 and 3024; the other codes are
// start errors and the drop report.
constexpr qint32 kStarting = 3021;
constexpr qint32 kStarted = 3022;
constexpr qint32 kStopped = 3024;
constexpr qint32 kRefused = 3025;
constexpr qint32 kNotStarted = 3026;
constexpr qint32 kDropped = 3030;
constexpr qint32 kParametersEmpty = 3041;

const QString kStartingMessage = QStringLiteral("vpn正在启动");
const QString kStartedMessage = QStringLiteral("vpn启动成功");
const QString kStoppedMessage = QStringLiteral("vpn断开成功");
const QString kRefusedMessage = QStringLiteral("用户拒绝开启vpn");
const QString kNotStartedMessage = QStringLiteral("vpn尚未启动");
const QString kDroppedMessage = QStringLiteral("vpn异常断开");
const QString kParametersEmptyMessage = QStringLiteral("启动vpn的参数为空");

// Starting and started both count as running, both for disconnect and for pushing rule changes.
bool isRunning(qint32 status) { return status == kStarting || status == kStarted; }

}  // namespace

VIZAZA& VIZAZA::sharedVIZAZA()
{
    // Never released, like the controller it registers itself with.
    static auto* instance = new VIZAZA;
    return *instance;
}

VIZAZA::VIZAZA()
    : m_vpnController(mapout_VpnController_outmap::sharedInstance()), m_vpnCodeMapper(INEVpnCodeMapper::initVpnCodeInfo())
{
    m_vpnController.setTellFlowDelegate(this);
    m_vpnController.setIneDelegate(this);
    // First-run defaults are applied here; since the instance is created once, this happens once
    // per process.
    INEPreference::sharedINEPreference().applyFirstRunDefaults();
    // A tunnel left running by an earlier client is this process's tunnel: its drop is shown as
    // any other, never kept silent over a dead tunnel. Without one, a stop before the first
    // connect of this process is not passed on.
    getVPNStatus([this](qint32 status) {
        if (isRunning(status)) {
            m_isShowStop = kShowStop;
            m_normalDisconnect = kOpen;
            storeControl(kIsShowStopKey, kShowStop);
            storeControl(kDisconnectType, kOpen);
        } else {
            // m_normalDisconnect keeps whatever value it already had.
            m_isShowStop = kNoShowStop;
            storeControl(kIsShowStopKey, kNoShowStop);
        }
    });
}

void VIZAZA::log(const QString& line) const
{
    // Only m_isEnableLog gates these lines; m_isDebugLog is the flag passed on to the controller.
    if (m_isEnableLog)
        qCInfo(lcVIZAZA, "%s", qPrintable(line));
}

void VIZAZA::storeControl(const QString& key, const QString& value) { m_controlCallback.setKey(key, value); }

// A missing key reads as the empty text through toString.
QString VIZAZA::storedControl(const QString& key) { return m_controlCallback.getValueForKey(key).toString(); }

// --- set-up ---

void VIZAZA::setVPNName(const QString& name, const QString& tunnelConfig, bool useDefaultTunnel, const QString& groupId)
{
    m_vpnController.mapout_setVpnName_outmap(name);
    m_vpnController.mapout_setTunnelConfig_outmap(tunnelConfig, useDefaultTunnel, groupId);
    // This clears the debug flag that runProxy passes to startVpn; enableSDKLog can set it again.
    m_isDebugLog = false;
    m_vpnController.mapout_enableIpv6_outmap(true);
    m_vpnController.mapout_startFlowQueryTimer_outmap();
    m_vpnController.mapout_enablePingAnMode_outmap(false);
    m_vpnController.mapout_enableUdpFlowInHistory_outmap(true);
    INEPreference::sharedINEPreference().setGroupId(groupId);
}

QString VIZAZA::getVIZAZAVersion() const { return QLatin1String(INELibrarySettings::kLibraryVersion); }

void VIZAZA::enableSDKLog(bool enable)
{
    m_isDebugLog = enable;
    m_vpnController.mapout_enableLog_outmap(enable);
}

void VIZAZA::setIneDelegate(INEDelegate* delegate)
{
    // The same lock as liveDelegate, so the pointer, its alive token and its class change
    // together.
    std::lock_guard lock(m_delegateLock);
    m_ineDelegate = delegate;
    if (delegate) {
        // Only a weak reference to the delegate's token is held. Once the token is gone,
        // liveDelegate answers null instead of the stale pointer.
        m_delegateAlive = delegate->m_aliveToken;
        // The dynamic class at registration; liveDelegate(true) refuses the delegate if its
        // dynamic type no longer matches.
        m_originalClass = std::type_index(typeid(*delegate));
    } else {
        m_delegateAlive.reset();
        m_originalClass.reset();
    }
}

INEDelegate* VIZAZA::ineDelegate() const { return liveDelegate(false); }

INEDelegate* VIZAZA::liveDelegate(bool classCheck) const
{
    std::lock_guard lock(m_delegateLock);
    if (!m_ineDelegate || !m_delegateAlive.lock())
        return nullptr;
    if (classCheck && (!m_originalClass || std::type_index(typeid(*m_ineDelegate)) != *m_originalClass))
        return nullptr;
    return m_ineDelegate;
}

void VIZAZA::notificationErrorCode(const QString& kind, qint32 code, const QString& message)
{
    // Start errors go out without the class check, but never to a delegate that is gone.
    INEDelegate* delegate = liveDelegate(false);
    if (!delegate)
        return;
    // A kind other than these three is dropped without a report.
    if (kind == QLatin1String(kStatusKind))
        delegate->ineVpnStatusChanged(code, message);
    else if (kind == QLatin1String(kProxyServerKind))
        delegate->ineProxyServerStatusChanged(code, message);
    else if (kind == QLatin1String(kStartErrorKind))
        delegate->ineVpnStartError(code, message);
}

// --- configuration operations ---

void VIZAZA::checkAuthorizeVPN(std::function<void(bool)> block)
{
    TunnelConfiguration::loadAllFromPreferences(
        [this, block = std::move(block)](std::optional<QList<TunnelConfiguration::Ptr>> list, const QString&) {
            // A failed load answers false and leaves m_targetManager untouched.
            if (!list) {
                if (block)
                    block(false);
                return;
            }
            findManager(*list);
            if (block)
                block(m_targetManager != nullptr);
        });
}

void VIZAZA::findManager(const QList<TunnelConfiguration::Ptr>& managers) { m_targetManager = findManagerInternal(managers); }

TunnelConfiguration::Ptr VIZAZA::findManagerInternal(const QList<TunnelConfiguration::Ptr>& managers) const
{
    // The first saved configuration is taken as this library's own; an empty list gives null.
    return managers.isEmpty() ? nullptr : managers.first();
}

void VIZAZA::authorizeVPNWithTunnelConfig(const QString& tunnelConfig, const QString& vpnName,
                                          std::function<void(bool)> handler)
{
    m_vpnName = vpnName;
    m_authBlock = std::move(handler);
    // m_vpnName is set first because createManagerInternal copies it into the description.
    createManager(tunnelConfig);
    m_targetManager->setEnabled(true);
    // The outcome reaches the caller later through m_authBlock, from the save callback.
    saveManagers();
}

void VIZAZA::createManager(const QString& tunnelConfig) { m_targetManager = createManagerInternal(tunnelConfig); }

TunnelConfiguration::Ptr VIZAZA::createManagerInternal(const QString&) const
{
    auto manager = TunnelConfiguration::create();
    manager->setLocalizedDescription(m_vpnName);
    manager->setServerAddress(QStringLiteral("Vpn Server"));
    return manager;
}

void VIZAZA::saveManagers()
{
    if (!m_targetManager)
        return;
    m_targetManager->setLocalizedDescription(m_vpnName);
    m_targetManager->setOnDemandEnabled(false);
    // A save error answers false and also reports a refused start; a successful save answers true.
    m_targetManager->saveToPreferences([this](const QString& error) {
        if (!error.isEmpty()) {
            if (m_authBlock)
                m_authBlock(false);
            notificationErrorCode(QLatin1String(kStartErrorKind), kRefused, kRefusedMessage);
            return;
        }
        if (m_authBlock)
            m_authBlock(true);
    });
}

// --- connect ---

std::optional<VIZAZA::Prepared> VIZAZA::prepareConnect(const QVariantMap& firstLine, const QString& provide,
                                                       const QList<qint32>& closeVpnOnCodes)
{
    m_provide = provide;
    m_authParamMapper.setProvide(provide);

    // The flags are reset before any check, so this connect's starting report is announced and no
    // stop is announced until that start is seen.
    m_normalDisconnect = kOpen;
    m_isShowStarting = kShowStarting;
    m_isShowStop = kNoShowStop;
    storeControl(kDisconnectType, kOpen);
    storeControl(kShowStartingKey, kShowStarting);
    storeControl(kIsShowStopKey, kNoShowStop);

    Prepared prepared;
    // Close codes are translated first but travel only inside a successful preparation.
    prepared.tunnelCloseCodes = m_vpnCodeMapper.getCorresCodes(closeVpnOnCodes);

    m_authInfo = m_authParamMapper.getAuthParam(firstLine);
    // An empty first line, no auth parameters, or parameters marked null all report
    // kParametersEmpty.
    if (firstLine.isEmpty() || !m_authInfo || m_authInfo->isNull) {
        notificationErrorCode(QLatin1String(kStartErrorKind), kParametersEmpty, kParametersEmptyMessage);
        return std::nullopt;
    }

    // The kTobrel provider decrypts its authority key; other providers build the credential from
    // the mapped parameters. An empty credential ends the connect with no further report here.
    prepared.credential = m_provide == kTobrel ? tobrelConnect(m_authInfo->authKey) : otherProvideConnect();
    if (prepared.credential.isEmpty())
        return std::nullopt;

    prepared.ip = m_authInfo->ip;
    prepared.port = m_authInfo->port;
    prepared.encryptKey = m_authInfo->encryptKey;
    prepared.encryptType = m_authInfo->encryptType;
    return prepared;
}

void VIZAZA::connectVpn(const QVariantList& lines, const QString& provide, const QList<qint32>& closeVpnOnCodes,
                        const QString& dnsServer, const QString& dnsType, bool directFlowOnWifi, bool udpOverTcp,
                        bool dnsOverTcp, bool smartMode, qint32 expireSeconds, std::function<void()> todayCreateCallback)
{
    // The list form leaves line empty; the first list entry serves as the line for authorization.
    startConnect({{}, lines, provide, closeVpnOnCodes, dnsServer, dnsType, directFlowOnWifi, udpOverTcp, dnsOverTcp,
                  smartMode, expireSeconds, std::move(todayCreateCallback)});
}

void VIZAZA::connect(const QVariantMap& line, const QString& provide, const QList<qint32>& closeVpnOnCodes,
                     const QString& dnsServer, const QString& dnsType, std::function<void()> todayCreateCallback)
{
    // Controller logging is turned off, direct flow on Wi-Fi is off, and UDP and DNS over TCP are
    // on.
    enableSDKLog(false);
    connectProvideCloseVpnOnCodesDnsServerDnsTypeDirectFlowOnWifiUdpOverTcpDnsOverTcpTodayCreateCallback(
        line, provide, closeVpnOnCodes, dnsServer, dnsType, false, true, true, std::move(todayCreateCallback));
}

void VIZAZA::connectProvideCloseVpnOnCodesDnsServerDnsTypeDirectFlowOnWifiUdpOverTcpDnsOverTcpTodayCreateCallback(
    const QVariantMap& line, const QString& provide, const QList<qint32>& closeVpnOnCodes, const QString& dnsServer,
    const QString& dnsType, bool directFlowOnWifi, bool udpOverTcp, bool dnsOverTcp,
    std::function<void()> todayCreateCallback)
{
    // A single line runs without smart mode and with expireSeconds 0.
    startConnect({line, std::nullopt, provide, closeVpnOnCodes, dnsServer, dnsType, directFlowOnWifi, udpOverTcp,
                  dnsOverTcp, false, 0, std::move(todayCreateCallback)});
}

void VIZAZA::startConnect(ConnectRequest request)
{
    log(QStringLiteral("dnsServer:%1 dnsType:%2").arg(request.dnsServer, request.dnsType));
    // Shared so that a second run of the status callback cannot start a second connect.
    auto once = std::make_shared<bool>(false);
    getVPNStatus([this, once, request = std::move(request)](qint32 status) {
        // A tunnel that is starting or started ends the connect without a report.
        if (*once || status != kStopped)
            return;
        // An empty line list ends the connect with no report.
        if (request.lines && request.lines->isEmpty())
            return;
        // A list entry that is not a map gives an empty map, which prepareConnect reports as empty
        // parameters.
        const QVariantMap firstLine = request.lines ? request.lines->first().toMap() : request.line;
        // Both report filters are cleared, so codes already heard in an earlier connect are
        // reported again.
        m_statesDict.clear();
        m_vpnStateDict.clear();
        *once = true;

        const std::optional<Prepared> prepared = prepareConnect(firstLine, request.provide, request.closeVpnOnCodes);
        if (!prepared)
            return;

        INEHelper& helper = INEHelper::sharedINEHelper();
        // The rules are reloaded before the configuration text is built from them.
        helper.loadRule();
        // A single line keeps the configuration's default proxy section.
        if (request.lines) {
            const QVariantMap entries = setGroupLine(*request.lines);
            // Lines whose authority key is not an encrypted record (the other provider families)
            // give no entry by design and start with the default groups. Only when entries were
            // all dropped for values the configuration cannot hold is nothing left to start.
            if (!helper.setSelectLineProxy(entries) && !entries.isEmpty()) {
                notificationErrorCode(QLatin1String(kStartErrorKind), kParametersEmpty, kParametersEmptyMessage);
                return;
            }
        }
        const std::optional<QString> iniText = helper.ineIniString();
        // The text holds the lines' keys: only its size is traced.
        log(QStringLiteral("iniString: %1 characters").arg(iniText ? iniText->size() : 0));
        // No configuration text, or empty text, ends the connect without a report.
        if (!iniText || iniText->isEmpty())
            return;

        // The encryption key goes in as password, the encryption type as method and the credential
        // as extra. The DNS port is 0, close-on-Wi-Fi is off and the package is empty.
        runProxy(*iniText, prepared->ip, prepared->port, m_provide, prepared->encryptKey, prepared->encryptType,
                 prepared->credential, false, request.dnsServer, 0, prepared->tunnelCloseCodes, request.dnsType,
                 request.directFlowOnWifi, request.udpOverTcp, request.dnsOverTcp, QStringLiteral(""),
                 request.smartMode, request.expireSeconds, request.todayCreateCallback);
    });
}

QString VIZAZA::tobrelConnect(const QString& authKey)
{
    const INECredentialResult result = INEProxyCredential::tobrelConnect(m_authParamMapper, m_authInfo, authKey);
    // The history switch is applied only when the credential step returned a value for it.
    if (result.directFlowInHistory)
        m_vpnController.mapout_enableDirectFlowInHistory_outmap(*result.directFlowInHistory);
    // m_user changes only for a decrypted user; otherwise the earlier record stays.
    if (result.user)
        m_user = result.user;
    if (result.startErrorCode != 0)
        notificationErrorCode(QLatin1String(kStartErrorKind), result.startErrorCode, result.startErrorMessage);
    return result.credential;
}

QString VIZAZA::otherProvideConnect()
{
    const INECredentialResult result = INEProxyCredential::otherProvideConnect(m_authParamMapper, m_authInfo);
    if (result.directFlowInHistory)
        m_vpnController.mapout_enableDirectFlowInHistory_outmap(*result.directFlowInHistory);
    if (result.startErrorCode != 0)
        notificationErrorCode(QLatin1String(kStartErrorKind), result.startErrorCode, result.startErrorMessage);
    return result.credential;
}

QVariantMap VIZAZA::setGroupLine(const QVariantList& lines)
{
    return INEProxyCredential::setGroupLine(m_authParamMapper, m_authInfo, lines);
}

void VIZAZA::runProxy(const QString& iniText, const QString& ip, qint32 port, const QString& provide,
                      const QString& password, const QString& method, const QString& extra, bool closeVpnOnWifi,
                      const QString& dnsServier, qint32 dnsPort, const QList<qint32>& closeVpnOnCodes,
                      const QString& dnsType, bool directFlowOnWifi, bool udpOverTcp, bool dnsOverTcp,
                      const QString& package, bool smartMode, qint32 expireSeconds,
                      std::function<void()> todayCreateCallback)
{
    // The key and the credential never reach the log.
    log(QStringLiteral("provide:%1 method:%2").arg(provide, method));
    // The extension reads the remote server as nine blank-separated fields: a blank inside one
    // would shift the rest.
    for (const QString* field : {&provide, &ip, &password, &method, &extra, &dnsServier, &dnsType}) {
        // A failing field reports kParametersEmpty, and nothing reaches the controller.
        if (!mapout_VpnController_outmap::isRemoteServerConfigField(*field)) {
            notificationErrorCode(QLatin1String(kStartErrorKind), kParametersEmpty, kParametersEmptyMessage);
            return;
        }
    }
    m_vpnController.mapout_setFlowPackage_outmap(package);
    m_vpnController.mapout_enableSmartMode_outmap(smartMode);
    // expireSeconds is sent only in smart mode.
    if (smartMode)
        m_vpnController.mapout_setSmartExpireSeconds_outmap(expireSeconds);
    m_vpnController.mapout_setRemoteServerConfig_outmap(provide, ip, port, password, method, extra, dnsServier, dnsPort,
                                                         dnsType);
    // m_isDebugLog decides the extension's debug logging for this start.
    m_vpnController.mapout_startVpn_outmap(iniText, closeVpnOnWifi, false, closeVpnOnCodes, directFlowOnWifi, udpOverTcp,
                                           dnsOverTcp, m_isDebugLog, std::move(todayCreateCallback));
}

// --- disconnect and status ---

void VIZAZA::disconnect()
{
    // The caller goes on at once: the stop is the background's, however busy it is.
    platform::async(
        [this] {
            // m_lock keeps background disconnect calls from overlapping while the status is asked
            // for.
            std::lock_guard lock(m_lock);
            getVPNStatus([this](qint32 status) {
                // A start still on its way to the tunnel is running as far as the user can tell.
                if (!isRunning(status) && !m_vpnController.isStartPending()) {
                    notificationErrorCode(QLatin1String(kStartErrorKind), kNotStarted, kNotStartedMessage);
                    return;
                }
                // The stop type and the show-stop flag are stored before stopVpn, so the stopped
                // report announces a user stop rather than a drop.
                m_normalDisconnect = kStop;
                storeControl(kDisconnectType, kStop);
                m_isShowStop = kShowStop;
                storeControl(kIsShowStopKey, kShowStop);
                log(QStringLiteral("主动点击断开"));
                m_vpnController.mapout_stopVpn_outmap();
            });
        },
        nullptr, [] {});
}

void VIZAZA::getVPNStatus(std::function<void(qint32)> block)
{
    m_vpnController.mapout_getVpnStatus_outmap([block = std::move(block)](qint32 status) {
        if (!block)
            return;
        // Raw states 3 and 4 become starting and started, 1 and 2 both become stopped, and any
        // other value passes through unchanged.
        switch (status) {
        case 3: block(kStarting); return;
        case 4: block(kStarted); return;
        case 1:
        case 2: block(kStopped); return;
        default: block(status); return;
        }
    });
}

// --- reports from the controller ---

void VIZAZA::mapout_vpnStatusChanged_outmap(qint32 code, const QString& text)
{
    log(QStringLiteral("receive vpn status notification : %1  code:%2").arg(text).arg(code));
    // A code found among m_vpnStateDict's keys, compared after toInt, is ignored.
    for (auto it = m_vpnStateDict.cbegin(); it != m_vpnStateDict.cend(); ++it)
        if (it.key().toInt() == code)
            return;

    switch (code) {
    case mapout_VpnController_outmap::kStatusStarting:
        // The stored value decides here, not the member: prepareConnect wrote it for a start this
        // library asked for.
        m_isShowStarting = storedControl(kShowStartingKey);
        if (m_isShowStarting == kShowStarting) {
            m_isShowStop = kShowStop;
            storeControl(kIsShowStopKey, kShowStop);
            // Status reports need a live delegate of the class recorded at registration.
            if (liveDelegate(true))
                notificationErrorCode(QLatin1String(kStatusKind), kStarting, kStartingMessage);
        } else {
            // A start this library did not ask for is not announced, nor is its stop.
            m_isShowStop = kNoShowStop;
            storeControl(kIsShowStopKey, kNoShowStop);
        }
        return;
    case mapout_VpnController_outmap::kStatusStarted:
        m_isShowStop = kShowStop;
        storeControl(kIsShowStopKey, kShowStop);
        if (liveDelegate(true))
            notificationErrorCode(QLatin1String(kStatusKind), kStarted, kStartedMessage);
        return;
    case mapout_VpnController_outmap::kStatusStopped: {
        // kNoShowStop in the store silences the stop completely and leaves every flag as it was.
        const QString stored = storedControl(kIsShowStopKey);
        if (stored == kNoShowStop)
            return;
        m_isShowStop = stored;
        m_normalDisconnect = storedControl(kDisconnectType);
        log(QStringLiteral("_normalDisconnect:%1").arg(m_normalDisconnect));
        // After an announced stop, the next starting report stays silent until a connect sets
        // showStarting again.
        m_isShowStarting = kNoShowStarting;
        storeControl(kShowStartingKey, kNoShowStarting);
        if (m_isShowStop != kShowStop || !liveDelegate(true))
            return;
        // A stop asked for through disconnect reports kStopped as a status. Anything else, such as
        // the open type left by a connect, reports a drop as a proxy server event.
        if (m_normalDisconnect == kStop)
            notificationErrorCode(QLatin1String(kStatusKind), kStopped, kStoppedMessage);
        else
            notificationErrorCode(QLatin1String(kProxyServerKind), kDropped, kDroppedMessage);
        return;
    }
    // Save and start failures go out as start errors without the class check.
    case mapout_VpnController_outmap::kStatusSaveFailed:
        notificationErrorCode(QLatin1String(kStartErrorKind), kRefused, kRefusedMessage);
        return;
    case mapout_VpnController_outmap::kStatusStartFailed:
        notificationErrorCode(QLatin1String(kStartErrorKind), kNotStarted, kNotStartedMessage);
        return;
    default:
        return;
    }
}

void VIZAZA::mapout_proxyServerStatusChanged_outmap(qint32 code, const QString& text)
{
    log(QStringLiteral("proxyServerStatusChanged code :%1 message:%2").arg(code).arg(text));
    // Each tunnel code is reported at most once per connect. A code that found no live delegate is
    // not recorded, so it can still be reported later.
    if (m_statesDict.contains(code))
        return;
    m_vpnCodeMapper.getVpnInfo(code, [this, code](const QString& message, qint32 appCode) {
        if (!liveDelegate(true))
            return;
        notificationErrorCode(QLatin1String(kProxyServerKind), appCode, message);
        m_statesDict.insert(code, message);
    });
}

void VIZAZA::mapout_tellOneRecord_outmap(const QString&, qint64, qint64, qint64, qint64) {}

void VIZAZA::mapout_tellAllRecord_outmap(qint64, qint64, qint64 third, qint64 fourth)
{
    m_trafficSend = third;
    m_trafficRecive = fourth;
    // The totals are stored for every provider; rates are worked out only for the kTobrel
    // provider.
    if (m_provide != kTobrel)
        return;
    const double now = double(platform::clock::nowMSecs()) / 1000.0;
    const double elapsed = now - m_lastTime;
    // No time between two readings gives no rate.
    if (!(elapsed > 0))
        return;
    // Rates are in KB per second: a counter that rises from 2048 to 6144 over 2 s gives 2, printed
    // as "2KB/S".
    const double receiveRate = (double(third) - double(m_lastRecvFlow)) / elapsed / 1024.0;
    const double sendRate = (double(fourth) - double(m_lastSendFlow)) / elapsed / 1024.0;
    // A falling counter gives a negative rate, so that reading is skipped and the baselines are
    // kept.
    if (receiveRate < 0 || sendRate < 0)
        return;
    if (INEDelegate* delegate = liveDelegate(true))
        delegate->ineVpnCurrentRateSendRate(QString::asprintf("%.fKB/S", sendRate), QString::asprintf("%.fKB/S", receiveRate));
    // The baselines move on every accepted reading, whether or not a delegate was there to hear
    // it.
    m_lastTime = double(platform::clock::nowMSecs()) / 1000.0;
    m_lastRecvFlow = third;
    m_lastSendFlow = fourth;
}

// --- rules ---

QString VIZAZA::matchRule(const QString& ruleFileText) { return INEHelper::sharedINEHelper().matchRule(ruleFileText); }

bool VIZAZA::setRuleFile(const QString& text)
{
    // The work happens inside the status callback, so the returned false says nothing about the
    // outcome.
    getVPNStatus([this, text](qint32 status) {
        INEHelper& helper = INEHelper::sharedINEHelper();
        helper.loadRule();
        const bool kept = helper.setRuleFile(text);
        // A running tunnel gets the rebuilt configuration only when the helper accepted the rule
        // text.
        if (isRunning(status) && kept)
            if (const std::optional<QString> iniText = helper.ineIniString())
                m_vpnController.mapout_setConfigContent_outmap(*iniText);
    });
    return false;
}

qint32 VIZAZA::setINERule(const QVariantMap& rules)
{
    getVPNStatus([this, rules](qint32 status) {
        INEHelper& helper = INEHelper::sharedINEHelper();
        helper.loadRule();
        helper.setINERule(rules);
        // m_ruleDict takes the new rules whatever the tunnel state is.
        m_ruleDict = rules;
        if (isRunning(status))
            if (const std::optional<QString> iniText = helper.ineIniString())
                m_vpnController.mapout_setConfigContent_outmap(*iniText);
    });
    // The 0 is returned before the rules are applied and does not reflect them.
    return 0;
}

// --- pass-through operations ---

void VIZAZA::fetchRequestDetail(std::function<void(const QVariant&)>) {}

void VIZAZA::fetchTrafficInfo(std::function<void(const QVariantMap&)> block)
{
    // Nothing is reported while m_provide is null, as it is before any connect sets it.
    if (m_provide.isNull() || !block)
        return;
    block(QVariantMap{{"recive", m_trafficRecive}, {"send", m_trafficSend}, {"provide", m_provide}});
}

void VIZAZA::fetchHistoryFlow(std::function<void(const QStringList&)> block)
{
    m_vpnController.mapout_getHistoryFlow_outmap([block = std::move(block)](const QStringList& lines) {
        QStringList kept;
        // Lines of nine characters or fewer are dropped.
        for (const QString& line : lines)
            if (line.size() > 9)
                kept.append(line);
        if (block)
            block(kept);
    });
}

void VIZAZA::clearHistoryFlow(const QString& untilTime, std::function<void(const QStringList&, bool)> handler)
{
    m_vpnController.clearHistoryFlow(untilTime, [handler = std::move(handler)](const QStringList& deleted, bool done) {
        if (handler)
            handler(deleted, done);
    });
}

void VIZAZA::getIneDebugLog(std::function<void(std::optional<QString>)> block)
{
    m_vpnController.mapout_getDebugLog_outmap(std::move(block));
}

void VIZAZA::getIneRuntimeLog(std::function<void(const QStringList&)> block)
{
    m_vpnController.mapout_getRuntimeLog_outmap([this, block = std::move(block)](std::optional<QStringList> lines) {
        // A missing list counts as empty, and reading clears the controller's runtime log before
        // the caller is answered.
        const QStringList copy = lines.value_or(QStringList());
        m_vpnController.mapout_clearRuntimeLog_outmap();
        if (block)
            block(copy);
    });
}

void VIZAZA::clearIneVpn(std::function<void(bool)> block) { m_vpnController.mapout_clearVpn_outmap(std::move(block)); }
