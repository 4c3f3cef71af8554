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
#include <QTemporaryDir>
#include <atomic>
#include <optional>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <linux/btrfs.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tunneltest;
using namespace std::chrono_literals;
namespace control = platform::netext::control;
using testsupport::waitUntil;

namespace {

// The app group that optionsLine hands the extension as its groupId; tests open the same group
// with AppGroupDefaults to read back what the extension wrote there, such as the debug-log array
// and the vpn_status dictionary.
const QString kGroup = QStringLiteral("group.test.control");

// Builds the single JSON line that startExtension and the spawn test write to the extension's
// standard input. The extension reads it as its options, and the tunnel is judged started once it
// prints "connected".
QByteArray optionsLine()
{
    const QVariantMap options{
        {"Letter", "[General]\nbypass-system=true\n[Proxy]\n0=ine,127.0.0.1,1,key,aes-256-cfb\n[Rule]\nFINAL,PROXY\n"},
        {"tunnelId", "cc.holvane.major.tunnel2"}, {"groupId", kGroup}, {"EnableLog", "1"},
        {"closeCodes", QVariantList{}}, {"ManualRemoteServerConfig", ""}, {"dns", "127.0.0.1:1"},
    };
    // Compact output puts the whole document on one line, and JSON escapes the newlines inside the
    // string values. The appended '\n' is therefore the only raw newline, and it ends the line for
    // a reader that splits on newlines.
    return QJsonDocument::fromVariant(options).toJson(QJsonDocument::Compact) + '\n';
}

// For a server in this very process: reads spin its loop while they wait.
QByteArray spinningLine(int fd, QByteArray& buffer, std::chrono::milliseconds timeout = 10s)
{
    // waitUntil runs the predicate until it is true or the timeout passes. The predicate reads
    // without blocking and stops on a full line in the buffer, on end of stream (recv returns 0),
    // or on any error other than EAGAIN. The result of the wait is ignored: the buffer alone
    // decides what is returned.
    testsupport::waitUntil(
        [&] {
            char chunk[4096];
            // MSG_DONTWAIT keeps each read from blocking, so the predicate returns and the event
            // loop that the in-process server needs in order to answer keeps turning.
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0)
                buffer.append(chunk, n);
            return buffer.contains('\n') || n == 0 || (n < 0 && errno != EAGAIN);
        },
        timeout);
    // The first line is cut off the buffer and the rest is kept for the next call. For example,
    // "alive\nal" returns "alive" and leaves "al". With no newline (time-out or close), it returns
    // empty and leaves the partial bytes in place.
    const qsizetype newline = buffer.indexOf('\n');
    if (newline < 0)
        return {};
    const QByteArray line = buffer.left(newline);
    buffer.remove(0, newline + 1);
    return line;
}

// Whether the server in this process closed the connection; what it said before goes to `said`.
bool spinningEnded(int fd, std::chrono::milliseconds timeout = 10s, QByteArray* said = nullptr)
{
    // True only on an orderly close (recv returns 0) or a hard error; a time-out gives false.
    // Bytes read on the way are appended to `said` when it is given and dropped otherwise, so a
    // caller can check that nothing came before the close.
    return testsupport::waitUntil(
        [&] {
            char chunk[4096];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0 && said)
                said->append(chunk, n);
            return n == 0 || (n < 0 && errno != EAGAIN);
        },
        timeout);
}

bool sendAll(int fd, const QByteArray& data)
{
    // A single send, which counts as success only when the whole buffer went out at once; a short
    // write is a failure. MSG_NOSIGNAL makes a peer that has already closed give an EPIPE error
    // instead of a SIGPIPE that would end the test process. An empty buffer counts as sent.
    return ::send(fd, data.constData(), size_t(data.size()), MSG_NOSIGNAL) == data.size();
}

// Returns a connected descriptor, or -1 when the socket cannot be made or nothing accepts
// connections at the path. The zeroed address supplies the terminating zero after the copied path.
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
    // Waits for a whole line with poll, so the wait ends at the deadline even when nothing
    // arrives.
    QElapsedTimer clock;
    clock.start();
    while (!buffer.contains('\n')) {
        pollfd p{fd, POLLIN, 0};
        // The remaining time is recomputed on each round, so several partial reads together stay
        // within `timeout`. The clamp at zero matters: a negative timeout makes poll wait forever.
        if (::poll(&p, 1, int(std::max<qint64>(0, timeout.count() - clock.elapsed()))) <= 0)
            return {};
        char chunk[256];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        // End of stream and read errors both return empty, the same as a time-out; an empty line
        // also returns empty, so callers cannot tell these cases apart.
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
    // Connects at construction; fd stays -1 when nothing is listening, which is why the tests
    // assert fd >= 0 before asking anything.
    explicit Peer(const QString& path) : fd(connectTo(path)) {}
    ~Peer()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // One request and one reply line. Returns empty when the send falls short or no line comes
    // within readLine's default 10 s. Bytes that arrive after the reply stay in `buffer` for the
    // next ask.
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

// A listening socket at a control socket's place; -1 when it cannot be had.
int listenAt(const QString& path)
{
    control::ensureSocketFolder(path);
    const QByteArray local = QFile::encodeName(path);
    ::unlink(local.constData());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, local.constData(), size_t(local.size()));
    // The descriptor is returned only after both bind and listen succeed; the backlog of 4 is
    // small, so a few unaccepted connects are enough to fill the queue.
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 4) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// A tunnel that is still starting, played by the test on a thread of its own: it answers "status"
// with `answer` after `answerAfter`, pushes what it is given, and ends its connection on "stop".
class StartingTunnel {
public:
    // The members are initialized in declaration order, so the listener exists before the thread
    // starts. The thread is started even when listening failed; its accept4 then fails at once and
    // serve returns, and the caller learns of the failure from `ok`.
    StartingTunnel(const QString& path, QByteArray answer, std::chrono::milliseconds answerAfter = 0ms)
        : m_answer(std::move(answer)), m_answerAfter(answerAfter), m_listener(listenAt(path))
    {
        ok = m_listener >= 0;
        m_thread = std::thread([this] { serve(); });
    }
    // shutdown on the listener wakes a serve thread still blocked in accept4, and shutdown on the
    // client wakes readLine with end of stream. Only then is join safe, and the listener is closed
    // after join so the thread never uses a closed descriptor.
    ~StartingTunnel()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        // exchange lets exactly one of the destructor and serve take the client descriptor; the
        // other then sees -1.
        if (const int fd = m_client.exchange(-1); fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }
    // Callable from both the test thread and the serve thread. The client is read atomically, and
    // the line is dropped without any error when no client is held.
    void push(const QByteArray& line)
    {
        const QByteArray data = line + '\n';
        if (const int fd = m_client.load(); fd >= 0)
            ::send(fd, data.constData(), size_t(data.size()), MSG_NOSIGNAL);
    }
    // A copy taken under the mutex, because serve appends on its own thread while the test reads.
    QByteArray heard() const
    {
        std::lock_guard lock(m_mutex);
        return m_heard;
    }
    bool ok = false;

private:
    // Serves a single connection. It records every line in m_heard, answers "status" with m_answer
    // after the delay and "alive?" with "alive", ends on "stop", and only records any other line.
    // The loop also ends on empty input, i.e. a close, a 60 s silence or an empty line.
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
            if (line == "status") {
                // The sleep runs on the serve thread, so a late answer holds up only this
                // connection. This lets a test check that the caller of a look does not wait for
                // the answer.
                std::this_thread::sleep_for(m_answerAfter);
                push(m_answer);
            }
            else if (line == "alive?")
                push("alive");
            else if (line == "stop")
                break;
        }
        // The descriptor is closed here only if the destructor has not already taken it.
        if (m_client.exchange(-1) >= 0)
            ::close(fd);
    }

    QByteArray m_answer;
    std::chrono::milliseconds m_answerAfter;
    int m_listener = -1;
    // Shared between the serve thread, push and the destructor; -1 means no client is held.
    std::atomic<int> m_client{-1};
    // Guards m_heard only; mutable so that the const heard() can lock it.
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
        // Files the extension writes under the user's configuration folder go into the test's
        // temporary home instead of the real one.
        qputenv("XDG_CONFIG_HOME", (home.path() + "/xdg-config").toLocal8Bit());
        // A stop that comes late must not end the test's own process (see StartingTunnel).
        platform::settings::setOverride("tunnel/stopGraceMs", 60000);
    }
    // Every child this fixture started is first sent SIGCONT, which also reaches the ones a test
    // left stopped, then killed and reaped. endProcessesOfHome then ends any extension of this
    // home that the tunnel layer launched itself. Finally the liveness overrides that individual
    // tests set are cleared.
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
    QProcess* startExtension(const QString& configuration, QProcessEnvironment env = QProcessEnvironment::systemEnvironment(),
                             QProcess::ProcessChannelMode mode = QProcess::ForwardedErrorChannel,
                             const QString& program = QStringLiteral(VELMO_TUNNEL_EXTENSION))
    {
        auto& p = extensions.emplace_back(std::make_unique<QProcess>());
        // The same identifier passed to control::socketPath gives the tests the path where this
        // extension's control socket is expected.
        env.insert(QString::fromLatin1(control::kConfigurationVariable), configuration);
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(mode);
        p->start(program, {});
        if (!p->waitForStarted())
            return nullptr;
        p->write(optionsLine());
        QByteArray said;
        // Output is accumulated because "connected\n" may arrive split across reads; the wait also
        // stops early if the process ends.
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
        // wait returns the save's error text; an empty string means the save succeeded.
        EXPECT_EQ(wait([&](auto done) { configuration->saveToPreferences(done); }), QString());
        TunnelConnection* connection = configuration->connection();
        if (looked) {
            EXPECT_TRUE(lookEnded(connection));
        }
        return connection;
    }

    // whenLooked calls back once the connection's look for a running tunnel has finished; the
    // local `ended` flag is polled while the loop spins. Returns false after `timeout`.
    static bool lookEnded(TunnelConnection* connection, std::chrono::milliseconds timeout = 30s)
    {
        QObject context;
        bool ended = false;
        connection->whenLooked(&context, [&] { ended = true; });
        return waitUntil([&] { return ended; }, timeout);
    }

    // Owns every extension a test starts, including those started by hand with emplace_back, so
    // TearDown can end and reap them all.
    std::vector<std::unique_ptr<QProcess>> extensions;
};

// The tests that start a child process. The thread sanitizer cannot follow the vfork-style start
// (see .ci/run), so its run leaves this suite out by name; the rest of the channel stays in it.
using ControlChannelProcessTest = ControlChannel;

TEST_F(ControlChannelProcessTest, TheExtensionServesItsUserOverTheSocketAndRunsOnWithoutItsInput)
{
    // Only the identifier of a fresh configuration is needed: it names the socket path, and
    // nothing is saved.
    const QString id = TunnelConfiguration::create()->identifier();
    const QString path = control::socketPath(id);
    // An empty path means no usable folder for the socket was found (see the folder test near the
    // end).
    ASSERT_FALSE(path.isEmpty());
    QProcess* extension = startExtension(id);
    ASSERT_TRUE(extension);
    const pid_t pid = pid_t(extension->processId());

    // The socket is expected to be readable and writable by its owner only, and its folder open to
    // its owner only.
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
    // The protocol in use: the line "status" is answered with the tunnel's state and "alive?" with
    // "alive".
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
    // Checked right after the reply, so the new configuration must be applied before the extension
    // answers "configured".
    EXPECT_TRUE(taken()) << "taken before the answer, not at the next look";

    // A second client hears the same tunnel; a stop from one ends the connection of both.
    Peer other(path);
    EXPECT_EQ(other.ask("status"), "connected");
    // The stop is sent raw rather than through ask, because the expected answer is a close, not a
    // line.
    ASSERT_EQ(::send(peer.fd, "stop\n", 5, MSG_NOSIGNAL), 5);
    EXPECT_TRUE(peer.ended());
    EXPECT_TRUE(other.ended());
    ASSERT_TRUE(waitUntil([&] { return extension->state() == QProcess::NotRunning; }));
    EXPECT_EQ(extension->exitCode(), 0);
    // A clean stop records "stopped" in the group's vpn_status dictionary, and the socket file is
    // removed.
    EXPECT_EQ(group.dictionaryForKey("vpn_status").value("status"), "stopped");
    EXPECT_FALSE(QFileInfo::exists(path)) << "the socket goes with the tunnel";
}

TEST_F(ControlChannelProcessTest, AnotherUserIsRefusedEveryCommand)
{
    // Only root can run a peer under another user id, so the test skips otherwise.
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
    // Gives a stop, had one been obeyed, time to end the process before its state is checked.
    testsupport::spin(300ms);
    ASSERT_EQ(extension->state(), QProcess::Running) << "another user's stop stopped it";
    Peer owner(path);
    EXPECT_EQ(owner.ask("status"), "connected") << "its own user is still served";
}

TEST_F(ControlChannelProcessTest, AFoundTunnelIsDrivenAsALaunchedOne)
{
    // A 200 ms interval and a 1500 ms timeout let the stopped case be noticed within about 1.5 s
    // instead of at the built-in bound.
    platform::settings::setOverride("tunnel/aliveIntervalMs", 200);
    platform::settings::setOverride("tunnel/aliveTimeoutMs", 1500);
    struct Case {
        const char* name;
        std::function<void(TunnelConnection*, pid_t)> act;
        bool clean;          // ended by the stop it was asked for
        QString errorPart;   // else: why it ended
    };
    // Only the first case is a clean end: its disconnect error must be empty and the process must
    // exit normally with code 0. The other two must leave an error naming why the tunnel ended.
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
        // The extension's stdin is closed, so the tunnel is running with no client; the connection
        // made next can only find it through its socket.
        extension->closeWriteChannel();  // its client quit

        TunnelConnection* connection = connectionMadeNow(configuration);
        EXPECT_EQ(connection->status(), VpnStatus::Connected);
        // A found tunnel reports the process id behind its socket, just as a launched one would.
        EXPECT_EQ(connection->processId(), pid);
        StatusRecorder recorder(connection);
        c.act(connection, pid);
        ASSERT_TRUE(recorder.waitFor(VpnStatus::Disconnected));
        EXPECT_EQ(connection->lastDisconnectError().isEmpty(), c.clean) << connection->lastDisconnectError().toStdString();
        EXPECT_TRUE(connection->lastDisconnectError().contains(c.errorPart)) << connection->lastDisconnectError().toStdString();
        // A stopped process can end only by being killed. Nothing in this test kills it in the
        // "falls silent" case, so this wait also checks that the connection ends a silent tunnel
        // itself.
        ASSERT_TRUE(waitUntil([&] { return extension->state() == QProcess::NotRunning; }));
        EXPECT_EQ(extension->exitStatus() == QProcess::NormalExit && extension->exitCode() == 0, c.clean);
        EXPECT_EQ(connection->processId(), 0);
    }
}

// The tunnel is played in-process by StartingTunnel, so no child process is started and this test
// stays in the sanitizer run.
TEST_F(ControlChannel, AStartingTunnelIsConnectingUntilItSaysConnected)
{
    auto configuration = TunnelConfiguration::create();
    // The played tunnel answers the look's "status" with "connecting", so the connection must
    // report Connecting, not Connected.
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
    // The connection's stop reaches the played tunnel as a "stop" line, the last one it heard.
    EXPECT_TRUE(tunnel.heard().endsWith("stop\n")) << tunnel.heard().constData();
}

TEST_F(ControlChannelProcessTest, NoTunnelOrASilentOneIsDisconnectedWithinTheBound)
{
    // A 2000 ms liveness bound; each case must still end well under the 8000 ms checked below.
    platform::settings::setOverride("tunnel/aliveTimeoutMs", 2000);
    platform::settings::setOverride("tunnel/extensionPath", QStringLiteral(VELMO_TUNNEL_EXTENSION));
    struct Case {
        const char* name;
        std::function<void(const TunnelConfiguration::Ptr&)> arrange;
    };
    pid_t silent = 0;
    // Three ways of finding no live tunnel: no socket file at all, a socket file left by a process
    // killed before it could remove it, and a socket whose process is stopped and cannot answer.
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
             // The stopped process's id is kept so the end of the test can check that it was
             // ended.
             silent = pid_t(extension->processId());
             ::kill(silent, SIGSTOP);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto configuration = TunnelConfiguration::create();
        c.arrange(configuration);
        // A fatal assertion inside an arrange lambda returns only from that lambda;
        // HasFatalFailure stops the test here instead of going on with a half-made case.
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

TEST_F(ControlChannelProcessTest, ALaunchedTunnelOpensTheSocketOfItsConfiguration)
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
    // Here the connection launches the extension itself, through the path set in
    // tunnel/extensionPath.
    ASSERT_TRUE(connection->startTunnel(options));
    ASSERT_TRUE(recorder.waitFor(VpnStatus::Connected));
    // An independent probe of the configuration's socket must find the launched tunnel: answered,
    // Connected, with the connection's process id. A probe that connects hands back its
    // descriptor, which the caller closes.
    const control::Probe found = control::probe(control::socketPath(configuration->identifier()), 5s);
    EXPECT_EQ(found.outcome, control::Probe::Outcome::Answered);
    EXPECT_EQ(found.status, VpnStatus::Connected);
    EXPECT_EQ(found.pid, connection->processId());
    if (found.fd >= 0)
        ::close(found.fd);
    connection->stopTunnel();
    ASSERT_TRUE(recorder.waitFor(VpnStatus::Disconnected));
}

TEST_F(ControlChannelProcessTest, ATunnelRunningOnHoldsNoneOfItsClientsStreamsAndLogsToItsOwnFile)
{
    const QString id = TunnelConfiguration::create()->identifier();
    const QString path = control::socketPath(id);
    ASSERT_FALSE(path.isEmpty());
    // A log left at its cap by an earlier run.
    const QString log = QFileInfo(path).path() + '/' + id + ".log";
    ASSERT_TRUE(control::ensureSocketFolder(path));
    const QByteArray earlier(platform::settings::limit(platform::settings::Key::TunnelLogCapBytes) + 1, 'e');
    {
        QFile f(log);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(earlier);
    }

    // A client whose output and error both go into one pipe, as "velmo 2>&1 | tee log" has it.
    int input[2], output[2];
    // Both pipes are close-on-exec in the test; the dup2 copies made in the child clear that flag,
    // so the extension inherits only its standard input, output and error.
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    // Standard output and standard error are both duplicated onto the write end of one pipe.
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
    // posix_spawn is handed the current environ, so the variable is set just for the spawn and
    // removed right after it.
    qputenv(control::kConfigurationVariable, id.toUtf8());
    QByteArray program(VELMO_TUNNEL_EXTENSION);
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.constData(), &actions, nullptr, argv, environ);
    qunsetenv(control::kConfigurationVariable);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    ASSERT_EQ(spawned, 0);
    // However the test ends, the extension is terminated and reaped and the output pipe closed.
    const auto reaped = qScopeGuard([&] {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        ::close(output[0]);
    });

    const QByteArray options = optionsLine();
    ASSERT_EQ(::write(input[1], options.constData(), size_t(options.size())), options.size());
    QByteArray said;
    // Returns -1 when nothing arrives within `timeout`, 0 at end of stream, and otherwise the byte
    // count; anything read is appended to `said`.
    const auto readPipe = [&](std::chrono::milliseconds timeout) {
        pollfd p{output[0], POLLIN, 0};
        char chunk[4096];
        if (::poll(&p, 1, int(timeout.count())) != 1)
            return -1;
        const ssize_t n = ::read(output[0], chunk, sizeof chunk);
        if (n > 0)
            said.append(chunk, n);
        return int(n);
    };
    QElapsedTimer clock;
    clock.start();
    // Reads until "connected\n" arrives, 20 s pass, or the pipe ends.
    while (!said.contains("connected\n") && clock.elapsed() < 20000 && readPipe(1s) != 0) {
    }
    ASSERT_TRUE(said.contains("connected\n")) << said.constData();

    ::close(input[1]);  // the client quit
    clock.restart();
    bool ended = false;
    while (!ended && clock.elapsed() < 10000)
        ended = readPipe(1s) == 0;
    EXPECT_TRUE(ended) << "a process of the tunnel still holds the client's pipe";

    Peer peer(path);
    EXPECT_EQ(peer.ask("status"), "connected") << "it runs on";
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(log).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    QFile current(log);
    ASSERT_TRUE(current.open(QIODevice::ReadOnly));
    EXPECT_TRUE(current.readAll().contains("input ended")) << "its own message";
    // The earlier log, at its cap plus one byte, now sits unchanged as ".1", and the current log
    // holds the extension's own "input ended" message.
    EXPECT_EQ(QFileInfo(log + ".1").size(), earlier.size()) << "the full log was rotated once";
}

TEST_F(ControlChannelProcessTest, WithoutAChannelTheTunnelEndsWithItsInput)
{
    // The default folder for control sockets under the test's home; the third case replaces it
    // with a plain file.
    const QString tunnels = home.path() + "/Tunnels";
    struct Case {
        const char* name;
        std::function<void(const QString& id, QProcessEnvironment&)> arrange;
    };
    // Each case leaves the extension without a control socket. In the first, a regular file sits
    // at the socket path. In the second, the path under a folder name 120 characters long exceeds
    // the 108 bytes a Linux socket address holds, and no runtime folder is set to fall back to. In
    // the third, the folder cannot be made.
    const Case cases[] = {
        {"a file that is no socket at the path",
         [&](const QString& id, QProcessEnvironment&) {
             const QString path = control::socketPath(id);
             ASSERT_TRUE(control::ensureSocketFolder(path));
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         }},
        {"a path too long and no runtime folder",
         [&](const QString&, QProcessEnvironment& env) {
             const QString deep = home.path() + '/' + QString(120, 'd');
             ASSERT_TRUE(QDir().mkpath(deep));
             env.insert("VELMO_HOME", deep);
             env.remove("XDG_RUNTIME_DIR");
         }},
        {"a folder that cannot be made",
         [&](const QString&, QProcessEnvironment&) {
             QDir(tunnels).removeRecursively();
             QFile f(tunnels);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = TunnelConfiguration::create()->identifier();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        c.arrange(id, env);
        ASSERT_FALSE(HasFatalFailure());
        // Separate channels keep standard error readable, so the reason the extension gives can be
        // counted.
        QProcess* extension = startExtension(id, env, QProcess::SeparateChannels);
        ASSERT_TRUE(extension);
        extension->closeWriteChannel();
        // With no channel, nothing could reach a tunnel that outlived its client, so the extension
        // must end once its input does.
        ASSERT_TRUE(waitUntil([&] { return extension->state() == QProcess::NotRunning; }, 10s)) << "runs on out of reach";
        EXPECT_EQ(extension->exitCode(), 0) << "a stop, which puts the desktop back";
        EXPECT_EQ(extension->readAllStandardError().count("no control channel"), 1) << "says why, once";
        // Removes the plain file the third case put at the folder's place, so the next case starts
        // clean.
        QFile::remove(tunnels);
    }
}

TEST_F(ControlChannelProcessTest, ARunningTunnelKeepsItsSocketAndAStaleOneIsReplaced)
{
    const QString id = TunnelConfiguration::create()->identifier();
    const QString path = control::socketPath(id);
    QProcess* first = startExtension(id);
    ASSERT_TRUE(first);
    first->closeWriteChannel();
    struct stat before {};
    // The socket file's inode is recorded so the test can tell later whether anything replaced the
    // file.
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);

    auto& second = extensions.emplace_back(std::make_unique<QProcess>());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(control::kConfigurationVariable), id);
    second->setProcessEnvironment(env);
    second->start(QStringLiteral(VELMO_TUNNEL_EXTENSION), {});
    ASSERT_TRUE(second->waitForStarted());
    second->write(optionsLine());
    // A second extension for the same configuration must end by itself after finding the first one
    // answering.
    ASSERT_TRUE(waitUntil([&] { return second->state() == QProcess::NotRunning; }, 15s)) << "a second tunnel started";
    const QByteArray said = second->readAllStandardOutput();
    EXPECT_TRUE(said.startsWith("error ") && said.contains("another tunnel")) << said.constData();
    EXPECT_FALSE(said.contains("connected")) << said.constData();

    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0);
    // An unchanged inode shows the first extension's socket file was left in place, and the first
    // extension still answers through it.
    EXPECT_EQ(after.st_ino, before.st_ino) << "the socket was taken";
    Peer peer(path);
    EXPECT_EQ(peer.ask("status"), "connected");
    EXPECT_EQ(first->state(), QProcess::Running);

    // Sockets nobody answers at: one nobody listens at, and one whose listener never accepts.
    for (const bool listening : {false, true}) {
        SCOPED_TRACE(listening ? "silent" : "refused");
        const QString staleId = TunnelConfiguration::create()->identifier();
        const QString stalePath = control::socketPath(staleId);
        ASSERT_TRUE(control::ensureSocketFolder(stalePath));
        const int stale = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray local = QFile::encodeName(stalePath);
        std::memcpy(address.sun_path, local.constData(), size_t(local.size()));
        ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        if (listening)
            ASSERT_EQ(::listen(stale, 4), 0);
        else
            ::close(stale);
        ASSERT_TRUE(startExtension(staleId));
        Peer found(stalePath);
        EXPECT_EQ(found.ask("status"), "connected");
        // The silent listener stays open until the new extension has answered in its place, so the
        // replacement happened while the old listener still existed.
        if (listening)
            ::close(stale);
    }
}

TEST_F(ControlChannelProcessTest, ASecondTunnelIsRefusedWhileTheFirstIsFullOrBusy)
{
    // Lowered for the test, as a deployment may: still well past the stop below.
    constexpr int kBoundMs = 8000;
    const int maxClients = platform::settings::limit(platform::settings::Key::TunnelControlMaxClients);
    struct Case {
        const char* name;
        bool holdEveryPlace;  // by connections of the test that never say a word
        int stoppedMs;        // stopped while the second one starts, then resumed; 0: not stopped
        int secondBoundMs;    // the second one's liveness bound
    };
    // Each case makes the first tunnel hard to reach: every client place is held by silent peers;
    // or it is stopped for 4500 ms, under the 8000 ms bound; or it is stopped for 1500 ms while
    // the second's bound is 0. Each time, the second must give up with exit code 3.
    const Case cases[] = {
        {"every place held by quiet connections", true, 0, kBoundMs},
        {"stopped past 3 s, within the liveness bound", false, 4500, kBoundMs},
        // Not a bound: the built-in one holds, rather than no wait at all.
        {"the second's liveness bound set to zero, the first busy", false, 1500, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = TunnelConfiguration::create()->identifier();
        const QString path = control::socketPath(id);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VELMO_TUNNEL_ALIVE_TIMEOUT_MS", QString::number(kBoundMs));
        QProcess* first = startExtension(id, env);
        ASSERT_TRUE(first);
        const pid_t pid = pid_t(first->processId());
        first->closeWriteChannel();
        struct stat before {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
        std::vector<std::unique_ptr<Peer>> held;
        if (c.holdEveryPlace) {
            // Opens as many silent connections as the server allows clients; the 500 ms spin lets
            // the server accept them all before the second extension tries.
            for (int i = 0; i < maxClients; ++i) {
                held.push_back(std::make_unique<Peer>(path));
                ASSERT_GE(held.back()->fd, 0);
            }
            testsupport::spin(500ms);  // all accepted
        }
        if (c.stoppedMs > 0)
            ::kill(pid, SIGSTOP);

        auto& second = extensions.emplace_back(std::make_unique<QProcess>());
        env.insert(QString::fromLatin1(control::kConfigurationVariable), id);
        // The same environment carries the configuration now, and the second extension's own bound
        // overrides the first's value.
        env.insert("VELMO_TUNNEL_ALIVE_TIMEOUT_MS", QString::number(c.secondBoundMs));
        second->setProcessEnvironment(env);
        second->start(QStringLiteral(VELMO_TUNNEL_EXTENSION), {});
        ASSERT_TRUE(second->waitForStarted());
        second->write(optionsLine());
        // The first tunnel is resumed only after the stop period, while the second is already
        // waiting on it.
        if (c.stoppedMs > 0) {
            testsupport::spin(std::chrono::milliseconds(c.stoppedMs));
            ::kill(pid, SIGCONT);
        }
        ASSERT_TRUE(waitUntil([&] { return second->state() == QProcess::NotRunning; }, 20s)) << "a second tunnel started";
        const QByteArray said = second->readAllStandardOutput();
        EXPECT_EQ(second->exitCode(), 3);
        EXPECT_TRUE(said.startsWith("error ") && said.contains("another tunnel")) << said.constData();

        struct stat after {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the socket was taken";
        // After the refusal, a probe still finds the first tunnel answering at the same socket
        // with its own process id, so the refused start disturbed nothing.
        const control::Probe found = control::probe(path, 5s);
        EXPECT_EQ(found.outcome, control::Probe::Outcome::Answered) << "a look takes it for no tunnel";
        EXPECT_EQ(found.pid, pid);
        if (found.fd >= 0)
            ::close(found.fd);
        EXPECT_EQ(first->state(), QProcess::Running);
    }
}

TEST_F(ControlChannelProcessTest, TwoTunnelsThatFindOneStaleSocketLeaveOneRunning)
{
    // A socket whose listener never answers: each tunnel waits out its liveness bound on it, and
    // both come to replace it at about the same time.
    constexpr int kBoundMs = 1500;
    const QString id = TunnelConfiguration::create()->identifier();
    const QString path = control::socketPath(id);
    // The test's listener never accepts; the guard closes it only when the test ends.
    const int stale = listenAt(path);
    ASSERT_GE(stale, 0);
    const auto closed = qScopeGuard([&] { ::close(stale); });
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(control::kConfigurationVariable), id);
    env.insert("VELMO_TUNNEL_ALIVE_TIMEOUT_MS", QString::number(kBoundMs));
    std::vector<QProcess*> tunnels;
    for (int i = 0; i < 2; ++i) {
        auto& p = extensions.emplace_back(std::make_unique<QProcess>());
        p->setProcessEnvironment(env);
        p->start(QStringLiteral(VELMO_TUNNEL_EXTENSION), {});
        ASSERT_TRUE(p->waitForStarted());
        p->write(optionsLine());
        tunnels.push_back(p.get());
    }
    std::vector<QByteArray> said(2);
    const auto settled = [&](int i) {
        said[size_t(i)] += tunnels[size_t(i)]->readAllStandardOutput();
        return said[size_t(i)].contains("connected\n") || tunnels[size_t(i)]->state() == QProcess::NotRunning;
    };
    // Each extension counts as settled once it has said "connected" or ended; both must settle
    // within 30 s.
    ASSERT_TRUE(waitUntil([&] { return settled(0) && settled(1); }, 30s));
    testsupport::spin(500ms);  // a second "connected" would come by now
    for (int i = 0; i < 2; ++i)
        said[size_t(i)] += tunnels[size_t(i)]->readAllStandardOutput();
    const int running = int(std::count_if(tunnels.begin(), tunnels.end(), [](QProcess* p) { return p->state() == QProcess::Running; }));
    ASSERT_EQ(running, 1) << "first: " << said[0].constData() << "second: " << said[1].constData();
    // `kept` is the index of the running extension; the other must have exited with code 3, naming
    // another tunnel.
    const size_t kept = tunnels[0]->state() == QProcess::Running ? 0 : 1;
    EXPECT_TRUE(said[1 - kept].contains("another tunnel")) << said[1 - kept].constData();
    EXPECT_EQ(tunnels[1 - kept]->exitCode(), 3);
    const control::Probe found = control::probe(path, 5s);
    EXPECT_EQ(found.outcome, control::Probe::Outcome::Answered);
    // The socket at the path must belong to the survivor, not to the extension that lost the race.
    EXPECT_EQ(found.pid, pid_t(tunnels[kept]->processId())) << "the socket at the path is not the running tunnel's";
    if (found.fd >= 0)
        ::close(found.fd);
}

// What the lock is for: between a tunnel's check that the file at the path is still the stale one
// and its removal, another must not put its own there.
TEST_F(ControlChannelProcessTest, AStaleSocketIsReplacedOnlyUnderTheLockOfItsFolder)
{
    const QString id = TunnelConfiguration::create()->identifier();
    const QString path = control::socketPath(id);
    ::close(listenAt(path));  // nobody listens at it any more
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
    // An exclusive flock on the socket folder, held by the test, stands in for another extension
    // in the middle of replacing the stale socket.
    const int folder = ::open(QFile::encodeName(QFileInfo(path).path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const auto closed = qScopeGuard([&] { ::close(folder); });
    ASSERT_EQ(::flock(folder, LOCK_EX), 0);

    auto& p = extensions.emplace_back(std::make_unique<QProcess>());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(control::kConfigurationVariable), id);
    // With the lock held, the extension waits for it up to this bound; 10000 ms outlasts the 2 s
    // check below.
    env.insert("VELMO_TUNNEL_ALIVE_TIMEOUT_MS", "10000");  // how long it waits for the lock
    p->setProcessEnvironment(env);
    p->start(QStringLiteral(VELMO_TUNNEL_EXTENSION), {});
    ASSERT_TRUE(p->waitForStarted());
    p->write(optionsLine());
    QByteArray said;
    // The result of this wait is ignored: it only gives the extension 2 s in which it must neither
    // replace the socket nor say "connected".
    waitUntil([&] { return (said += p->readAllStandardOutput()).contains("connected"); }, 2s);
    struct stat during {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &during), 0);
    EXPECT_EQ(during.st_ino, before.st_ino) << "replaced while the lock was held";
    EXPECT_FALSE(said.contains("connected"));

    ::flock(folder, LOCK_UN);
    // Once the lock is released, the extension must replace the stale socket, say "connected", and
    // answer at the path.
    EXPECT_TRUE(waitUntil([&] { return (said += p->readAllStandardOutput()).contains("connected\n"); }, 10s)) << said.constData();
    Peer peer(path);
    EXPECT_EQ(peer.ask("status"), "connected");
}

TEST_F(ControlChannelProcessTest, TheListenerNamedIsTheExtensionAtTheSocketFileNowAtThePath)
{
    const QString built = QStringLiteral(VELMO_TUNNEL_EXTENSION);
    // A copy of the extension binary, which the Removed and Replaced cases can delete or overwrite
    // while the extension runs from it.
    const QString copy = home.path() + "/bin/velmo-tunnel-extension";
    // The decoys' paths hold the tunnel's whole path: short names keep both within a socket address
    // wherever the data folder is.
    QTemporaryDir decoyRoot(QStringLiteral("/tmp/velmo-d-XXXXXX"));
    ASSERT_TRUE(decoyRoot.isValid());
    enum class Binary { AsBuilt, Removed, Replaced };
    struct Case {
        const char* name;
        const char* configuration;
        bool decoys;  // sockets of the test at paths that end with the tunnel's
        Binary binary;
    };
    // Short configuration names keep each socket path short for the decoys that embed it.
    const Case cases[] = {
        {"beside listeners at paths that end the same way", "n0", true, Binary::AsBuilt},
        {"its binary removed since it started", "n1", false, Binary::Removed},
        {"its binary replaced by an upgrade", "n2", false, Binary::Replaced},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QString::fromLatin1(c.configuration);
        const QString path = control::socketPath(id);
        ASSERT_FALSE(path.isEmpty());
        QString program = built;
        if (c.binary != Binary::AsBuilt) {
            QDir().mkpath(QFileInfo(copy).path());
            QFile::remove(copy);
            ASSERT_TRUE(QFile::copy(built, copy));
            program = copy;
        }
        // Many, as the socket table lists them in no set order: the first match must not be one.
        std::vector<int> decoys;
        const auto closed = qScopeGuard([&] {
            for (const int fd : decoys)
                ::close(fd);
        });
        // Sixteen decoys, named with the letters 'a' to 'p'; the assertion checks that each path,
        // including its terminating zero, fits in sun_path.
        for (int i = 0; c.decoys && i < 16; ++i) {
            // A folder whose name ends in a blank: in the socket table the decoy's line then ends
            // with a blank and the tunnel's whole path.
            const QString decoy = decoyRoot.path() + '/' + QChar('a' + i) + ' ' + path;
            ASSERT_TRUE(QDir().mkpath(QFileInfo(decoy).path()));
            ASSERT_LT(QFile::encodeName(decoy).size(), qsizetype(sizeof(sockaddr_un::sun_path)));
            const int fd = listenAt(decoy);
            ASSERT_GE(fd, 0);
            decoys.push_back(fd);
        }
        QProcess* extension = startExtension(id, QProcessEnvironment::systemEnvironment(), QProcess::ForwardedErrorChannel, program);
        ASSERT_TRUE(extension);
        const pid_t pid = pid_t(extension->processId());
        ::kill(pid, SIGSTOP);
        if (c.binary == Binary::Removed) {
            ASSERT_TRUE(QFile::remove(copy));
        } else if (c.binary == Binary::Replaced) {
            ASSERT_TRUE(QFile::copy(built, copy + ".new"));
            // rename puts a new file at the program's path, as an upgrade would, while the running
            // process still uses the old one.
            ASSERT_EQ(::rename(QFile::encodeName(copy + ".new").constData(), QFile::encodeName(copy).constData()), 0);
        }
        // Both the process listening at the path and the process held for signalling must be the
        // extension's own, despite decoys, a removed binary or a replaced one.
        EXPECT_EQ(control::listeningProcess(path, program), pid);
        const control::HeldProcess held = control::holdExtension(pid, program);
        EXPECT_EQ(held.pid(), pid);
    }
}

namespace {

// A socket of the test listening at the path; owns it.
struct Listener {
    // fstat on the socket descriptor gives the socket's own inode number. That number is the one
    // the kernel's socket table lists, not the inode of the file at the path.
    explicit Listener(const QString& path) : fd(listenAt(path))
    {
        struct stat info {};
        if (fd >= 0 && ::fstat(fd, &info) == 0)
            inode = info.st_ino;
    }
    ~Listener()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int fd;
    quint64 inode = 0;
};

using Inodes = std::optional<std::vector<quint64>>;

}  // namespace

TEST_F(ControlChannel, TheListenersOfASocketFileAreThoseBoundToTheFileNowAtThePath)
{
    using control::ListenerReading;
    const QString path = home.path() + "/t.sock";
    // The socket table's own text, as a kernel without the diagnostics leaves only it to read:
    // look-alike entries first, whose whole line ends with the path.
    {
        const QByteArray local = QFile::encodeName(path);
        QByteArray table = "Num       RefCount Protocol Flags    Type St Inode Path\n";
        // Writes one line in the socket table's format with the given flags, inode number and
        // bound path.
        const auto entry = [&](const char* flags, int inode, const QByteArray& at) {
            table += "0000000000000000: 00000002 00000000 " + QByteArray(flags) + " 0001 01 " + QByteArray::number(inode) + ' ' + at + '\n';
        };
        // The look-alikes end with the path but are not it. Sixteen have a prefix and a blank, one
        // has a prefix with no blank, one has a trailing blank, one is not listening, and one is
        // abstract (marked by "@"). Only inode 400 is bound to exactly the path and listening.
        for (int i = 0; i < 16; ++i)
            entry("00010000", 100 + i, "/x" + QByteArray::number(i) + " " + local);
        entry("00010000", 200, "/x" + local);
        entry("00010000", 201, local + " ");
        entry("00000000", 300, local);  // connected, not listening
        entry("00010000", 400, local);
        entry("00010000", 500, "@" + local);  // an abstract address
        EXPECT_EQ(control::listenersInTable(table, local), std::vector<quint64>{400});
        // Without the final newline, the last entry (the abstract one) must still be parsed and
        // matched.
        table.chop(1);  // the last line need not end
        EXPECT_EQ(control::listenersInTable(table, "@" + local), std::vector<quint64>{500});
    }

    // Real sockets, read both ways.
    Listener first(path);
    ASSERT_GE(first.fd, 0);
    EXPECT_EQ(control::listenersAt(path, ListenerReading::Diagnostics), Inodes(std::vector<quint64>{first.inode}));
    EXPECT_EQ(control::listenersAt(path, ListenerReading::Table), Inodes(std::vector<quint64>{first.inode}));

    // Replaced: the first still listens, bound to a file that is gone from the path.
    ASSERT_EQ(::rename(QFile::encodeName(path).constData(), QFile::encodeName(path + ".old").constData()), 0);
    // The diagnostics match listeners by the file now at the path, so after the rename nobody is
    // found there.
    EXPECT_EQ(control::listenersAt(path, ListenerReading::Diagnostics), Inodes(std::vector<quint64>{}));
    Listener now(path);
    ASSERT_GE(now.fd, 0);
    EXPECT_EQ(control::listenersAt(path, ListenerReading::Diagnostics), Inodes(std::vector<quint64>{now.inode}))
        << "the one bound before the file was replaced, " << first.inode;
    // Both listeners were bound under the same path name, and the table gives names only, so it
    // returns "cannot tell" rather than guess.
    EXPECT_EQ(control::listenersAt(path, ListenerReading::Table), std::nullopt) << "the table cannot tell the two apart";
    // The test's own binary is given as the program, because the listener at the path is this test
    // process.
    EXPECT_EQ(control::listeningProcess(path, QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()), ::getpid());

    // Nobody listens at a socket file whose listener ended, though one bound before still listens.
    ::close(std::exchange(now.fd, -1));
    EXPECT_EQ(control::listenersAt(path, ListenerReading::Diagnostics), Inodes(std::vector<quint64>{}));
    ::close(std::exchange(first.fd, -1));
    // With both closed, the table has no listener at the name at all.
    EXPECT_EQ(control::listenersAt(path, ListenerReading::Table), Inodes(std::vector<quint64>{}));
}

// On btrfs every subvolume numbers its files anew, and the kernel's diagnostics give the device of
// the whole file system: a socket in another subvolume can have the tunnel's inode number.
TEST_F(ControlChannel, TheListenersOfASocketFileInAnotherSubvolumeAreNotTakenForIt)
{
    // The test only means something on btrfs, where a new subvolume numbers its files from the
    // start again.
    struct statfs fs {};
    ASSERT_EQ(::statfs(QFile::encodeName(home.path()).constData(), &fs), 0);
    if (fs.f_type != BTRFS_SUPER_MAGIC)
        GTEST_SKIP() << "the data folder is not on btrfs (the run on a btrfs file system has it there)";
    // Creates a subvolume under the home through the btrfs ioctl; the copy bound leaves the name's
    // terminating zero in place. A failure is reported but not fatal, and the path is returned
    // either way.
    const auto subvolume = [&](const char* name) {
        const int folder = ::open(QFile::encodeName(home.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        btrfs_ioctl_vol_args arguments{};
        std::strncpy(arguments.name, name, sizeof arguments.name - 1);
        const int made = ::ioctl(folder, BTRFS_IOC_SUBVOL_CREATE, &arguments);
        const int error = errno;
        ::close(folder);
        EXPECT_EQ(made, 0) << std::strerror(error);
        return home.path() + '/' + name;
    };
    // The first file of each: both get the same number.
    const QString ours = subvolume("ours") + "/t.sock";
    const QString other = subvolume("other") + "/t.sock";
    Listener tunnel(ours), stranger(other);
    ASSERT_GE(tunnel.fd, 0);
    ASSERT_GE(stranger.fd, 0);
    struct stat a {}, b {};
    ASSERT_EQ(::stat(QFile::encodeName(ours).constData(), &a), 0);
    ASSERT_EQ(::stat(QFile::encodeName(other).constData(), &b), 0);
    // The two socket files really do have the same inode number, so matching by inode alone could
    // mistake the stranger for the tunnel.
    ASSERT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(control::listenersAt(ours, control::ListenerReading::Diagnostics), Inodes(std::vector<quint64>{tunnel.inode}))
        << "the other subvolume's is " << stranger.inode;
}

TEST_F(ControlChannelProcessTest, TheKillReachesTheExtensionAndNoLaterProcessGivenItsNumber)
{
    const QString program = QStringLiteral(VELMO_TUNNEL_EXTENSION);
    QProcess* extension = startExtension(TunnelConfiguration::create()->identifier());
    ASSERT_TRUE(extension);
    const pid_t pid = pid_t(extension->processId());
    // The test process runs a different binary, so it is not taken for the extension.
    EXPECT_FALSE(control::holdExtension(::getpid(), program)) << "the test is not the extension";
    const control::HeldProcess held = control::holdExtension(pid, program);
    ASSERT_TRUE(held);
    ASSERT_EQ(held.pid(), pid);

    extension->kill();
    ASSERT_TRUE(extension->waitForFinished());
    // Once the extension is killed and reaped, its number can no longer be held as the extension.
    EXPECT_FALSE(control::holdExtension(pid, program)) << "a process that is gone";

    // Another process given the same number, as the kernel may give it at any time; choosing the
    // number takes the right to administer the machine.
    struct {
        quint64 flags, pidfd, childTid, parentTid, exitSignal, stack, stackSize, tls, setTid, setTidSize, cgroup;
    } arguments{};
    pid_t wanted = pid;
    arguments.exitSignal = SIGCHLD;
    arguments.setTid = quint64(reinterpret_cast<quintptr>(&wanted));
    arguments.setTidSize = 1;
    const long other = ::syscall(SYS_clone3, &arguments, sizeof arguments);
    // The child does nothing but wait for signals until the guard kills it.
    if (other == 0) {
        for (;;)
            ::pause();
    }
    if (other < 0)
        GTEST_SKIP() << "no process can be given a chosen number here: " << std::strerror(errno);
    const auto reaped = qScopeGuard([&] {
        ::kill(pid_t(other), SIGKILL);
        ::waitpid(pid_t(other), nullptr, 0);
    });
    ASSERT_EQ(other, pid);
    // The handle taken before the kill must not signal the new process that took its number.
    EXPECT_FALSE(held.signal(SIGKILL)) << "signalled a gone process";
    // A zero from waitpid with WNOHANG shows the new process is still alive, so the SIGKILL did
    // not reach it.
    EXPECT_EQ(::waitpid(pid_t(other), nullptr, WNOHANG), 0) << "the kill reached the process that took the number";
}

TEST_F(ControlChannel, TheServerBoundsWhatEachClientHoldsAndHowMany)
{
    namespace settings = platform::settings;
    const qsizetype maxLine = settings::limit(settings::Key::TunnelControlMaxLine);
    const int maxClients = settings::limit(settings::Key::TunnelControlMaxClients);
    // Each wait ends long before the idle close of the cases that do not test it: only the bound a
    // case is about can end its client in time.
    static constexpr auto kWait = 3s;
    // The idle-close override is cleared however the test ends.
    const auto cleared = qScopeGuard([] { settings::setOverride("tunnel/controlIdleMs", QVariant()); });
    // One request and its reply. The reads spin the loop because the Server runs in this process
    // and answers only while its loop turns.
    const auto asked = [](Peer& peer) {
        return sendAll(peer.fd, "alive?\n") && spinningLine(peer.fd, peer.buffer, kWait) == "alive";
    };
    struct Case {
        const char* name;
        int idleMs;  // 0: the built-in ten minutes
        std::function<void(const QString& path)> act;
    };
    const Case cases[] = {
        {"a burst of lines is answered line by line", 0,
         [&](const QString& path) {
             Peer peer(path);
             // Far more than the cap in all, with no line near it.
             QByteArray burst;
             while (burst.size() < 8 * maxLine)
                 burst += "noise\n";
             for (int i = 0; i < 100; ++i)
                 burst += "alive?\n";
             ASSERT_TRUE(sendAll(peer.fd, burst));
             int answers = 0;
             while (answers < 100 && spinningLine(peer.fd, peer.buffer, kWait) == "alive")
                 ++answers;
             EXPECT_EQ(answers, 100);
         }},
        {"a long line behind a short one, in one piece", 0,
         [&](const QString& path) {
             Peer peer(path);
             // The first "status" is answered. The over-long line then ends the connection, and
             // the expectation that nothing else arrives before the close means the "status" sent
             // after it gets no reply.
             ASSERT_TRUE(sendAll(peer.fd, "status\n" + QByteArray(16 * maxLine, 'x') + "\nstatus\n"));
             EXPECT_EQ(spinningLine(peer.fd, peer.buffer, kWait), "connected");
             QByteArray after = peer.buffer;
             EXPECT_TRUE(spinningEnded(peer.fd, kWait, &after)) << "its unfinished line is held whole";
             EXPECT_EQ(after, QByteArray()) << "what follows an over-long line is answered";
         }},
        {"a long line over several reads", 0,
         [&](const QString& path) {
             Peer peer(path);
             // Three pieces of half the cap each, sent 100 ms apart, add up to an unfinished line
             // longer than the cap; with a cap of 1000, 1500 bytes are held. The connection must
             // close with nothing said.
             for (int i = 0; i < 3; ++i) {
                 ASSERT_TRUE(sendAll(peer.fd, QByteArray(maxLine / 2, 'x')));
                 testsupport::spin(100ms);
             }
             sendAll(peer.fd, "\nstatus\n");
             QByteArray after;
             EXPECT_TRUE(spinningEnded(peer.fd, kWait, &after));
             EXPECT_EQ(after, QByteArray()) << "what follows an over-long line is answered";
         }},
        {"a new client takes the place of the one quiet the longest", 0,
         [&](const QString& path) {
             // The first accepted talks again later; the second never says a word; the rest each
             // say one line after it was accepted.
             std::vector<std::unique_ptr<Peer>> peers;
             for (int i = 0; i < maxClients; ++i) {
                 peers.push_back(std::make_unique<Peer>(path));
                 ASSERT_GE(peers.back()->fd, 0);
                 // Client 1 never talks. The 50 ms spin lets the server accept it before the next
                 // client talks, so client 1 counts as quiet the longest.
                 if (i == 1)
                     testsupport::spin(50ms);  // accepted before the next one talks
                 else
                     ASSERT_TRUE(asked(*peers.back())) << i;
             }
             ASSERT_TRUE(asked(*peers.front()));
             // With every place taken, the new client is served; the quietest client is closed to
             // make room, while the first client, which has talked since, and a later talker stay.
             Peer extra(path);
             EXPECT_TRUE(asked(extra)) << "every place taken, yet a new client is served";
             EXPECT_TRUE(spinningEnded(peers[1]->fd, kWait)) << "the quietest made room";
             EXPECT_TRUE(asked(*peers.front())) << "the first accepted, talking since, stays";
             EXPECT_TRUE(asked(*peers[2])) << "one that talked after the quietest was accepted stays";
         }},
        {"an idle client is closed, a talking one stays", 1000,
         [&](const QString& path) {
             Peer idle(path), talking(path);
             QElapsedTimer clock;
             clock.start();
             // The talking client asks about every 200 ms for 3 s, so it never goes quiet for the
             // 1000 ms idle bound, while the silent client must be closed well within those 3 s.
             while (clock.elapsed() < 3000) {
                 ASSERT_TRUE(sendAll(talking.fd, "alive?\n"));
                 ASSERT_EQ(spinningLine(talking.fd, talking.buffer), "alive") << clock.elapsed();
                 testsupport::spin(200ms);
             }
             // A 1 ms wait is enough, since the idle client should already have been closed during
             // the 3 s of talk.
             EXPECT_TRUE(spinningEnded(idle.fd, 1ms)) << "closed after the bound";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The override is set before the case's Server is made; a zero in the table means the
        // built-in value.
        settings::setOverride("tunnel/controlIdleMs", c.idleMs > 0 ? QVariant(c.idleMs) : QVariant());
        // The server answers "status" with "connected" through its first callback; the two other
        // members are left empty.
        control::Server server({[] { return QByteArray("connected"); }, {}, {}});
        QString error;
        const QString path = control::socketPath(TunnelConfiguration::create()->identifier());
        ASSERT_TRUE(server.listen(path, &error)) << error.toStdString();
        c.act(path);
    }
}

TEST_F(ControlChannel, OnlyAFolderOfTheUsersOwnThatNobodyElseWritesHoldsTheSocket)
{
    const QString tunnels = home.path() + "/Tunnels";
    const QString elsewhere = home.path() + "/elsewhere";
    const QString deep = home.path() + '/' + QString(120, 'd');
    const QString runtime = home.path() + "/run";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool usable;
        const char* reasonPart;
    };
    // Each case pairs a state of the socket folder with whether socketPath accepts it and a word
    // the reason must contain. The two runtime-folder cases use a long VELMO_HOME, so the socket
    // goes to XDG_RUNTIME_DIR instead.
    const Case cases[] = {
        {"its own, owner-only", [&] { QDir().mkpath(tunnels); ::chmod(QFile::encodeName(tunnels).constData(), 0700); }, true, ""},
        {"not there yet", [] {}, true, ""},
        {"open to the group's writes", [&] { QDir().mkpath(tunnels); ::chmod(QFile::encodeName(tunnels).constData(), 0770); }, false, "write"},
        {"open to everyone's writes", [&] { QDir().mkpath(tunnels); ::chmod(QFile::encodeName(tunnels).constData(), 01777); }, false, "write"},
        {"another user's",
         [&] {
             QDir().mkpath(tunnels);
             ::chmod(QFile::encodeName(tunnels).constData(), 0700);
             ASSERT_EQ(::chown(QFile::encodeName(tunnels).constData(), 65534, 65534), 0);
         },
         false, "another user"},
        {"a link to a folder",
         [&] {
             QDir().mkpath(elsewhere);
             ::chmod(QFile::encodeName(elsewhere).constData(), 0700);
             QFile::link(elsewhere, tunnels);
         },
         false, "not a folder"},
        {"the runtime folder, owner-only",
         [&] {
             QDir().mkpath(deep);
             QDir().mkpath(runtime);
             ::chmod(QFile::encodeName(runtime).constData(), 0700);
             qputenv("VELMO_HOME", deep.toLocal8Bit());
             qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
         },
         true, ""},
        {"the runtime folder, open to the group's writes",
         [&] {
             QDir().mkpath(deep);
             QDir().mkpath(runtime);
             ::chmod(QFile::encodeName(runtime).constData(), 0770);
             qputenv("VELMO_HOME", deep.toLocal8Bit());
             qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
         },
         false, "write"},
    };
    const QByteArray runtimeBefore = qgetenv("XDG_RUNTIME_DIR");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (QString(c.name) == "another user's" && ::geteuid() != 0)
            continue;  // only root can give a folder away
        // QFile::remove deletes a plain file or a symlink left at the folder's place, and
        // removeRecursively deletes a real folder left by an earlier case.
        QFile::remove(tunnels);
        QDir(tunnels).removeRecursively();
        c.arrange();
        ASSERT_FALSE(HasFatalFailure());
        const QString id = TunnelConfiguration::create()->identifier();
        QString why;
        const QString path = control::socketPath(id, &why);
        EXPECT_EQ(path.isEmpty(), !c.usable) << why.toStdString();
        EXPECT_TRUE(why.contains(c.reasonPart)) << why.toStdString();
        control::Server server({});
        QString error;
        if (c.usable) {
            EXPECT_TRUE(server.listen(path, &error)) << error.toStdString();
        } else {
            // Nor does the server take the place the lookup refused.
            const bool deepRoot = qgetenv("VELMO_HOME") == deep.toLocal8Bit();
            EXPECT_FALSE(server.listen(deepRoot ? runtime + "/velmo-tunnel-test.sock" : tunnels + '/' + id + ".sock", &error));
            // The refusal is about the folder, so the server must not report that another server
            // already holds the place.
            EXPECT_FALSE(server.anotherServes());
            EXPECT_TRUE(error.contains(c.reasonPart)) << error.toStdString();
        }
        // Restores the home and runtime folder the fixture started with, since cases change them
        // with qputenv.
        qputenv("VELMO_HOME", home.path().toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", runtimeBefore);
    }
}

TEST_F(ControlChannelProcessTest, AFoundTunnelThatIsStoppedNeverHoldsTheLookupAndIsJudgedByTheLivenessBound)
{
    // With a 3500 ms bound, resuming after 2500 ms falls inside the bound, while a process that is
    // never resumed must be judged silent no earlier than about 3400 ms.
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
            // Fills the stopped listener's accept queue, so a further connect cannot complete
            // straight away.
            held = testsupport::fillBacklog(control::socketPath(configuration->identifier()));
            ASSERT_GE(held.size(), 16u);
        }

        // A lookup held by the stopped peer is let go after a while, so that it fails rather than hangs.
        std::atomic<bool> returned{false};
        // After up to 5 s (100 waits of 50 ms), the stopped process is continued if the lookup has
        // not returned.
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
        // The connection must be made at once, without waiting on the stopped peer; its status
        // meanwhile reads Disconnected.
        EXPECT_LT(took, 1000) << "the caller waited on the stopped peer";
        EXPECT_EQ(connection->status(), VpnStatus::Disconnected);
        QString error;
        // While the look is still pending, a launch is refused with a reason saying a tunnel is
        // being looked for, so no second tunnel is started beside it.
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
            // Never resumed, the tunnel is given up only after the whole bound, then ended with a
            // non-normal exit, since a stopped process cannot exit by itself.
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

// The run command's last step: a tunnel that its client left running is stopped through its own
// stop (so the desktop is put back); a configuration with no tunnel is passed over quietly.
TEST_F(ControlChannelProcessTest, TheToolStopsEveryTunnelItsClientLeft)
{
    // `left` is built from fields with a fixed identifier so an extension can be started for it;
    // `idle` has no tunnel and must be passed over without a message.
    TunnelConfiguration::Fields fields;
    fields.identifier = TunnelConfiguration::create()->identifier();
    fields.localizedDescription = QStringLiteral("Velmo");
    fields.enabled = true;
    auto left = std::make_shared<TunnelConfiguration>(fields);
    auto idle = TunnelConfiguration::create();
    idle->setEnabled(true);
    for (const auto& c : {left, idle})
        ASSERT_EQ(wait([&](auto done) { c->saveToPreferences(done); }), QString());
    QProcess* extension = startExtension(fields.identifier);
    ASSERT_TRUE(extension);
    extension->closeWriteChannel();

    QProcess tool;
    // The control tool's stop-tunnels command is run as a separate process; it must exit 0 and
    // report exactly one stopped tunnel on standard error.
    tool.start(QStringLiteral(VELMO_EXTENSIONCTL), {QStringLiteral("stop-tunnels")});
    ASSERT_TRUE(tool.waitForFinished(20000));
    EXPECT_EQ(tool.exitCode(), 0);
    const QByteArray said = tool.readAllStandardError();
    EXPECT_EQ(said.count("Stopped the tunnel"), 1) << said.constData();
    ASSERT_TRUE(waitUntil([&] { return extension->state() == QProcess::NotRunning; }));
    // Exit code 0 and "stopped" in vpn_status show the tunnel was stopped through its own command
    // and not killed.
    EXPECT_EQ(extension->exitCode(), 0) << "its own stop, not a kill";
    EXPECT_EQ(platform::AppGroupDefaults(kGroup).dictionaryForKey("vpn_status").value("status"), "stopped");
}

TEST_F(ControlChannel, TheLookForARunningTunnelRunsOnAWorkerAndHandsItsFindBackWithinTheBound)
{
    // The tunnel is played here, not started: the thread sanitizer follows this hand-off.
    constexpr int kBoundMs = 2500;
    struct Case {
        const char* name;
        int boundMs;
        int answerAfterMs;  // -1: never accepts, its queue full
        VpnStatus found;
    };
    const Case cases[] = {
        {"answers before the bound", kBoundMs, 1000, VpnStatus::Connected},
        {"never accepts, its queue full", kBoundMs, -1, VpnStatus::Disconnected},
        // Not a bound: the built-in one holds, rather than no wait at all.
        {"the bound set to zero, answers after a while", 0, 300, VpnStatus::Connected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::settings::setOverride("tunnel/aliveTimeoutMs", c.boundMs);
        auto configuration = TunnelConfiguration::create();
        const QString path = control::socketPath(configuration->identifier());
        std::optional<StartingTunnel> tunnel;
        int silent = -1;
        std::vector<int> held;
        if (c.answerAfterMs >= 0) {
            tunnel.emplace(path, "connected", std::chrono::milliseconds(c.answerAfterMs));
            ASSERT_TRUE(tunnel->ok);
        } else {
            // A listener that never accepts, with its queue filled, so the look's connect cannot
            // complete before the bound.
            silent = listenAt(path);
            ASSERT_GE(silent, 0);
            held = testsupport::fillBacklog(path);
            ASSERT_FALSE(held.empty());
        }
        const auto closed = qScopeGuard([&] {
            for (const int fd : held)
                ::close(fd);
            if (silent >= 0)
                ::close(silent);
        });

        QElapsedTimer clock;
        clock.start();
        TunnelConnection* connection = connectionMadeNow(configuration, false);
        // Under 800 ms even for the delayed answers: the look runs on a worker and the caller gets
        // the connection first.
        EXPECT_LT(clock.elapsed(), 800) << "the caller waited on the look";
        EXPECT_EQ(connection->status(), VpnStatus::Disconnected) << "judged before the look ended";
        ASSERT_TRUE(lookEnded(connection));
        EXPECT_EQ(connection->status(), c.found);
        if (c.found == VpnStatus::Connected) {
            // The played tunnel runs in this process, so the process id found behind the socket is
            // the test's own.
            EXPECT_EQ(connection->processId(), ::getpid());
            StatusRecorder recorder(connection);
            connection->stopTunnel();
            ASSERT_TRUE(recorder.waitFor(VpnStatus::Disconnected));
            EXPECT_TRUE(tunnel->heard().endsWith("stop\n")) << tunnel->heard().constData();
        } else {
            // The never-accepting case is given up only after the 2500 ms bound, with an error
            // saying the tunnel did not answer.
            EXPECT_GE(clock.elapsed(), kBoundMs - 100) << "ended before the liveness bound";
            EXPECT_EQ(connection->processId(), 0);
            EXPECT_TRUE(connection->lastDisconnectError().contains("did not answer"))
                << connection->lastDisconnectError().toStdString();
        }
    }
}
