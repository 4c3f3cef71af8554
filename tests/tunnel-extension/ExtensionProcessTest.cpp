// The extension program itself: what it leaves in the app group from real flows, and the
// desktop's proxy setting (GSettings' keyfile backend and a kioslaverc in a scratch config
// folder) while it runs, after a stop, after a kill, and after a kill of its guard too.
#include "LinePeers.h"
#include "support/ScriptedHttpServer.h"

#include "platform/netext/AppGroupDefaults.h"
#include "platform/netext/ExtensionChannel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QElapsedTimer>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using linepeers::curl;
using linepeers::SsServer;
using platform::AppGroupDefaults;
using testsupport::ScriptedReply;
using testsupport::waitUntil;

namespace {

// Tests run side by side as processes of their own: each names its own group, so that the
// guards one of them looks for (and kills) are its own.
const QString kGroup = QStringLiteral("group.test.traffic.%1").arg(QCoreApplication::applicationPid());
const QString kTunnelId = QStringLiteral("cc.holvane.major.tunnel2");
// The user's kioslaverc before any run: a proxy group between two other groups. It must come back
// byte for byte, and the [Other] group lets expectDesktopPointsAt see that the rest of the file
// survives while the proxy is set.
const QByteArray kKdeBefore = "[General]\nfoo=bar\n\n[Proxy Settings]\nProxyType=0\nNoProxyFor=corp.example\n\n[Other]\nx=1\n";

// A missing or unreadable file reads as empty, so a file that does not exist and an empty file
// compare the same.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Each test gets a scratch home, an XDG config folder inside it and GSettings' keyfile backend.
// Both this process's gsettings calls and the extension (which inherits the environment when
// started) therefore read and write files under config, not a real desktop. SetUp records the
// GNOME state in gnomeBefore and writes kKdeBefore, and the expect helpers compare against both.
class ExtensionRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT("ss-server");
        SKIP_WITHOUT("curl");
        SKIP_WITHOUT("gsettings");
        config = home.path() + "/xdg-config";
        QDir().mkpath(config);
        // Set before the first gsettings call, so even the schema check and the user settings
        // below land in the scratch keyfile.
        qputenv("XDG_CONFIG_HOME", config.toLocal8Bit());
        qputenv("GSETTINGS_BACKEND", "keyfile");
        // An empty key list means gsettings cannot find the schema, so no GNOME check could be
        // meaningful.
        if (gsettings({"list-keys", "org.gnome.system.proxy"}).isEmpty())
            GTEST_SKIP() << "the GNOME proxy schema is not installed (gsettings-desktop-schemas)";
        ASSERT_TRUE(web.listenLocal());
        ASSERT_TRUE(status.bind(QHostAddress::LocalHost, 0));
        // A desktop with settings of its own: some set by the user, the rest at their defaults.
        gsettings({"set", "org.gnome.system.proxy", "mode", "auto"});
        gsettings({"set", "org.gnome.system.proxy.http", "host", "corp.example"});
        gsettings({"set", "org.gnome.system.proxy.http", "port", "3128"});
        QFile kde(config + "/kioslaverc");
        ASSERT_TRUE(kde.open(QIODevice::WriteOnly));
        kde.write(kKdeBefore);
        kde.close();
        // Snapshot taken after the user settings, so every later comparison is against this state.
        gnomeBefore = gnomeNow();
    }
    void TearDown() override
    {
        // An extension still running after a failed test is killed, so it does not outlive its
        // test.
        for (QProcess* p : {&extension})
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished();
            }
        qunsetenv("XDG_CONFIG_HOME");
        qunsetenv("GSETTINGS_BACKEND");
    }

    // Runs gsettings to the end and returns its trimmed output. Values come back in GVariant text
    // form, which is why strings are compared with their quotes, e.g. 'manual'.
    static QByteArray gsettings(const QStringList& arguments)
    {
        QProcess p;
        p.start(linepeers::program("gsettings"), arguments);
        p.waitForFinished();
        return p.readAllStandardOutput().trimmed();
    }
    static QByteArray gnomeNow() { return gsettings({"list-recursively", "org.gnome.system.proxy"}); }

    // Builds the configuration text the extension is started with: one line entry, a group
    // selecting entry 0 and a final rule to it. The skip-proxy list, with its uneven spacing, is
    // what later shows up, trimmed, as GNOME's ignore-hosts and KDE's NoProxyFor.
    QString letter(const QString& entries) const
    {
        return "[General]\nbypass-system=true\ndns-server=127.0.0.1:1\nskip-proxy=192.168.0.0/16, 10.0.0.0/8,localhost, *.local\n"
               "[Proxy]\n" + entries + "[Proxy Group]\nPROXY=select, 0\n[Rule]\nDOMAIN-SUFFIX,localhost,DIRECT\nFINAL,PROXY\n";
    }

    // Starts the program (optionally under wrapper, with childSetup run in the child) and writes
    // the options as one compact JSON line on its standard input. It then waits for "connected\n"
    // on its output. Returns false if the program exits first or the wait runs out. said is
    // cleared first, so it holds only this start's output, which a failing start's checks then
    // read.
    bool startExtension(const QString& entries)
    {
        const QVariantMap options{
            {"Letter", letter(entries)}, {"tunnelId", kTunnelId}, {"groupId", kGroup},
            {"MessageServerPort", int(status.localPort())}, {"EnableLog", "1"}, {"closeCodes", QVariantList{}},
            {"ManualRemoteServerConfig", ""}, {"dns", "127.0.0.1:1"},
        };
        if (childSetup)
            extension.setChildProcessModifier(childSetup);
        if (wrapper.isEmpty())
            extension.start(QStringLiteral(VELMO_TUNNEL_EXTENSION), {});
        else
            extension.start(wrapper.first(), wrapper.mid(1) + QStringList{QStringLiteral(VELMO_TUNNEL_EXTENSION)});
        if (!extension.waitForStarted())
            return false;
        extension.write(QJsonDocument::fromVariant(options).toJson(QJsonDocument::Compact) + '\n');
        said.clear();
        return waitUntil([&] {
            said += extension.readAllStandardOutput();
            return said.contains("connected\n") || extension.state() == QProcess::NotRunning;
        }) && said.contains("connected\n");
    }
    // Asks for a clean stop over standard input and requires exit code 0, so a stop that only ends
    // through a crash fails.
    void stopExtension()
    {
        extension.write("stop\n");
        ASSERT_TRUE(waitUntil([&] { return extension.state() == QProcess::NotRunning; }));
        EXPECT_EQ(extension.exitCode(), 0);
    }
    // Reads the listening port the extension publishes in the group's local_proxy dictionary; it
    // reads as 0 while nothing is published.
    quint16 proxyPort() const { return quint16(group.dictionaryForKey("local_proxy").value("port").toInt()); }
    // The line's key is "line-key", the password every SsServer here is started with, so the two
    // sides agree.
    QString entry(quint16 port, const char* cipher = "chacha20-ietf-poly1305") const
    {
        // By name, so that the measurement's runtime log entries tell apart from the traffic's.
        return QStringLiteral("0=ine,localhost,%1,line-key,%2\n").arg(port).arg(QLatin1String(cipher));
    }
    // Waits rather than checking once, since after a kill the guard restores the setting on its
    // own time. The socks check starts at the group header and splits on '['. Element 1 is the
    // header plus the group's body, so an '=' there means a key was written where it should have
    // been reset.
    void expectDesktopAsBefore()
    {
        EXPECT_TRUE(waitUntil([&] { return gnomeNow() == gnomeBefore; })) << gnomeNow().constData();
        const QByteArray keyfile = readFile(config + "/glib-2.0/settings/keyfile");
        const qsizetype socks = keyfile.indexOf("[system/proxy/socks]");
        const QByteArray socksGroup = socks < 0 ? QByteArray() : keyfile.mid(socks).split('[').value(1);
        EXPECT_FALSE(socksGroup.contains('=')) << "a key that had no value of the user's is reset, not written: "
                                               << keyfile.constData();
        EXPECT_TRUE(waitUntil([&] { return readFile(config + "/kioslaverc") == kKdeBefore; }))
            << readFile(config + "/kioslaverc").constData();
    }
    void expectDesktopPointsAt(quint16 port)
    {
        EXPECT_EQ(gsettings({"get", "org.gnome.system.proxy", "mode"}), "'manual'");
        EXPECT_EQ(gsettings({"get", "org.gnome.system.proxy.http", "port"}), QByteArray::number(port));
        EXPECT_EQ(gsettings({"get", "org.gnome.system.proxy.socks", "host"}), "'127.0.0.1'");
        EXPECT_EQ(gsettings({"get", "org.gnome.system.proxy", "ignore-hosts"}),
                  "['192.168.0.0/16', '10.0.0.0/8', 'localhost', '*.local']");
        const QByteArray kde = readFile(config + "/kioslaverc");
        EXPECT_TRUE(kde.contains("httpProxy=http://127.0.0.1 " + QByteArray::number(port))) << kde.constData();
        EXPECT_TRUE(kde.contains("ProxyType=1\n"));
        EXPECT_TRUE(kde.contains("[Other]\nx=1")) << "the rest of the file stays";
    }
    // Each element of iosRuntimeLog is one JSON text; its target field is collected, and an
    // unparsable element gives an empty string.
    QStringList runtimeLogTargets() const
    {
        QStringList targets;
        for (const QVariant& line : group.arrayForKey("iosRuntimeLog"))
            targets.append(QJsonDocument::fromJson(line.toString().toUtf8()).object().value("target").toString());
        return targets;
    }

    testsupport::ScopedHome home;
    QString config;
    testsupport::ScriptedHttpServer web;
    SsServer ss;
    QUdpSocket status;
    QProcess extension;
    QByteArray said;               // the extension's standard output
    QStringList wrapper;           // a program the extension runs under, with its arguments
    // Run in the child before the program starts (QProcess::setChildProcessModifier), e.g. to
    // lower its open-file limit.
    std::function<void()> childSetup;
    AppGroupDefaults group{kGroup};
    QByteArray gnomeBefore;
};

// The guards of the group's extensions (the program started with --guard GROUP).
QList<qint64> guardsOf(const QString& groupId)
{
    QList<qint64> pids;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok)
            continue;
        const QList<QByteArray> args = readFile("/proc/" + entry + "/cmdline").split('\0');
        if (args.size() >= 3 && args[1] == "--guard" && args[2] == groupId.toUtf8())
            pids.append(pid);
    }
    return pids;
}

}  // namespace

TEST_F(ExtensionRun, CarriesTrafficCountsItAndLeavesTheDesktopAsItWas)
{
    ASSERT_TRUE(ss.start("chacha20-ietf-poly1305", "line-key"));
    const QByteArray blob = linepeers::pattern(300 * 1000);
    web.route("/blob", ScriptedReply::status(200, blob));
    ASSERT_TRUE(startExtension(entry(ss.port())));
    const quint16 port = proxyPort();
    ASSERT_NE(port, 0);
    expectDesktopPointsAt(port);

    const QString url = QStringLiteral("http://127.0.0.1:%1/blob").arg(web.serverPort());
    // Both the HTTP and the SOCKS5 form of the proxy; with socks5h curl hands the host to the
    // proxy instead of resolving it itself.
    for (const QString& form : {QStringLiteral("http://127.0.0.1:%1"), QStringLiteral("socks5h://127.0.0.1:%1")}) {
        const auto r = curl({"-x", form.arg(port), url});
        ASSERT_EQ(r.exitCode, 0) << r.errors.constData();
        EXPECT_TRUE(r.body == blob);
    }
    // Both requests reached the web server through the line server, not directly.
    EXPECT_EQ(ss.connectionsTo(web.serverPort()), 2);

    // Proxied bytes down (third) and up (fourth): the two bodies plus their heads.
    ASSERT_TRUE(waitUntil([&] { return group.stringForKey("total_flow").split(',').value(2).toLongLong() >= 2 * blob.size(); }));
    const QStringList total = group.stringForKey("total_flow").split(',');
    EXPECT_LE(total[2].toLongLong(), 2 * blob.size() + 1024);
    EXPECT_GT(total[3].toLongLong(), 0);
    EXPECT_LE(total[3].toLongLong(), 1024) << "two small requests";
    EXPECT_EQ(total[0], "0");

    const QStringList targets = runtimeLogTargets();
    // Exactly one entry with target "localhost", the measurement made at the start.
    EXPECT_EQ(targets.count("localhost"), 1) << "the start's measurement of the one line";
    ASSERT_EQ(targets.count("127.0.0.1"), 1) << "one entry for the run's first proxied connection";
    const QJsonObject first =
        QJsonDocument::fromJson(group.arrayForKey("iosRuntimeLog").at(targets.indexOf("127.0.0.1")).toString().toUtf8()).object();
    EXPECT_EQ(first.value("line").toString(), QStringLiteral("localhost:%1").arg(ss.port()));
    // A missing delay reads as -1 through the default and so fails the check.
    EXPECT_GE(first.value("delay").toInt(-1), 0);
    EXPECT_TRUE(first.value("first").toBool());
    // A 'T' is the date and time separator of an ISO 8601 timestamp.
    EXPECT_TRUE(first.value("timestamp").toString().contains('T'));

    ASSERT_TRUE(waitUntil([&] {
        // session_png decodes into history lines; the wait lasts until both finished connections
        // to the web server are listed.
        const QStringList history = platform::netext::history::decode(group.dataForKey("session_png"));
        return history.filter(QStringLiteral("tcp 127.0.0.1:%1 ").arg(web.serverPort())).size() == 2;
    })) << "each finished connection";
    EXPECT_TRUE(platform::netext::history::decode(group.dataForKey("session_png")).filter(" PROXY localhost:").size() == 2);

    stopExtension();
    // Read only after the stop, because the last counts are written then.
    const QStringList ipFlow = [&] {
        QStringList l;
        for (const QVariant& v : group.arrayForKey("ip_flow"))
            l.append(v.toString());
        return l;
    }();
    // The last counts are written at the stop: the destination's and the line's match the total.
    const QString counts = total[2] + u' ' + total[3];
    EXPECT_TRUE(ipFlow.contains(QStringLiteral("tcp 127.0.0.1 0 0 ") + counts)) << ipFlow.join('\n').toStdString();
    EXPECT_TRUE(ipFlow.contains(QStringLiteral("line localhost:%1 0 0 ").arg(ss.port()) + counts));
    expectDesktopAsBefore();
    // After a clean stop, the status says stopped and the saved desktop state file is gone.
    EXPECT_EQ(group.dictionaryForKey("vpn_status").value("status"), "stopped");
    EXPECT_FALSE(QFile::exists(home.path() + "/Group Containers/" + kGroup + "/desktop-proxy.json"));
}

// Three ways the extension can die. In each, the setting must end up as the user had it, through
// the guard, the next start, or a separate restore run.
TEST_F(ExtensionRun, AKilledExtensionLeavesNoProxySettingAndNoStartedStatus)
{
    ASSERT_TRUE(ss.start("aes-256-cfb", "line-key"));
    const QString line = entry(ss.port(), "aes-256-cfb");

    SCOPED_TRACE("the guard cleans up at once");
    ASSERT_TRUE(startExtension(line));
    expectDesktopPointsAt(proxyPort());
    ASSERT_EQ(guardsOf(kGroup).size(), 1);
    // QProcess::kill sends SIGKILL, so the extension itself cannot clean up; only its guard can.
    extension.kill();
    ASSERT_TRUE(extension.waitForFinished());
    expectDesktopAsBefore();
    EXPECT_TRUE(waitUntil([&] { return group.dictionaryForKey("vpn_status").value("status") == "stopped"; }));
    EXPECT_TRUE(waitUntil([&] { return guardsOf(kGroup).isEmpty(); }));

    SCOPED_TRACE("the guard killed too: the next start puts the setting back first");
    ASSERT_TRUE(startExtension(line));
    const quint16 firstPort = proxyPort();
    // The guard is killed before the extension, so nothing is left to restore the desktop.
    for (qint64 pid : guardsOf(kGroup))
        ::kill(pid_t(pid), SIGKILL);
    extension.kill();
    ASSERT_TRUE(extension.waitForFinished());
    // Nobody has restored the setting yet: it still points at the dead run's port.
    EXPECT_EQ(gsettings({"get", "org.gnome.system.proxy.http", "port"}), QByteArray::number(firstPort));
    // This start must first restore the setting and only then apply its own. If it had saved the
    // dead run's values as the user's, expectDesktopAsBefore after the stop would fail.
    ASSERT_TRUE(startExtension(line));
    expectDesktopPointsAt(proxyPort());
    stopExtension();
    expectDesktopAsBefore();

    SCOPED_TRACE("the guard killed too: the client's start puts it back");
    ASSERT_TRUE(startExtension(line));
    for (qint64 pid : guardsOf(kGroup))
        ::kill(pid_t(pid), SIGKILL);
    extension.kill();
    ASSERT_TRUE(extension.waitForFinished());
    EXPECT_EQ(group.dictionaryForKey("vpn_status").value("status"), "started") << "nobody has ended it yet";
    QProcess restore;
    // The restore mode is given the group, puts the desktop back and marks the status stopped.
    restore.start(QStringLiteral(VELMO_TUNNEL_EXTENSION), {"--restore-desktop", kGroup});
    ASSERT_TRUE(waitUntil([&] { return restore.state() == QProcess::NotRunning; }));
    EXPECT_EQ(restore.exitCode(), 0);
    expectDesktopAsBefore();
    EXPECT_EQ(group.dictionaryForKey("vpn_status").value("status"), "stopped");
}

// The line server is missing at the start and appears later on the same port. The code in
// remote_result moves from "1" to "2", and each change is also sent as one status datagram.
TEST_F(ExtensionRun, ALineServerThatComesBackIsReportedAgain)
{
    // A port with no server yet, so the start's measurement fails and proxied requests fail too.
    const quint16 linePort = linepeers::freePort();
    ASSERT_TRUE(startExtension(entry(linePort)));
    ASSERT_TRUE(waitUntil([&] { return group.dictionaryForKey("remote_result").value("code") == "1"; }));
    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(web.serverPort());
    web.route("/", ScriptedReply::status(200, "back"));
    EXPECT_NE(curl({"-x", QStringLiteral("socks5h://127.0.0.1:%1").arg(proxyPort()), url}).exitCode, 0);

    // Started on the port the extension already knows, so no restart of the extension is needed.
    ASSERT_TRUE(ss.start("chacha20-ietf-poly1305", "line-key", linePort));
    const auto r = curl({"-x", QStringLiteral("http://127.0.0.1:%1").arg(proxyPort()), url});
    ASSERT_EQ(r.exitCode, 0) << r.errors.constData();
    EXPECT_EQ(r.body, "back");
    ASSERT_TRUE(waitUntil([&] { return group.dictionaryForKey("remote_result").value("code") == "2"; }));
    // The datagrams as before: the start's 1, then the 2.
    QList<int> codes;
    ASSERT_TRUE(waitUntil([&] {
        while (status.hasPendingDatagrams())
            if (const auto d = platform::netext::decodeStatusDatagram(status.receiveDatagram().data()))
                codes.append(d->code);
        return codes.contains(2);
    }));
    // Exactly 1 then 2, with no repeats.
    EXPECT_EQ(codes, (QList<int>{1, 2}));
    stopExtension();
}

TEST_F(ExtensionRun, KdeAloneGetsItsFileBackByteForByte)
{
    ASSERT_TRUE(ss.start("aes-256-cfb", "line-key"));
    // No GNOME schema to be found: only KDE's setting is there.
    const QByteArray dataDirs = qgetenv("XDG_DATA_DIRS");
    // Schema folders that do not exist hide GNOME's schema from both gsettings and the extension.
    qputenv("XDG_DATA_DIRS", (home.path() + "/no-schemas").toLocal8Bit());
    qputenv("GSETTINGS_SCHEMA_DIR", (home.path() + "/no-schemas").toLocal8Bit());
    qputenv("XDG_CURRENT_DESKTOP", "KDE");
    const QString kde = config + "/kioslaverc";
    const struct {
        const char* name;
        std::optional<QByteArray> before;  // none: no file
    } cases[] = {
        {"no file yet", std::nullopt},
        {"a file without the proxy group", QByteArray("[General]\nfoo=bar\n")},
        {"a file whose group holds other keys", QByteArray("[Proxy Settings]\nProxyType=0\nAuthMode=0\n\n[X]\ny=2\n")},
    };
    // Before the start the file is missing, has no proxy group, or has a proxy group with extra
    // keys. After the stop it must be absent again or equal to its earlier bytes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(kde);
        if (c.before) {
            QFile f(kde);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(*c.before);
        }
        ASSERT_TRUE(startExtension(entry(ss.port(), "aes-256-cfb")));
        EXPECT_TRUE(readFile(kde).contains("socksProxy=socks://127.0.0.1 " + QByteArray::number(proxyPort())));
        // KDE gets the skip list with the spaces removed.
        EXPECT_TRUE(readFile(kde).contains("NoProxyFor=192.168.0.0/16,10.0.0.0/8,localhost,*.local\n"));
        stopExtension();
        if (c.before)
            EXPECT_EQ(readFile(kde), *c.before);
        else
            EXPECT_FALSE(QFile::exists(kde));
    }
    // The environment is put back before gnomeNow, so that call reads the real scratch keyfile.
    qunsetenv("XDG_CURRENT_DESKTOP");
    qunsetenv("GSETTINGS_SCHEMA_DIR");
    if (dataDirs.isNull())
        qunsetenv("XDG_DATA_DIRS");
    else
        qputenv("XDG_DATA_DIRS", dataDirs);
    EXPECT_EQ(gnomeNow(), gnomeBefore) << "GNOME's setting was not there to touch";
}

TEST_F(ExtensionRun, WithNeitherDesktopItStillServesAndSaysWhereItListens)
{
    ASSERT_TRUE(ss.start("aes-256-cfb", "line-key"));
    web.route("/", ScriptedReply::status(200, "served"));
    QFile::remove(config + "/kioslaverc");
    const QByteArray dataDirs = qgetenv("XDG_DATA_DIRS");
    // The changed variables matter only to the child, which gets its environment at start, so they
    // are restored right after the start.
    qputenv("XDG_DATA_DIRS", (home.path() + "/no-schemas").toLocal8Bit());
    qputenv("GSETTINGS_SCHEMA_DIR", (home.path() + "/no-schemas").toLocal8Bit());
    const bool started = startExtension(entry(ss.port(), "aes-256-cfb"));
    qunsetenv("GSETTINGS_SCHEMA_DIR");
    if (dataDirs.isNull())
        qunsetenv("XDG_DATA_DIRS");
    else
        qputenv("XDG_DATA_DIRS", dataDirs);
    ASSERT_TRUE(started);
    // A separate buffer for standard error; the member said holds only standard output.
    QByteArray said;
    EXPECT_TRUE(waitUntil([&] {
        said += extension.readAllStandardError();
        return said.contains("127.0.0.1:" + QByteArray::number(proxyPort()) + "; no desktop proxy setting was changed");
    })) << said.constData();
    const auto r = curl({"-x", QStringLiteral("http://127.0.0.1:%1").arg(proxyPort()),
                         QStringLiteral("http://127.0.0.1:%1/").arg(web.serverPort())});
    EXPECT_EQ(r.body, "served") << r.errors.constData();
    stopExtension();
    EXPECT_FALSE(QFile::exists(config + "/kioslaverc"));
    EXPECT_EQ(gnomeNow(), gnomeBefore);
}

TEST_F(ExtensionRun, ADesktopThatDoesNotTakeTheSettingFailsTheStartAndSaysSo)
{
    ASSERT_TRUE(ss.start("aes-256-cfb", "line-key"));
    // Root ignores folder permissions; setpriv drops the capabilities that allow that from the
    // bounding set, so the extension runs without them.
    if (::geteuid() == 0) {
        SKIP_WITHOUT("setpriv");
        // Root writes into read-only folders: the extension runs without that power.
        wrapper = {linepeers::program("setpriv"), "--bounding-set=-dac_override,-dac_read_search"};
    }
    const struct {
        const char* desktop;
        QString folder;  // made read-only
    } cases[] = {
        {"gnome", config + "/glib-2.0/settings"},
        {"kde", config},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desktop);
        // Old datagrams are drained, so the code read below belongs to this case.
        while (status.hasPendingDatagrams())
            status.receiveDatagram();
        const auto writable = QFile::permissions(c.folder);
        // Owner may read and enter but not write, so the desktop's setting cannot be saved.
        ASSERT_TRUE(QFile::setPermissions(c.folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        EXPECT_FALSE(startExtension(entry(ss.port(), "aes-256-cfb"))) << "no start to claim";
        ASSERT_TRUE(waitUntil([&] { return extension.state() == QProcess::NotRunning; }));
        // Permissions are restored before the checks, so a failed check does not leave the folder
        // unwritable for the next case or for cleanup.
        QFile::setPermissions(c.folder, writable);
        said += extension.readAllStandardOutput();
        EXPECT_NE(extension.exitCode(), 0);
        EXPECT_FALSE(said.contains("connected")) << said.constData();
        EXPECT_TRUE(said.startsWith("error the desktop proxy setting (" + QByteArray(c.desktop) + ")")) << said.constData();
        EXPECT_TRUE(extension.readAllStandardError().contains("cannot be pointed at the local proxy")) << "logged";
        // Close code 7 is recorded in the group and also sent as a status datagram.
        EXPECT_EQ(group.dictionaryForKey("close_result").value("code"), "7");
        std::optional<int> code;
        EXPECT_TRUE(waitUntil([&] {
            while (status.hasPendingDatagrams())
                if (const auto d = platform::netext::decodeStatusDatagram(status.receiveDatagram().data()))
                    code = d->code;
            return code.has_value();
        }));
        EXPECT_EQ(code, 7);
        expectDesktopAsBefore();
        EXPECT_FALSE(QFile::exists(home.path() + "/Group Containers/" + kGroup + "/desktop-proxy.json"));
    }
}

namespace {

// Parses "VmRSS:   N kB" from /proc: after the 6-character prefix it trims and takes the number in
// kB. Returns -1 when the process or the line is gone.
qint64 rssKb(qint64 pid)
{
    for (const QByteArray& line : readFile(QStringLiteral("/proc/%1/status").arg(pid)).split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Counts the entries of /proc/PID/fd, one per descriptor the process holds.
qsizetype openFiles(qint64 pid) { return QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::System).size(); }

// Clients of the local proxy, each on its own socket.
struct Clients {
    quint16 port;
    std::vector<std::unique_ptr<QTcpSocket>> sockets;

    // Bytes are written right away; the socket holds them until the connection is made.
    QTcpSocket& open(const QByteArray& bytes = {})
    {
        sockets.push_back(std::make_unique<QTcpSocket>());
        QTcpSocket& s = *sockets.back();
        s.connectToHost(QHostAddress::LocalHost, port);
        if (!bytes.isEmpty())
            s.write(bytes);
        return s;
    }
    // Every client has been closed by the proxy (what it sent back is kept in answers).
    bool allClosed(std::chrono::milliseconds within)
    {
        // Each poll drains what every socket has received and is true only once all are
        // unconnected.
        return waitUntil([&] {
            return std::all_of(sockets.begin(), sockets.end(), [](const auto& s) {
                s->readAll();
                return s->state() == QAbstractSocket::UnconnectedState;
            });
        }, within);
    }
};

// Waits through waitUntil instead of sleeping, so whatever waitUntil runs between its polls keeps
// running during the pause.
void pause(int ms)
{
    QElapsedTimer clock;
    clock.start();
    waitUntil([&] { return clock.elapsed() >= ms; });
}

// Collects bytes until the peer closes; the last readAll picks up bytes that arrived together with
// the close. If the wait runs out, it returns what came so far.
QByteArray readToEnd(QTcpSocket& s)
{
    QByteArray all;
    waitUntil([&] {
        all += s.readAll();
        return s.state() == QAbstractSocket::UnconnectedState;
    });
    return all + s.readAll();
}

}  // namespace

TEST_F(ExtensionRun, HostileLocalClientsLeaveItServingAndGiveBackWhatTheyTook)
{
    // Short times, so that each case's closing shows within the test.
    {
        QSettings ini(home.path() + "/config/settings.ini", QSettings::IniFormat);
        ini.setValue("tunnel/handshakeTimeoutMs", 1000);
        ini.setValue("tunnel/idleTimeoutMs", 8000);
    }
    // Started with a small soft open-file limit: a few hundred idle connections exhaust it
    // unless the extension takes what the hard limit allows.
    childSetup = [] {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = std::min<rlim_t>(256, limit.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    };
    rlimit own{};
    ::getrlimit(RLIMIT_NOFILE, &own);
    // This process needs its own descriptors for those client sockets, so its soft limit is raised
    // where the hard limit allows.
    if (own.rlim_cur < 2048 && own.rlim_max >= 2048) {
        own.rlim_cur = 2048;  // this test's own ends of the idle connections
        ::setrlimit(RLIMIT_NOFILE, &own);
    }
    // Under the address sanitizer, freed memory goes back to the system as it would without it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With quarantine off and frequent release, memory the extension frees shows up in its RSS, so
    // the checks after each case measure what it still holds.
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") +
                                   ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0:allocator_release_to_os_interval_ms=50");
    extension.setProcessEnvironment(env);
    ASSERT_TRUE(ss.start("aes-256-gcm", "line-key"));
    web.route("/", ScriptedReply::status(200, "served"));
    // The answer comes later, so that the client's half-close reaches the proxy before it, as it
    // would from a real server a line away; at loopback speed the exchange could be over first.
    web.route("/half", ScriptedReply::status(200, "whole answer").after(300).thenClose());
    web.route("/big", ScriptedReply::status(200, linepeers::pattern(4 * 1024 * 1024)));
    // Accepted connections are never read. The sockets stay alive as children of quiet until they
    // are aborted before the stop.
    QTcpServer quiet;  // takes connections and never says a word
    // A large backlog, so that hundreds of connections through the line server are accepted
    // instead of waiting.
    quiet.setMaxPendingConnections(100000);
    ASSERT_TRUE(quiet.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&quiet, &QTcpServer::newConnection, &quiet, [&] {
        while (quiet.hasPendingConnections())
            quiet.nextPendingConnection();
    });
    ASSERT_TRUE(startExtension(entry(ss.port(), "aes-256-gcm")));
    const quint16 port = proxyPort();
    const qint64 pid = extension.processId();
    const QString proxyUrl = QStringLiteral("http://127.0.0.1:%1").arg(port);
    const QString pageUrl = QStringLiteral("http://127.0.0.1:%1/").arg(web.serverPort());
    // One proxied request. A wrong body is recorded as a failure with curl's errors, and a bool is
    // returned so each caller can add its own context.
    const auto served = [&] {
        const auto r = curl({"-x", proxyUrl, pageUrl});
        if (r.body != "served")
            ADD_FAILURE() << "curl " << r.exitCode << ": " << r.errors.constData();
        return r.body == "served";
    };
    ASSERT_TRUE(served());
    // The baseline of memory and open files is taken after one request and a quiet pause, so
    // buffers that stay allocated for the whole run are already counted.
    pause(1500);  // the quiet moment after which the heap is given back
    const qint64 idleRss = rssKb(pid);
    const qsizetype idleFiles = openFiles(pid);

    const QByteArray web_ = "127.0.0.1:" + QByteArray::number(web.serverPort());
    const QByteArray quietTarget = "localhost:" + QByteArray::number(quiet.serverPort());
    const struct {
        const char* name;
        std::function<void(Clients&)> run;  // checks its own outcome; ends with its clients open or closed
    } cases[] = {
        {"malformed requests", [&](Clients& c) {
             for (const QByteArray& bytes : QByteArrayList{
                      "\x16\x03\x01\x02\x00 not a request\r\n\r\n", "GET / HTTP/1.1\r\n\r\n", "CONNECT nohost HTTP/1.1\r\n\r\n",
                      "CONNECT 127.0.0.1:99999 HTTP/1.1\r\n\r\n", "GET http://[::1/ HTTP/1.1\r\n\r\n", "\r\n\r\n",
                      "GET http://a/ HTTP/9.9\r\n\r\n", "POST http://a/ HTTP/1.1\r\nContent-Length: -5\r\n\r\n",
                      "CONNECT a:1 HTTP/1.1\r\nX: y\r\n" + QByteArray(100, '\n'), QByteArray(70 * 1024, '\0')})
                 c.open(bytes);
             // Every malformed opening must end with the proxy closing the connection.
             EXPECT_TRUE(c.allClosed(std::chrono::seconds(10)));
         }},
        {"a 10 MB header", [&](Clients& c) {
             // A header line that never ends; the proxy must close the connection instead of
             // waiting for it.
             QTcpSocket& s = c.open("GET http://" + web_ + "/ HTTP/1.1\r\nX: " + QByteArray(10 * 1024 * 1024, 'x'));
             readToEnd(s);
             EXPECT_EQ(s.state(), QAbstractSocket::UnconnectedState);
         }},
        {"bad SOCKS5 forms", [&](Clients& c) {
             for (const QByteArray& bytes : QByteArrayList{
                      QByteArray("\x05\x00", 2), QByteArray("\x05\x01\x02", 3), QByteArray("\x05\x01\x00\x05\x02\x00\x01\x7f\x00\x00\x01\x00\x50", 13),
                      QByteArray("\x05\x01\x00\x05\x01\x00\x09\x00", 8), QByteArray("\x05\x01\x00\x05\x01\x00\x03\x00\x00\x50", 10),
                      QByteArray("\x05\x01\x00\x04\x01\x00\x01\x7f\x00\x00\x01\x00\x50", 13), QByteArray("\x04\x01\x00\x50\x7f\x00\x00\x01\x00", 9)})
                 c.open(bytes);
             EXPECT_TRUE(c.allClosed(std::chrono::seconds(10)));
         }},
        {"slowloris", [&](Clients& c) {
             // Twenty heads kept alive by one byte each at a time, longer than the 1000 ms
             // handshake time set above.
             for (int i = 0; i < 20; ++i)
                 c.open("GET http://" + web_ + "/ HTTP/1.1\r\n");
             QElapsedTimer clock;
             clock.start();
             while (clock.elapsed() < 1500)
                 for (auto& s : c.sockets) {
                     s->write("X");
                     pause(5);
                 }
             EXPECT_TRUE(c.allClosed(std::chrono::seconds(10))) << "a head that takes too long is cut off";
         }},
        {"clients that never read", [&](Clients& c) {
             // Their reading stops at one byte; the proxy's closing shows in its open files below.
             for (int i = 0; i < 10; ++i)
                 c.open("CONNECT " + web_ + " HTTP/1.1\r\n\r\nGET /big HTTP/1.1\r\nHost: x\r\n\r\n").setReadBufferSize(1);
             pause(500);
             EXPECT_TRUE(served()) << "while they hold their connections";
         }},
        {"idle connections beyond the soft open-file limit", [&](Clients& c) {
             // 300 tunnels to a server that never speaks, more than the 256-descriptor soft limit
             // allows; each must still get the proxy's reply.
             for (int i = 0; i < 300; ++i)
                 c.open("CONNECT " + quietTarget + " HTTP/1.1\r\n\r\n");
             EXPECT_TRUE(waitUntil([&] {
                 return std::all_of(c.sockets.begin(), c.sockets.end(), [](const auto& s) { return s->bytesAvailable() > 0; });
             })) << "each one answered";
             EXPECT_TRUE(served()) << "while they hold their connections";
             // The 8000 ms idle time set above must close them all within 20 s.
             EXPECT_TRUE(c.allClosed(std::chrono::seconds(20))) << "closed once idle";
         }},
        {"clients that half-close after their request", [&](Clients& c) {
             for (const QByteArray& bytes : {"CONNECT " + web_ + " HTTP/1.1\r\n\r\nGET /half HTTP/1.1\r\nHost: x\r\n\r\n",
                                             "GET http://" + web_ + "/half HTTP/1.1\r\nHost: x\r\n\r\n"}) {
                 QTcpSocket& s = c.open(bytes);
                 ASSERT_TRUE(waitUntil([&] { return s.bytesToWrite() == 0 && s.state() == QAbstractSocket::ConnectedState; }));
                 ::shutdown(int(s.socketDescriptor()), SHUT_WR);
                 EXPECT_TRUE(readToEnd(s).endsWith("whole answer"));
             }
         }},
        {"a connection to the proxy itself", [&](Clients& c) {
             QTcpSocket& s = c.open("CONNECT 0.0.0.0:" + QByteArray::number(port) + " HTTP/1.1\r\n\r\n");
             // A tunnel to the proxy's own port is refused with 508, the HTTP status for a
             // detected loop.
             EXPECT_TRUE(readToEnd(s).startsWith("HTTP/1.1 508 "));
         }},
    };
    // After each case the proxy must still serve a page and be back within 10 % of its idle state.
    // For example, 40 open files when idle allows at most 44. The extension must also still be
    // running.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The clients stay open: whatever they held, the proxy gives back by itself.
        Clients clients{port, {}};
        c.run(clients);
        EXPECT_TRUE(served()) << "after it";
        EXPECT_TRUE(waitUntil([&] { return openFiles(pid) <= idleFiles + idleFiles / 10; }))
            << openFiles(pid) << " open files, " << idleFiles << " when idle";
        EXPECT_TRUE(waitUntil([&] { return rssKb(pid) <= idleRss + idleRss / 10; }))
            << rssKb(pid) << " kB, " << idleRss << " kB when idle";
        ASSERT_EQ(extension.state(), QProcess::Running);
    }
    // The quiet server's accepted sockets are aborted before the stop.
    for (QTcpSocket* s : quiet.findChildren<QTcpSocket*>())
        s->abort();
    stopExtension();
}
