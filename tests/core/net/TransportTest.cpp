/*
 * Drives WICNetworkRequest against a local DevService, bare QTcpServer sockets and a
 * StreamingHostileServer, and checks that each request ends in one callback on the main thread
 * carrying its tag, body, status and elapsed time. Outcome records what the success and failure
 * callbacks receive. A test starts a request, waits with testsupport::waitUntil for the first
 * callback, then spins a little longer so that a second, late callback would still be counted. The
 * Transport fixture serves a 500 route that records every request in seen, plus a 200 KiB file
 * route. ReplyLimit adds builders for replies that break the reply byte limit, which tests move
 * through settings overrides and clear when done.
 */
#include "core/ext/WICDataCategory.h"
#include "core/net/WICNetworkRequest.h"
#include "devservice/DevService.h"
#include "platform/Dispatch.h"
#include "platform/Settings.h"
#include "support/ProcessMemory.h"
#include "support/StreamingHostileServer.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cstring>
#include <future>
#include <thread>

using namespace std::chrono_literals;

namespace {

// One outcome of a data request, with where and how often it was delivered.
struct Outcome {
    int successes = 0;
    int failures = 0;
    // Stays true only while every delivery so far came on the main thread, because each callback
    // ANDs its own check into it.
    bool onMain = true;
    QByteArray body;
    WICURLResponse response;
    WICRequestError error;
    int tag = -1;
    // -1 means no callback has run yet; the transport reports a value of 0 or more.
    double elapsed = -1;

    // The lambda captures this, so the Outcome must outlive the request and every callback it may
    // still deliver.
    WICNetworkRequest::Success success()
    {
        return [this](const QByteArray& b, const WICURLResponse& r, int t, double e) {
            ++successes;
            onMain = onMain && platform::isMainThread();
            body = b;
            response = r;
            tag = t;
            elapsed = e;
        };
    }
    WICNetworkRequest::Failure failure()
    {
        return [this](const WICRequestError& err, int t, double e) {
            ++failures;
            onMain = onMain && platform::isMainThread();
            error = err;
            tag = t;
            elapsed = e;
        };
    }
    // Successes and failures together; tests wait for this to pass zero and then expect exactly
    // one.
    int calls() const { return successes + failures; }
};

class Transport : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Port 0 lets the service pick a free port, which url() reads back through baseUrl(); an
        // ASSERT failure here stops the test before its body runs.
        ASSERT_TRUE(service.start(0, data.path()));
        service.rawRoute("/status500", [this](const devservice::Request& r) {
            // Records the whole raw request so tests can inspect its method, body and headers
            // afterwards.
            seen.append(r.http);
            devservice::HttpResponse reply;
            reply.status = 500;
            reply.body = "server trouble";
            return reply;
        });
        // The download test fetches /files/rules.bin and /files/x from this route, and each gets
        // 200 KiB of 'z'.
        service.rawRoute("/files/", [](const devservice::Request&) {
            devservice::HttpResponse reply;
            reply.body = QByteArray(200 * 1024, 'z');
            return reply;
        });
    }
    QUrl url(const QString& path) const { return QUrl(service.baseUrl() + path); }
    // Counts header entries whose name matches Content-Type in any letter case, so a header sent
    // twice counts 2 even if the two spellings differ.
    static int contentTypeCount(const devservice::HttpRequest& r)
    {
        int n = 0;
        for (const auto& h : r.headers)
            n += h.first.compare("Content-Type", Qt::CaseInsensitive) == 0;
        return n;
    }

    // Declared before service, so it is destroyed after it and the directory stays in place while
    // the service runs.
    QTemporaryDir data;
    devservice::DevService service;
    QList<devservice::HttpRequest> seen;
};

TEST_F(Transport, ErrorStatusWithBodyIsASuccessCarryingTagAndBody)
{
    WICNetworkRequest request;
    request.setTag(7);
    Outcome o;
    // A timeout of 3 with a tag of 7, which the callback must hand back unchanged.
    request.POSTUrl(url("/status500"), "payload", 3, o.success(), o.failure());
    ASSERT_TRUE(testsupport::waitUntil([&] { return o.calls() > 0; }));
    EXPECT_EQ(o.successes, 1);
    EXPECT_EQ(o.failures, 0);
    EXPECT_TRUE(o.onMain);
    EXPECT_EQ(o.response.statusCode, 500);
    EXPECT_EQ(o.body, "server trouble");
    EXPECT_EQ(o.tag, 7);
    EXPECT_GE(o.elapsed, 0);
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, "payload");
    // The request must carry the class's fixed User-Agent.
    EXPECT_EQ(seen[0].header("User-Agent"), WICNetworkRequest::kUserAgent.toUtf8());
}

// Sends two POSTs through one object and checks that the second does not add a second Content-Type
// header to the one the first set.
TEST_F(Transport, RetryThroughTheSameObjectCarriesOneContentType)
{
    WICNetworkRequest request;
    Outcome first, second;
    request.POSTUrl(url("/status500"), "one", 3, first.success(), first.failure());
    ASSERT_TRUE(testsupport::waitUntil([&] { return first.calls() > 0; }));
    request.POSTUrl(url("/status500"), "two", 3, second.success(), second.failure());
    ASSERT_TRUE(testsupport::waitUntil([&] { return second.calls() > 0; }));
    ASSERT_EQ(seen.size(), 2);
    for (const auto& r : seen) {
        EXPECT_EQ(contentTypeCount(r), 1);
        EXPECT_EQ(r.header("Content-Type"), "application/json; UTF-8");
    }
    EXPECT_EQ(request.requestHeader().value("Content-Type"), "application/json; UTF-8");
}

TEST_F(Transport, HungServerEndsInOneTimeoutFailureOnTheMainThread)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    // Keeping the accepted sockets open means the client sees a connection that never answers, not
    // a refusal.
    QList<QTcpSocket*> held;  // accepted and never answered
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        while (auto* s = silent.nextPendingConnection())
            held.append(s);
    });

    WICNetworkRequest request;
    Outcome o;
    // A 1-second timeout; the wait below allows 10 s.
    request.GETUrl(QUrl(QStringLiteral("http://127.0.0.1:%1/hang").arg(silent.serverPort())), 1, o.success(),
                   o.failure());
    ASSERT_TRUE(testsupport::waitUntil([&] { return o.calls() > 0; }, 10s));
    // Gives a duplicate failure time to arrive before the counts are checked.
    testsupport::spin(300ms);
    EXPECT_EQ(o.failures, 1);
    EXPECT_EQ(o.successes, 0);
    EXPECT_TRUE(o.onMain);
    EXPECT_TRUE(o.error.isTimeout()) << qPrintable(o.error.description());
    // Lower bound of 0.9 rather than 1 leaves room for timer slack.
    EXPECT_GE(o.elapsed, 0.9);
    // Shows the client really connected, so the failure came from the timeout and not from a
    // refused connect.
    EXPECT_FALSE(held.isEmpty());
}

TEST_F(Transport, RefusedConnectionFailsOnceOnTheMainThread)
{
    quint16 port = 0;
    {
        // Takes a free port and closes it at the end of the block, so the request below most
        // likely meets a closed port.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    WICNetworkRequest request;
    Outcome o;
    request.GETUrl(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)), 3, o.success(), o.failure());
    // Checked straight after the call: neither callback may run inside GETUrl itself.
    EXPECT_EQ(o.calls(), 0);  // never inline
    ASSERT_TRUE(testsupport::waitUntil([&] { return o.calls() > 0; }));
    testsupport::spin(100ms);
    EXPECT_EQ(o.failures, 1);
    EXPECT_EQ(o.successes, 0);
    EXPECT_TRUE(o.onMain);
    EXPECT_EQ(o.error.code, QNetworkReply::ConnectionRefusedError);
}

TEST_F(Transport, RequestStartedOffTheMainThreadReportsOnIt)
{
    WICNetworkRequest request;
    Outcome o;
    // The worker is joined before the wait, so the thread that started the request no longer
    // exists when the reply is reported.
    std::thread worker([&] { request.POSTUrl(url("/status500"), "x", 3, o.success(), o.failure()); });
    worker.join();
    ASSERT_TRUE(testsupport::waitUntil([&] { return o.calls() > 0; }));
    EXPECT_EQ(o.successes, 1);
    EXPECT_TRUE(o.onMain);
}

TEST_F(Transport, CancelEndsInOneCancelledFailure)
{
    // Listens but never accepts or answers, so the request stays pending until it is cancelled
    // well before its 30-second timeout.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    WICNetworkRequest request;
    Outcome o;
    auto task = request.GETUrl(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort())), 30,
                               o.success(), o.failure());
    testsupport::spin(50ms);
    task->cancel();
    // A second cancel must not produce a second failure.
    task->cancel();
    ASSERT_TRUE(testsupport::waitUntil([&] { return o.calls() > 0; }));
    testsupport::spin(100ms);
    EXPECT_EQ(o.failures, 1);
    EXPECT_TRUE(o.error.isCancelled());
}

TEST_F(Transport, DownloadMovesTheFileToTheSavePath)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("rules.bin");
    {
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // The stale content must be replaced by the download.
        old.write("stale");
    }
    WICNetworkRequest request;
    qint64 lastWritten = 0;
    int done = 0;
    bool ok = false;
    qint64 expected = 0;
    request.downloadUrl(
        url("/files/rules.bin"), 5, target, [&](qint64 written, qint64, double) { lastWritten = written; },
        [&](bool okFlag, qint64 total, const QDateTime& start, const QDateTime& end, double) {
            ++done;
            ok = okFlag;
            expected = total;
            EXPECT_LE(start, end);
        },
        [&](const WICRequestError&) { ++done; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return done > 0; }));
    EXPECT_TRUE(ok);
    EXPECT_EQ(expected, 200 * 1024);
    // The last progress report must show the whole 200 KiB body written.
    EXPECT_EQ(lastWritten, 200 * 1024);
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray(200 * 1024, 'z'));

    // Without a save path the download reports success with the ok flag off.
    done = 0;
    ok = true;
    // No save path and null progress and failure callbacks; the completion callback alone must
    // still fire.
    request.downloadUrl(url("/files/x"), 5, QString(), nullptr,
                        [&](bool okFlag, qint64, const QDateTime&, const QDateTime&, double) {
                            ++done;
                            ok = okFlag;
                        },
                        nullptr);
    ASSERT_TRUE(testsupport::waitUntil([&] { return done > 0; }));
    EXPECT_FALSE(ok);
}

// ---- the work on a reply's body, off the main thread ----

TEST_F(Transport, UnpackRunsOffTheMainThreadAndSuccessGetsItsAnswerOnItOnce)
{
    WICNetworkRequest request;
    request.setTag(4);
    // Atomics because the unpack callback writes them on a worker thread.
    std::atomic<bool> unpackedOnMain{true};
    std::atomic<int> unpacks{0};
    QVariant answer;
    int status = 0;
    Outcome o;
    // The request is given as {url, method, body, timeout}.
    request.requestUnpacking(
        {url("/status500"), "POST", "x", 3},
        [&](const QByteArray& body, const WICURLResponse& response) {
            unpackedOnMain = platform::isMainThread();
            ++unpacks;
            // Joins body and status, so "server trouble" with status 500 gives "server
            // trouble500".
            return QVariant(QString::fromUtf8(body) + QString::number(response.statusCode));
        },
        [&](const QVariant& unpacked, const WICURLResponse& response, int tag, double) {
            ++o.successes;
            o.onMain = o.onMain && platform::isMainThread();
            answer = unpacked;
            status = response.statusCode;
            o.tag = tag;
        },
        o.failure());
    ASSERT_TRUE(testsupport::waitUntil([&] { return o.calls() > 0; }));
    testsupport::spin(100ms);
    EXPECT_EQ(o.successes, 1);
    EXPECT_EQ(o.failures, 0);
    // The body is unpacked once, even though both unpack and success callbacks run.
    EXPECT_EQ(unpacks, 1);
    EXPECT_FALSE(unpackedOnMain);
    EXPECT_TRUE(o.onMain);
    EXPECT_EQ(answer, "server trouble500");
    EXPECT_EQ(status, 500);
    EXPECT_EQ(o.tag, 4);
}

TEST_F(Transport, ACancelWhileTheBodyIsUnpackedEndsInTheCancellationAlone)
{
    WICNetworkRequest request;
    std::promise<void> release;
    // Shared and captured by value, so the unpack lambda holds its own handle to the future.
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> unpacking{false};
    Outcome o;
    auto task = request.requestUnpacking(
        {url("/status500"), "GET", {}, 3},
        [&, released](const QByteArray&, const WICURLResponse&) {
            unpacking = true;
            // Blocks the unpack worker until the test has cancelled, so the cancel lands while
            // unpacking is under way.
            released.wait();
            return QVariant(1);
        },
        [&](const QVariant&, const WICURLResponse&, int, double) { ++o.successes; }, o.failure());
    ASSERT_TRUE(testsupport::waitUntil([&] { return unpacking.load(); }));
    task->cancel();
    // Released only after cancel; without this the worker would wait forever.
    release.set_value();
    ASSERT_TRUE(testsupport::waitUntil([&] { return o.calls() > 0; }));
    testsupport::spin(100ms);
    // The unpacked answer must be dropped: the cancellation is the one and only result.
    EXPECT_EQ(o.successes, 0);
    EXPECT_EQ(o.failures, 1);
    EXPECT_TRUE(o.error.isCancelled());
    EXPECT_TRUE(o.onMain);
}

// ---- the limit on what one reply may bring ----

// The process's resident memory now, and at its peak since the peak was last reset.
struct Memory {
    qint64 rss = 0;
    qint64 peak = 0;

    // Reads the VmRSS and VmHWM status fields, the current and peak resident sizes.
    static Memory now() { return {testsupport::processStatusBytes("VmRSS"), testsupport::processStatusBytes("VmHWM")}; }
    static void resetPeak() { testsupport::resetPeakResidentMemory(); }
};

// Tests of the per-reply byte limit, built on the Transport fixture so its service and routes are
// also available.
class ReplyLimit : public Transport {
protected:
    using Hostile = testsupport::StreamingHostileServer;
    static constexpr qint64 kMiB = 1024 * 1024;

    static QUrl urlOf(const Hostile& server)
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/big").arg(server.port()));
    }
    // gzip of size bytes that pack tightly (zeros) or about eight to one (random binary digits).
    static QByteArray gzipOf(qint64 size, bool tight)
    {
        // Zeros compress very tightly; the loop below swaps them for pseudo-random '0'/'1' digits,
        // which carry one bit per byte.
        QByteArray plain(size, '0');
        if (!tight) {
            quint32 x = 2463534242u;
            for (char& c : plain) {
                // An xorshift step with the fixed seed above, so the body is the same on every
                // run.
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                c = char('0' + (x & 1));
            }
        }
        // An empty array if compression fails.
        return WICDataCategory::gzipDeflate(plain).value_or(QByteArray());
    }
    // A gzip stream that never ends: its header, then stored (unpacked) blocks for ever.
    static QByteArray gzipHeader() { return QByteArray("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10); }
    static QByteArray storedBlock()
    {
        const quint16 size = 65535;
        QByteArray block;
        // Deflate's stored block: a header byte, the 16-bit length in little-endian order, that
        // length's ones' complement, then the raw bytes.
        block += '\0';  // not the last block, stored
        block += char(size & 0xff);
        block += char(size >> 8);
        block += char(~size & 0xff);
        block += char(~size >> 8 & 0xff);
        block += QByteArray(size, 'y');
        return block;
    }
};

TEST_F(ReplyLimit, IsThirtyTwoMebibytesUnlessTheSettingsSayOtherwise)
{
    EXPECT_EQ(WICNetworkRequest::replyByteLimit(), 32 * kMiB);
    // A positive override replaces the default.
    platform::settings::setOverride(QStringLiteral("limits/apiReplyBytes"), 1000);
    EXPECT_EQ(WICNetworkRequest::replyByteLimit(), 1000);
    // A negative value is ignored and the default comes back.
    platform::settings::setOverride(QStringLiteral("limits/apiReplyBytes"), -5);
    EXPECT_EQ(WICNetworkRequest::replyByteLimit(), 32 * kMiB);
    // An empty QVariant clears the override so later tests see the default.
    platform::settings::setOverride(QStringLiteral("limits/apiReplyBytes"), QVariant());
}

TEST_F(ReplyLimit, ABodyAtTheLimitArrivesAndOneByteMoreFails)
{
    platform::settings::setOverride(QStringLiteral("limits/apiReplyBytes"), 1000);
    // 1000 sits exactly at the overridden limit and 1001 is one byte over; each size is tried with
    // a Content-Length and with a body that only ends when the connection closes.
    for (const qint64 size : {qint64(1000), qint64(1001)}) {
        for (const bool announced : {true, false}) {
            Hostile server({announced ? QByteArray("HTTP/1.1 200 OK\r\nContent-Length: ") + QByteArray::number(size)
                                      : QByteArray("HTTP/1.1 200 OK\r\nConnection: close"),
                            QByteArray(size, 'b'), {}});
            WICNetworkRequest request;
            Outcome o;
            request.GETUrl(urlOf(server), 10, o.success(), o.failure());
            ASSERT_TRUE(testsupport::waitUntil([&] { return o.calls() > 0; }));
            EXPECT_EQ(o.successes, size <= 1000 ? 1 : 0) << size << announced;
            EXPECT_EQ(o.body.size(), size <= 1000 ? size : 0) << size << announced;
            if (size > 1000) {
                // Going over the limit is reported as UnknownContentError.
                EXPECT_EQ(o.error.code, QNetworkReply::UnknownContentError) << announced;
            }
        }
    }
    platform::settings::setOverride(QStringLiteral("limits/apiReplyBytes"), QVariant());
}

// Each hostile reply ends as one transport failure, on the main thread, with its connection
// closed long before the server would stop by itself, and while it comes the process never holds
// much more than the limit. The address sanitizer keeps freed memory aside for a while, which
// would count in the resident size: the cases run in a child process of this binary that keeps
// none aside.
TEST_F(ReplyLimit, HostileRepliesFailWithinTheLimit)
{
    static constexpr char kChild[] = "VELMO_REPLY_LIMIT_CHILD";
    // The parent run goes down this branch; the child it starts has the variable set and skips to
    // the cases below.
    if (!qEnvironmentVariableIsSet(kChild)) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kChild, "1");
        // Appends to whatever sanitizer options are already set, so the child keeps them.
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":quarantine_size_mb=0");
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=ReplyLimit.HostileRepliesFailWithinTheLimit")});
        ASSERT_TRUE(child.waitForFinished(10 * 60 * 1000));
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0) << output.constData();
        // Also requires that the filter matched exactly one test, so a child that ran nothing
        // cannot pass.
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
        return;
    }

    const qint64 limit = WICNetworkRequest::replyByteLimit();
    // With the 32 MiB default: a 128 MiB bound, at most 64 MiB sent by the endless senders, and a
    // peak gain below 48 MiB.
    const qint64 bound = 4 * limit;  // where the server would stop by itself
    const QByteArray gzip = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nConnection: close";
    const struct {
        const char* name;
        Hostile::Reply reply;
        qint64 sentAtMost;  // what the server may have written before the client closed
        // What the process may gain while the reply comes; none for a compressed body, which
        // the transport holds as it came until it is unpacked.
        std::optional<qint64> gainAtMost;
    } cases[] = {
        {"1 GiB announced", {"HTTP/1.1 200 OK\r\nContent-Length: 1073741824", {}, Hostile::filler(), bound}, limit,
         limit + 16 * kMiB},
        {"endless chunks", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked", {}, Hostile::filler(), bound, true},
         2 * limit, limit + 16 * kMiB},
        {"endless without a length", {"HTTP/1.1 200 OK\r\nConnection: close", {}, Hostile::filler(), bound},
         2 * limit, limit + 16 * kMiB},
        // Counted as it is unpacked: a body that arrives well within the limit and unpacks past it.
        {"gzip that unpacks past the limit", {gzip, gzipOf(limit + kMiB, false), {}}, limit, std::nullopt},
        // One that unpacks a thousand to one, which the transport itself refuses to unpack.
        {"gzip bomb", {gzip, gzipOf(limit + kMiB, true), {}}, limit, std::nullopt},
        {"endless gzip", {gzip, gzipHeader(), storedBlock(), bound}, 2 * limit, std::nullopt},
    };
    // A request with a body (every call of the API client) starts later than one without.
    for (const bool post : {false, true})
    for (const auto& c : cases) {
        SCOPED_TRACE(post ? "POST" : "GET");
        Hostile server(c.reply);
        ASSERT_NE(server.port(), 0);
        const Memory before = Memory::now();
        // Resets the peak so that after.peak reflects this case alone.
        Memory::resetPeak();
        WICNetworkRequest request;
        Outcome o;
        if (post)
            request.POSTUrl(urlOf(server), "parameters", 60, o.success(), o.failure());
        else
            request.GETUrl(urlOf(server), 60, o.success(), o.failure());
        // Generous waits: the server may stream up to the bound before the client gives up.
        ASSERT_TRUE(testsupport::waitUntil([&] { return o.calls() > 0; }, 120s)) << c.name;
        const Memory after = Memory::now();
        EXPECT_EQ(o.failures, 1) << c.name;
        EXPECT_EQ(o.successes, 0) << c.name;
        EXPECT_TRUE(o.onMain) << c.name;
        EXPECT_EQ(o.error.code, QNetworkReply::UnknownContentError) << c.name << ": " << qPrintable(o.error.description());
        // Only replies with a repeating piece are endless, and for those the client must close the
        // connection itself.
        if (!c.reply.piece.isEmpty()) {
            EXPECT_TRUE(testsupport::waitUntil([&] { return server.closedByClient() > 0; })) << c.name;
        }
        EXPECT_LE(server.sent(), c.sentAtMost) << c.name;
        if (c.gainAtMost) {
            // Peak resident size during the reply, minus the resident size before it.
            EXPECT_LT(after.peak - before.rss, *c.gainAtMost)
                << c.name << ": peak " << after.peak / kMiB << " MiB from " << before.rss / kMiB << " MiB";
        }
    }
}

TEST_F(ReplyLimit, ADownloadPastTheLimitFailsAndLeavesTheSavedFileAsItWas)
{
    // A 4 MiB limit (4,194,304 bytes), which the announced 5,000,000-byte length exceeds.
    platform::settings::setOverride(QStringLiteral("limits/apiReplyBytes"), 4 * kMiB);
    QTemporaryDir dir;
    const QString target = dir.filePath("rules.bin");
    {
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("stale");
    }
    const struct {
        const char* name;
        Hostile::Reply reply;
    } cases[] = {
        {"announced", {"HTTP/1.1 200 OK\r\nContent-Length: 5000000", {}, Hostile::filler(), 64 * kMiB}},
        {"streamed", {"HTTP/1.1 200 OK\r\nConnection: close", {}, Hostile::filler(), 64 * kMiB}},
    };
    for (const auto& c : cases) {
        Hostile server(c.reply);
        WICNetworkRequest request;
        int successes = 0;
        std::optional<WICRequestError> error;
        request.downloadUrl(
            urlOf(server), 30, target, nullptr,
            [&](bool, qint64, const QDateTime&, const QDateTime&, double) { ++successes; },
            [&](const WICRequestError& e) { error = e; });
        ASSERT_TRUE(testsupport::waitUntil([&] { return successes > 0 || error.has_value(); }, 60s)) << c.name;
        EXPECT_EQ(successes, 0) << c.name;
        ASSERT_TRUE(error.has_value()) << c.name;
        EXPECT_EQ(error->code, QNetworkReply::UnknownContentError) << c.name;
        // The client must stop long before the server's 64 MiB bound.
        EXPECT_LT(server.sent(), 32 * kMiB) << c.name;
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), "stale") << c.name;
        // No partial or temporary file may be left next to the target.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"rules.bin"}) << c.name;
    }
    platform::settings::setOverride(QStringLiteral("limits/apiReplyBytes"), QVariant());
}

}  // namespace
