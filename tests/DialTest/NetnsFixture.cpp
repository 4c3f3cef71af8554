/*
 * Test helpers for network namespaces. run() starts a program and returns its output.
 * runsInPrivateNetwork() re-runs the current test in a child process that unshares its network
 * namespace. NetworkNamespace creates a named namespace through ip netns with its own hosts and
 * resolv.conf, runs commands in it through ip -n or ip netns exec, and socketIn hands out sockets
 * made inside it, which is how a StubDnsServer gets one; the server then answers DNS queries from
 * a fixed table. linkFromPrivateNetwork joins the process's namespace to a named one with a veth
 * pair, and refuses unless that namespace is a test-made one holding only loopback and its own
 * links.
 */
#include "NetnsFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace dialtest {

namespace {

// Numbers the namespaces made by this process so their names stay unique: pid 4242 gives
// dialtest4242x0, then dialtest4242x1, and so on.
std::atomic<int> g_counter{0};
// Slot for each link pair; it picks both the interface names and the pair's /30 block of
// addresses.
std::atomic<quint32> g_links{0};

qint64 nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Monotonic time in milliseconds: 5 s and 250000000 ns give 5250, and wall-clock changes
    // cannot shift the stub server's delays.
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Set for the child that runs a test in a namespace of its own: the namespace it was started from.
constexpr char kPrivateNetworkMarker[] = "VELMO_TEST_PRIVATE_NETWORK";

// "device:inode" of a namespace; empty when it cannot be read.
QByteArray namespaceId(const char* path)
{
    struct stat st{};
    // An unreadable namespace file yields an empty id, which the callers treat as a failure.
    if (::stat(path, &st) != 0)
        return {};
    // Two namespace files with the same device and inode are the same namespace.
    return QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino));
}

// Whether the calling thread, and the process's other threads with it, live in a namespace made
// for this test: not the one the run was started from, nor init's (which a sandbox may hide).
bool inPrivateNetwork()
{
    // Holds the id of the namespace the parent ran in, as set by runsInPrivateNetwork.
    const QByteArray startedFrom = qgetenv(kPrivateNetworkMarker);
    const QByteArray thread = namespaceId("/proc/thread-self/ns/net");
    // The thread's namespace must match the whole process's, differ from the parent's and differ
    // from init's; an unset marker or an unreadable id answers false.
    return !startedFrom.isEmpty() && !thread.isEmpty() && thread == namespaceId("/proc/self/ns/net") &&
           thread != startedFrom && thread != namespaceId("/proc/1/ns/net");
}

// A marker copied by hand cannot fool this: a fresh namespace holds only loopback and the links
// this process made.
bool holdsOnlyOwnLinks(QString* why)
{
    // Each line of ip -o link show reads like "2: dtown0@if3: <...>", and its second colon field,
    // cut at '@', is the link name.
    const auto links = run("ip", {"-o", "link", "show"}, why);
    if (!links)
        return false;
    for (const QByteArray& line : links->split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        // Lines without a colon, such as the trailing empty one, are skipped.
        if (fields.size() < 2)
            continue;
        const QByteArray name = fields[1].trimmed().split('@').first();
        // Only loopback and links named dtown, the ones linkFromPrivateNetwork makes, may be
        // present.
        if (name != "lo" && !name.startsWith("dtown")) {
            if (why)
                *why = "this network namespace holds " + QString::fromLocal8Bit(name) + ", so it is not the test's own";
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<QByteArray> run(const QString& program, const QStringList& args, QString* why)
{
    QProcess p;
    p.start(program, args);
    // Allows 30 s to start and 120 s to finish; a crash or a non-zero exit counts as failure,
    // described by the command, its standard error and Qt's error text.
    if (!p.waitForStarted(30000) || !p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit ||
        p.exitCode() != 0) {
        if (why)
            *why = program + " " + args.join(' ') + ": " + QString::fromLocal8Bit(p.readAllStandardError()).trimmed() +
                   p.errorString();
        return std::nullopt;
    }
    // Only standard output is returned; standard error serves only the failure text.
    return p.readAllStandardOutput();
}

QString namespaceUnavailableReason()
{
    // Empty means a namespace can be made: the process is root, and ip is found on PATH or in
    // /usr/sbin or /sbin.
    if (geteuid() != 0)
        return "making a network namespace needs root";
    if (QStandardPaths::findExecutable("ip").isEmpty() &&
        QStandardPaths::findExecutable("ip", {"/usr/sbin", "/sbin"}).isEmpty())
        return "iproute2's ip is not installed";
    return {};
}

bool runsInPrivateNetwork()
{
    // Where namespaces are unavailable, the caller runs its body in the current process.
    if (!namespaceUnavailableReason().isEmpty())
        return true;
    // A set marker means this is the child: the body runs here, but only once the namespace check
    // confirms it really left the parent's namespace.
    if (qEnvironmentVariableIsSet(kPrivateNetworkMarker)) {
        if (!inPrivateNetwork()) {
            ADD_FAILURE() << kPrivateNetworkMarker << " is set, yet this process shares the network namespace it "
                          << "was started from";
            return false;
        }
        return true;
    }

    // The child runs only this test, named Suite.Test for --gtest_filter.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString name = QString("%1.%2").arg(test->test_suite_name(), test->name());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Sharding or an output file meant for this run would bend the child's.
    for (const QString& key : env.keys())
        if (key.startsWith("GTEST_"))
            env.remove(key);
    // This process's namespace id goes into the child's marker, so the child can prove it has left
    // it.
    const QByteArray here = namespaceId("/proc/thread-self/ns/net");
    if (here.isEmpty()) {
        ADD_FAILURE() << "cannot read this process's network namespace";
        return false;
    }
    env.insert(kPrivateNetworkMarker, QString::fromLatin1(here));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Before exec, so that every thread of the child is born in the new namespace; loopback is up
    // before the test's set-up binds to it.
    child.setChildProcessModifier([] {
        // Runs in the child between fork and exec: unshare gives it a new network namespace, and
        // loopback, which starts down there, is brought up through SIOCGIFFLAGS and SIOCSIFFLAGS
        // on a throw-away socket.
        bool up = ::unshare(CLONE_NEWNET) == 0;
        const int fd = up ? ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0) : -1;
        ifreq lo{};
        std::memcpy(lo.ifr_name, "lo", 3);
        up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &lo) == 0;
        lo.ifr_flags |= IFF_UP;
        up = up && ::ioctl(fd, SIOCSIFFLAGS, &lo) == 0;
        // Exit code 125 with a message on standard error, which the parent reports as a failed
        // exit.
        if (!up) {
            static const char message[] = "cannot make a network namespace with loopback up for the test\n";
            (void)!::write(2, message, sizeof message - 1);
            ::_exit(125);
        }
        ::close(fd);
    });
    // Re-runs this test binary; the child sees the marker and runs the test body itself.
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=" + name});
    // The child gets up to 4 minutes; a hung child is killed and then reaped.
    const bool finished = child.waitForStarted(30000) && child.waitForFinished(240000);
    if (!finished) {
        child.kill();
        child.waitForFinished(10000);
    }
    const QByteArray out = child.readAll();
    // The child's merged output is replayed on this process's standard output, so its failures can
    // be read here.
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    std::fflush(stdout);
    const std::string where = name.toStdString() + " in a network namespace of its own";
    // The verdict comes from the exit status and gtest's own result lines: a skipped child skips
    // here, and a child that printed no OK line for this test counts as not run. GTEST_SKIP
    // returns from the function it sits in, hence the lambda that is called at once.
    if (!finished)
        ADD_FAILURE() << where << " did not finish: " << child.errorString().toStdString();
    else if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        ADD_FAILURE() << where << " failed (exit " << child.exitCode() << "); its output is above";
    else if (out.contains(("[  SKIPPED ] " + name).toUtf8()))
        [&] { GTEST_SKIP() << where << " skipped; the reason is above"; }();
    else if (!out.contains(("[       OK ] " + name).toUtf8()))
        ADD_FAILURE() << where << " did not run; its output is above";
    // False tells the caller not to run the body here, since the child already ran it.
    return false;
}

NetworkNamespace::NetworkNamespace(const QString& hostsText, const QString& resolvText)
{
    // A non-empty m_error at any point marks the namespace unusable.
    m_error = namespaceUnavailableReason();
    if (!m_error.isEmpty())
        return;
    m_name = QString("dialtest%1x%2").arg(getpid()).arg(g_counter++);
    QString why;
    if (!run("ip", {"netns", "add", m_name}, &why)) {
        m_error = "cannot make a network namespace: " + why;
        // Cleared so the destructor does not try to delete a namespace that was never made.
        m_name.clear();
        return;
    }
    // ip netns exec puts the files under /etc/netns/<name> in place of the same files in /etc for
    // commands it runs in that namespace.
    const QString etc = "/etc/netns/" + m_name;
    QDir().mkpath(etc);
    const auto write = [&](const QString& file, const QString& text) {
        QFile f(etc + "/" + file);
        if (f.open(QIODevice::WriteOnly))
            f.write(text.toUtf8());
    };
    // The localhost lines for both families come first, and the test's entries follow them.
    write("hosts", "127.0.0.1 localhost\n::1 localhost\n" + hostsText);
    // An empty resolver text still points lookups at 127.0.0.1.
    write("resolv.conf", resolvText.isEmpty() ? QString("nameserver 127.0.0.1\n") : resolvText);
    // Loopback starts down in a new namespace, and the stub server binds to it.
    if (!ip({"link", "set", "lo", "up"}, &why))
        m_error = why;
}

NetworkNamespace::~NetworkNamespace()
{
    // Deleting the own end of a veth pair also removes its peer in the named namespace.
    if (!m_ownLink.isEmpty())
        run("ip", {"link", "del", m_ownLink});
    if (m_name.isEmpty())
        return;
    // Removes the namespace, then its /etc/netns folder.
    run("ip", {"netns", "del", m_name});
    QDir("/etc/netns/" + m_name).removeRecursively();
}

std::optional<QByteArray> NetworkNamespace::exec(const QStringList& command) const
{
    // Returns the command's standard output, or nullopt on failure.
    return run("ip", QStringList{"netns", "exec", m_name} + command);
}

bool NetworkNamespace::ip(const QStringList& args, QString* why) const
{
    // Runs an ip subcommand inside the namespace through -n and reports only whether it succeeded.
    return run("ip", QStringList{"-n", m_name} + args, why).has_value();
}

int NetworkNamespace::socketIn(int domain, int type, int protocol) const
{
    // A thread of its own enters the namespace, so the rest of the process stays outside.
    int fd = -1;
    // setns changes only the calling thread, so a short-lived thread enters the namespace; the
    // socket it creates stays tied to that namespace after the thread ends, and -1 is returned
    // when the namespace cannot be opened or entered.
    std::thread([&] {
        const int ns = ::open(("/run/netns/" + m_name).toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
        if (ns < 0)
            return;
        if (setns(ns, CLONE_NEWNET) == 0)
            fd = ::socket(domain, type | SOCK_CLOEXEC, protocol);
        ::close(ns);
    }).join();
    return fd;
}

bool NetworkNamespace::writeProc(const QString& path, const QString& value) const
{
    // Runs a shell inside the namespace to write the value into the given file, such as a /proc
    // setting.
    return exec({"sh", "-c", "echo " + value + " > " + path}).has_value();
}

std::optional<NetworkNamespace::Link> NetworkNamespace::linkFromPrivateNetwork(QString* why)
{
    // Refuses outside a test-made namespace, so the machine's own links are never touched.
    if (!inPrivateNetwork()) {
        if (why)
            *why = "a link would change the machine's own network; the test must run in a namespace of its own";
        return std::nullopt;
    }
    if (!holdsOnlyOwnLinks(why))
        return std::nullopt;
    // The namespace is this process's alone; only its own links can collide.
    const quint32 slot = g_links++;
    const quint32 base = (100u << 24) | (64u << 16) | ((slot & 0x3FFF) << 2);
    const auto text = [](quint32 a) { return QHostAddress(a).toString(); };
    Link link{text(base + 1), text(base + 2)};
    const QString ownEnd = QString("dtown%1").arg(slot);
    const QString peerEnd = QString("dtpeer%1").arg(slot);
    // The pair is made here, with its peer end moved into the named namespace.
    if (!run("ip", {"link", "add", ownEnd, "type", "veth", "peer", "name", peerEnd, "netns", m_name}, why))
        return std::nullopt;
    // Remembered as soon as the pair exists, so the destructor removes it even when a later step
    // fails.
    m_ownLink = ownEnd;
    // Each end gets its address and is brought up: the own end through plain ip, the peer end
    // through ip -n.
    if (!run("ip", {"addr", "add", link.ownAddress + "/30", "dev", ownEnd}, why) ||
        !run("ip", {"link", "set", ownEnd, "up"}, why) ||
        !ip({"addr", "add", link.peerAddress + "/30", "dev", peerEnd}, why) || !ip({"link", "set", peerEnd, "up"}, why))
        return std::nullopt;
    return link;
}

StubDnsServer::StubDnsServer(int fd, QMap<QString, Entry> table) : m_fd(fd), m_table(std::move(table))
{
    // When the pipe cannot be made, both of its ends are marked -1.
    if (::pipe2(m_stop, O_CLOEXEC) != 0)
        m_stop[0] = m_stop[1] = -1;
    // The serving thread starts at once and runs until the stop pipe becomes readable.
    m_thread = std::thread([this] { serve(); });
}

StubDnsServer::~StubDnsServer()
{
    // One byte on the stop pipe wakes poll in serve, so the thread returns and can be joined.
    if (m_stop[1] >= 0) {
        const char byte = 1;
        (void)!::write(m_stop[1], &byte, 1);
    }
    m_thread.join();
    // The server owns the socket it was given and closes it along with the pipe.
    for (int fd : {m_fd, m_stop[0], m_stop[1]})
        if (fd >= 0)
            ::close(fd);
}

void StubDnsServer::serve()
{
    // The delay is the server's own behaviour under test: keep it precise on a busy machine.
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO);
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    // A reply waits here until its due time, together with the sender's address.
    struct Pending {
        qint64 due;
        QByteArray reply;
        sockaddr_storage to;
        socklen_t len;
    };
    std::vector<Pending> pending;
    for (;;) {
        // poll waits for the nearest due reply: with replies due in 300 and 1200 ms it waits 300,
        // and with none, -1 waits for a query or the stop byte.
        int wait = -1;
        const qint64 before = nowMs();
        for (const Pending& p : pending) {
            const int left = int(std::max<qint64>(0, p.due - before));
            wait = wait < 0 ? left : std::min(wait, left);
        }
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
        // An interrupted or failed poll simply loops again.
        if (::poll(fds, 2, wait) < 0)
            continue;
        if (fds[1].revents)
            return;
        if (fds[0].revents & POLLIN) {
            // One datagram of up to 1500 bytes is read per wake-up.
            QByteArray query(1500, '\0');
            Pending p{};
            p.len = sizeof p.to;
            const ssize_t got =
                ::recvfrom(m_fd, query.data(), size_t(query.size()), 0, reinterpret_cast<sockaddr*>(&p.to), &p.len);
            if (got > 0) {
                query.truncate(got);
                int delay = 0;
                p.reply = answer(query, &delay);
                // Every reply is queued, even one without delay, and goes out in the sweep below;
                // queries that arrive while a reply is held still get answered, so an A reply held
                // 1200 ms does not hold back the AAAA reply for the same name.
                p.due = nowMs() + delay;
                // An empty reply, from a malformed query, is dropped unanswered.
                if (!p.reply.isEmpty())
                    pending.push_back(p);
            }
        }
        const qint64 now = nowMs();
        // Sends and removes every reply whose time has come, in arrival order.
        for (auto it = pending.begin(); it != pending.end();) {
            if (it->due <= now) {
                ::sendto(m_fd, it->reply.constData(), size_t(it->reply.size()), 0,
                         reinterpret_cast<const sockaddr*>(&it->to), it->len);
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
    }
}

QByteArray StubDnsServer::answer(const QByteArray& query, int* delayMs) const
{
    // A query shorter than the 12-byte header is ignored.
    if (query.size() < 12)
        return {};
    // The question: labels up to the root, then type and class.
    qsizetype at = 12;
    QStringList labels;
    // Reads length-prefixed labels up to the zero root byte; a length over 63, which includes a
    // compression pointer, or one that runs past the end rejects the query.
    while (at < query.size() && quint8(query[at]) != 0) {
        const int len = quint8(query[at]);
        if (len > 63 || at + 1 + len > query.size())
            return {};
        labels.append(QString::fromLatin1(query.mid(at + 1, len)));
        at += 1 + len;
    }
    // The root byte, the 2-byte type and the 2-byte class must all fit.
    if (at + 5 > query.size())
        return {};
    // The type is the two bytes after the root byte: 1 asks for IPv4 (A) and 28 for IPv6 (AAAA)
    // addresses.
    const quint16 type = quint16((quint8(query[at + 1]) << 8) | quint8(query[at + 2]));
    const qsizetype questionEnd = at + 5;
    // Names are lower-cased before the lookup, so table keys must be lower case to match.
    const QString name = labels.join('.').toLower();
    const auto entry = m_table.constFind(name);

    QList<QByteArray> records;
    if (entry != m_table.cend()) {
        for (const QHostAddress& a : entry->addresses) {
            // Only addresses of the asked family become records; a known name with none gives an
            // empty answer, not NXDOMAIN.
            if (type == 1 && a.protocol() == QAbstractSocket::IPv4Protocol) {
                const quint32 v4 = a.toIPv4Address();
                const char bytes[4] = {char(v4 >> 24), char(v4 >> 16), char(v4 >> 8), char(v4)};
                records.append(QByteArray(bytes, 4));
            } else if (type == 28 && a.protocol() == QAbstractSocket::IPv6Protocol) {
                const Q_IPV6ADDR v6 = a.toIPv6Address();
                records.append(QByteArray(reinterpret_cast<const char*>(v6.c), 16));
            }
        }
        // The delay applies only to A queries, so the AAAA answer for the same name goes out at
        // once; callers must start delayMs at 0.
        if (type == 1)
            *delayMs = entry->delayMs;
    }
    // The reply reuses the query's header and question, so its id and question match the query's.
    QByteArray reply = query.left(questionEnd);
    const quint8 rd = quint8(query[2]) & 0x01;
    reply[2] = char(0x80 | rd);                                   // a response, recursion as asked
    reply[3] = char(0x80 | (entry == m_table.cend() ? 3 : 0));    // recursion available; NXDOMAIN
    // One question, an answer count taken from records, and no authority or additional records.
    reply[4] = 0;
    reply[5] = 1;
    reply[6] = char(records.size() >> 8);
    reply[7] = char(records.size() & 0xff);
    for (int i = 8; i < 12; ++i)
        reply[i] = 0;
    // Each record names the question's name by a pointer to offset 12, then gives the type, class
    // and TTL fields, the data length and the address bytes.
    for (const QByteArray& rdata : records) {
        reply += QByteArray("\xc0\x0c", 2);
        reply += char(0);
        reply += char(type);
        reply += QByteArray("\x00\x01\x00\x00\x00\x3c", 6);
        reply += char(0);
        reply += char(rdata.size());
        reply += rdata;
    }
    return reply;
}

}  // namespace dialtest
