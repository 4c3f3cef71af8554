/*
 * Runs one tunnel: it builds the server list and settings from the start options, opens the local
 * proxy on loopback and can point the desktop proxy setting at it. It talks to the client through
 * keys of the app-group defaults (status, results, logs, history, flow counts), through lines on
 * standard output and through a UDP datagram. start() must come first. After it, timers poll the
 * defaults for stop requests, new rules and history clears, and write flow counts. At start,
 * connect probes measure each server and the proxy tries them in order of answer time. stop,
 * closeByItself and failStart all end in cleanUp, which runs once. A forked guard process undoes
 * the desktop change when the process dies without it.
 */
#include "TunnelExtension.h"

#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/netext/ExtensionChannel.h"
#include "platform/netext/Tunnel.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QUdpSocket>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

using namespace platform::netext;
using namespace tunnelcodes;

namespace {

// Entries kept in the runtime log list; kDebugLogKeep is the same cap for the debug log.
constexpr int kRuntimeLogKeep = 200;
// Finished connections kept in the history; older ones make way.
constexpr int kHistoryKeep = 2000;
// Connect probes open at one time; the other servers wait their turn.
constexpr int kMaxOpenProbes = 16;
constexpr int kDebugLogKeep = 500;

// Standard output carries the line protocol to the parent, so each line is flushed at once for the
// reader to see it.
void say(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void note(const QString& text)
{
    std::fprintf(stderr, "velmo-tunnel-extension: %s\n", qPrintable(text));
    std::fflush(stderr);
}

}  // namespace

// Both the servers and the settings come from the same configuration text, the start options'
// letter.
TunnelExtension::TunnelExtension(StartOptions options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_defaults(std::make_unique<platform::AppGroupDefaults>(m_options.groupId))
{
    m_servers = proxyServers(m_options.letter, m_options.manualRemoteServerConfig);
    m_settings = tunnelSettings(m_options.letter);
}

TunnelExtension::~TunnelExtension()
{
    cleanUp();
}

// Empty when the group folder cannot be resolved.
QString TunnelExtension::desktopSavePath(const QString& groupId)
{
    const QString folder = platform::paths::appGroup(groupId);
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/desktop-proxy.json");
}

tunnel::ProxySettings TunnelExtension::proxySettings(const TunnelSettings& settings) const
{
    tunnel::ProxySettings p;
    p.rules = tunnel::RuleEngine::fromLines(settings.rules);
    p.lines = m_servers;
    p.groups = settings.groups;
    return p;
}

// Order matters: the guard starts before the desktop setting is changed, so a crash after apply is
// still undone. The old stop request is removed before polling starts, so it is not read as a
// request for this run.
bool TunnelExtension::start()
{
    // A stop request of an earlier run must not end this one.
    m_defaults->removeObjectForKey(channel::kCrossClose);
    // Records this process so cleanUpAfter can tell whether the group belongs to this run.
    m_defaults->setObject(extensionkeys::kExtensionPid, qint64(::getpid()));
    startGuard();
    m_desktop = std::make_unique<tunnel::DesktopProxy>(desktopSavePath(m_options.groupId));
    QString error;
    if (m_desktop->restoreLeftover(&error))
        debug(QStringLiteral("put back the desktop proxy setting that an earlier run left %1").arg(error));

    m_probeTimeoutMs = platform::settings::number(platform::settings::Key::TunnelProbeTimeoutMs);
    // The configuration's dns-server takes precedence; the start options' dns is used only when it
    // yields no servers.
    QList<tunnel::DnsServer> dns = tunnel::dnsServers(m_settings.dnsServer);
    if (dns.isEmpty())
        dns = tunnel::dnsServers(m_options.dns);
    m_resolver = std::make_unique<tunnel::NameResolver>(dns, m_probeTimeoutMs);
    if (m_options.dnsOverTcp)
        m_resolver->setLineServers(m_servers);
    m_ledger.setDirectInHistory(m_options.enableDirectFlowInHistory);
    m_proxy = std::make_unique<tunnel::LocalProxy>(proxySettings(m_settings), m_resolver.get(), &m_ledger);
    m_proxy->hooks.lineTaken = [this](const ProxyServer& line, const QByteArray& host, qint64 delayMs, bool first) {
        onLineTaken(line, host, delayMs, first);
    };
    m_proxy->hooks.lineAnswered = [this] { reportLine(kServerReached, QStringLiteral("a line server answers again")); };
    m_proxy->hooks.lineFault = [this](int code, const QString& why) { reportLine(code, why); };
    if (!m_proxy->listen()) {
        const QString why = QStringLiteral("the local proxy cannot listen on 127.0.0.1: %1").arg(m_proxy->errorString());
        note(why);
        tell(QByteArray(protocol::kErrorPrefix) + why.toUtf8());
        cleanUp();
        return false;
    }
    const quint16 port = m_proxy->port();
    m_defaults->setObject(extensionkeys::kLocalProxy, QVariantMap{{"host", "127.0.0.1"}, {"port", int(port)}});

    // Starting from the current values means that a filter text or clear request already present
    // is not taken as new at the first poll.
    m_lastFilterConfig = m_defaults->stringForKey(channel::kFilterConfig);
    m_lastClearTick = m_defaults->dictionaryForKey(channel::kClearHistory).value("tick");
    m_defaults->setObject(channel::kVpnStatus, QVariantMap{{"status", "started"}});
    m_defaults->setObject(channel::kVpnStartSystemTime, bootTime());
    writeTotalFlow();
    writeIpFlow();
    debug(QStringLiteral("tunnel %1 started with %2 servers and %3 rules")
              .arg(m_options.tunnelId)
              .arg(m_servers.size())
              .arg(m_settings.rules.size()));
    for (const ProxyServer& s : m_servers)
        if (!s.cipherInfo)
            debug(QStringLiteral("entry %1 names the cipher \"%2\", which this tunnel does not speak").arg(s.name, s.cipher));

    QStringList desktops;
    QStringList refused;
    // The desktop setting is changed only when the configuration asks for bypass-system.
    if (m_settings.bypassSystem)
        desktops = m_desktop->apply(port, tunnel::proxyExceptions(m_settings.skipProxy), &error, &refused);
    const QString where = QStringLiteral("local proxy (HTTP and SOCKS5) on 127.0.0.1:%1").arg(port);
    if (!refused.isEmpty()) {
        // The desktop's programs would never use the tunnel: no start to claim.
        failStart(kNetworkFault, QStringLiteral("the desktop proxy setting (%1) cannot be pointed at the %2: %3")
                                     .arg(refused.join(QStringLiteral(", ")), where, error));
        return false;
    }
    if (desktops.isEmpty()) {
        note(where + QStringLiteral("; no desktop proxy setting was changed ") + error);
        debug(where + QStringLiteral("; no desktop proxy setting was changed"));
    } else {
        note(where + QStringLiteral("; the desktop proxy setting (%1) points at it").arg(desktops.join(QStringLiteral(", "))));
        debug(where + QStringLiteral("; the desktop proxy setting (%1) points at it").arg(desktops.join(QStringLiteral(", "))));
    }
    m_connected = true;
    tell(protocol::kConnectedLine);

    // Polls every 500 ms, writes total flow every 2 s and per-server flow every 20 s.
    connect(&m_pollTimer, &QTimer::timeout, this, &TunnelExtension::poll);
    m_pollTimer.start(500);
    connect(&m_totalFlowTimer, &QTimer::timeout, this, &TunnelExtension::writeTotalFlow);
    m_totalFlowTimer.start(2000);
    connect(&m_ipFlowTimer, &QTimer::timeout, this, &TunnelExtension::writeIpFlow);
    m_ipFlowTimer.start(20000);
    // Servers without a known cipher stay listed. When none has one, a line error is reported,
    // unless there are no servers at all.
    const bool anyCipher = std::any_of(m_servers.begin(), m_servers.end(), [](const ProxyServer& s) { return s.cipherInfo; });
    if (!m_servers.isEmpty() && !anyCipher)
        reportLine(kLineError, QStringLiteral("no entry names a cipher this tunnel speaks"));
    measureServers();
    return true;
}

// Runs once, whichever of stop, closeByItself, failStart or the destructor reaches it first. The
// proxy goes first so its connections end before the final counts and the desktop restore.
void TunnelExtension::cleanUp()
{
    if (m_cleanedUp)
        return;
    m_cleanedUp = true;
    m_proxy.reset();
    if (m_desktop) {
        QString error;
        if (!m_desktop->restore(&error) && !error.isEmpty())
            note(error);
    }
    // The last counts of the run.
    writeTotalFlow();
    writeIpFlow();
    m_defaults->setObject(channel::kVpnStatus, QVariantMap{{"status", "stopped"}});
    m_defaults->removeObjectForKey(extensionkeys::kLocalProxy);
    m_defaults->removeObjectForKey(extensionkeys::kExtensionPid);
    // Writes "clean" to the guard's standard input before closing the pipe, so the guard gets that
    // line and not only the pipe's end.
    if (m_guardPipe >= 0) {
        [[maybe_unused]] const auto n = ::write(m_guardPipe, "clean\n", 6);
        ::close(m_guardPipe);
        m_guardPipe = -1;
    }
}

// Exit code 0 marks a requested stop; closeByItself exits with 3.
void TunnelExtension::stop()
{
    if (m_stopping)
        return;
    m_stopping = true;
    cleanUp();
    debug(QStringLiteral("tunnel %1 stopped").arg(m_options.tunnelId));
    QCoreApplication::exit(0);
}

void TunnelExtension::startGuard()
{
    // A process of its own watches this one: when this one ends without cleaning up (killed,
    // crashed), the guard puts the desktop back and ends the "started" status.
    int fds[2];
    // With O_CLOEXEC only the duplicated stdin survives exec; a failed pipe means no guard runs.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    // The arguments are built before fork, so the child only has to call execv.
    QByteArray self = QCoreApplication::applicationFilePath().toLocal8Bit();
    QByteArray flag("--guard");
    QByteArray group = m_options.groupId.toLocal8Bit();
    QByteArray pid = QByteArray::number(qint64(::getpid()));
    char* argv[] = {self.data(), flag.data(), group.data(), pid.data(), nullptr};
    const pid_t child = ::fork();
    // The parent waits only for the short-lived middle child, so no zombie is left and the guard's
    // later exit needs no wait.
    if (child == 0) {
        // Only async-signal-safe calls from here on. The second fork leaves the guard to init,
        // so nobody has to wait for it.
        if (::fork() != 0)
            ::_exit(0);
        ::setsid();
        ::dup2(fds[0], STDIN_FILENO);
        // Standard output goes to /dev/null so the guard never writes into this process's line
        // protocol.
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        // Closing the rest also closes the write end of the pipe in the guard. Otherwise this
        // process dying would never end the guard's input.
        for (int fd = 3; fd < 1024; ++fd)
            ::close(fd);
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    ::close(fds[0]);
    if (child < 0) {
        ::close(fds[1]);
        return;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    m_guardPipe = fds[1];
}

void TunnelExtension::cleanUpAfter(const QString& groupId, qint64 extensionPid)
{
    platform::AppGroupDefaults defaults(groupId);
    // For example a guard for pid 4000 finding 4000 goes on. Finding 0, because cleanUp already
    // removed it, or another pid, returns.
    const qint64 current = defaults.objectForKey(extensionkeys::kExtensionPid).toLongLong();
    // A run that started since owns the group now; one that still runs owns it too.
    if (extensionPid > 0 && current != extensionPid)
        return;
    // Without a pid it acts only when no recorded process is alive; signal 0 only tests that the
    // process exists.
    if (extensionPid == 0 && current > 0 && ::kill(pid_t(current), 0) == 0)
        return;
    tunnel::DesktopProxy(desktopSavePath(groupId)).restoreLeftover();
    // The status is changed only from "started", so a value written by someone else stays.
    if (defaults.dictionaryForKey(channel::kVpnStatus).value("status").toString() == QLatin1String("started"))
        defaults.setObject(channel::kVpnStatus, QVariantMap{{"status", "stopped"}});
    defaults.removeObjectForKey(extensionkeys::kLocalProxy);
    defaults.removeObjectForKey(extensionkeys::kExtensionPid);
}

// Only the first proxied connection of the run is logged; later ones return at once.
void TunnelExtension::onLineTaken(const ProxyServer& line, const QByteArray& host, qint64 delayMs, bool firstChoice)
{
    if (m_firstProxiedLogged)
        return;
    m_firstProxiedLogged = true;
    const QJsonObject entry{
        {"timestamp", QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))},
        {"target", QString::fromLatin1(host)},
        {"target2", QString::fromLatin1(host)},
        {"line", line.address()},
        {"delay", delayMs},
        {"first", firstChoice},
    };
    appendLines(channel::kRuntimeLog, {QString::fromUtf8(QJsonDocument(entry).toJson(QJsonDocument::Compact))}, kRuntimeLogKeep);
}

void TunnelExtension::reportLine(int code, const QString& why)
{
    // Repeats of the last reported code are dropped, and nothing is reported once stopping.
    if (code == m_lastLineCode || m_stopping)
        return;
    debug(why);
    report(code);
}

void TunnelExtension::measureServers()
{
    m_measurements.clear();
    m_nextServer = 0;
    m_openProbes = 0;
    m_mostOpenProbes = 0;
    m_measuring = true;
    startProbes();
}

// Each probe that ends queues a call here, which opens the next. For example 40 servers run at
// most 16 at a time. With no servers the call falls through at once and onMeasured gets an empty
// list.
void TunnelExtension::startProbes()
{
    // Each finished probe asks for this; after the last one the measurement is over.
    if (!m_measuring)
        return;
    // However many servers the configuration lists, only a few connections are open at once.
    while (m_openProbes < kMaxOpenProbes && m_nextServer < m_servers.size())
        startProbe(m_servers.at(m_nextServer++));
    if (m_openProbes > 0 || m_nextServer < m_servers.size())
        return;
    m_measuring = false;
    debug(QStringLiteral("measured %1 servers, at most %2 at once").arg(m_servers.size()).arg(m_mostOpenProbes));
    // std::exchange hands over the results and leaves the list empty for the next measurement.
    onMeasured(std::exchange(m_measurements, {}));
}

void TunnelExtension::startProbe(const ProxyServer& server)
{
    // Counts the probe as open before it starts, so the limit in startProbes holds.
    m_mostOpenProbes = std::max(m_mostOpenProbes, ++m_openProbes);
    auto* socket = new QTcpSocket(this);
    // NoProxy keeps an application-wide proxy out of the probe, so it times the direct connect.
    socket->setProxy(QNetworkProxy::NoProxy);
    auto* timer = new QTimer(socket);
    auto clock = std::make_shared<QElapsedTimer>();
    // The "done" property lets only the first of connected, error or timeout count; a probe that
    // fails and then times out is counted once. The timer is a child of the socket and goes with
    // it.
    auto done = [this, socket, server, clock](bool reached) {
        if (socket->property("done").toBool())
            return;
        socket->setProperty("done", true);
        // A delay of -1 marks a server that did not answer.
        Measurement m{server, {}, -1};
        if (reached) {
            m.delayMs = clock->elapsed();
            m.address = socket->peerAddress().toString();
        } else {
            debug(QStringLiteral("server %1:%2 did not answer: %3").arg(server.host).arg(server.port).arg(socket->errorString()));
        }
        m_measurements.append(m);
        socket->abort();
        socket->deleteLater();
        --m_openProbes;
        // Later, not from inside the socket's signal: the next probe may fail at once.
        QMetaObject::invokeMethod(this, &TunnelExtension::startProbes, Qt::QueuedConnection);
    };
    connect(socket, &QTcpSocket::connected, this, [done] { done(true); });
    connect(socket, &QTcpSocket::errorOccurred, this, [done] { done(false); });
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [done] { done(false); });
    timer->start(m_probeTimeoutMs);
    clock->start();
    socket->connectToHost(server.host, server.port);
}

void TunnelExtension::onMeasured(const QList<Measurement>& results)
{
    if (m_stopping)
        return;
    // The stable sort keeps the configuration order on equal delays. For example A 80, B 30, C -1
    // and D 30 give B, D, A, with B marked first.
    QList<Measurement> reached;
    for (const auto& m : results)
        if (m.delayMs >= 0)
            reached.append(m);
    std::stable_sort(reached.begin(), reached.end(),
                     [](const Measurement& a, const Measurement& b) { return a.delayMs < b.delayMs; });

    const QDateTime now = QDateTime::currentDateTime();
    QStringList log;
    QStringList history;
    for (qsizetype i = 0; i < reached.size(); ++i) {
        const Measurement& m = reached.at(i);
        const QString line = QStringLiteral("%1:%2").arg(m.server.host).arg(m.server.port);
        const QJsonObject entry{
            {"timestamp", now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))},
            {"target", m.server.host},
            {"target2", m.address.isEmpty() ? m.server.host : m.address},
            {"line", line},
            {"delay", m.delayMs},
            {"first", i == 0},
        };
        log.append(QString::fromUtf8(QJsonDocument(entry).toJson(QJsonDocument::Compact)));
        history.append(QStringLiteral("tcp %1 %2 %3 %4")
                           .arg(m.server.name, now.toString(QStringLiteral("yyyyMMddHHmmss")), line)
                           .arg(m.delayMs));
    }
    appendLines(channel::kRuntimeLog, log, kRuntimeLogKeep);
    if (!history.isEmpty()) {
        QStringList lines = decodeHistory();
        lines.append(history);
        m_defaults->setObject(channel::kSessionPng, history::encode(lines));
    }
    // The one that answered first is tried first.
    QStringList order;
    for (const Measurement& m : reached)
        order.append(m.server.address());
    if (m_proxy)
        m_proxy->setLineOrder(order);
    // No server answering is reported as unreachable.
    report(reached.isEmpty() ? kServerUnreachable : kServerReached);
}

QStringList TunnelExtension::decodeHistory() const
{
    return history::decode(m_defaults->dataForKey(channel::kSessionPng));
}

void TunnelExtension::report(int code)
{
    m_lastLineCode = code;
    // The tick makes each result distinct, so the same code reported twice still reads as a new
    // result.
    const QVariantMap result{{"code", QString::number(code)}, {"tunnel", m_options.tunnelId}, {"tick", nextTick()}};
    m_defaults->setObject(channel::kRemoteResult, result);
    sendDatagram(code);
    debug(QStringLiteral("reported tunnel code %1").arg(code));
    // Codes listed in the start options make the tunnel close itself.
    if (m_options.closeCodes.contains(code))
        closeByItself(code, QStringLiteral("tunnel code %1 closes the tunnel").arg(code));
}

// Exits the event loop with code 3 after the close result is written and cleanUp has run.
void TunnelExtension::closeByItself(int code, const QString& message)
{
    if (m_stopping)
        return;
    m_stopping = true;
    m_defaults->setObject(channel::kCloseResult,
                          QVariantMap{{"code", QString::number(code)}, {"tunnel", m_options.tunnelId}, {"tick", nextTick()}});
    cleanUp();
    tell(QByteArray(protocol::kErrorPrefix) + message.toUtf8());
    QCoreApplication::exit(3);
}

void TunnelExtension::failStart(int code, const QString& why)
{
    note(why);
    debug(why);
    // Setting m_stopping blocks reportLine and closeByItself from reporting after this start
    // failure.
    m_stopping = true;
    // As a result and as the reason of the close, the two ways the client hears of the tunnel.
    const auto result = [&] { return QVariantMap{{"code", QString::number(code)}, {"tunnel", m_options.tunnelId}, {"tick", nextTick()}}; };
    m_defaults->setObject(channel::kRemoteResult, result());
    m_defaults->setObject(channel::kCloseResult, result());
    sendDatagram(code);
    cleanUp();
    tell(QByteArray(protocol::kErrorPrefix) + why.toUtf8());
}

void TunnelExtension::poll()
{
    if (m_stopping)
        return;
    // Trims once per quiet period. For example with 120 accepted and none open it trims and stores
    // 120, then waits until new connections arrive and close.
    if (m_proxy && m_proxy->openConnections() == 0 && m_proxy->acceptedConnections() != m_trimmedAfter) {
        // Quiet again: what a burst of connections took goes back to the system, not only to
        // the allocator.
        m_trimmedAfter = m_proxy->acceptedConnections();
        ::malloc_trim(0);
    }
    const QVariantMap close = m_defaults->dictionaryForKey(channel::kCrossClose);
    // Only a request with toClose "1" for this tunnel id stops the run, and the key is removed
    // before stopping.
    if (close.value("toClose").toString() == QLatin1String("1") && close.value("tunnel").toString() == m_options.tunnelId) {
        m_defaults->removeObjectForKey(channel::kCrossClose);
        stop();
        return;
    }
    takeConfiguration();
    const QVariantMap clear = m_defaults->dictionaryForKey(channel::kClearHistory);
    // A request is served once per tick and only for this tunnel id.
    if (!clear.isEmpty() && clear.value("tunnel").toString() == m_options.tunnelId &&
        clear.value("tick") != m_lastClearTick) {
        m_lastClearTick = clear.value("tick");
        const auto clearing = history::clearUntil(decodeHistory(), clear.value("until_time").toString());
        m_defaults->setObject(channel::kSessionPng, history::encode(clearing.kept));
        // The request stays: its tick marks it served, and removing it could take a newer one.
        m_defaults->setObject(channel::kClearHistoryResult,
                              QVariantMap{{"deletedContent", clearing.deleted}, {"tick", m_lastClearTick}});
    }
}

void TunnelExtension::takeConfiguration()
{
    if (m_stopping)
        return;
    const QString config = m_defaults->stringForKey(channel::kFilterConfig);
    // A null string means the key is absent; the same text as last time is ignored.
    if (!config.isNull() && config != m_lastFilterConfig) {
        m_lastFilterConfig = config;
        // A text sent while running carries the rules; its proxy entries are the built-in ones,
        // not this connect's lines, so the lines stay.
        const TunnelSettings fresh = tunnelSettings(config);
        // A text without rules leaves the current rules in place.
        if (m_proxy && !fresh.rules.isEmpty()) {
            tunnel::ProxySettings p = m_proxy->settings();
            p.rules = tunnel::RuleEngine::fromLines(fresh.rules);
            m_proxy->setSettings(p);
        }
        debug(QStringLiteral("new configuration with %1 rules").arg(fresh.rules.size()));
    }
}

// Every protocol line goes to standard output and, when a listener is set, to it too.
void TunnelExtension::tell(const QByteArray& line)
{
    say(line);
    if (m_listener)
        m_listener(line);
}

void TunnelExtension::writeTotalFlow()
{
    m_defaults->setObject(channel::kTotalFlow, m_ledger.totalFlow());
    // History is flushed on the same 2-second timer as the total flow.
    flushHistory();
}

void TunnelExtension::writeIpFlow()
{
    QStringList lines;
    for (const ProxyServer& s : m_servers)
        lines.append(s.address());
    m_defaults->setObject(channel::kIpFlow, m_ledger.ipFlow(lines));
}

// Keeps the newest kHistoryKeep lines. For example 1990 stored plus 30 finished gives 2020, and
// mid(20) keeps the last 2000.
void TunnelExtension::flushHistory()
{
    const QStringList finished = m_ledger.takeHistory();
    if (finished.isEmpty())
        return;
    QStringList lines = decodeHistory();
    lines.append(finished);
    if (lines.size() > kHistoryKeep)
        lines = lines.mid(lines.size() - kHistoryKeep);
    m_defaults->setObject(channel::kSessionPng, history::encode(lines));
}

// Appends to the list under key and keeps only the newest keep entries; an empty batch writes
// nothing.
void TunnelExtension::appendLines(const char* key, const QStringList& lines, int keep)
{
    if (lines.isEmpty())
        return;
    QVariantList all = m_defaults->arrayForKey(key);
    for (const QString& l : lines)
        all.append(l);
    if (all.size() > keep)
        all = all.mid(all.size() - keep);
    m_defaults->setObject(key, all);
}

void TunnelExtension::debug(const QString& text)
{
    // Debug lines are written only when one of the two log options is on.
    if (!m_options.enableLog && !m_options.offlineLog)
        return;
    appendLines(channel::kRemoteDebugLog,
                {QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")) + text}, kDebugLogKeep);
}

QString TunnelExtension::nextTick()
{
    // Milliseconds since the epoch plus a counter, so two ticks within one millisecond still
    // differ.
    return QStringLiteral("%1-%2").arg(QDateTime::currentMSecsSinceEpoch()).arg(++m_ticks);
}

void TunnelExtension::sendDatagram(int code)
{
    // The default -1 or any out-of-range port sends nothing.
    if (m_options.messageServerPort <= 0 || m_options.messageServerPort > 65535)
        return;
    // A local socket sends one datagram to the loopback port and is closed at the end of the
    // scope.
    QUdpSocket socket;
    socket.writeDatagram(encodeStatusDatagram(code, m_options.tunnelId), QHostAddress(QHostAddress::LocalHost),
                         quint16(m_options.messageServerPort));
}
