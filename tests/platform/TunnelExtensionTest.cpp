// The real extension driven through the tunnel layer, against servers on 127.0.0.1.
#include "TunnelTestSupport.h"

#include "platform/netext/AppGroupDefaults.h"
#include "platform/netext/ExtensionChannel.h"

#include <QDateTime>
#include <QJsonArray>
#include <QDir>
#include <QNetworkDatagram>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tunneltest;
using platform::AppGroupDefaults;
using platform::netext::VpnStatus;
using testsupport::waitUntil;

namespace {

// Both ids go into the start options and are expected back in what the extension writes. kGroup
// also names the group file that AppGroupDefaults reads.
const QString kTunnelId = QStringLiteral("cc.holvane.major.tunnel2");
const QString kGroup = QStringLiteral("group.test.extension");

// A port on 127.0.0.1 that refuses connections: bound but not listening, and held so that nothing
// else takes it while the test runs.
class ClosedPort {
public:
    // Binding to port 0 lets the system pick a free loopback port, and getsockname reads it back.
    // If socket, bind or getsockname fails, port() stays 0, which every user asserts against. No
    // listen() follows, so connections to the port are refused.
    ClosedPort() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            m_port = ntohs(address.sin_port);
    }
    // The port is freed only when the test is done with it.
    ~ClosedPort()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // The class is not copyable, so the descriptor is closed only once.
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    quint16 port() const { return m_port; }

private:
    int m_fd;
    quint16 m_port = 0;
};

}  // namespace

// Runs the real extension binary through TunnelConnection with a 3000 ms probe time-out. The
// desktop settings backend is kept in memory and the config home sits under the test home. A UDP
// socket on a free loopback port receives the extension's status datagrams.
class TunnelExtensionRun : public TunnelFixture {
protected:
    void SetUp() override
    {
        TunnelFixture::SetUp();
        platform::settings::setOverride("tunnel/extensionPath", QStringLiteral(VELMO_TUNNEL_EXTENSION));
        platform::settings::setOverride("tunnel/probeTimeoutMs", 3000);
        // The extension points the desktop's proxy setting at itself: never this machine's.
        qputenv("GSETTINGS_BACKEND", "memory");
        qputenv("XDG_CONFIG_HOME", (home.path() + "/xdg-config").toLocal8Bit());
        // The bound port becomes MessageServerPort in options().
        ASSERT_TRUE(statusServer.bind(QHostAddress::LocalHost, 0));
    }
    void TearDown() override
    {
        // The tunnel outlives whoever started it: a test that failed half-way leaves none running.
        endProcessesOfHome(QStringLiteral(VELMO_TUNNEL_EXTENSION), home.path());
        qunsetenv("GSETTINGS_BACKEND");
        qunsetenv("XDG_CONFIG_HOME");
        // An empty QVariant clears the override, so later tests get the default.
        platform::settings::setOverride("tunnel/probeTimeoutMs", QVariant());
        TunnelFixture::TearDown();
    }

    // The 24 start options as the controller builds them.
    QVariantMap options(const QString& letter, const QVariantList& closeCodes) const
    {
        // answering must already be listening when this is called, because its port goes into
        // ManualRemoteServerConfig and a QTcpServer that is not listening reports port 0. A test
        // with no answering server replaces that option.
        return QVariantMap{
            {"key", "warmup"}, {"dns", "8.8.8.8"}, {"closeCodes", closeCodes},
            {"MessageServerPort", int(statusServer.localPort())}, {"StopVpnOnLockConfig", "0"},
            {"StopVpnOnWifiConfig", "0"}, {"StopVpnOnTrafficExceed", "0"}, {"EnableIpv6", "1"},
            {"ManualRemoteServerConfig", QStringLiteral("TOBREL 127.0.0.1 %1 key aes-256-cfb |t|p|o|1|MAC|1.0.46 8.8.8.8 0 udp").arg(answering.serverPort())},
            {"Letter", letter}, {"EnableLog", "1"}, {"EnablePingAn", "0"}, {"EnableUdpFlowInHistory", "1"},
            {"EnableDirectFlowInHistory", "0"}, {"EnableWifiDirect", "0"}, {"FlowPackage", ""},
            {"udpOverTcp", "1"}, {"dnsOverTcp", "1"}, {"offlineLog", "0"}, {"extraLoop", "0"},
            {"tunnelId", kTunnelId}, {"groupId", kGroup}, {"EnableSmartMode", "0"}, {"SmartExpireSeconds", 0},
        };
    }

    static QString letter(const QList<quint16>& ports)
    {
        QString proxy;
        for (int i = 0; i < ports.size(); ++i)
            proxy += QStringLiteral("%1=ine,127.0.0.1,%2,key,aes-256-cfb\n").arg(i).arg(ports[i]);
        return "[General]\nbypass-system=true\n[Proxy]\n" + proxy + "[Rule]\nFINAL,PROXY\n";
    }

    // statusServer is where the status datagrams arrive, and answering is the server that accepts
    // connections.
    QUdpSocket statusServer;
    QTcpServer answering;
};

TEST_F(TunnelExtensionRun, MeasuresTheServersAndKeepsTheChannel)
{
    ASSERT_TRUE(answering.listen(QHostAddress::LocalHost, 0));
    // The letter lists two servers, the answering one and a refusing one. With close code 101 and
    // one reachable server, the tunnel stays up.
    const ClosedPort closed;
    ASSERT_NE(closed.port(), 0);
    const quint16 silent = closed.port();
    auto configuration = savedConfiguration();
    TunnelConnection* connection = configuration->connection();
    StatusRecorder recorder(connection);
    ASSERT_TRUE(connection->startTunnel(options(letter({answering.serverPort(), silent}), {101})));
    ASSERT_TRUE(recorder.waitFor(VpnStatus::Connected));

    AppGroupDefaults group(kGroup);
    ASSERT_TRUE(waitUntil([&] { return !group.dictionaryForKey("remote_result").isEmpty(); }));
    const QVariantMap result = group.dictionaryForKey("remote_result");
    // Code "2" is the result when a server answered. In NoAnsweringServerReportsItsCode, the
    // refusing port alone gives "1".
    EXPECT_EQ(result.value("code"), "2");
    EXPECT_EQ(result.value("tunnel"), kTunnelId);
    EXPECT_FALSE(result.value("tick").toString().isEmpty());
    EXPECT_EQ(group.dictionaryForKey("vpn_status").value("status"), "started");
    // The start time the extension saves differs from platform::netext::bootTime() by at most 2.
    EXPECT_LE(std::abs(group.objectForKey("vpn_start_system_time").toLongLong() - platform::netext::bootTime()), 2);
    // total_flow holds four comma-separated fields, and ip_flow holds one entry per listed server.
    EXPECT_EQ(group.stringForKey("total_flow").split(',').size(), 4);
    EXPECT_EQ(group.arrayForKey("ip_flow").size(), 2);
    EXPECT_FALSE(group.arrayForKey("iosRemoteDebugLog").isEmpty()) << "EnableLog is on";

    // One runtime log entry: the answering server (the manual server is the same one).
    const QVariantList log = group.arrayForKey("iosRuntimeLog");
    ASSERT_EQ(log.size(), 1);
    const QJsonObject entry = QJsonDocument::fromJson(log[0].toString().toUtf8()).object();
    EXPECT_TRUE(entry.value("timestamp").toString().contains('T'));
    EXPECT_EQ(entry.value("target").toString(), "127.0.0.1");
    EXPECT_EQ(entry.value("target2").toString(), "127.0.0.1");
    EXPECT_EQ(entry.value("line").toString(), QStringLiteral("127.0.0.1:%1").arg(answering.serverPort()));
    EXPECT_GE(entry.value("delay").toInt(-1), 0);
    EXPECT_TRUE(entry.value("first").toBool());
    // session_png holds the encoded history, and it decodes to a single line.
    const QStringList history = platform::netext::history::decode(group.dataForKey("session_png"));
    ASSERT_EQ(history.size(), 1);
    EXPECT_TRUE(history[0].startsWith("tcp 0 "));

    // The datagram on statusServer carries the same code as remote_result, with the tunnel id as
    // its name.
    ASSERT_TRUE(waitUntil([&] { return statusServer.hasPendingDatagrams(); }));
    const auto datagram = platform::netext::decodeStatusDatagram(statusServer.receiveDatagram().data());
    ASSERT_TRUE(datagram);
    EXPECT_EQ(datagram->code, 2);
    EXPECT_EQ(datagram->name, kTunnelId);

    // History clearing while running is the extension's work.
    group.setObject("clear_history", QVariantMap{{"until_time", "99999999999999"}, {"tunnel", kTunnelId},
                                                 {"tick", QDateTime::currentDateTime()}});
    // An until_time of all nines covers every line. The answer therefore lists one deleted entry,
    // and session_png decodes to nothing afterwards.
    ASSERT_TRUE(waitUntil([&] { return !group.dictionaryForKey("clear_history_result").isEmpty(); }));
    EXPECT_EQ(group.dictionaryForKey("clear_history_result").value("deletedContent").toList().size(), 1);
    EXPECT_EQ(group.dictionaryForKey("clear_history_result").value("tick"),
              group.dictionaryForKey("clear_history").value("tick"))
        << "the answer names the request it serves";
    EXPECT_EQ(platform::netext::history::decode(group.dataForKey("session_png")), QStringList());

    // A requested stop leaves no disconnect error, and the group's vpn_status reads stopped.
    connection->stopTunnel();
    ASSERT_TRUE(recorder.waitFor(VpnStatus::Disconnected));
    EXPECT_EQ(connection->lastDisconnectError(), QString());
    EXPECT_EQ(group.dictionaryForKey("vpn_status").value("status"), "stopped");
}

TEST_F(TunnelExtensionRun, CrossCloseEndsTheTunnel)
{
    ASSERT_TRUE(answering.listen(QHostAddress::LocalHost, 0));
    AppGroupDefaults group(kGroup);
    // This stop request is in the group before the run starts, and it must not end the run.
    group.setObject("cross_close", QVariantMap{{"toClose", "1"}, {"tunnel", kTunnelId}});
    auto configuration = savedConfiguration();
    TunnelConnection* connection = configuration->connection();
    StatusRecorder recorder(connection);
    ASSERT_TRUE(connection->startTunnel(options(letter({answering.serverPort()}), {})));
    ASSERT_TRUE(recorder.waitFor(VpnStatus::Connected));
    ASSERT_TRUE(waitUntil([&] { return !group.dictionaryForKey("remote_result").isEmpty(); }));
    // A poll that acts on a stop request returns before it looks at the filter configuration, so
    // the line about a new one shows a poll ran and let this run go on.
    group.setObject("filter_config", QStringLiteral("[Rule]\nFINAL,DIRECT\n"));
    ASSERT_TRUE(waitUntil([&] {
        for (const QVariant& line : group.arrayForKey("iosRemoteDebugLog"))
            if (line.toString().contains("new configuration with"))
                return true;
        return false;
    })) << "a poll ran";
    EXPECT_EQ(group.dictionaryForKey("vpn_status").value("status"), "started");
    EXPECT_EQ(connection->status(), VpnStatus::Connected) << "a stop request of an earlier run is void";

    // These are two writes to the same key. The second one names this tunnel and ends it, and the
    // request is then removed from the group.
    group.setObject("cross_close", QVariantMap{{"toClose", "1"}, {"tunnel", "another.tunnel"}});
    group.setObject("cross_close", QVariantMap{{"toClose", "1"}, {"tunnel", kTunnelId}});
    ASSERT_TRUE(recorder.waitFor(VpnStatus::Disconnected));
    EXPECT_EQ(group.dictionaryForKey("vpn_status").value("status"), "stopped");
    EXPECT_EQ(group.objectForKey("cross_close"), QVariant());
}

TEST_F(TunnelExtensionRun, NoAnsweringServerReportsItsCode)
{
    struct Case {
        const char* name;
        QVariantList closeCodes;
        bool closes;
    };
    // With no answering server the result code is 1. Listing 1 in closeCodes makes that result end
    // the tunnel; otherwise the tunnel stays up.
    for (const Case& c : {Case{"kept open", {101}, false}, Case{"closes on it", {1, 101}, true}}) {
        SCOPED_TRACE(c.name);
        AppGroupDefaults group(kGroup);
        // The group file persists across cases, so results from the previous case are removed
        // first.
        group.removeObjectForKey("remote_result");
        group.removeObjectForKey("close_result");
        // Closing answering and emptying ManualRemoteServerConfig leaves the refusing port as the
        // only server.
        answering.close();
        auto configuration = savedConfiguration();
        TunnelConnection* connection = configuration->connection();
        StatusRecorder recorder(connection);
        const ClosedPort closed;
        ASSERT_NE(closed.port(), 0);
        QVariantMap o = options(letter({closed.port()}), c.closeCodes);
        o.insert("ManualRemoteServerConfig", "");
        ASSERT_TRUE(connection->startTunnel(o));
        ASSERT_TRUE(waitUntil([&] { return !group.dictionaryForKey("remote_result").isEmpty(); }));
        EXPECT_EQ(group.dictionaryForKey("remote_result").value("code"), "1");
        if (c.closes) {
            ASSERT_TRUE(recorder.waitFor(VpnStatus::Disconnected));
            EXPECT_EQ(group.dictionaryForKey("close_result").value("code"), "1");
            EXPECT_TRUE(connection->lastDisconnectError().contains("tunnel code 1")) << connection->lastDisconnectError().toStdString();
        } else {
            // The result lands in the group file before the client has read the start report.
            ASSERT_TRUE(recorder.waitFor(VpnStatus::Connected));
            EXPECT_EQ(group.objectForKey("close_result"), QVariant());
            connection->stopTunnel();
            ASSERT_TRUE(recorder.waitFor(VpnStatus::Disconnected));
        }
    }
}

TEST_F(TunnelExtensionRun, RefusesIncompleteOptions)
{
    auto configuration = savedConfiguration();
    TunnelConnection* connection = configuration->connection();
    StatusRecorder recorder(connection);
    // Without groupId, startTunnel still returns true. The refusal comes from the process, so the
    // run goes from Connecting straight to Disconnected with no Connected in between.
    QVariantMap o = options(letter({}), {});
    o.remove("groupId");
    ASSERT_TRUE(connection->startTunnel(o));
    ASSERT_TRUE(recorder.waitFor(VpnStatus::Disconnected));
    EXPECT_EQ(recorder.statuses, (std::vector{VpnStatus::Connecting, VpnStatus::Disconnected}));
    EXPECT_TRUE(connection->lastDisconnectError().contains("group id")) << connection->lastDisconnectError().toStdString();
}

TEST_F(TunnelExtensionRun, RefusesIdentifiersThatAreNotPlainNamesWithStatus2)
{
    const struct {
        const char* group;
        const char* tunnel;
        const char* refusal;  // nullptr: the tunnel starts
    } cases[] = {
        {"group.test.extension", "cc.holvane.major.tunnel2", nullptr},
        {"g-1_x", "t", nullptr},
        {"../../../escaped", "cc.holvane.major.tunnel2", "group id"},
        {"a/b", "cc.holvane.major.tunnel2", "group id"},
        {"..", "cc.holvane.major.tunnel2", "group id"},
        {"grüppe", "cc.holvane.major.tunnel2", "group id"},
        {"group.test.extension", "../../tunnel", "tunnel id"},
        {"group.test.extension", "with blank", "tunnel id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.group) + " " + c.tunnel);
        // Drives the binary directly. The options go in as one compact JSON line on standard
        // input, and status lines come back on standard output. A stop line ends an accepted run,
        // while a refused run exits by itself.
        QVariantMap o = options(letter({}), {});
        o.insert("groupId", QString::fromUtf8(c.group));
        o.insert("tunnelId", QString::fromUtf8(c.tunnel));
        QProcess extension;
        extension.start(QStringLiteral(VELMO_TUNNEL_EXTENSION), {});
        ASSERT_TRUE(extension.waitForStarted());
        extension.write(QJsonDocument::fromVariant(o).toJson(QJsonDocument::Compact) + '\n');
        QByteArray said;
        if (!c.refusal) {
            ASSERT_TRUE(waitUntil([&] {
                said += extension.readAllStandardOutput();
                return said.contains("connected\n");
            })) << said.constData();
            extension.write("stop\n");
        }
        // This wait applies in both cases. Output still in the pipe is read once the process is
        // gone.
        ASSERT_TRUE(waitUntil([&] { return extension.state() == QProcess::NotRunning; }));
        said += extension.readAllStandardOutput();
        EXPECT_EQ(extension.exitStatus(), QProcess::NormalExit);
        if (!c.refusal) {
            EXPECT_EQ(extension.exitCode(), 0);
            EXPECT_TRUE(QFileInfo::exists(AppGroupDefaults::filePath(QString::fromUtf8(c.group))));
            continue;
        }
        // A refusal exits with code 2, and its first line names the refused id, as in "error the
        // group id".
        EXPECT_EQ(extension.exitCode(), 2);
        EXPECT_TRUE(said.startsWith(QByteArray("error the ") + c.refusal)) << said.constData();
        // For a refused group, nothing may be created where the name points after cleaning.
        // "../../../escaped" cleans to a path outside the test home, and "a/b" to one inside it.
        // ".." cleans to the home itself, an ancestor of Group Containers that exists anyway, so
        // the check skips it.
        const QString where = QDir::cleanPath(home.path() + "/Group Containers/" + QString::fromUtf8(c.group));
        if (std::string_view(c.refusal) == "group id" && !(home.path() + "/Group Containers").startsWith(where)) {
            EXPECT_FALSE(QFileInfo::exists(where)) << where.toStdString();
        }
    }
}

TEST_F(TunnelExtensionRun, ProbesAtMostSixteenServersAtOnceAndMeasuresThemAll)
{
    ASSERT_TRUE(answering.listen(QHostAddress::LocalHost, 0));
    // 3000 proxy lines all point at the one answering server, which closes each connection as soon
    // as it accepts it. A backlog of 1000 keeps a burst of connections from being refused.
    answering.setMaxPendingConnections(1000);
    QObject::connect(&answering, &QTcpServer::newConnection, &answering, [&] {
        // nextPendingConnection() returns null once none is left, so each signal drains everything
        // queued.
        while (QTcpSocket* s = answering.nextPendingConnection()) {
            s->close();
            s->deleteLater();
        }
    });
    const QList<quint16> ports(3000, answering.serverPort());
    auto configuration = savedConfiguration();
    TunnelConnection* connection = configuration->connection();
    StatusRecorder recorder(connection);
    ASSERT_TRUE(connection->startTunnel(options(letter(ports), {})));
    ASSERT_TRUE(recorder.waitFor(VpnStatus::Connected));

    AppGroupDefaults group(kGroup);
    // Measuring 3000 servers can take long, hence the 120 s limit.
    ASSERT_TRUE(waitUntil([&] { return !group.dictionaryForKey("remote_result").isEmpty(); }, std::chrono::seconds(120)));
    connection->stopTunnel();
    ASSERT_TRUE(recorder.waitFor(VpnStatus::Disconnected));
    EXPECT_EQ(group.dictionaryForKey("remote_result").value("code"), "2");
    // ip_flow has one entry per listed server, even though all of them share one address and port.
    EXPECT_EQ(group.arrayForKey("ip_flow").size(), 3000);
    // The extension counts the connections it has open; the debug log (EnableLog is on) says the most.
    const QRegularExpression measured(QStringLiteral("measured (\\d+) servers, at most (\\d+) at once"));
    QList<QRegularExpressionMatch> matches;
    for (const QVariant& line : group.arrayForKey("iosRemoteDebugLog"))
        if (const auto m = measured.match(line.toString()); m.hasMatch())
            matches.append(m);
    ASSERT_EQ(matches.size(), 1) << "one measurement, reported once";
    EXPECT_EQ(matches[0].captured(1).toInt(), 3000);
    // At most 16 probes are open at once, and at least 2, so they are not run strictly one by one.
    EXPECT_LE(matches[0].captured(2).toInt(), 16);
    EXPECT_GE(matches[0].captured(2).toInt(), 2) << "the probes still overlap";
}
