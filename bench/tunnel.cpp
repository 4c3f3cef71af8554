// The tunnel extension against shadowsocks-libev's own client, ss-local, both in front of the
// same ss-server with the same cipher, all on 127.0.0.1: throughput of a 200 MB download, time
// to the first byte of a small request, and the memory 200 idle connections hold. Clients and
// destinations are plain blocking sockets on threads of this program, so both proxies meet the
// same load; each proxy is its own process (the extension as the client starts it).
//
// Run: build/release/bench/bench_tunnel --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include "devservice/ListeningPort.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVariantMap>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr qint64 kBulkBytes = 200LL * 1024 * 1024;
constexpr int kIdleConnections = 200;
const char* const kKey = "bench-key";

int listenLoopback(quint16* port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 512) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// Consumes a request head up to its blank line and discards whatever follows it in the same read.
// The search runs over everything gathered so far, so a "\r\n\r\n" split across two reads is still
// found. It returns false if the peer closes or the read fails first.
bool readUntilHeadEnd(int fd)
{
    std::string got;
    char buf[4096];
    while (got.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            return false;
        got.append(buf, size_t(n));
    }
    return true;
}

// Loops until every byte is written, because a socket write may take only part of the buffer. The
// first write that returns 0 or less ends the loop with false, and the rest of the buffer is never
// sent.
bool writeAll(int fd, const char* p, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// Destinations: /bulk answers kBulkBytes, any other request a small body; "hold" connections
// (those that send nothing) are kept open until the server ends.
class Destination {
public:
    Destination()
    {
        m_fd = listenLoopback(&m_port);
        // The listening socket already exists when the accept thread starts, so run() never sees
        // m_fd unset.
        m_thread = std::thread([this] { run(); });
    }
    ~Destination()
    {
        // m_stop is set before the listening socket is shut down. When accept then fails, the loop
        // sees the flag and exits instead of retrying, which lets join() return.
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_thread.join();
        std::lock_guard lock(m_mutex);
        // Held connections are shut down so the proxies see them end. The descriptors are closed
        // only after every detached serve thread has returned, because those threads capture this
        // and must not outlive the object.
        for (int fd : m_held)
            ::shutdown(fd, SHUT_RDWR);
        while (m_active > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (int fd : m_held)
            ::close(fd);
    }
    quint16 port() const { return m_port; }
    // "HOLD" connections that have arrived.
    size_t held()
    {
        std::lock_guard lock(m_mutex);
        return m_held.size();
    }

private:
    // Accept loop. A failed accept just re-checks m_stop. m_active is raised before each detached
    // thread starts, so the destructor's wait can never miss a thread.
    void run()
    {
        while (!m_stop) {
            const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            ++m_active;
            std::thread([this, c] {
                serve(c);
                --m_active;
            }).detach();
        }
    }
    void serve(int c)
    {
        char first[5] = {};
        // The first four bytes are peeked without being consumed, and readUntilHeadEnd then
        // consumes the whole head. first stays NUL-terminated because its fifth byte is never
        // written. The request's first word chooses the answer: BULK gets the large body, HOLD
        // parks the connection, and anything else gets the small reply.
        if (::recv(c, first, 4, MSG_PEEK) <= 0 || !readUntilHeadEnd(c)) {
            ::close(c);
            return;
        }
        if (std::strncmp(first, "BULK", 4) == 0) {
            // One shared 1 MiB block of 'x'. With kBulkBytes at 200 MiB, the loop below writes it
            // exactly 200 times, or stops at the first failed write.
            static const std::vector<char> block(1 << 20, 'x');
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBulkBytes) + "\r\n\r\n";
            writeAll(c, head.data(), head.size());
            for (qint64 sent = 0; sent < kBulkBytes && writeAll(c, block.data(), block.size()); sent += qint64(block.size())) {
            }
        } else if (std::strncmp(first, "HOLD", 4) == 0) {
            // A held connection returns without being closed. Its descriptor now belongs to
            // m_held, which only the destructor closes.
            std::lock_guard lock(m_mutex);
            m_held.push_back(c);
            return;
        } else {
            static const char small[] = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nsmall";
            // sizeof small - 1 drops the terminating NUL, so the five-byte body "small" matches
            // its Content-Length of 5.
            writeAll(c, small, sizeof small - 1);
        }
        ::close(c);
    }

    int m_fd = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    // Guards only m_held, which serve threads append to while held() and the destructor read it.
    std::mutex m_mutex;
    // Counts serve threads that have not yet returned. HOLD threads leave this count as soon as
    // they park their connection.
    std::atomic<int> m_active{0};
    std::vector<int> m_held;
};

// A SOCKS5 CONNECT to 127.0.0.1:port through the proxy; -1 when it is refused.
int socksConnect(quint16 proxy, quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(proxy);
    // Sent in a single write. Its last two bytes carry the destination port high byte first: for
    // example, 8080 becomes 31 and 144.
    const unsigned char request[] = {5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1, (unsigned char)(port >> 8), (unsigned char)(port & 0xff)};
    unsigned char reply[12];
    // Exactly 12 reply bytes are awaited with MSG_WAITALL. A connect failure, a short read or a
    // nonzero byte at index 3 all count as a refusal.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        !writeAll(fd, reinterpret_cast<const char*>(request), sizeof request) || ::recv(fd, reply, 12, MSG_WAITALL) != 12 ||
        reply[3] != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads the VmRSS line of /proc/<pid>/status. For example, "VmRSS:    12345 kB" is trimmed to
// "12345 kB" and its first token gives 12345. Returns -1 when the file cannot be opened or has no
// such line.
qint64 rssKb(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

// The port a line program listens on once it does (it logs "listening at" before it binds);
// 0 when it ends first.
quint16 listeningPortOf(QProcess& p)
{
    // Polls devservice::listeningPort for the pid for up to 10 s. waitForFinished(10) serves as a
    // 10 ms pause that also ends early if the program exits.
    p.waitForStarted();
    const QDeadlineTimer deadline(10000);
    quint16 port = 0;
    while (!(port = devservice::listeningPort(p.processId())) && p.state() == QProcess::Running && !deadline.hasExpired())
        p.waitForFinished(10);
    return port;
}

// Gathers the process output until the word appears, the program stops running, or 10 s pass
// without new output. All text read is handed back through said so the caller can report it or
// parse it.
bool waitListening(QProcess& p, const QByteArray& word, QByteArray* said = nullptr)
{
    QByteArray all;
    p.waitForStarted();
    while (!all.contains(word) && p.state() == QProcess::Running && p.waitForReadyRead(10000))
        all += p.readAll();
    if (said)
        *said = all;
    return all.contains(word);
}

// The line server and the two clients in front of it, for one cipher.
class Rig {
public:
    // The steps must run in this order: ss-server first, then ss-local and the extension pointed
    // at the server's learnt port. Any failure stores m_error and returns early, and every
    // benchmark checks error() before use. m_destination is a member, so it is already listening
    // when this body runs.
    explicit Rig(const QString& cipher) : m_cipher(cipher)
    {
        const QString server = QStandardPaths::findExecutable("ss-server");
        const QString local = QStandardPaths::findExecutable("ss-local");
        if (server.isEmpty() || local.isEmpty()) {
            m_error = "shadowsocks-libev is not installed (scripts/install-deps installs it)";
            return;
        }
        // Ports the kernel picks, each learnt from the program's own listening socket.
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        m_server.start(server, {"-s", "127.0.0.1", "-p", "0", "-k", kKey, "-m", cipher});
        const quint16 linePort = listeningPortOf(m_server);
        m_local.setProcessChannelMode(QProcess::MergedChannels);
        if (linePort != 0) {
            m_local.start(local, {"-s", "127.0.0.1", "-p", QString::number(linePort), "-b", "127.0.0.1", "-l", "0", "-k",
                                  kKey, "-m", cipher});
            m_localPort = listeningPortOf(m_local);
        }
        // Either program's merged output goes into the error text, since stderr is folded into
        // stdout above.
        if (linePort == 0 || m_localPort == 0) {
            m_error = "ss-server or ss-local did not start: " + (m_server.readAll() + m_local.readAll()).toStdString();
            return;
        }
        // Once both programs are running, their later logs are no longer received, so they do not
        // pile up in this process for the whole run.
        m_server.closeReadChannel(QProcess::StandardOutput);
        m_local.closeReadChannel(QProcess::StandardOutput);

        // The extension's home and configuration point into m_home, and GSettings uses the
        // in-memory backend. Everything it writes therefore lands in the temporary directory that
        // is removed with the Rig.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VELMO_HOME", m_home.path());
        env.insert("XDG_CONFIG_HOME", m_home.path() + "/config");
        env.insert("GSETTINGS_BACKEND", "memory");
        m_extension.setProcessEnvironment(env);
        m_extension.start(QStringLiteral(VELMO_TUNNEL_EXTENSION), {});
        const QString letter = QStringLiteral("[General]\nbypass-system=true\n[Proxy]\n0=ine,127.0.0.1,%1,%2,%3\n"
                                              "[Proxy Group]\nPROXY=select, 0\n[Rule]\nFINAL,PROXY\n")
                                   .arg(linePort)
                                   .arg(QLatin1String(kKey), cipher);
        const QVariantMap options{{"Letter", letter}, {"tunnelId", "bench.tunnel"}, {"groupId", "group.bench"},
                                  {"MessageServerPort", 0}, {"ManualRemoteServerConfig", ""}};
        // The options are sent as one compact JSON line on stdin, ended by a newline.
        m_extension.write(QJsonDocument::fromVariant(options).toJson(QJsonDocument::Compact) + '\n');
        m_extension.setReadChannel(QProcess::StandardError);
        QByteArray said;
        // Start-up counts as failed only if neither "points at it" nor "was changed" appears in
        // the extension's stderr.
        if (!waitListening(m_extension, "points at it", &said) && !said.contains("was changed")) {
            m_error = "the extension did not start: " + said.toStdString();
            return;
        }
        const qsizetype at = said.indexOf("127.0.0.1:");
        m_extensionPort = quint16(said.mid(at + 10).split(';').first().toUInt());
        if (at < 0 || m_extensionPort == 0)
            m_error = "the extension did not say its port: " + said.toStdString();
    }
    ~Rig()
    {
        // The extension is asked to stop with "stop\n" on stdin and gets 5 s before being killed.
        // The two ss programs are killed and reaped outright. All of this runs before any member
        // is destroyed, so m_destination tears down only after the processes are gone.
        if (m_extension.state() == QProcess::Running) {
            m_extension.write("stop\n");
            if (!m_extension.waitForFinished(5000))
                m_extension.kill();
        }
        for (QProcess* p : {&m_local, &m_server}) {
            p->kill();
            p->waitForFinished();
        }
    }
    const std::string& error() const { return m_error; }
    quint16 port(bool extension) const { return extension ? m_extensionPort : m_localPort; }
    qint64 pid(bool extension) const { return extension ? m_extension.processId() : m_local.processId(); }
    Destination& destination() { return m_destination; }

private:
    QString m_cipher;
    std::string m_error;
    QTemporaryDir m_home;
    QProcess m_server;
    QProcess m_local;
    QProcess m_extension;
    quint16 m_localPort = 0;
    quint16 m_extensionPort = 0;
    Destination m_destination;
};

Rig& rig(const QString& cipher)
{
    // One Rig per cipher, built on first use and shared by every Throughput and FirstByte run with
    // that cipher until the program exits. A Rig that failed is cached as well, so later runs with
    // that cipher skip with the same error.
    static std::map<QString, std::unique_ptr<Rig>> rigs;
    auto& r = rigs[cipher];
    if (!r)
        r = std::make_unique<Rig>(cipher);
    return *r;
}

// state.range(0) indexes this array. IdleConnectionsMemory registers only indices 0 and 1.
const char* const kCiphers[] = {"aes-256-cfb", "chacha20-ietf-poly1305", "aes-256-gcm"};

// Arguments: cipher index, 1 for the extension / 0 for ss-local.
void Throughput(benchmark::State& state)
{
    Rig& r = rig(QLatin1String(kCiphers[state.range(0)]));
    if (!r.error().empty()) {
        state.SkipWithError(r.error().c_str());
        return;
    }
    const bool extension = state.range(1) == 1;
    std::vector<char> buf(256 * 1024);
    for (auto _ : state) {
        // Each iteration opens a fresh proxied connection, so the measured time includes the SOCKS
        // exchange and the tunnel setup as well as the transfer.
        const int fd = socksConnect(r.port(extension), r.destination().port());
        if (fd < 0) {
            state.SkipWithError("the proxy refused the connection");
            return;
        }
        writeAll(fd, "BULK / HTTP/1.1\r\n\r\n", 19);
        qint64 got = 0;
        // Reads until end of stream, which the Destination signals by closing once the last block
        // is sent.
        for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;)
            got += n;
        ::close(fd);
        if (got < kBulkBytes) {
            state.SkipWithError("the transfer was cut short");
            return;
        }
        // Bytes are added up across iterations so the framework can report throughput.
        state.SetBytesProcessed(state.bytes_processed() + got);
    }
    state.SetLabel(std::string(kCiphers[state.range(0)]) + (extension ? " extension" : " ss-local"));
}

void FirstByte(benchmark::State& state)
{
    Rig& r = rig(QLatin1String(kCiphers[state.range(0)]));
    if (!r.error().empty()) {
        state.SkipWithError(r.error().c_str());
        return;
    }
    const bool extension = state.range(1) == 1;
    for (auto _ : state) {
        // The timed unit is connect, SOCKS exchange, request, and the first answer byte through
        // the proxy and ss-server. The framework chooses the iteration count.
        const int fd = socksConnect(r.port(extension), r.destination().port());
        if (fd < 0) {
            state.SkipWithError("the proxy refused the connection");
            return;
        }
        // 18 is the request's length. Its first word is neither BULK nor HOLD, so the Destination
        // sends the small reply.
        writeAll(fd, "GET / HTTP/1.1\r\n\r\n", 18);
        char c;
        if (::read(fd, &c, 1) != 1) {
            state.SkipWithError("no answer");
            ::close(fd);
            return;
        }
        ::close(fd);
    }
    state.SetLabel(std::string(kCiphers[state.range(0)]) + (extension ? " extension" : " ss-local"));
}

void IdleConnectionsMemory(benchmark::State& state)
{
    // A rig of its own: the processes have not grown their heaps on earlier transfers.
    Rig r(QLatin1String(kCiphers[state.range(0)]));
    if (!r.error().empty()) {
        state.SkipWithError(r.error().c_str());
        return;
    }
    const bool extension = state.range(1) == 1;
    for (auto _ : state) {
        const qint64 before = rssKb(r.pid(extension));
        // m_held never shrinks, so the wait below compares against the count before this iteration
        // rather than an absolute number.
        const size_t heldBefore = r.destination().held();
        std::vector<int> open;
        // Stops at the first refused connection, so open.size() may end up below 200.
        for (int i = 0; i < kIdleConnections; ++i) {
            const int fd = socksConnect(r.port(extension), r.destination().port());
            if (fd < 0)
                break;
            writeAll(fd, "HOLD / HTTP/1.1\r\n\r\n", 19);
            open.push_back(fd);
        }
        // Until every connection has reached the destination through the line server.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Waits up to 30 s, checking every 5 ms, until the Destination has parked every
        // connection. That way the proxy's memory is sampled with all connections established end
        // to end.
        while (r.destination().held() < heldBefore + open.size() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const qint64 after = rssKb(r.pid(extension));
        state.counters["rss_idle_kB"] = double(before);
        state.counters["rss_200_kB"] = double(after);
        // Divides by kIdleConnections whatever open.size() is. For example, 10000 kB before and
        // 12000 kB after give 10 kB per connection.
        state.counters["kB_per_connection"] = double(after - before) / kIdleConnections;
        state.counters["connections"] = double(open.size());
        for (int fd : open)
            ::close(fd);
        // Gives the proxy half a second to handle the closes before the next sample or the Rig's
        // teardown.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    state.SetLabel(std::string(kCiphers[state.range(0)]) + (extension ? " extension" : " ss-local"));
}

}  // namespace

// 3 ciphers × 2 clients make 6 runs, each a single 200 MB transfer per repetition. Real time is
// used because the work happens in other threads and processes that the main thread's CPU time
// would miss.
BENCHMARK(Throughput)->ArgsProduct({{0, 1, 2}, {0, 1}})->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(FirstByte)->ArgsProduct({{0, 1, 2}, {0, 1}})->UseRealTime()->Unit(benchmark::kMicrosecond);
// 2 ciphers × 2 clients make 4 runs, each with one iteration.
BENCHMARK(IdleConnectionsMemory)->ArgsProduct({{0, 1}, {0, 1}})->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // The QCoreApplication is created before any benchmark runs, because the rigs start QProcess
    // children.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
