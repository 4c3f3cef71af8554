// The channel that outlives the client: the real extension serves its control socket to its own
// user only and runs on without its input; a new connection finds a running tunnel through it and
// drives it as one it launched.
#include "TunnelTestSupport.h"

#include "platform/netext/AppGroupDefaults.h"
#include "platform/netext/ControlChannel.h"
#include "platform/netext/ExtensionChannel.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QProcess>
#include <atomic>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tunneltest;
using namespace std::chrono_literals;
namespace control = platform::netext::control;
using testsupport::waitUntil;

namespace {

const QString kGroup = QStringLiteral("group.test.control");

int connectTo(const QString& path)
{
    const QByteArray local = QFile::encodeName(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, local.constData(), size_t(local.size()));
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// The next line from the socket; empty at its end or after the time-out.
QByteArray readLine(int fd, QByteArray& buffer, std::chrono::milliseconds timeout = 10s)
{
    QElapsedTimer clock;
    clock.start();
    while (!buffer.contains('\n')) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(std::max<qint64>(0, timeout.count() - clock.elapsed()))) <= 0)
            return {};
        char chunk[256];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0)
            return {};
        buffer.append(chunk, n);
    }
    const qsizetype newline = buffer.indexOf('\n');
    const QByteArray line = buffer.left(newline);
    buffer.remove(0, newline + 1);
    return line;
}

// One client of the control socket, as a later velmo would be.
struct Peer {
    explicit Peer(const QString& path) : fd(connectTo(path)) {}
    ~Peer()
    {
        if (fd >= 0)
            ::close(fd);
    }
    QByteArray ask(const QByteArray& line)
    {
        const QByteArray data = line + '\n';
        if (::send(fd, data.constData(), size_t(data.size()), MSG_NOSIGNAL) != data.size())
            return {};
        return readLine(fd, buffer);
    }
    // Whether the extension closed the connection (with nothing more to say).
    bool ended(std::chrono::milliseconds timeout = 10s)
    {
        pollfd p{fd, POLLIN, 0};
        char c;
        return ::poll(&p, 1, int(timeout.count())) == 1 && ::read(fd, &c, 1) == 0;
    }
    int fd;
    QByteArray buffer;
};

// A tunnel that is still starting, played by the test on a thread of its own: it answers "status"
// with `answer`, pushes what it is given, and ends its connection on "stop".
class StartingTunnel {
public:
    StartingTunnel(const QString& path, QByteArray answer) : m_answer(std::move(answer))
    {
        control::ensureSocketFolder(path);
        const QByteArray local = QFile::encodeName(path);
        ::unlink(local.constData());
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, local.constData(), size_t(local.size()));
        ok = ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(m_listener, 4) == 0;
        m_thread = std::thread([this] { serve(); });
    }
    ~StartingTunnel()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        if (const int fd = m_client.exchange(-1); fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }
    void push(const QByteArray& line)
    {
        const QByteArray data = line + '\n';
        if (const int fd = m_client.load(); fd >= 0)
            ::send(fd, data.constData(), size_t(data.size()), MSG_NOSIGNAL);
    }
    QByteArray heard() const
    {
        std::lock_guard lock(m_mutex);
        return m_heard;
    }
    bool ok = false;

private:
    void serve()
    {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        m_client.store(fd);
        QByteArray buffer;
        for (QByteArray line = readLine(fd, buffer, 60s); !line.isEmpty(); line = readLine(fd, buffer, 60s)) {
            {
                std::lock_guard lock(m_mutex);
                m_heard += line + '\n';
            }
            if (line == "status")
                push(m_answer);
            else if (line == "alive?")
                push("alive");
            else if (line == "stop")
                break;
        }
        if (m_client.exchange(-1) >= 0)
            ::close(fd);
    }

    QByteArray m_answer;
    int m_listener = -1;
    std::atomic<int> m_client{-1};
    mutable std::mutex m_mutex;
    QByteArray m_heard;
    std::thread m_thread;
};

}  // namespace

class ControlChannel : public TunnelFixture {
protected:
    void SetUp() override
    {
        TunnelFixture::SetUp();
        // The extension points the desktop's proxy setting at itself: never this machine's.
        qputenv("GSETTINGS_BACKEND", "memory");
        qputenv("XDG_CONFIG_HOME", (home.path() + "/xdg-config").toLocal8Bit());
        // A stop that comes late must not end the test's own process (see StartingTunnel).
        platform::settings::setOverride("tunnel/stopGraceMs", 60000);
    }
    void TearDown() override
    {
        for (auto& p : extensions)
            if (p->state() != QProcess::NotRunning) {
                ::kill(pid_t(p->processId()), SIGCONT);
                p->kill();
                p->waitForFinished();
            }
        endProcessesOfHome(QStringLiteral(VELMO_TUNNEL_EXTENSION), home.path());
        qunsetenv("GSETTINGS_BACKEND");
        qunsetenv("XDG_CONFIG_HOME");
        platform::settings::setOverride("tunnel/aliveIntervalMs", QVariant());
        platform::settings::setOverride("tunnel/aliveTimeoutMs", QVariant());
        TunnelFixture::TearDown();
    }

    // The real extension started for a configuration as the tunnel layer starts it, connected.
    QProcess* startExtension(const QString& configuration)
    {
        auto& p = extensions.emplace_back(std::make_unique<QProcess>());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(control::kConfigurationVariable), configuration);
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(QStringLiteral(VELMO_TUNNEL_EXTENSION), {});
        if (!p->waitForStarted())
            return nullptr;
        const QVariantMap options{
            {"Letter", "[General]\nbypass-system=true\n[Proxy]\n0=ine,127.0.0.1,1,key,aes-256-cfb\n[Rule]\nFINAL,PROXY\n"},
            {"tunnelId", "cc.holvane.major.tunnel2"}, {"groupId", kGroup}, {"EnableLog", "1"},
            {"closeCodes", QVariantList{}}, {"ManualRemoteServerConfig", ""}, {"dns", "127.0.0.1:1"},
        };
        p->write(QJsonDocument::fromVariant(options).toJson(QJsonDocument::Compact) + '\n');
        QByteArray said;
        const bool connected = waitUntil([&] {
            said += p->readAllStandardOutput();
            return said.contains("connected\n") || p->state() == QProcess::NotRunning;
        });
        return connected && said.contains("connected\n") ? p.get() : nullptr;
    }

    // A saved configuration whose connection is made only now, after whatever the test set up;
    // with `looked`, once its look for a running tunnel has ended.
    TunnelConnection* connectionMadeNow(const TunnelConfiguration::Ptr& configuration, bool looked = true)
    {
        configuration->setLocalizedDescription(QStringLiteral("Velmo"));
        configuration->setEnabled(true);
        EXPECT_EQ(wait([&](auto done) { configuration->saveToPreferences(done); }), QString());
        TunnelConnection* connection = configuration->connection();
        if (looked) {
            EXPECT_TRUE(lookEnded(connection));
        }
        return connection;
    }

    static bool lookEnded(TunnelConnection* connection, std::chrono::milliseconds timeout = 30s)
    {
        QObject context;
        bool ended = false;
        connection->whenLooked(&context, [&] { ended = true; });
        return waitUntil([&] { return ended; }, timeout);
    }

    std::vector<std::unique_ptr<QProcess>> extensions;
};

TEST_F(ControlChannel, TheExtensionServesItsUserOverTheSocketAndRunsOnWithoutItsInput)
{
    const QString id = TunnelConfiguration::create()->identifier();
    const QString path = control::socketPath(id);
    ASSERT_FALSE(path.isEmpty());
    QProcess* extension = startExtension(id);
    ASSERT_TRUE(extension);
    const pid_t pid = pid_t(extension->processId());

    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(path).path()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(::getsid(pid), pid) << "a session of its own: the client's group may be signalled";

    // The client that started it goes away.
    extension->closeWriteChannel();
    testsupport::spin(500ms);
    ASSERT_EQ(extension->state(), QProcess::Running) << "the end of its input is not the end of the tunnel";

    Peer peer(path);
    ASSERT_GE(peer.fd, 0);
    EXPECT_EQ(peer.ask("status"), "connected");
    EXPECT_EQ(peer.ask("alive?"), "alive");

    // A new configuration through the app group, taken at once when told.
    platform::AppGroupDefaults group(kGroup);
    group.setObject(QString::fromLatin1(platform::netext::channel::kFilterConfig),
                    QStringLiteral("[Rule]\nDOMAIN,a.test,DIRECT\nDOMAIN,b.test,REJECT\nFINAL,PROXY\n"));
    const auto taken = [&] {
        for (const QVariant& line : group.arrayForKey("iosRemoteDebugLog"))
            if (line.toString().contains("new configuration with 3 rules"))
                return true;
        return false;
    };
    EXPECT_EQ(peer.ask("filter_config"), "configured");
    EXPECT_TRUE(taken()) << "taken before the answer, not at the next look";

    // A second client hears the same tunnel; a stop from one ends the connection of both.
    Peer other(path);
    EXPECT_EQ(other.ask("status"), "connected");
    ASSERT_EQ(::send(peer.fd, "stop\n", 5, MSG_NOSIGNAL), 5);
    EXPECT_TRUE(peer.ended());
    EXPECT_TRUE(other.ended());
    ASSERT_TRUE(waitUntil([&] { return extension->state() == QProcess::NotRunning; }));
    EXPECT_EQ(extension->exitCode(), 0);
    EXPECT_EQ(group.dictionaryForKey("vpn_status").value("status"), "stopped");
    EXPECT_FALSE(QFileInfo::exists(path)) << "the socket goes with the tunnel";
}

TEST_F(ControlChannel, AnotherUserIsRefusedEveryCommand)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a peer as another user (uid 65534)";
    const QString id = TunnelConfiguration::create()->identifier();
    const QString path = control::socketPath(id);
    QProcess* extension = startExtension(id);
    ASSERT_TRUE(extension);
    // Folder and socket opened to everyone: the peer's user id alone must refuse.
    for (const QString& folder : {home.path(), QFileInfo(path).path()})
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0711), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0666), 0);

    for (const char* command : {"status", "alive?", "filter_config", "stop"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(int(testsupport::anotherUsersAnswer(path, command, 10000)), int(testsupport::ForeignAnswer::Refused))
            << "0 refused, 1 answered, 2 could not connect, 4 neither answered nor closed";
    }
    testsupport::spin(300ms);
    ASSERT_EQ(extension->state(), QProcess::Running) << "another user's stop stopped it";
    Peer owner(path);
    EXPECT_EQ(owner.ask("status"), "connected") << "its own user is still served";
}

TEST_F(ControlChannel, AFoundTunnelIsDrivenAsALaunchedOne)
{
    platform::settings::setOverride("tunnel/aliveIntervalMs", 200);
    platform::settings::setOverride("tunnel/aliveTimeoutMs", 1500);
    struct Case {
        const char* name;
        std::function<void(TunnelConnection*, pid_t)> act;
        bool clean;          // ended by the stop it was asked for
        QString errorPart;   // else: why it ended
    };
    const Case cases[] = {
        {"stopped by the client that found it", [](TunnelConnection* c, pid_t) { c->stopTunnel(); }, true, {}},
        {"killed", [](TunnelConnection*, pid_t pid) { ::kill(pid, SIGKILL); }, false, "ended"},
        {"falls silent", [](TunnelConnection*, pid_t pid) { ::kill(pid, SIGSTOP); }, false, "stopped answering"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto configuration = TunnelConfiguration::create();
        QProcess* extension = startExtension(configuration->identifier());
        ASSERT_TRUE(extension);
        const pid_t pid = pid_t(extension->processId());
        extension->closeWriteChannel();  // its client quit

        TunnelConnection* connection = connectionMadeNow(configuration);
        EXPECT_EQ(connection->status(), VpnStatus::Connected);
        EXPECT_EQ(connection->processId(), pid);
        StatusRecorder recorder(connection);
        c.act(connection, pid);
        ASSERT_TRUE(recorder.waitFor(VpnStatus::Disconnected));
        EXPECT_EQ(connection->lastDisconnectError().isEmpty(), c.clean) << connection->lastDisconnectError().toStdString();
        EXPECT_TRUE(connection->lastDisconnectError().contains(c.errorPart)) << connection->lastDisconnectError().toStdString();
        ASSERT_TRUE(waitUntil([&] { return extension->state() == QProcess::NotRunning; }));
        EXPECT_EQ(extension->exitStatus() == QProcess::NormalExit && extension->exitCode() == 0, c.clean);
        EXPECT_EQ(connection->processId(), 0);
    }
}

TEST_F(ControlChannel, AStartingTunnelIsConnectingUntilItSaysConnected)
{
    auto configuration = TunnelConfiguration::create();
    StartingTunnel tunnel(control::socketPath(configuration->identifier()), "connecting");
    ASSERT_TRUE(tunnel.ok);
    TunnelConnection* connection = connectionMadeNow(configuration);
    EXPECT_EQ(connection->status(), VpnStatus::Connecting);
    StatusRecorder recorder(connection);
    testsupport::spin(100ms);  // the connection takes its socket on the main loop
    tunnel.push("connected");
    ASSERT_TRUE(recorder.waitFor(VpnStatus::Connected));
    connection->stopTunnel();
    ASSERT_TRUE(recorder.waitFor(VpnStatus::Disconnected));
    EXPECT_EQ(connection->lastDisconnectError(), QString());
    EXPECT_TRUE(tunnel.heard().endsWith("stop\n")) << tunnel.heard().constData();
}

TEST_F(ControlChannel, NoTunnelOrASilentOneIsDisconnectedWithinTheBound)
{
    platform::settings::setOverride("tunnel/aliveTimeoutMs", 2000);
    struct Case {
        const char* name;
        std::function<void(const TunnelConfiguration::Ptr&)> arrange;
    };
    pid_t silent = 0;
    const Case cases[] = {
        {"no socket", [](const TunnelConfiguration::Ptr&) {}},
        {"the socket of a killed one",
         [&](const TunnelConfiguration::Ptr& c) {
             QProcess* extension = startExtension(c->identifier());
             ASSERT_TRUE(extension);
             ::kill(pid_t(extension->processId()), SIGKILL);
             ASSERT_TRUE(waitUntil([&] { return extension->state() == QProcess::NotRunning; }));
             ASSERT_TRUE(QFileInfo::exists(control::socketPath(c->identifier())));
         }},
        {"a stopped one",
         [&](const TunnelConfiguration::Ptr& c) {
             QProcess* extension = startExtension(c->identifier());
             ASSERT_TRUE(extension);
             silent = pid_t(extension->processId());
             ::kill(silent, SIGSTOP);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto configuration = TunnelConfiguration::create();
        c.arrange(configuration);
        ASSERT_FALSE(HasFatalFailure());
        QElapsedTimer clock;
        clock.start();
        TunnelConnection* connection = connectionMadeNow(configuration);
        EXPECT_EQ(connection->status(), VpnStatus::Disconnected);
        EXPECT_LT(clock.elapsed(), 8000) << "the look waits a short bound, not the silent one";
        EXPECT_EQ(connection->processId(), 0);
    }
    // The silent one held the desktop and could carry nothing: it was ended.
    EXPECT_TRUE(waitUntil([&] { return !processesOfHome(QStringLiteral(VELMO_TUNNEL_EXTENSION), home.path()).contains(silent); }));
}

TEST_F(ControlChannel, ALaunchedTunnelOpensTheSocketOfItsConfiguration)
{
    platform::settings::setOverride("tunnel/extensionPath", QStringLiteral(VELMO_TUNNEL_EXTENSION));
    auto configuration = savedConfiguration();
    TunnelConnection* connection = configuration->connection();
    StatusRecorder recorder(connection);
    const QVariantMap options{
        {"Letter", "[General]\nbypass-system=true\n[Proxy]\n0=ine,127.0.0.1,1,key,aes-256-cfb\n[Rule]\nFINAL,PROXY\n"},
        {"tunnelId", "cc.holvane.major.tunnel2"}, {"groupId", kGroup}, {"closeCodes", QVariantList{}},
        {"ManualRemoteServerConfig", ""}, {"dns", "127.0.0.1:1"},
    };
    ASSERT_TRUE(connection->startTunnel(options));
    ASSERT_TRUE(recorder.waitFor(VpnStatus::Connected));
    const control::Probe found = control::probe(control::socketPath(configuration->identifier()), 5s);
    EXPECT_EQ(found.outcome, control::Probe::Outcome::Answered);
    EXPECT_EQ(found.status, VpnStatus::Connected);
    EXPECT_EQ(found.pid, connection->processId());
    if (found.fd >= 0)
        ::close(found.fd);
    connection->stopTunnel();
    ASSERT_TRUE(recorder.waitFor(VpnStatus::Disconnected));
}

namespace {

// Connections nobody accepts, until the listener's queue refuses more.
std::vector<int> fillBacklog(const QString& path)
{
    std::vector<int> held;
    const QByteArray local = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, local.constData(), size_t(local.size()));
    for (int i = 0; i < 256; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            break;
        }
        held.push_back(fd);
    }
    return held;
}

}  // namespace

TEST_F(ControlChannel, AFoundTunnelThatIsStoppedNeverHoldsTheLookupAndIsJudgedByTheLivenessBound)
{
    constexpr int kBoundMs = 3500;
    platform::settings::setOverride("tunnel/aliveTimeoutMs", kBoundMs);
    platform::settings::setOverride("tunnel/extensionPath", QStringLiteral(VELMO_TUNNEL_EXTENSION));
    struct Case {
        const char* name;
        bool fullBacklog;
        int resumeAfterMs;  // 0: never answers
    };
    const Case cases[] = {
        {"stopped, answers later within the bound", false, 2500},
        {"stopped with a full queue, answers later within the bound", true, 2500},
        {"stopped for good", false, 0},
        {"stopped for good with a full queue", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto configuration = TunnelConfiguration::create();
        QProcess* extension = startExtension(configuration->identifier());
        ASSERT_TRUE(extension);
        const pid_t pid = pid_t(extension->processId());
        extension->closeWriteChannel();
        ::kill(pid, SIGSTOP);
        std::vector<int> held;
        if (c.fullBacklog) {
            held = fillBacklog(control::socketPath(configuration->identifier()));
            ASSERT_GE(held.size(), 16u);
        }

        // A lookup held by the stopped peer is let go after a while, so that it fails rather than hangs.
        std::atomic<bool> returned{false};
        std::thread rescue([&] {
            for (int i = 0; i < 100 && !returned.load(); ++i)
                std::this_thread::sleep_for(50ms);
            if (!returned.load())
                ::kill(pid, SIGCONT);
        });
        QElapsedTimer clock;
        clock.start();
        TunnelConnection* connection = connectionMadeNow(configuration, false);
        const qint64 took = clock.elapsed();
        returned.store(true);
        rescue.join();
        EXPECT_LT(took, 1000) << "the caller waited on the stopped peer";
        EXPECT_EQ(connection->status(), VpnStatus::Disconnected);
        QString error;
        EXPECT_FALSE(connection->startTunnel({{"k", "v"}}, &error)) << "a second tunnel beside the one looked for";
        EXPECT_TRUE(error.contains("looked for")) << error.toStdString();

        if (c.resumeAfterMs > 0) {
            testsupport::spin(std::chrono::milliseconds(c.resumeAfterMs));
            ::kill(pid, SIGCONT);
        }
        ASSERT_TRUE(lookEnded(connection));
        if (c.resumeAfterMs > 0) {
            EXPECT_EQ(connection->status(), VpnStatus::Connected);
            EXPECT_EQ(connection->processId(), pid);
            EXPECT_EQ(extension->state(), QProcess::Running);
            StatusRecorder recorder(connection);
            connection->stopTunnel();
            EXPECT_TRUE(recorder.waitFor(VpnStatus::Disconnected));
        } else {
            EXPECT_GE(clock.elapsed(), kBoundMs - 100) << "ended before the liveness bound";
            EXPECT_EQ(connection->status(), VpnStatus::Disconnected);
            EXPECT_EQ(connection->processId(), 0);
            EXPECT_TRUE(waitUntil([&] { return extension->state() == QProcess::NotRunning; }, 5s))
                << "a silent tunnel still holds the desktop";
            EXPECT_NE(extension->exitStatus(), QProcess::NormalExit);
        }
        for (const int fd : held)
            ::close(fd);
    }
}
