// Line-list replies of 5,000 and 50,000 lines.
//
// Decoding: JSON text to dictionaries (DecodeOnly) and on to line and group models
// (DecodeAndMap) against QJsonDocument parsing the same text alone (ParseOnly) and into
// dictionaries (ParseToVariant). Goal: DecodeOnly within 3x of ParseOnly at 50,000 lines.
//
// The main thread's share (MainThreadShare): a 5,000-line reply served by a local server and
// taken through the API client, whose completion hands the line mapping to the background pool.
// main_ms is the main thread's CPU time from the moment the server sends the reply's last byte
// to the return of the continuation that gets the models; unpack_map_ms is the whole unpack and
// mapping of the same body done in one go in the same run, which is what the main thread did
// before. Goal: share (main_ms / unpack_map_ms) at most 0.1.
#include "LoopbackListener.h"
#include "core/model/JsonMappers.h"
#include "core/model/WISDLineGroup.h"
#include "core/model/WISDServerLineInfo.h"
#include "core/net/WICNetworkPackRequest.h"
#include "core/net/WINetworkClient.h"
#include "platform/Async.h"
#include "platform/Settings.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <thread>

namespace {

// Default reply size; benchmarks without an Arg, and MainThreadShare, use it.
constexpr int kLines = 5000;

// Builds the compact JSON text of a reply with status, msg and fields for the given line count and
// caches it per count, so the 50,000-line text is built once per process and later calls return
// the stored copy. The parameter shadows the constant of the same name.
QByteArray replyText(int kLines = kLines)
{
    static std::map<int, QByteArray> made;
    if (auto it = made.find(kLines); it != made.end())
        return it->second;
    const QByteArray text = [kLines] {
        QVariantList groups;
        for (int area = 1; area <= 3; ++area) {
            groups.append(QVariantMap{{"groupId", area}, {"groupName", QStringLiteral("区域 %1").arg(area)},
                                      {"privilege", area - 1}, {"parentId", 0}, {"isRankFirst", area - 1}});
            // 3 areas with 4 child groups each give 15 groups, the count DecodeAndMap and
            // MainThreadShare check.
            for (int r = 1; r <= 4; ++r)
                groups.append(QVariantMap{{"groupId", area * 100 + r}, {"groupName", QStringLiteral("地区 %1").arg(r)},
                                          {"iconUrl", QStringLiteral("https://cdn.velmo.example/g%1.png").arg(r)},
                                          {"privilege", area - 1}, {"parentId", area}});
        }
        QVariantList lines;
        for (int i = 0; i < kLines; ++i) {
            const int groupId = (i % 3 + 1) * 100 + i % 4 + 1;
            QVariantMap line{
                {"host", QStringLiteral("node-%1.lines.velmo.example").arg(i)},
                {"port", 443 + i % 3},
                {"provider", "TOBREL"},
                {"lineName", QVariantList{QVariantMap{{"language", "zh_cn"}, {"name", QStringLiteral("线路 %1").arg(i)}},
                                          QVariantMap{{"language", "en"}, {"name", QStringLiteral("Line %1").arg(i)}},
                                          QVariantMap{{"language", "zh_tw"}, {"name", QStringLiteral("線路 %1").arg(i)}}}},
                {"desc", QStringLiteral("线路说明 %1").arg(i)},
                {"groupId", groupId},
                {"mode", i % 2},
                {"abroad", 1},
                {"delay", i % 20},
                {"signal", 1 + i % 3},
                {"auto", 1 + (i % 10 == 0)},
                {"rank", i % 5},
                {"weight", 1.0 + (i % 4) * 0.5},
                {"status", 1},
                {"updateTime", 1700000000000LL + i},
                {"ruleUrl", "https://rules.velmo.example/app.conf"},
                {"defaultRuleUrl", "https://rules.velmo.example/global.conf"}};
            // Every fiftieth line, i % 50 == 49, carries os WIN; the checks below expect the
            // mapper to leave these out, so 5,000 lines map to 4,900 and 50,000 to 49,000.
            if (i % 50 == 49)
                line.insert("os", "WIN");
            lines.append(line);
        }
        return json::write(QVariantMap{{"status", 1}, {"msg", ""}, {"fields", QVariantMap{{"lines", lines}, {"groups", groups}}}},
                           false);
    }();
    made.emplace(kLines, text);
    return text;
}

int linesOf(const benchmark::State& state)
{
    // The benchmark's Arg when positive, else kLines.
    return state.range(0) > 0 ? int(state.range(0)) : kLines;
}

// Field types follow whatever the two mappers return, through decltype.
struct Models {
    decltype(WISDServerLineInfo::dictToInfoArrayWithFields({}, {})) lines;
    decltype(WISDLineGroup::dictToInfoArrayWithFields({}, {})) groups;
};

Models mapModels(const QVariantMap& fields)
{
    return {WISDServerLineInfo::dictToInfoArrayWithFields(fields, QStringLiteral("lines")),
            WISDLineGroup::dictToInfoArrayWithFields(fields, QStringLiteral("groups"))};
}

void ParseOnly(benchmark::State& state)
{
    const QByteArray text = replyText(linesOf(state));
    for (auto _ : state) {
        QJsonDocument doc = QJsonDocument::fromJson(text);
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(ParseOnly)->Arg(kLines)->Arg(50000)->Unit(benchmark::kMillisecond);

void ParseToVariant(benchmark::State& state)
{
    const QByteArray text = replyText();
    for (auto _ : state) {
        QVariant value = QJsonDocument::fromJson(text).toVariant();
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(ParseToVariant)->Unit(benchmark::kMillisecond);

void DecodeAndMap(benchmark::State& state)
{
    const int count = linesOf(state);
    const QByteArray text = replyText(count);
    for (auto _ : state) {
        const QVariantMap fields = json::parse(text).toMap().value(QStringLiteral("fields")).toMap();
        auto lines = WISDServerLineInfo::dictToInfoArrayWithFields(fields, QStringLiteral("lines"));
        auto groups = WISDLineGroup::dictToInfoArrayWithFields(fields, QStringLiteral("groups"));
        // count - count / 50 is the line count left once the every-fiftieth lines are dropped,
        // 4,900 for 5,000; all 15 groups are kept.
        if (lines.size() != count - count / 50 || groups.size() != 15)
            state.SkipWithError("unexpected line or group count");
        benchmark::DoNotOptimize(lines);
        benchmark::DoNotOptimize(groups);
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(DecodeAndMap)->Arg(kLines)->Arg(50000)->Unit(benchmark::kMillisecond);

// The two halves of DecodeAndMap on their own, to see where its time goes.
void DecodeOnly(benchmark::State& state)
{
    const QByteArray text = replyText(linesOf(state));
    for (auto _ : state) {
        QVariant value = json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(DecodeOnly)->Arg(kLines)->Arg(50000)->Unit(benchmark::kMillisecond);

void MapOnly(benchmark::State& state)
{
    // Decoded once at the default 5,000 lines, so only the mapping is timed.
    const QVariantMap fields = json::parse(replyText()).toMap().value(QStringLiteral("fields")).toMap();
    for (auto _ : state) {
        auto lines = WISDServerLineInfo::dictToInfoArrayWithFields(fields, QStringLiteral("lines"));
        auto groups = WISDLineGroup::dictToInfoArrayWithFields(fields, QStringLiteral("groups"));
        benchmark::DoNotOptimize(lines);
        benchmark::DoNotOptimize(groups);
    }
}
BENCHMARK(MapOnly)->Unit(benchmark::kMillisecond);

// The reply body as the service sends it (the encrypted envelope) to the reply dictionary: Base64,
// decrypt and JSON, as the API client unpacks it.
void UnpackReply(benchmark::State& state)
{
    WICNetworkPackRequest pack;
    // The reply is packed once outside the loop; a failed pack leaves an empty body.
    const QByteArray body = pack.packDict(json::parse(replyText(linesOf(state))).toMap(), false).value_or(QByteArray());
    for (auto _ : state) {
        auto reply = pack.unPackData(body, false);
        if (!reply)
            state.SkipWithError("the reply does not unpack");
        benchmark::DoNotOptimize(reply);
    }
    state.SetBytesProcessed(state.iterations() * body.size());
}
BENCHMARK(UnpackReply)->Arg(kLines)->Arg(50000)->Unit(benchmark::kMillisecond);

// ---- the main thread's share ----

qint64 cpuNanos(clockid_t clock)
{
    // Reads the given CPU clock as nanoseconds; the clock may belong to another thread, as the
    // server's read of the main thread's clock shows.
    timespec t{};
    clock_gettime(clock, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Answers each request with one body. The last byte waits until the client has taken the rest
// and gone idle; the main thread's CPU clock is read just before it goes.
class OneReplyServer {
public:
    // The listener gets a kernel-chosen loopback port with backlog 8, and serving starts at once
    // on its own thread.
    OneReplyServer(QByteArray body, clockid_t mainClock) : m_body(std::move(body)), m_mainClock(mainClock)
    {
        m_listener = listenOnLoopback(8, m_port);
        m_thread = std::thread([this] { serve(); });
    }
    // Shutting the listener down makes the blocked accept4 return an error, so serve returns and
    // the join can finish.
    ~OneReplyServer()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        m_thread.join();
    }
    quint16 port() const { return m_port; }
    qint64 mainCpuAtLastByte() const { return m_mainCpuAtLastByte; }

private:
    void serve()
    {
        for (;;) {
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            QByteArray request;
            char buffer[16384];
            qsizetype needed = -1;
            // Reads until the headers and the Content-Length body are in; needed stays -1 until
            // the header end is seen.
            while (needed < 0 || request.size() < needed) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                request.append(buffer, n);
                const qsizetype end = request.indexOf("\r\n\r\n");
                if (needed < 0 && end >= 0) {
                    const qsizetype at = request.toLower().indexOf("content-length:");
                    // 15 is the length of content-length:; the lowercase copy is only searched,
                    // and its offsets match the original. Headers ending at offset 200 with length
                    // 300 give needed = 200 + 4 + 300 = 504, and a missing header counts as length
                    // 0.
                    const qsizetype length = at >= 0 ? request.mid(at + 15, request.indexOf("\r\n", at) - at - 15).trimmed().toLongLong() : 0;
                    needed = end + 4 + length;
                }
            }
            const QByteArray reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: "
                                     + QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n" + m_body;
            // All but the last byte go first; the 50 ms pause lets the client read them and go
            // idle, so the work of receiving the rest of the body falls before the clock read and
            // outside main_ms.
            sendAll(client, reply.constData(), reply.size() - 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            m_mainCpuAtLastByte = cpuNanos(m_mainClock);
            sendAll(client, reply.constData() + reply.size() - 1, 1);
            ::shutdown(client, SHUT_WR);
            // After the half-close the server drains until the client closes its side, so the
            // socket is closed only once the client is done.
            while (::recv(client, buffer, sizeof buffer, 0) > 0) {
            }
            ::close(client);
        }
    }
    // Loops over partial sends; an error or zero return abandons the rest silently.
    static void sendAll(int fd, const char* data, qsizetype size)
    {
        while (size > 0) {
            const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            data += n;
            size -= n;
        }
    }

    QByteArray m_body;
    clockid_t m_mainClock;
    int m_listener = -1;
    quint16 m_port = 0;
    // Atomic because the server thread writes it while the benchmark thread reads it.
    std::atomic<qint64> m_mainCpuAtLastByte{0};
    std::thread m_thread;
};

void MainThreadShare(benchmark::State& state)
{
    // BENCHMARK_MAIN makes no application object, so one is made here on first run, with static
    // argc and argv that outlive it, and never deleted; an existing instance is reused.
    static int argc = 1;
    static char name[] = "bench_lines";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    Q_UNUSED(app);
    QTemporaryDir home;
    // Each run gets its own VELMO_HOME, removed when home goes out of scope.
    qputenv("VELMO_HOME", home.path().toLocal8Bit());

    WICNetworkPackRequest pack;
    const QByteArray body = pack.packDict(json::parse(replyText()).toMap(), false).value_or(QByteArray());
    clockid_t mainClock;
    // The main thread's CPU clock id is handed to the server so its thread can read this thread's
    // CPU time.
    pthread_getcpuclockid(pthread_self(), &mainClock);
    OneReplyServer server(body, mainClock);
    // API requests go to the local server until the override is cleared after the loop.
    platform::settings::setOverride(QStringLiteral("hosts/api"), QStringLiteral("http://127.0.0.1:%1").arg(server.port()));

    // Receiver for the async continuation; it outlives every iteration.
    QObject context;
    double mainMs = 0;
    double wholeMs = 0;
    for (auto _ : state) {
        QEventLoop loop;
        Models kept;
        qint64 mainCpuAtEnd = 0;
        WINetworkClient::sharedWINetworkClient().getServerLinesWithUserId(
            1, QStringLiteral("token"), [&](bool, int, const std::optional<QString>&, const QVariant& fields) {
                platform::async([fields] { return mapModels(fields.toMap()); }, &context, [&](Models models) {
                    kept = std::move(models);  // kept as a page would keep them: not freed here
                    // This reads the CPU clock of the thread running the continuation, so main_ms
                    // is a main-thread figure only when that is the thread whose clock the server
                    // read.
                    mainCpuAtEnd = cpuNanos(CLOCK_THREAD_CPUTIME_ID);
                    loop.quit();
                });
            });
        loop.exec();
        // A wrong count ends the benchmark at once rather than adding a bad sample.
        if (kept.lines.size() != kLines - kLines / 50 || kept.groups.size() != 15) {
            state.SkipWithError("unexpected line or group count");
            break;
        }
        // Main CPU 1.200 s at the last byte and 1.203 s at the continuation add 3 ms.
        mainMs += double(mainCpuAtEnd - server.mainCpuAtLastByte()) / 1e6;

        // The same body unpacked and mapped in one go, as the main thread did it before.
        const qint64 start = cpuNanos(CLOCK_THREAD_CPUTIME_ID);
        {
            // unPackData and mapModels in one go on this thread, timed by its CPU clock from
            // start, on the same body as the round trip just measured.
            const auto reply = pack.unPackData(body, false);
            const Models models = mapModels(reply.value_or(QVariantMap()).value(QStringLiteral("fields")).toMap());
            benchmark::DoNotOptimize(models);
        }
        wholeMs += double(cpuNanos(CLOCK_THREAD_CPUTIME_ID) - start) / 1e6;
    }
    platform::settings::setOverride(QStringLiteral("hosts/api"), QVariant());
    // kAvgIterations divides the totals by the iteration count, giving milliseconds per reply.
    state.counters["main_ms"] = benchmark::Counter(mainMs, benchmark::Counter::kAvgIterations);
    state.counters["unpack_map_ms"] = benchmark::Counter(wholeMs, benchmark::Counter::kAvgIterations);
    // Ratio of the totals, equal to the ratio of the averages; a zero denominator reports 0.
    state.counters["share"] = wholeMs > 0 ? mainMs / wholeMs : 0;
    state.counters["body_MB"] = double(body.size()) / 1e6;
}
// A fixed 10 iterations, since each is a real round trip that includes the server's 50 ms pause.
BENCHMARK(MainThreadShare)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
