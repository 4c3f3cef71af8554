/*
 * Drives the platform tunnel for the library and tells its delegates what happens. A start picks
 * the first saved tunnel configuration or creates one, saves it under the VPN name, builds the
 * start options from the controller's settings, then on the m_startup queue waits for any running
 * tunnel to stop and starts the connection, posting the result back to the main thread. A stop
 * count snapshotted at each start lets any later stop abandon a start at each asynchronous step,
 * and m_pendingStarts counts starts not yet ended. Tunnel status notifications become a control
 * status (1 disconnecting, 2 stopped, 3 connecting, 4 connected, 5 reasserting) and status codes
 * for the ine delegate. An app-group store shared with the extension carries results, flow
 * counters, logs and history; a 500 ms timer polls it and two flow timers read counters while
 * connected, and until mapout_setTunnelConfig_outmap opens it, every channel function does
 * nothing.
 */
#include "VIZAZA/mapout_VpnController_outmap.h"

#include "VIZAZA/INEChannelRecords.h"
#include "VIZAZA/INELibrarySettings.h"
#include "VIZAZA/INETextValues.h"
#include "VIZAZA/VpnMessageServer.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/netext/ExtensionChannel.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdlib>

using platform::netext::TunnelConfiguration;
using platform::netext::TunnelConnection;
using platform::netext::VpnStatus;
namespace channel = platform::netext::channel;

// Empty bodies: a delegate that overrides neither simply ignores the status reports.
void mapout_WIIneDelegate_outmap::mapout_vpnStatusChanged_outmap(qint32, const QString&) {}
void mapout_WIIneDelegate_outmap::mapout_proxyServerStatusChanged_outmap(qint32, const QString&) {}

namespace {

// How long a start waits for a running tunnel to stop before it gives up.
int stopWaitMs() { return platform::settings::number(platform::settings::Key::VpnStopWaitMs); }
// The background stop loop requests a stop, sleeps this long, then checks again; a wait limit of
// 1000 ms allows about five rounds before the start fails.
constexpr int kStopPollMs = 200;
// With PingAn on, the check of the app group pauses this long after each result it takes.
constexpr int kPingAnPauseMs = 200;

// Start options carry every switch as the string "1" or "0", not as a bool.
QString flag(bool value) { return value ? QStringLiteral("1") : QStringLiteral("0"); }
// A null QString goes out as an empty string, so every text option holds a real string.
QString text(const QString& value) { return value.isNull() ? QStringLiteral("") : value; }

void onMain(std::function<void()> fn)
{
    // A QTimer must be started and stopped from its own thread; the timers live on m_context,
    // which sits on the application thread, so other threads queue the work there.
    if (platform::isMainThread())
        fn();
    else
        platform::dispatchMain(std::move(fn));
}

// The control status that matches a connection's status, for a start that did not happen.
qint32 controlStatusOf(const TunnelConnection* connection)
{
    if (!connection)
        return 2;
    // Invalid and Disconnected fall through to 2 (stopped), the same as a missing connection, and
    // Disconnecting is 1; so a start that fails while the tunnel is still Connected leaves the
    // control status at 4, not 3.
    switch (connection->status()) {
    case VpnStatus::Connecting: return 3;
    case VpnStatus::Connected: return 4;
    case VpnStatus::Reasserting: return 5;
    case VpnStatus::Disconnecting: return 1;
    case VpnStatus::Invalid:
    case VpnStatus::Disconnected: break;
    }
    return 2;
}

}  // namespace

mapout_VpnController_outmap& mapout_VpnController_outmap::sharedInstance()
{
    // Never released: its timers, socket and queue live as long as the process.
    static auto* instance = new mapout_VpnController_outmap;
    return *instance;
}

// m_context owns the three timers and is the context object of every signal connection, observer
// and deferred call here, so all of them run on its thread.
mapout_VpnController_outmap::mapout_VpnController_outmap() : m_context(std::make_unique<QObject>())
{
    // Moved to the application's thread so its timers and queued callbacks run on the main event
    // loop even when the singleton is first used from another thread.
    if (auto* app = QCoreApplication::instance(); app && m_context->thread() != app->thread())
        m_context->moveToThread(app->thread());
    m_userDefaultsTimer = new QTimer(m_context.get());
    m_allFlowTimer = new QTimer(m_context.get());
    m_ipFlowTimer = new QTimer(m_context.get());
    QObject::connect(m_userDefaultsTimer, &QTimer::timeout, m_context.get(), [this] { userDefaultsCheckRountine(); });
    QObject::connect(m_allFlowTimer, &QTimer::timeout, m_context.get(), [this] { totalFlowQueryRoutine(); });
    QObject::connect(m_ipFlowTimer, &QTimer::timeout, m_context.get(), [this] { ipFlowQueryRoutine(); });
    // Bound once for the process; the port goes to the extension as MessageServerPort in every
    // start's options, and is -1 when no port in the range was free.
    m_messageServerPort = startMessageServer();
}

void mapout_VpnController_outmap::trace(const char* step) const
{
    // Step labels are written only while logging is on.
    if (m_enableLog)
        qCInfo(lcVIZAZA, "haha 0000 vpn step %s", step);
}

void mapout_VpnController_outmap::reportStatus(qint32 code, const QString& why)
{
    // With no delegate registered the report is dropped.
    if (m_ineDelegate)
        m_ineDelegate->mapout_vpnStatusChanged_outmap(code, why);
}

void mapout_VpnController_outmap::failStart(qint32 code, const QString& why, TunnelConnection* connection)
{
    // The start is over: the control status follows the tunnel again instead of staying "starting".
    m_controlStatus = controlStatusOf(connection);
    // The start counts as ended before the delegate hears of the failure.
    endStart();
    if (m_enableLog)
        qCInfo(lcVIZAZA, "haha 0000 vpn start failed: %s", qPrintable(why));
    reportStatus(code, why);
}

void mapout_VpnController_outmap::endStart()
{
    // Never goes below zero: an end with nothing pending is ignored.
    if (m_pendingStarts.load() > 0)
        --m_pendingStarts;
}

void mapout_VpnController_outmap::abandonStart(TunnelConnection* connection)
{
    // A stop came after the start began: nothing is started and nothing is reported.
    trace("abandoned");
    // Unlike failStart, no code reaches the delegate.
    m_controlStatus = controlStatusOf(connection);
    endStart();
}

// --- set-up ---

void mapout_VpnController_outmap::setTellFlowDelegate(mapout_TellFlowProtocol_outmap* delegate)
{
    // Not owned; the flow routines skip their work while it is null.
    m_tellFlowDelegate = delegate;
}

void mapout_VpnController_outmap::setIneDelegate(mapout_WIIneDelegate_outmap* delegate) { m_ineDelegate = delegate; }

void mapout_VpnController_outmap::mapout_setVpnName_outmap(const QString& name)
{
    // An empty name becomes "My VPN"; the start compares the saved configuration's description
    // with this name to decide whether to rename it.
    m_vpnName = name.isEmpty() ? QStringLiteral("My VPN") : name;
}

void mapout_VpnController_outmap::mapout_setTunnelConfig_outmap(const QString& tunnelBundleId, bool useDefaultTunnel,
                                                              const QString& groupId)
{
    m_tunnelBundleId = text(tunnelBundleId);
    m_useDefaultTunnel = useDefaultTunnel;
    m_groupId = groupId;
    // A group that is not a plain name gets no channel (its folder would leave the data root);
    // a start then fails and says why.
    if (platform::paths::isIdentifier(groupId)) {
        m_userDefaults = std::make_unique<platform::AppGroupDefaults>(groupId);
    } else {
        m_userDefaults.reset();
        qCWarning(lcVIZAZA, "the app group identifier is not a plain name: the channel stays closed");
    }
    // Forgets the last results read and deletes any still waiting in this group, so the first poll
    // does not relay codes left from an earlier run.
    clearUserDefaultsResults();
    onMain([this] {
        // Stopping and then starting restarts the 500 ms poll, so repeated calls leave one timer
        // with a fresh period.
        m_userDefaultsTimer->stop();
        m_userDefaultsTimer->start(500);
    });
    auto& center = platform::NotificationCenter::defaultCenter();
    // The context's observers are removed first, so calling this again leaves one status observer,
    // not two.
    center.removeObservers(m_context.get());
    center.addObserver(QString::fromLatin1(platform::netext::kVpnStatusDidChangeNotification), m_context.get(),
                       [this](const platform::Notification& n) {
                           auto* sender = n.object.value<TunnelConnection*>();
                           if (!sender)
                               return;
                           // The status the change was posted with: the connection may have moved
                           // on by the time the notification arrives.
                           bool ok = false;
                           const int status = n.userInfo.value(QStringLiteral("status")).toInt(&ok);
                           // Falls back to the connection's current status only when the
                           // notification carries no integer "status".
                           onStatusNotification(sender, ok ? VpnStatus(status) : sender->status());
                       });
}

void mapout_VpnController_outmap::mapout_enableIpv6_outmap(bool enable) { m_enableIpv6 = enable; }
void mapout_VpnController_outmap::mapout_enableLog_outmap(bool enable) { m_enableLog = enable; }
void mapout_VpnController_outmap::mapout_enablePingAnMode_outmap(bool enable) { m_enablePingAn = enable; }
void mapout_VpnController_outmap::mapout_enableUdpFlowInHistory_outmap(bool enable) { m_enableUdpFlowInHistory = enable; }
void mapout_VpnController_outmap::mapout_enableDirectFlowInHistory_outmap(bool enable)
{
    m_enableDirectFlowInHistory = enable;
}
void mapout_VpnController_outmap::mapout_enableSmartMode_outmap(bool enable) { m_enableSmartMode = enable; }
void mapout_VpnController_outmap::mapout_setSmartExpireSeconds_outmap(qint32 seconds) { m_smartExpireSeconds = seconds; }
void mapout_VpnController_outmap::mapout_setFlowPackage_outmap(const QString& package) { m_flowPackage = text(package); }

void mapout_VpnController_outmap::mapout_setRemoteServerConfig_outmap(const QString& type, const QString& ip, qint32 port,
                                                                    const QString& password, const QString& method,
                                                                    const QString& extra, const QString& dnsAddress,
                                                                    qint32 dnsPort, const QString& dnsType)
{
    // The nine fields are stored as given and checked only at start by
    // remoteServerConfigIsSound(); once this has run, start options carry them as
    // ManualRemoteServerConfig.
    m_remoteServerType = type;
    m_remoteServerIp = ip;
    m_remoteServerPort = port;
    m_remoteServerPassword = password;
    m_remoteServerMethod = method;
    m_remoteServerExtra = extra;
    m_remoteServerDnsAddress = dnsAddress;
    m_remoteServerDnsPort = dnsPort;
    m_remoteServerDnsType = dnsType;
    m_useManualRemoteServerCconfig = true;
}

bool mapout_VpnController_outmap::isRemoteServerConfigField(const QString& value)
{
    // True when the text holds no whitespace at all: an empty field passes, while "aes 256" fails.
    return std::none_of(value.begin(), value.end(), [](QChar c) { return c.isSpace(); });
}

bool mapout_VpnController_outmap::remoteServerConfigIsSound() const
{
    // Without a manual configuration there is nothing to check.
    if (!m_useManualRemoteServerCconfig)
        return true;
    // The two ports are numbers and can hold no blank, so only the seven text fields are tested.
    const QString fields[] = {m_remoteServerType,   m_remoteServerIp,         m_remoteServerPassword,
                              m_remoteServerMethod, m_remoteServerExtra,      m_remoteServerDnsAddress,
                              m_remoteServerDnsType};
    return std::all_of(std::begin(fields), std::end(fields), &isRemoteServerConfigField);
}

QVariantMap mapout_VpnController_outmap::startOptions() const
{
    QVariantList closeCodes;
    for (const qint32 code : m_closeVpnCodes)
        closeCodes.append(code);
    // Nine fields joined by single blanks; remoteServerConfigIsSound() keeps blanks out of them.
    const QString manual = m_useManualRemoteServerCconfig
        ? QStringList{text(m_remoteServerType),       text(m_remoteServerIp),     QString::number(m_remoteServerPort),
                      text(m_remoteServerPassword),   text(m_remoteServerMethod), text(m_remoteServerExtra),
                      text(m_remoteServerDnsAddress), QString::number(m_remoteServerDnsPort),
                      text(m_remoteServerDnsType)}
              .join(u' ')
        : QStringLiteral("");
    // Every start sends this whole map. The nine manual fields keep their places even when empty,
    // so an empty password gives two blanks in a row. With m_enableIpv6 false and
    // m_smartExpireSeconds 600 it holds "EnableIpv6" "0" and "SmartExpireSeconds" 600 as an
    // integer; the close codes go as a list of integers, and "dns" takes the manual DNS address
    // even when no manual configuration was set.
    return QVariantMap{
        {"key", QStringLiteral("warmup")},
        {"dns", text(m_remoteServerDnsAddress)},
        {"closeCodes", closeCodes},
        {"MessageServerPort", m_messageServerPort},
        {"StopVpnOnLockConfig", flag(m_stopVpnOnLock)},
        {"StopVpnOnWifiConfig", flag(m_stopVpnOnWifi)},
        {"StopVpnOnTrafficExceed", flag(m_stopVpnOnTrafficExceed)},
        {"EnableIpv6", flag(m_enableIpv6)},
        {"ManualRemoteServerConfig", manual},
        {"Letter", text(m_proxyInitContent)},
        {"EnableLog", flag(m_enableLog)},
        {"EnablePingAn", flag(m_enablePingAn)},
        {"EnableUdpFlowInHistory", flag(m_enableUdpFlowInHistory)},
        {"EnableDirectFlowInHistory", flag(m_enableDirectFlowInHistory)},
        {"EnableWifiDirect", flag(m_enableWifiDirect)},
        {"FlowPackage", text(m_flowPackage)},
        {"udpOverTcp", flag(m_udpOverTcp)},
        {"dnsOverTcp", flag(m_dnsOverTcp)},
        {"offlineLog", flag(m_debugLog)},
        {"extraLoop", flag(m_enableExtraLoop)},
        {"tunnelId", text(m_tunnelBundleId)},
        {"groupId", text(m_groupId)},
        {"EnableSmartMode", flag(m_enableSmartMode)},
        {"SmartExpireSeconds", m_smartExpireSeconds},
    };
}

// --- start ---

TunnelConfiguration::Ptr mapout_VpnController_outmap::newConfiguration() const
{
    // Built in memory only; the caller enables and saves it.
    auto manager = TunnelConfiguration::create();
    manager->setLocalizedDescription(m_vpnName);
    // The server address is the fixed text "Vpn Server", whatever line is used.
    manager->setServerAddress(QStringLiteral("Vpn Server"));
    // The Linux tunnel layer names the extension by the setting it was built with; the identifier
    // only tells which extension the configuration is for.
    manager->setProviderBundleIdentifier(m_tunnelBundleId);
    return manager;
}

void mapout_VpnController_outmap::mapout_startVpn_outmap(const QString& iniText, bool closeVpnOnWifi,
                                                       bool stopVpnOnLockScreen, const QList<qint32>& closeVpnOnCodes,
                                                       bool directFlowOnWifi, bool udpOverTcp, bool dnsOverTcp,
                                                       bool debugLog, std::function<void()> todayCreateCallback)
{
    // The stop count is taken before anything else: any stop made after this call changes m_stops,
    // and each later step compares it with this snapshot to abandon the start.
    const quint64 stops = m_stops.load();
    // Every path from here ends the start once, through failStart, abandonStart, the early end in
    // startNewConfiguration or the start's result in queueStart.
    ++m_pendingStarts;
    m_justStarted = false;
    clearUserDefaultsResults();
    trace("1");
    m_stopVpnOnLock = stopVpnOnLockScreen;
    m_stopVpnOnWifi = closeVpnOnWifi;
    // The control status reads 3 (starting) until a failure or a status notification changes it.
    m_controlStatus = 3;
    m_closeVpnCodes = closeVpnOnCodes;
    m_enableWifiDirect = directFlowOnWifi;
    m_udpOverTcp = udpOverTcp;
    m_dnsOverTcp = dnsOverTcp;
    m_debugLog = debugLog;
    trace("3");

    // One shared request travels through the whole asynchronous chain, carrying the ini text, the
    // close-on-Wi-Fi switch, the callback and the stop snapshot.
    auto request = std::make_shared<StartRequest>(StartRequest{iniText, closeVpnOnWifi, std::move(todayCreateCallback), stops});
    TunnelConfiguration::loadAllFromPreferences([this, request](std::optional<QList<TunnelConfiguration::Ptr>> list,
                                                                const QString& error) {
        if (!list) {
            // Unreadable configurations are a start that failed, not a refusal by the user.
            failStart(kStatusStartFailed, error, nullptr);
            return;
        }
        // Only the first saved configuration is considered.
        m_targetManager = list->isEmpty() ? nullptr : list->first();
        if (!m_targetManager) {
            startNewConfiguration(request);
            return;
        }
        trace("4.5");
        // A configuration under another name is renamed, enabled and saved; if that save fails, a
        // new configuration is tried instead.
        if (m_targetManager->localizedDescription() != m_vpnName) {
            saveUnderName(request, true, true);
            return;
        }
        // startNewConfiguration then always takes its early end, because m_useDefaultTunnel is
        // false: a disabled configuration ends the start with no tunnel start and no report, and
        // todayCreateCallback runs.
        if (!m_useDefaultTunnel && !m_targetManager->isEnabled()) {
            startNewConfiguration(request);
            return;
        }
        // Saved under its own name: a failed save does not stop the start, which reports what
        // goes wrong itself.
        trace("7.5");
        // Becomes the "Letter" option of this start.
        m_proxyInitContent = request->iniText;
        m_targetManager->setEnabled(true);
        m_targetManager->saveToPreferences([this, request](const QString&) {
            trace("7.5.5");
            startTunnel(request);
        });
    });
}

void mapout_VpnController_outmap::startNewConfiguration(const std::shared_ptr<StartRequest>& request)
{
    // Without the default tunnel no configuration is created: the status goes back to 2 and only
    // todayCreateCallback tells the caller; no status code is reported.
    if (!m_useDefaultTunnel) {
        m_controlStatus = controlStatusOf(nullptr);
        endStart();
        if (request->todayCreateCallback)
            request->todayCreateCallback();
        return;
    }
    m_targetManager = newConfiguration();
    m_targetManager->setEnabled(true);
    trace("4");
    // retryAsNew is false here, so a failed save of the new configuration fails the start instead
    // of coming back to this function.
    saveUnderName(request, false, false);
}

void mapout_VpnController_outmap::saveUnderName(const std::shared_ptr<StartRequest>& request, bool enable,
                                                bool retryAsNew)
{
    m_targetManager->setLocalizedDescription(m_vpnName);
    trace("5");
    // On-demand is switched off unless closeVpnOnWifi is set, in which case the saved setting
    // stays as it was.
    if (!request->closeVpnOnWifi) {
        m_targetManager->setOnDemandEnabled(false);
        trace("6");
    }
    if (enable)
        m_targetManager->setEnabled(true);
    m_targetManager->saveToPreferences([this, request, retryAsNew](const QString& error) {
        // A rename of an existing configuration that fails to save goes to startNewConfiguration
        // (retryAsNew true); the new configuration's own failed save reports kStatusSaveFailed.
        if (!error.isEmpty()) {
            if (retryAsNew)
                startNewConfiguration(request);
            else
                failStart(kStatusSaveFailed, error, nullptr);
            return;
        }
        trace("7");
        m_proxyInitContent = request->iniText;
        startTunnel(request);
    });
}

void mapout_VpnController_outmap::startTunnel(const std::shared_ptr<StartRequest>& request)
{
    // A stop arrived since the start began, so nothing is started.
    if (m_stops.load() != request->stops) {
        abandonStart(m_targetManager ? m_targetManager->connection() : nullptr);
        return;
    }
    // With no configuration in hand, startWithManager loads the saved list again.
    if (!m_targetManager) {
        startWithManager(request);
        return;
    }
    TunnelConnection* connection = m_targetManager->connection();
    switch (connection->status()) {
    // Already connecting: the start goes on, and queueStart's background loop stops the tunnel
    // first since it is not Disconnected.
    case VpnStatus::Connecting:
        trace("8.5");
        break;
    case VpnStatus::Invalid: {
        trace("8");
        // Makes onStatusNotification swallow the next Disconnected instead of reporting a stop.
        m_firstInstallation = true;
        auto manager = m_targetManager;
        // Reloading lets the connection leave Invalid; the load's error text is ignored and the
        // status is checked instead.
        manager->loadFromPreferences([this, manager, request](const QString&) {
            TunnelConnection* c = manager->connection();
            if (c->status() == VpnStatus::Invalid) {
                // Nothing was started, so no Disconnected will follow to be swallowed.
                m_firstInstallation = false;
                failStart(kStatusStartFailed, QStringLiteral("The tunnel configuration is not installed"), c);
                return;
            }
            startWithManager(request);
        });
        return;
    }
    case VpnStatus::Connected:
        trace("9");
        // A running tunnel is asked to stop here; queueStart's background loop then waits until it
        // reaches Disconnected.
        connection->stopTunnel();
        break;
    default:
        // Disconnected, Disconnecting and Reasserting go straight on; the background loop stops
        // any that are not yet Disconnected.
        trace("10");
        break;
    }
    startWithManager(request);
}

void mapout_VpnController_outmap::startWithManager(const std::shared_ptr<StartRequest>& request)
{
    // With a configuration in hand the start is queued at once; otherwise the saved list is read
    // again and its first entry is used.
    if (m_targetManager) {
        queueStart(m_targetManager, request);
        return;
    }
    trace("13");
    TunnelConfiguration::loadAllFromPreferences([this, request](std::optional<QList<TunnelConfiguration::Ptr>> list,
                                                       const QString& error) {
        if (!list) {
            // Unreadable configurations are a start that failed, not a refusal by the user.
            failStart(kStatusStartFailed, error, nullptr);
            return;
        }
        trace("14");
        m_targetManager = list->isEmpty() ? nullptr : list->first();
        if (m_targetManager)
            queueStart(m_targetManager, request);
        else
            failStart(kStatusStartFailed, QStringLiteral("There is no tunnel configuration"), nullptr);
    });
}

void mapout_VpnController_outmap::queueStart(const TunnelConfiguration::Ptr& manager,
                                             const std::shared_ptr<StartRequest>& request)
{
    trace("16");
    // Three checks run first, each failing the start with its own message; a connection still
    // looking for a running tunnel postpones the whole function, which runs again from the top,
    // checks included, once the look ends.
    TunnelConnection* connection = manager->connection();
    if (!remoteServerConfigIsSound()) {
        failStart(kStatusStartFailed, QStringLiteral("A field of the remote server holds a blank"), connection);
        return;
    }
    // The extension names its folder and files after them and refuses any other.
    if (!platform::paths::isIdentifier(m_groupId) || !platform::paths::isIdentifier(m_tunnelBundleId)) {
        failStart(kStatusStartFailed,
                  QStringLiteral("The app group and tunnel identifiers must be plain names (letters, digits, \".\", "
                                 "\"-\", \"_\")"),
                  connection);
        return;
    }
    // A tunnel left running may be found yet: the start goes on once the look has ended, and then
    // stops what was found as it stops any running tunnel.
    if (connection->isLooking()) {
        connection->whenLooked(m_context.get(), [this, manager, request] { queueStart(manager, request); });
        return;
    }
    // The options are taken now, on the main thread, so settings changed while the background work
    // waits do not reach this start.
    const QVariantMap options = startOptions();
    trace("17");
    const int limitMs = stopWaitMs();
    trace("21.5");
    // Runs on the m_startup queue, off the main thread, so the stop wait and the blocking
    // startTunnel do not hold the event loop; every change to the controller's state afterwards is
    // posted back with dispatchMain.
    m_startup.async([this, connection, options, limitMs, stops = request->stops] {
        if (connection->status() != VpnStatus::Disconnected) {
            QElapsedTimer waited;
            waited.start();
            for (;;) {
                // Invalid ends the wait and the start is tried anyway; a changed stop count ends
                // it and the start is abandoned below.
                if (connection->status() == VpnStatus::Invalid || m_stops.load() != stops)
                    break;
                connection->stopTunnel();
                QThread::msleep(kStopPollMs);
                if (connection->status() == VpnStatus::Disconnected)
                    break;
                // Checked after each sleep: with a 1000 ms limit the fifth 200 ms round reaches
                // it, and the start fails with the tunnel still running.
                if (waited.elapsed() >= limitMs) {
                    platform::dispatchMain([this, connection] {
                        failStart(kStatusStartFailed, QStringLiteral("The running tunnel did not stop in time"),
                                  connection);
                    });
                    return;
                }
            }
        }
        if (m_stops.load() != stops) {
            platform::dispatchMain([this, connection] { abandonStart(connection); });
            return;
        }
        QString error;
        // Blocks until the tunnel layer answers; on failure error holds its reason.
        const bool started = connection->startTunnel(options, &error);
        platform::dispatchMain([this, connection, started, error, stops] {
            trace("21");
            if (!started) {
                if (m_enableLog)
                    qCInfo(lcVIZAZA, "haha 0000 vpn step 21.6 %s", qPrintable(error));
                failStart(kStatusStartFailed, error, connection);
                return;
            }
            // Success also ends the start; the started report comes later from the status
            // notification, not from here.
            endStart();
            // A stop slipped in between the last look and the start: it still applies.
            if (m_stops.load() != stops)
                connection->stopTunnel();
            trace("20");
        });
    });
}

// --- stop, status, removal ---

void mapout_VpnController_outmap::writeCrossClose()
{
    // Asks the extension through the app group to close, naming the tunnel; with no open channel
    // nothing is written.
    ine_set_data_to_userDefault(QVariantMap{{"toClose", QStringLiteral("1")}, {"tunnel", m_tunnelBundleId}},
                                QString::fromLatin1(channel::kCrossClose));
}

void mapout_VpnController_outmap::mapout_stopVpnSync_outmap()
{
    // Raising the count cancels any start in flight at its next check, the background stop loop
    // included.
    ++m_stops;
    if (m_targetManager)
        m_targetManager->connection()->stopTunnel();
    writeCrossClose();
    // 1 is the disconnecting status; a later Disconnected notification moves it to 2.
    m_controlStatus = 1;
}

void mapout_VpnController_outmap::mapout_stopVpn_outmap()
{
    // With m_justStarted false, onStatusNotification applies its repeat check to notifications
    // from other connections.
    m_justStarted = false;
    mapout_stopVpnSync_outmap();
    TunnelConfiguration::loadAllFromPreferences([this](std::optional<QList<TunnelConfiguration::Ptr>> list,
                                                       const QString&) {
        // Configurations that cannot be read end the stop with only the synchronous part done.
        if (!list)
            return;
        if (list->isEmpty()) {
            // With nothing saved, an unsaved configuration is made only to reach a connection to
            // stop; it also becomes m_targetManager.
            m_targetManager = newConfiguration();
            m_targetManager->connection()->stopTunnel();
        } else {
            for (const auto& manager : *list)
                manager->connection()->stopTunnel();
        }
        // The close request and status 1 are written again after every connection has been told to
        // stop.
        writeCrossClose();
        m_controlStatus = 1;
    });
}

void mapout_VpnController_outmap::mapout_getVpnStatus_outmap(std::function<void(qint32)> block)
{
    TunnelConfiguration::loadAllFromPreferences([this, block = std::move(block)](
                                                    std::optional<QList<TunnelConfiguration::Ptr>> list, const QString&) {
        // With no block there is no one to answer, so nothing more is read.
        if (!block)
            return;
        if (!list) {
            // Unreadable configurations answer 2 (stopped).
            block(2);
            return;
        }
        QList<TunnelConnection*> connections;
        for (const auto& manager : *list)
            connections.append(manager->connection());
        auto answer = [connections, block] {
            // The largest numeric VpnStatus among all connections decides the answer, so one
            // connection further along outweighs the rest; with no configurations it stays 0 and
            // is mapped like any status.
            int highest = 0;
            for (const TunnelConnection* connection : connections)
                highest = std::max(highest, int(connection->status()));
            switch (VpnStatus(highest)) {
            case VpnStatus::Invalid:
            case VpnStatus::Disconnected: block(2); return;
            case VpnStatus::Connecting: block(3); return;
            case VpnStatus::Connected:
            case VpnStatus::Reasserting: block(4); return;
            case VpnStatus::Disconnecting: block(1); return;
            }
            // Reached only when highest matches none of the listed statuses.
            block(0);
        };
        // A tunnel left running by an earlier client is only known once its look has ended: the
        // answer waits for it, so that the page built meanwhile shows what was found, not a change.
        QList<TunnelConnection*> looking;
        for (TunnelConnection* connection : connections)
            if (connection->isLooking())
                looking.append(connection);
        if (looking.isEmpty()) {
            answer();
            return;
        }
        // One shared countdown: the answer runs once, when the last looking connection finishes,
        // and reads every status at that moment.
        auto pending = std::make_shared<qsizetype>(looking.size());
        for (TunnelConnection* connection : looking)
            connection->whenLooked(m_context.get(), [pending, answer] {
                if (--*pending == 0)
                    answer();
            });
    });
}

void mapout_VpnController_outmap::mapout_clearVpn_outmap(std::function<void(bool)> block)
{
    // Removes the first saved configuration and then calls itself to load the list again, one
    // removal per round; when the list is empty or unreadable the block gets false, and a removal
    // that reports an error ends the rounds without calling the block.
    TunnelConfiguration::loadAllFromPreferences(
        [this, block = std::move(block)](std::optional<QList<TunnelConfiguration::Ptr>> list, const QString&) {
            if (!list || list->isEmpty()) {
                if (block)
                    block(false);
                return;
            }
            list->first()->removeFromPreferences([this, block](const QString& error) {
                if (error.isEmpty())
                    mapout_clearVpn_outmap(block);
            });
        });
}

void mapout_VpnController_outmap::mapout_releaseVpnResource_outmap()
{
    // Only the status observers are removed here; timers and the message socket are left as they
    // are.
    platform::NotificationCenter::defaultCenter().removeObservers(m_context.get());
}

// --- status observation ---

void mapout_VpnController_outmap::onStatusNotification(TunnelConnection* sender, VpnStatus status)
{
    // m_justInitedTest keeps whether this is the first notification since m_justInited was set;
    // the check below reads the kept copy.
    m_justInitedTest = m_justInited;
    m_justInited = false;

    int previous = -1;
    // The previous status is kept under this controller's own bundle identifier, whatever
    // connection sent it; -1 means none was kept, or there is no identifier.
    if (!m_tunnelBundleId.isEmpty()) {
        previous = m_multiTunnelStatusDictionary.value(m_tunnelBundleId, -1);
        m_multiTunnelStatusDictionary.insert(m_tunnelBundleId, int(status));
    }

    const TunnelConnection* mine = m_targetManager ? m_targetManager->connection() : nullptr;
    // From another connection: when a configuration is in hand or no start just began, a repeat of
    // the last status or a first status is ignored; right after a start with no configuration,
    // only a Disconnected gets through, and it clears m_justStarted.
    if (sender != mine) {
        if (m_targetManager || !m_justStarted) {
            if (int(status) == previous || previous == -1)
                return;
        } else {
            m_justStarted = false;
            if (status != VpnStatus::Disconnected)
                return;
        }
    }

    const qint32 old = m_controlStatus;
    switch (status) {
    case VpnStatus::Disconnected:
        // Swallows the one Disconnected expected after a first installation, without touching the
        // timers or the status.
        if (m_firstInstallation) {
            m_firstInstallation = false;
            return;
        }
        mapout_stopFlowQueryTimers_outmap();
        m_controlStatus = 2;
        break;
    case VpnStatus::Invalid: m_controlStatus = 2; break;
    case VpnStatus::Connecting: m_controlStatus = 3; break;
    case VpnStatus::Connected:
        m_controlStatus = 4;
        mapout_startFlowQueryTimer_outmap();
        break;
    // Reasserting sets status 5 and is never reported.
    case VpnStatus::Reasserting: m_controlStatus = 5; return;
    case VpnStatus::Disconnecting: m_controlStatus = 1; break;
    }

    // A repeated status is not reported, nor is the first change after Reasserting: Reasserting
    // then Connected sets 4 but reports no started.
    if (int(status) == previous || old == 5)
        return;
    // A stop seen as the first notification after initialisation is not reported.
    if (m_controlStatus == 2 && m_justInitedTest)
        return;
    m_justInited = false;
    // Without a delegate the status is still updated, only not reported.
    if (!m_ineDelegate)
        return;
    if (m_enableLog)
        qCInfo(lcVIZAZA, "haha 0000 in send vpn status %d", m_controlStatus);
    // Status 1 (disconnecting) has no report; only 2, 3 and 4 map to codes.
    switch (m_controlStatus) {
    case 2: reportStatus(kStatusStopped, QStringLiteral("stopped")); break;
    case 3: reportStatus(kStatusStarting, QStringLiteral("starting")); break;
    case 4: reportStatus(kStatusStarted, QStringLiteral("started")); break;
    default: break;
    }
}

// --- app-group channel ---

void mapout_VpnController_outmap::clearUserDefaultsResults()
{
    // The in-memory last results are cleared even without a channel.
    m_remoteResultDict.clear();
    m_closeResultDict.clear();
    if (!m_userDefaults)
        return;
    m_userDefaults->removeObjectForKey(QString::fromLatin1(channel::kRemoteResult));
    m_userDefaults->removeObjectForKey(QString::fromLatin1(channel::kCloseResult));
    m_userDefaults->synchronize();
}

void mapout_VpnController_outmap::mapout_setConfigContent_outmap(const QString& iniText)
{
    // Without a channel this write does nothing, but the connections are still told below.
    ine_set_data_to_userDefault(iniText, QString::fromLatin1(channel::kFilterConfig));
    // The tunnel would take it at its next look; told, it takes it now, whichever client started it.
    TunnelConfiguration::loadAllFromPreferences([](std::optional<QList<TunnelConfiguration::Ptr>> list, const QString&) {
        if (list)
            for (const auto& manager : *list)
                manager->connection()->takeConfiguration();
    });
}

void mapout_VpnController_outmap::ine_set_data_to_userDefault(const QVariant& value, const QString& key)
{
    // With no channel open the value is dropped without notice.
    if (!m_userDefaults)
        return;
    m_userDefaults->setObject(key, value);
    m_userDefaults->synchronize();
}

bool mapout_VpnController_outmap::isPolling() const { return m_userDefaultsTimer->isActive(); }

bool mapout_VpnController_outmap::areFlowTimersRunning() const
{
    return m_allFlowTimer->isActive() || m_ipFlowTimer->isActive();
}

void mapout_VpnController_outmap::userDefaultsCheckRountine()
{
    // A check paused after a result goes on by itself; a second one would take its steps early.
    if (m_checkPaused)
        return;
    // The poll always begins at step 0, the remote result.
    checkFrom(0);
}

void mapout_VpnController_outmap::checkFrom(int step)
{
    // The channel is checked on every entry, including a resume after a pause.
    if (!m_userDefaults)
        return;
    // Step 0 reads the remote result, 1 the close result, and 2 only the history answer; with
    // PingAn on, each taken result pauses 200 ms and resumes at the next step, so a taken remote
    // result leads to checkFrom(1) after the pause. With PingAn off every step runs in one tick.
    if (step <= 0 && takeResult(channel::kRemoteResult, m_remoteResultDict, false) && m_enablePingAn) {
        pauseCheck(1);
        return;
    }
    if (step <= 1 && takeResult(channel::kCloseResult, m_closeResultDict, true) && m_enablePingAn) {
        pauseCheck(2);
        return;
    }
    takeHistoryClearingAnswer();
}

void mapout_VpnController_outmap::pauseCheck(int nextStep)
{
    // The pause after a taken result is a timer: the main thread never sleeps.
    m_checkPaused = true;
    // Tied to m_context, so the resumed check runs on the main thread.
    QTimer::singleShot(kPingAnPauseMs, m_context.get(), [this, nextStep] {
        m_checkPaused = false;
        checkFrom(nextStep);
    });
}

bool mapout_VpnController_outmap::takeResult(const char* key, QVariantMap& last, bool relayZero)
{
    const QVariantMap result = m_userDefaults->dictionaryForKey(QString::fromLatin1(key));
    // A missing or empty result is nothing new.
    if (result.isEmpty())
        return false;
    const QString oldTick = last.value(QStringLiteral("tick")).toString();
    const QString oldCode = last.value(QStringLiteral("code")).toString();
    const QVariant code = result.value(QStringLiteral("code"));
    const QVariant tunnel = result.value(QStringLiteral("tunnel"));
    // A result needs both a code and a tunnel to be relayed.
    if (!code.isValid() || !tunnel.isValid())
        return false;
    const QString newCode = code.toString();
    // The same tick and code as the last result taken means it was already handled.
    if (result.value(QStringLiteral("tick")).toString() == oldTick && newCode == oldCode)
        return false;
    // Stored before the zero check, so a zero code is recorded and not looked at again.
    last = result;
    const qint32 value = INETextValues::intValue(newCode);
    // The remote result does not relay a code that reads as 0; the close result does.
    if (value == 0 && !relayZero)
        return false;
    if (m_ineDelegate)
        m_ineDelegate->mapout_proxyServerStatusChanged_outmap(value, tunnel.toString());
    // Counts as taken even with no delegate to tell.
    return true;
}

void mapout_VpnController_outmap::takeHistoryClearingAnswer()
{
    // With no handler waiting, an answer stays in the store until one is set.
    if (!m_clearHistoryHandler)
        return;
    const QString key = QString::fromLatin1(channel::kClearHistoryResult);
    const QVariant answer = m_userDefaults->objectForKey(key);
    if (!answer.isValid())
        return;
    // Removed once read, whether or not its tick matches, so no answer is taken twice.
    m_userDefaults->removeObjectForKey(key);
    m_userDefaults->synchronize();
    // An answer to an earlier request (its handler was replaced) is not this handler's.
    if (answer.toMap().value(QStringLiteral("tick")) != m_clearHistoryTick)
        return;
    // Moved out and cleared before the call, so the handler may start another clearing that
    // installs a new one.
    const auto handler = std::move(m_clearHistoryHandler);
    m_clearHistoryHandler = nullptr;
    QStringList deleted;
    for (const QVariant& line : answer.toMap().value(QStringLiteral("deletedContent")).toList())
        if (line.metaType().id() == QMetaType::QString)
            deleted.append(line.toString());
    handler(deleted, true);
}

void mapout_VpnController_outmap::mapout_startFlowQueryTimer_outmap()
{
    onMain([this] {
        m_ipFlowTimer->stop();
        m_allFlowTimer->stop();
        // The periods are in seconds: an m_allFlowSeconds of 2 gives 2000 ms. Starting again makes
        // both periods run from now.
        m_allFlowTimer->start(m_allFlowSeconds * 1000);
        m_ipFlowTimer->start(m_ipFlowSeconds * 1000);
    });
}

void mapout_VpnController_outmap::mapout_stopFlowQueryTimers_outmap()
{
    onMain([this] {
        m_ipFlowTimer->stop();
        m_allFlowTimer->stop();
    });
}

void mapout_VpnController_outmap::totalFlowQueryRoutine()
{
    // No channel or no flow delegate: the tick does nothing.
    if (!m_userDefaults || !m_tellFlowDelegate)
        return;
    const auto counters = INEChannelRecords::readTotalFlow(m_userDefaults->stringForKey(QString::fromLatin1(channel::kTotalFlow)));
    // Only a total that readTotalFlow can read is told, as four counters in its order.
    if (counters)
        m_tellFlowDelegate->mapout_tellAllRecord_outmap((*counters)[0], (*counters)[1], (*counters)[2], (*counters)[3]);
}

void mapout_VpnController_outmap::ipFlowQueryRoutine()
{
    if (!m_userDefaults || !m_tellFlowDelegate)
        return;
    for (const QVariant& line : m_userDefaults->arrayForKey(QString::fromLatin1(channel::kIpFlow))) {
        if (line.metaType().id() != QMetaType::QString)
            continue;
        // Entries that are not strings and lines that readIpFlowLine rejects are skipped; each
        // readable line is told on its own.
        if (const auto record = INEChannelRecords::readIpFlowLine(line.toString()))
            m_tellFlowDelegate->mapout_tellOneRecord_outmap(record->name, record->counters[0], record->counters[1],
                                                            record->counters[2], record->counters[3]);
    }
}

void mapout_VpnController_outmap::mapout_getRuntimeLog_outmap(std::function<void(std::optional<QStringList>)> block)
{
    // Without a channel or a block, the block is never called.
    if (!m_userDefaults || !block)
        return;
    const QVariant value = m_userDefaults->objectForKey(QString::fromLatin1(channel::kRuntimeLog));
    if (value.metaType().id() != QMetaType::QVariantList) {
        // Anything other than a list answers nullopt, so a missing log differs from an empty one.
        block(std::nullopt);
        return;
    }
    QStringList lines;
    for (const QVariant& line : value.toList())
        if (line.metaType().id() == QMetaType::QString)
            lines.append(line.toString());
    block(lines);
}

void mapout_VpnController_outmap::mapout_clearRuntimeLog_outmap()
{
    // An empty list, so a later read answers an empty list rather than nullopt.
    ine_set_data_to_userDefault(QVariantList(), QString::fromLatin1(channel::kRuntimeLog));
}

void mapout_VpnController_outmap::mapout_getDebugLog_outmap(std::function<void(std::optional<QString>)> block)
{
    if (!m_userDefaults || !block)
        return;
    QStringList lines;
    for (const QVariant& line : m_userDefaults->arrayForKey(QString::fromLatin1(channel::kRemoteDebugLog)))
        if (line.metaType().id() == QMetaType::QString)
            lines.append(line.toString());
    // An empty log answers nullopt; otherwise the lines are joined with CRLF.
    if (lines.isEmpty())
        block(std::nullopt);
    else
        block(lines.join(QStringLiteral("\r\n")));
}

QStringList mapout_VpnController_outmap::getHistoryFlow_internal()
{
    if (!m_userDefaults)
        return {};
    // The history is stored as data under kSessionPng and parsed by
    // INEChannelRecords::readHistory.
    return INEChannelRecords::readHistory(m_userDefaults->dataForKey(QString::fromLatin1(channel::kSessionPng)));
}

void mapout_VpnController_outmap::mapout_getHistoryFlow_outmap(std::function<void(QStringList)> block)
{
    const QStringList lines = getHistoryFlow_internal();
    if (block)
        block(lines);
}

bool mapout_VpnController_outmap::tunnelIsRunning() const
{
    // Needs an open channel: m_userDefaults is used without a check here, and clearHistoryFlow
    // checks it before calling.
    const QVariantMap status = m_userDefaults->dictionaryForKey(QString::fromLatin1(channel::kVpnStatus));
    if (status.value(QStringLiteral("status")).toString() != QLatin1String("started"))
        return false;
    const QVariant started = m_userDefaults->objectForKey(QString::fromLatin1(channel::kVpnStartSystemTime));
    bool ok = false;
    // Both a recorded "started" status and a start time readable as an integer are required.
    const qint64 startedAt = started.toLongLong(&ok);
    // The start time must lie within 2 of bootTime(): 1001 against 1003 still counts, 1000 against
    // 1003 does not.
    if (!started.isValid() || !ok)
        return false;
    // A record left by a run before the last reboot does not count.
    return std::abs(platform::netext::bootTime() - startedAt) <= 2;
}

void mapout_VpnController_outmap::clearHistoryFlow(const QString& untilTime,
                                                   std::function<void(QStringList, bool)> handler)
{
    // Without a channel the handler gets an empty list and false at once.
    if (!m_userDefaults) {
        if (handler)
            handler({}, false);
        return;
    }
    // With no running tunnel the history is edited here: the kept lines are written back and the
    // deleted ones answered at once.
    if (!tunnelIsRunning()) {
        const auto clearing = INEChannelRecords::clearHistory(getHistoryFlow_internal(), untilTime);
        m_userDefaults->setObject(QString::fromLatin1(channel::kSessionPng), INEChannelRecords::writeHistory(clearing.kept));
        m_userDefaults->synchronize();
        if (handler)
            handler(clearing.deleted, true);
        return;
    }
    // A running tunnel holds the history, so the extension is asked; the handler waits for the
    // poll to find the answer, and a later request replaces it, after which the earlier handler is
    // never called.
    m_clearHistoryHandler = std::move(handler);
    // An old answer is removed first, so the poll cannot take one written before this request.
    m_userDefaults->removeObjectForKey(QString::fromLatin1(channel::kClearHistoryResult));
    ine_set_data_to_userDefault(QVariantMap{{"until_time", untilTime},
                                            {"tunnel", m_tunnelBundleId},
                                            {"tick", QDateTime::currentDateTime()}},
                                QString::fromLatin1(channel::kClearHistory));
    // The tick as the extension will read it back and echo it.
    m_clearHistoryTick = m_userDefaults->dictionaryForKey(QString::fromLatin1(channel::kClearHistory)).value(QStringLiteral("tick"));
}
