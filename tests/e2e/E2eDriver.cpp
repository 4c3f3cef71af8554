#include "E2eDriver.h"

#include "devservice/LineRoutes.h"
#include "support/HomeProcesses.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QTcpServer>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace e2e {

namespace {

// Starting under the sanitizers on a loaded machine is slow.
constexpr auto kStartTimeout = 120s;

// A user's action waits this long for its target to be shown, on the screen, uncovered, enabled
// and still, as a user waits for a control to settle; what keeps it from that longer is a fault.
constexpr auto kActionableTimeout = 5s;
// Still: the same place on the screen over this many polls in a row, a frame or so apart.
constexpr auto kStillPoll = 50ms;
constexpr int kStillPolls = 2;

QString place(const QJsonArray& rect)
{
    return QStringLiteral("(%1, %2) %3x%4")
        .arg(rect.at(0).toInt())
        .arg(rect.at(1).toInt())
        .arg(rect.at(2).toInt())
        .arg(rect.at(3).toInt());
}

quint16 freeLinePort()
{
    // The line servers all share one port; the first line address stands for the rest.
    QTcpServer probe;
    return probe.listen(QHostAddress(QStringLiteral("127.0.0.10")), 0) ? probe.serverPort() : 0;
}

}  // namespace

bool userAction(const QString& op)
{
    static const QStringList acts = {"click", "clickText", "clickIn", "type", "close", "trigger", "tab"};
    return acts.contains(op);
}

SchedCounts schedCounts(qint64 pid, qint64 tid)
{
    QFile stat(pid ? QStringLiteral("/proc/%1/task/%2/schedstat").arg(pid).arg(tid ? tid : pid)
                   : QStringLiteral("/proc/thread-self/schedstat"));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> fields = stat.readAll().split(' ');
    return {fields.value(0).toLongLong() / 1000000, fields.value(1).trimmed().toLongLong() / 1000000};
}

QString clientProgram() { return QStringLiteral(VELMO_CLIENT_PROGRAM); }
QString serviceProgram() { return QStringLiteral(VELMO_SERVICE_PROGRAM); }
QString extensionToolProgram() { return QStringLiteral(VELMO_EXTENSION_TOOL_PROGRAM); }
QString extensionProgram()
{
    return QFileInfo(clientProgram()).dir().filePath(QStringLiteral("velmo-tunnel-extension"));
}

QList<qint64> childProcesses(qint64 parent, const QString& program)
{
    const QString wanted = QFileInfo(program).canonicalFilePath();
    QList<qint64> found;
    QDirIterator entries(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        const QString dir = entries.next();
        bool number = false;
        const qint64 pid = entries.fileName().toLongLong(&number);
        if (!number)
            continue;
        QFile stat(dir + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ...": the name may hold spaces and brackets, the last ')' ends it.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 2 || fields.at(0) == "Z" || fields.at(0) == "X" || fields.at(1).toLongLong() != parent)
            continue;
        if (QFileInfo(dir + QStringLiteral("/exe")).canonicalFilePath() == wanted)
            found << pid;
    }
    return found;
}

// ---- Service ----------------------------------------------------------------------------------

Service::Service() = default;

Service::~Service()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(10000);
    }
}

bool Service::start()
{
    // The probe port is free on one line address when it is picked; another run's kernel-chosen
    // port may still hold it on another address by the time the line servers listen. A start
    // that could not listen everywhere is tried again with another port.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (startOnce())
            return true;
        m_process.kill();
        m_process.waitForFinished();
    }
    return false;
}

bool Service::startOnce()
{
    m_probePort = freeLinePort();
    if (!m_data.isValid() || m_probePort == 0)
        return false;
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The proxies take ports the kernel picks, so that runs side by side never meet on one.
    m_process.start(serviceProgram(), {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"),
                                       m_data.path(), QStringLiteral("--line-servers"), QString::number(m_probePort),
                                       QStringLiteral("--line-proxy-port"), QStringLiteral("0")});
    QByteArray out;
    const bool listening = testsupport::waitUntil(
        [&] {
            out += m_process.readAllStandardOutput();
            return out.contains("line proxies ready") || m_process.state() == QProcess::NotRunning;
        },
        kStartTimeout);
    const qsizetype at = out.indexOf("listening on 127.0.0.1:");
    if (!listening || at < 0 || m_process.state() == QProcess::NotRunning)
        return false;
    m_port = quint16(out.mid(at + 23, out.indexOf('\n', at) - at - 23).toUInt());
    return m_port != 0;
}

QString Service::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

QStringList Service::requestPaths() const
{
    QStringList paths;
    QFile log(QDir(m_data.path()).filePath(QStringLiteral("requests.jsonl")));
    if (log.open(QIODevice::ReadOnly))
        for (const QByteArray& line : log.readAll().split('\n'))
            if (!line.isEmpty())
                paths << QJsonDocument::fromJson(line).object().value("path").toString();
    return paths;
}

QStringList Service::analyticsEvents() const
{
    QStringList events;
    QFile log(QDir(m_data.path()).filePath(QStringLiteral("analytics.jsonl")));
    if (log.open(QIODevice::ReadOnly))
        for (const QByteArray& line : log.readAll().split('\n'))
            if (!line.isEmpty())
                events << QJsonDocument::fromJson(line).object().value("event").toString();
    return events;
}

QList<QJsonObject> Service::analyticsRecords() const
{
    QList<QJsonObject> records;
    QFile log(QDir(m_data.path()).filePath(QStringLiteral("analytics.jsonl")));
    if (log.open(QIODevice::ReadOnly))
        for (const QByteArray& line : log.readAll().split('\n'))
            if (!line.isEmpty())
                records << QJsonDocument::fromJson(line).object();
    return records;
}

qint32 Service::deviceGuestUserId() const
{
    QFile state(QDir(dataDir()).filePath(QStringLiteral("accounts.json")));
    if (!state.open(QIODevice::ReadOnly))
        return 0;
    for (const QJsonValue& account : QJsonDocument::fromJson(state.readAll()).object().value("accounts").toArray())
        if (!account.toObject().value("guestDevice").toString().isEmpty())
            return account.toObject().value("userId").toInt();
    return 0;
}

QStringList Service::lineListNames() const
{
    const QVariantMap fields = devservice::serverLinesFields(baseUrl());
    QStringList names;
    for (const QVariant& group : fields.value("groups").toList())
        names << group.toMap().value("groupName").toString();
    for (const QVariant& line : fields.value("lines").toList())
        for (const QVariant& name : line.toMap().value("lineName").toList())
            if (name.toMap().value("language").toString() == QLatin1String("zh_cn"))
                names << name.toMap().value("name").toString();
    return names;
}

// ---- Home -------------------------------------------------------------------------------------

Home::Home(const Service& service) : m_apiHost(service.baseUrl())
{
    QDir root(m_dir.path());
    root.mkpath(QStringLiteral("config"));
    root.mkpath(QStringLiteral("run"));
    root.mkpath(QStringLiteral("xdg-config"));
    QFile::setPermissions(root.filePath(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Every host the client knows points at the stand-in service, as the run command does.
    QFile settings(root.filePath(QStringLiteral("config/settings.ini")));
    if (settings.open(QIODevice::WriteOnly)) {
        const QString base = service.baseUrl();
        settings.write(QStringLiteral("[hosts]\ndns=%1\nweb=%1\nanalytics=\"%1/za?project=procuction2\"\n"
                                      "measurement=%1/collect\ndetection=%1\nappStoreLink=%1\n\n"
                                      "[lines]\nprobePort=%2\n")
                           .arg(base)
                           .arg(service.probePort())
                           .toUtf8());
    }
}

using testsupport::processesOfHome;

Home::~Home()
{
    const QString program = extensionProgram();
    const auto remaining = [&] { return processesOfHome(program, m_dir.path(), false); };
    for (const qint64 pid : remaining()) {
        ::kill(pid_t(pid), SIGCONT);
        ::kill(pid_t(pid), SIGTERM);
    }
    testsupport::waitUntil([&] { return remaining().isEmpty(); }, 10s);
    for (const qint64 pid : remaining())
        ::kill(pid_t(pid), SIGKILL);
    testsupport::waitUntil([&] { return remaining().isEmpty(); }, 10s);
}

QList<qint64> Home::tunnels() const { return processesOfHome(extensionProgram(), m_dir.path(), true); }

quint16 Home::desktopProxyPort() const
{
    // GSettings' keyfile backend, in the home's own config folder.
    QFile keyfile(QDir(m_dir.path()).filePath(QStringLiteral("xdg-config/glib-2.0/settings/keyfile")));
    if (!keyfile.open(QIODevice::ReadOnly))
        return 0;
    QString section;
    bool manual = false;
    quint16 port = 0;
    for (const QByteArray& raw : keyfile.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(u'['))
            section = line;
        else if (section == QLatin1String("[system/proxy]") && line == QLatin1String("mode='manual'"))
            manual = true;
        else if (section == QLatin1String("[system/proxy/http]") && line.startsWith(QLatin1String("port=")))
            port = quint16(line.mid(5).toUInt());
    }
    return manual ? port : 0;
}

QString Home::driverSocket() const { return QDir(m_dir.path()).filePath(QStringLiteral("run/driver.sock")); }

QProcessEnvironment Home::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELMO_HOME"), m_dir.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QDir(m_dir.path()).filePath(QStringLiteral("run")));
    env.insert(QStringLiteral("VELMO_API_HOST"), m_apiHost);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("VELMO_TEST_DRIVER"), driverSocket());
    // The tunnel points the desktop's proxy setting at itself and checks that it took: here it meets
    // a scratch setting of this home's, never the one of the desktop the tests run on.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(m_dir.path()).filePath(QStringLiteral("xdg-config")));
    env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
    env.remove(QStringLiteral("VELMO_SCREENSHOT"));
    env.remove(QStringLiteral("VELMO_OS_VERSION"));
    return env;
}

bool Home::allowExtension() const
{
    QProcess tool;
    tool.setProcessEnvironment(environment());
    tool.setProcessChannelMode(QProcess::ForwardedChannels);
    tool.start(extensionToolProgram(), {QStringLiteral("allow"), QStringLiteral("cc.holvane.major.tunnel2")});
    return tool.waitForFinished(60000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

void Home::setSetting(const QString& key, const QString& value) const
{
    const qsizetype slash = key.indexOf(u'/');
    QFile settings(QDir(m_dir.path()).filePath(QStringLiteral("config/settings.ini")));
    if (slash > 0 && settings.open(QIODevice::Append))
        settings.write(QStringLiteral("\n[%1]\n%2=%3\n").arg(key.left(slash), key.mid(slash + 1), value).toUtf8());
}

// ---- Client -----------------------------------------------------------------------------------

Client::Client(const Home& home, QProcessEnvironment extra)
    : m_socket(home.driverSocket()), m_environment(home.environment())
{
    for (const QString& key : extra.keys())
        m_environment.insert(key, extra.value(key));
}

Client::~Client()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    request({{"op", "quit"}});
    if (!m_process.waitForFinished(30000)) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

bool Client::start()
{
    m_process.setProcessEnvironment(m_environment);
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    if (m_command.isEmpty())
        m_process.start(clientProgram(), {});
    else
        m_process.start(m_command.first(), m_command.mid(1));
    return testsupport::waitUntil(
        [&] {
            return m_process.state() == QProcess::NotRunning || request({{"op", "windows"}}).value("ok").toBool();
        },
        kStartTimeout) &&
           m_process.state() == QProcess::Running;
}

QJsonObject Client::exchange(const QJsonObject& request, bool* reached)
{
    *reached = false;
    if (m_around)
        return m_around(request, [&] { return exchangeOnce(request, reached); });
    return exchangeOnce(request, reached);
}

QJsonObject Client::exchangeOnce(const QJsonObject& request, bool* reached)
{
    QLocalSocket socket;
    socket.connectToServer(m_socket);
    if (!socket.waitForConnected(5000))
        return {{"ok", false}, {"error", "no driver"}};
    socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    socket.waitForBytesWritten(5000);
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(30000))
            return {{"ok", false}, {"error", "no answer"}};
    *reached = true;
    return QJsonDocument::fromJson(socket.readLine()).object();
}

qint64 Client::timedStart()
{
    QElapsedTimer timer;
    timer.start();
    if (!start())
        return -1;
    // The client's counts begin with its process. This thread's own are left in: it polls all
    // along, and its waits on a run queue fall mostly at the same times as the client's.
    return timer.elapsed() - schedCounts(pid()).queuedMs;
}

QJsonObject Client::request(const QJsonObject& request)
{
    bool reached = false;
    if (!userAction(request.value("op").toString()))
        return exchange(request, &reached);
    const QJsonObject answer = actWhenActionable(request);
    // What a user's action met instead of its target, for the journey's failure.
    if (!answer.value("ok").toBool()) {
        m_lastError = answer.value("error").toString();
        fprintf(stderr, "driver: %s %s: %s\n", qPrintable(request.value("op").toString()),
                qPrintable(request.value("path").toString() + request.value("name").toString()), qPrintable(m_lastError));
    }
    return answer;
}

// The driver's probe of the action makes its checks without acting; the action goes once the
// probe has passed with the target in one place over the last polls. When the action itself is
// refused (something came between), the wait goes on while it has time.
QJsonObject Client::actWhenActionable(const QJsonObject& request)
{
    QJsonObject probe = request;
    probe.insert("probe", true);
    const auto deadline = std::chrono::steady_clock::now() + kActionableTimeout;
    QString target;
    QJsonArray moved;  // the target's place before its last move
    QJsonArray last;
    int stillPolls = 0;
    // A client that a loaded machine leaves few turns answers only a few polls in the wait, and
    // what it shows at the end may have changed at the last one: it is judged once what it shows
    // has held over as many answers as stillness takes, or after that many more if it never holds.
    QJsonValue lastFound;  // what the previous answer found: the target's place, or why it was refused
    int unchanged = 0;     // answers in a row that found what the one before did
    int lateAnswers = 0;   // answers after the wait's end
    QJsonObject refused;
    QJsonObject failed;
    for (;;) {
        bool reached = false;
        const QJsonObject probed = exchange(probe, &reached);
        if (!reached)
            return probed;
        const QJsonValue found = probed.value("ok").toBool() ? probed.value("rect") : probed.value("error");
        unchanged = found == lastFound ? unchanged + 1 : 0;
        lastFound = found;
        if (!probed.value("ok").toBool()) {
            refused = probed;
            failed = {};
            stillPolls = 0;
            last = {};
        } else if (!failed.isEmpty()) {
            // Nothing keeps the target from the action now: it failed for a reason of its own.
            return failed;
        } else {
            refused = {};
            target = probed.value("target").toString();
            const QJsonArray rect = probed.value("rect").toArray();
            if (!last.isEmpty() && rect != last)
                moved = last;
            stillPolls = !last.isEmpty() && rect == last ? stillPolls + 1 : 0;
            last = rect;
            if (stillPolls >= kStillPolls) {
                const QJsonObject answer = exchange(request, &reached);
                if (!reached || answer.value("ok").toBool())
                    return answer;
                failed = answer;
                stillPolls = 0;
                last = {};
            }
        }
        if (std::chrono::steady_clock::now() >= deadline &&
            (unchanged >= kStillPolls || ++lateAnswers > 2 * kStillPolls))
            break;
        testsupport::spin(kStillPoll);
    }
    const QString waited = QStringLiteral(" (waited %1 s)").arg(qint64(kActionableTimeout.count()));
    if (!failed.isEmpty())
        return failed;
    if (!refused.isEmpty()) {
        refused.insert("error", refused.value("error").toString() + waited);
        return refused;
    }
    return {{"ok", false},
            {"error", QStringLiteral("%1 does not stand still: at %2, then at %3%4")
                          .arg(target, moved.isEmpty() ? QStringLiteral("?") : place(moved), place(last), waited)}};
}

bool Client::visible(const QString& path)
{
    const QJsonObject found = find(path);
    return found.value("found").toBool() && found.value("visible").toBool();
}

QStringList Client::windows()
{
    QStringList names;
    for (const QJsonValue& w : request({{"op", "windows"}}).value("windows").toArray())
        names << w.toObject().value("name").toString();
    return names;
}

bool Client::minimized(const QString& window)
{
    for (const QJsonValue& w : request({{"op", "windows"}}).value("windows").toArray())
        if (w.toObject().value("name").toString() == window)
            return w.toObject().value("minimized").toBool();
    return false;
}

int Client::waitForExit(std::chrono::milliseconds timeout)
{
    if (!testsupport::waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, timeout))
        return -1;
    // Qt gives the signal as the exit code of a crash.
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : 128 + m_process.exitCode();
}

// ---- Journey ----------------------------------------------------------------------------------

Journey::Journey(Client& client, const QString& name)
    : m_client(client), m_folder(QDir(QStringLiteral(VELMO_E2E_SCREENSHOTS)).filePath(name))
{
    QDir(m_folder).removeRecursively();
    QDir().mkpath(m_folder);
}

void Journey::step(const QString& name, const std::function<void()>& body)
{
    SCOPED_TRACE(name.toStdString());
    body();
    const QString file = QDir(m_folder).filePath(QStringLiteral("%1-%2.png").arg(++m_count, 2, 10, QLatin1Char('0')).arg(name));
    EXPECT_TRUE(m_client.grab(file)) << "screenshot " << file.toStdString();
}

}  // namespace e2e
