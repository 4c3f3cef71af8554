#include "TunnelExtension.h"

#include "platform/Settings.h"
#include "platform/netext/ExtensionChannel.h"
#include "platform/netext/Tunnel.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QUdpSocket>
#include <cstdio>
#include <utility>

using namespace platform::netext;

namespace {

// Tunnel codes of the code table that this extension reports.
constexpr int kServerUnreachable = 1;  // no server answered
constexpr int kServerReached = 2;

constexpr int kRuntimeLogKeep = 200;
// Connect probes open at one time; the other servers wait their turn.
constexpr int kMaxOpenProbes = 16;
constexpr int kDebugLogKeep = 500;

void say(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

TunnelExtension::TunnelExtension(StartOptions options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_defaults(std::make_unique<platform::AppGroupDefaults>(m_options.groupId))
{
    m_servers = proxyServers(m_options.letter, m_options.manualRemoteServerConfig);
}

void TunnelExtension::start()
{
    // A stop request of an earlier run must not end this one.
    m_defaults->removeObjectForKey(channel::kCrossClose);
    m_lastFilterConfig = m_defaults->stringForKey(channel::kFilterConfig);
    m_lastClearTick = m_defaults->dictionaryForKey(channel::kClearHistory).value("tick");
    m_defaults->setObject(channel::kVpnStatus, QVariantMap{{"status", "started"}});
    m_defaults->setObject(channel::kVpnStartSystemTime, bootTime());
    writeTotalFlow();
    writeIpFlow();
    debug(QStringLiteral("tunnel %1 started with %2 servers and %3 rules")
              .arg(m_options.tunnelId)
              .arg(m_servers.size())
              .arg(ruleCount(m_options.letter)));
    say(protocol::kConnectedLine);

    connect(&m_pollTimer, &QTimer::timeout, this, &TunnelExtension::poll);
    m_pollTimer.start(500);
    connect(&m_totalFlowTimer, &QTimer::timeout, this, &TunnelExtension::writeTotalFlow);
    m_totalFlowTimer.start(2000);
    connect(&m_ipFlowTimer, &QTimer::timeout, this, &TunnelExtension::writeIpFlow);
    m_ipFlowTimer.start(20000);
    measureServers();
}

void TunnelExtension::stop()
{
    if (m_stopping)
        return;
    m_stopping = true;
    m_defaults->setObject(channel::kVpnStatus, QVariantMap{{"status", "stopped"}});
    debug(QStringLiteral("tunnel %1 stopped").arg(m_options.tunnelId));
    QCoreApplication::exit(0);
}

void TunnelExtension::measureServers()
{
    m_probeTimeoutMs = platform::settings::number(platform::settings::Key::TunnelProbeTimeoutMs);
    m_measurements.clear();
    m_nextServer = 0;
    m_openProbes = 0;
    m_mostOpenProbes = 0;
    m_measuring = true;
    startProbes();
}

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
    onMeasured(std::exchange(m_measurements, {}));
}

void TunnelExtension::startProbe(const ProxyServer& server)
{
    m_mostOpenProbes = std::max(m_mostOpenProbes, ++m_openProbes);
    auto* socket = new QTcpSocket(this);
    auto* timer = new QTimer(socket);
    auto clock = std::make_shared<QElapsedTimer>();
    auto done = [this, socket, server, clock](bool reached) {
        if (socket->property("done").toBool())
            return;
        socket->setProperty("done", true);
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
    report(reached.isEmpty() ? kServerUnreachable : kServerReached);
}

QStringList TunnelExtension::decodeHistory() const
{
    return history::decode(m_defaults->dataForKey(channel::kSessionPng));
}

void TunnelExtension::report(int code)
{
    const QVariantMap result{{"code", QString::number(code)}, {"tunnel", m_options.tunnelId}, {"tick", nextTick()}};
    m_defaults->setObject(channel::kRemoteResult, result);
    sendDatagram(code);
    debug(QStringLiteral("reported tunnel code %1").arg(code));
    if (m_options.closeCodes.contains(code))
        closeByItself(code, QStringLiteral("tunnel code %1 closes the tunnel").arg(code));
}

void TunnelExtension::closeByItself(int code, const QString& message)
{
    if (m_stopping)
        return;
    m_stopping = true;
    m_defaults->setObject(channel::kCloseResult,
                          QVariantMap{{"code", QString::number(code)}, {"tunnel", m_options.tunnelId}, {"tick", nextTick()}});
    m_defaults->setObject(channel::kVpnStatus, QVariantMap{{"status", "stopped"}});
    say(QByteArray(protocol::kErrorPrefix) + message.toUtf8());
    QCoreApplication::exit(3);
}

void TunnelExtension::poll()
{
    if (m_stopping)
        return;
    const QVariantMap close = m_defaults->dictionaryForKey(channel::kCrossClose);
    if (close.value("toClose").toString() == QLatin1String("1") && close.value("tunnel").toString() == m_options.tunnelId) {
        m_defaults->removeObjectForKey(channel::kCrossClose);
        stop();
        return;
    }
    const QString config = m_defaults->stringForKey(channel::kFilterConfig);
    if (!config.isNull() && config != m_lastFilterConfig) {
        m_lastFilterConfig = config;
        debug(QStringLiteral("new configuration with %1 rules").arg(ruleCount(config)));
    }
    const QVariantMap clear = m_defaults->dictionaryForKey(channel::kClearHistory);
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

void TunnelExtension::writeTotalFlow()
{
    // Nothing passes through this tunnel: every counter stays 0.
    m_defaults->setObject(channel::kTotalFlow, QStringLiteral("0,0,0,0"));
}

void TunnelExtension::writeIpFlow()
{
    QStringList lines;
    for (const ProxyServer& s : m_servers)
        lines.append(QStringLiteral("tcp %1 0 0 0 0").arg(QStringLiteral("%1:%2").arg(s.host).arg(s.port).left(37)));
    m_defaults->setObject(channel::kIpFlow, lines);
}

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
    if (!m_options.enableLog && !m_options.offlineLog)
        return;
    appendLines(channel::kRemoteDebugLog,
                {QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")) + text}, kDebugLogKeep);
}

QString TunnelExtension::nextTick()
{
    return QStringLiteral("%1-%2").arg(QDateTime::currentMSecsSinceEpoch()).arg(++m_ticks);
}

void TunnelExtension::sendDatagram(int code)
{
    if (m_options.messageServerPort <= 0 || m_options.messageServerPort > 65535)
        return;
    QUdpSocket socket;
    socket.writeDatagram(encodeStatusDatagram(code, m_options.tunnelId), QHostAddress(QHostAddress::LocalHost),
                         quint16(m_options.messageServerPort));
}
