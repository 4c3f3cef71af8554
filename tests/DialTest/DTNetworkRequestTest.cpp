/*
 * Tests the probe library's HTTP requests against a local scripted server. The cases cover GET
 * outcomes, the headers sent, redirects and compressed bodies, untrusted TLS certificates, the
 * timeout built into a request, transport failures, a response size cap, requests started off the
 * main thread, and downloads with progress. Each test starts a GET or download through the fixture
 * helpers, which copy every callback's arguments into a shared outcome object. The test then polls
 * until that outcome reports an end and checks it. The outcome is held by shared_ptr so callbacks
 * that fire after a helper returns still write into live memory.
 */
#include "DialTest/DTNetworkRequest.h"
#include "platform/Dispatch.h"
#include "platform/Settings.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestCertificate.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <cerrno>
#include <gtest/gtest.h>
#include <thread>

using testsupport::ScriptedReply;

namespace {

// Counts successes and failures separately so a test can check that exactly one of the two
// callbacks ran. seconds starts at -1, so a later check of at least zero shows that a callback set
// it.
struct Outcome {
    int successes = 0;
    int failures = 0;
    double seconds = -1;
    QByteArray data;
    DTHTTPURLResponse response;
    DTError error;
    qint32 tag = 0;
    bool onMainThread = false;

    // True once either callback has run; it does not by itself show that only one ran.
    bool done() const { return successes + failures > 0; }
};

// progress and expectedInProgress hold each progress report in arrival order. bytes takes the
// received count on success, but the expected count on failure.
struct DownloadOutcome {
    int successes = 0;
    int failures = 0;
    QList<qint64> progress;
    QList<qint64> expectedInProgress;
    qint64 bytes = 0;
    DTError error;
};

class DTNetworkRequestTest : public ::testing::Test {
protected:
    // Each test gets a fresh server listening on a local port, or fails at once.
    void SetUp() override { ASSERT_TRUE(m_server.listenLocal()); }
    // Runs pending deleteLater deletions so objects queued by finished requests go before the next
    // test starts.
    void TearDown() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // The callbacks capture the shared outcome by value and also record whether they ran on the
    // main thread. The optional task pointer hands back the task so a test can inspect the request
    // that was built.
    static std::shared_ptr<Outcome> get(DTNetworkRequest& request, const QString& url, double timeout,
                                        DTURLTaskPtr* task = nullptr)
    {
        auto out = std::make_shared<Outcome>();
        auto t = request.GETUrl(
            QUrl(url), timeout,
            [out](double seconds, const QByteArray& data, const DTHTTPURLResponse& response, qint32 tag) {
                ++out->successes;
                out->seconds = seconds;
                out->data = data;
                out->response = response;
                out->tag = tag;
                out->onMainThread = platform::isMainThread();
            },
            [out](double seconds, const DTError& error, qint32 tag) {
                ++out->failures;
                out->seconds = seconds;
                out->error = error;
                out->tag = tag;
                out->onMainThread = platform::isMainThread();
            });
        if (task)
            *task = t;
        return out;
    }

    // The DTNetworkPackRequest here goes out of scope when the helper returns, yet the tests still
    // wait for and expect an outcome after that.
    static std::shared_ptr<DownloadOutcome> download(const QString& url, double timeout, DTURLTaskPtr* task = nullptr)
    {
        auto out = std::make_shared<DownloadOutcome>();
        DTNetworkPackRequest request;
        auto t = request.downloadUrl(
            QUrl(url), timeout,
            [out](const QDateTime&, double, qint64 written, qint64 expected) {
                out->progress.append(written);
                out->expectedInProgress.append(expected);
            },
            [out](double, bool ok, qint64 received, const QDateTime& start, const QDateTime& end) {
                // Checks inside the success callback that the download reports ok and that its
                // start time is not after its end time.
                EXPECT_TRUE(ok);
                EXPECT_LE(start, end);
                ++out->successes;
                out->bytes = received;
            },
            [out](const DTError& error, double, bool, qint64 expected, const QDateTime&, const QDateTime&) {
                ++out->failures;
                out->error = error;
                // On failure, bytes is set to the expected size; the cut-short test relies on this
                // to see the announced length.
                out->bytes = expected;
            });
        if (task)
            *task = t;
        return out;
    }

    testsupport::ScriptedHttpServer m_server;
};

TEST_F(DTNetworkRequestTest, ContentTypeIsAppendedToOneTheCallerSet)
{
    const struct {
        QString preset;
        QByteArray sent;
    } cases[] = {{"X", "X; application/json; UTF-8"}, {"", "application/json; UTF-8"}};
    m_server.route("/ct", ScriptedReply::status(200, "ok"));
    for (const auto& c : cases) {
        DTNetworkPackRequest request;
        if (!c.preset.isEmpty())
            request.requestHeader().insert("Content-Type", c.preset);
        request.requestHeader().insert("X-Probe", "1");
        auto out = get(request, m_server.url("/ct"), 10);
        ASSERT_TRUE(testsupport::waitUntil([&] { return out->done(); }));
        ASSERT_EQ(out->successes, 1);
        const auto sent = m_server.requests().last();
        EXPECT_EQ(sent.header("Content-Type"), c.sent);
        EXPECT_EQ(sent.header("X-Probe"), "1");
        EXPECT_EQ(sent.method, "GET");
    }
}

TEST_F(DTNetworkRequestTest, ErrorStatusesReachTheSuccessBlockWithTheResponse)
{
    // Both 500 and 404 arrive through the success block, carrying the status code and the body.
    for (int status : {500, 404}) {
        m_server.route("/s", ScriptedReply::status(status, "body " + QByteArray::number(status)));
        DTNetworkPackRequest request;
        request.setTag(1);
        auto out = get(request, m_server.url("/s"), 10);
        // The tag is 1 when the request starts and 77 afterwards; the outcome carries 77.
        request.setTag(77);  // read when the outcome is delivered
        ASSERT_TRUE(testsupport::waitUntil([&] { return out->done(); }));
        EXPECT_EQ(out->successes, 1);
        EXPECT_EQ(out->failures, 0);
        EXPECT_EQ(out->response.statusCode, status);
        EXPECT_EQ(out->data, "body " + QByteArray::number(status));
        EXPECT_EQ(out->tag, 77);
        EXPECT_GE(out->seconds, 0);
        EXPECT_TRUE(out->onMainThread);
    }
}

TEST_F(DTNetworkRequestTest, RedirectsAreFollowedAndCompressedBodiesDecoded)
{
    m_server.route("/old", ScriptedReply::redirect(302, "/zipped"));
    // The 3000-byte body is gzipped on the wire, and the test compares the decoded bytes.
    m_server.route("/zipped", ScriptedReply::gzipped(200, QByteArray(3000, 'z')).trickle(100, 1));
    DTNetworkPackRequest request;
    auto out = get(request, m_server.url("/old"), 10);
    ASSERT_TRUE(testsupport::waitUntil([&] { return out->done(); }));
    ASSERT_EQ(out->successes, 1);
    EXPECT_EQ(out->response.statusCode, 200);
    EXPECT_EQ(out->response.URL.path(), "/zipped");
    EXPECT_EQ(out->data, QByteArray(3000, 'z'));
    // Qt sends a request again on a fresh connection when a kept-alive one closes under it.
    QList<QByteArray> targets;
    // Consecutive repeats of a target are collapsed, so a resend on a fresh connection still
    // yields just /old then /zipped.
    for (const auto& sent : m_server.requests())
        if (targets.isEmpty() || targets.last() != sent.target)
            targets.append(sent.target);
    EXPECT_EQ(targets, (QList<QByteArray>{"/old", "/zipped"}));
}

TEST_F(DTNetworkRequestTest, AnyServerCertificateIsAccepted)
{
    const struct {
        const char* what;
        long from, to;
    } cases[] = {{"self-signed", -1, 30}, {"expired", -30, -1}};
    for (const auto& c : cases) {
        const auto made = testsupport::makeSelfSignedCertificate("probe.test", c.from, c.to);
        ASSERT_FALSE(made.certificate.isNull());
        testsupport::ScriptedHttpServer tls;
        tls.useTls(made.certificate, made.key);
        ASSERT_TRUE(tls.listenLocal());
        tls.route("/", ScriptedReply::status(200, "secure"));
        DTNetworkPackRequest request;
        auto out = get(request, tls.url("/"), 20);
        ASSERT_TRUE(testsupport::waitUntil([&] { return out->done(); })) << c.what;
        EXPECT_EQ(out->successes, 1) << c.what << ": " << out->error.localizedDescription.toStdString();
        EXPECT_EQ(out->data, "secure") << c.what;
    }
}

TEST_F(DTNetworkRequestTest, ATimeOutOfZeroMeansFifteenSecondsForAGetOnly)
{
    m_server.route("/", ScriptedReply::status(200, "x"));
    const struct {
        bool isDownload;
        double timeout;
        int builtMs;
    } cases[] = {{false, 0, 15000}, {false, 2.5, 2500}, {true, 0, 0}, {true, 7, 7000}};
    for (const auto& c : cases) {
        DTURLTaskPtr task;
        std::function<bool()> finished;
        if (c.isDownload) {
            auto out = download(m_server.url("/"), c.timeout, &task);
            finished = [out] { return out->successes + out->failures > 0; };
        } else {
            DTNetworkPackRequest request;
            auto out = get(request, m_server.url("/"), c.timeout, &task);
            finished = [out] { return out->done(); };
        }
        EXPECT_EQ(task->originalRequest().transferTimeout(), c.builtMs)
            << (c.isDownload ? "download " : "GET ") << c.timeout;
        // Waiting for each request to end keeps one case's traffic from reaching the next.
        ASSERT_TRUE(testsupport::waitUntil(finished));
    }
}

TEST_F(DTNetworkRequestTest, TransportFailuresReachTheFailureBlock)
{
    // Listening on port 0 picks a free port; closing it leaves nothing listening there, so a
    // connection to it is refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 refusedPort = closed.serverPort();
    closed.close();
    m_server.route("/silent", ScriptedReply::silent());
    m_server.route("/close", ScriptedReply::closeConnection());
    m_server.route("/cut", ScriptedReply::status(200, QByteArray(1000, 'x')).truncatedTo(300).thenClose());
    const struct {
        QString url;
        double timeout;
        qint64 code;
    } cases[] = {{QString("http://127.0.0.1:%1/").arg(refusedPort), 10, -1004},
                 {m_server.url("/silent"), 0.5, -1001},
                 {m_server.url("/close"), 10, -1005},
                 {m_server.url("/cut"), 10, -1005}};
    for (const auto& c : cases) {
        DTNetworkPackRequest request;
        request.setTag(9);
        auto out = get(request, c.url, c.timeout);
        ASSERT_TRUE(testsupport::waitUntil([&] { return out->done(); })) << c.url.toStdString();
        EXPECT_EQ(out->successes, 0) << c.url.toStdString();
        EXPECT_EQ(out->failures, 1) << c.url.toStdString();
        EXPECT_EQ(out->error.domain, "NSURLErrorDomain");
        EXPECT_EQ(out->error.code, c.code) << c.url.toStdString();
        EXPECT_EQ(out->tag, 9);
        EXPECT_TRUE(out->onMainThread);
    }
}

// A reply is held to the probe library's response cap, whether its length is announced or not;
// one byte at the cap still arrives.
TEST_F(DTNetworkRequestTest, RepliesPastTheResponseCapFail)
{
    // Cap of 65536 bytes against a 65537-byte body. The announced route sends a length, while the
    // unannounced one sends none and ends by closing.
    platform::settings::setOverride(platform::settings::Key::DialTestMaxResponseBytes, 64 * 1024);
    const QByteArray body(64 * 1024 + 1, 'b');
    m_server.route("/announced", ScriptedReply::status(200, body));
    m_server.route("/unannounced", ScriptedReply::raw("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body).thenClose());
    m_server.route("/at-cap", ScriptedReply::status(200, body.left(64 * 1024)));
    for (const char* path : {"/announced", "/unannounced", "/at-cap"}) {
        SCOPED_TRACE(path);
        DTNetworkPackRequest request;
        auto out = get(request, m_server.url(path), 10);
        ASSERT_TRUE(testsupport::waitUntil([&] { return out->done(); }));
        const bool atCap = QByteArray(path) == "/at-cap";
        EXPECT_EQ(out->successes, atCap ? 1 : 0);
        // A reply past the cap reaches the failure block with EFBIG and no data. The reply of
        // exactly 65536 bytes succeeds whole.
        EXPECT_EQ(out->data.size(), atCap ? 64 * 1024 : 0);
        if (!atCap) {
            EXPECT_EQ(out->error.code, EFBIG);
        }
        EXPECT_TRUE(out->onMainThread);
    }
    // Clears the override so later tests use the default cap.
    platform::settings::setOverride(platform::settings::Key::DialTestMaxResponseBytes, QVariant());
}

TEST_F(DTNetworkRequestTest, ARequestStartedOffTheMainThreadReportsOnIt)
{
    m_server.route("/", ScriptedReply::status(200, "x"));
    std::shared_ptr<Outcome> out;
    // The request is created and started on another thread that is joined before the wait; the
    // callback must still land on the main thread.
    std::thread([&] {
        DTNetworkPackRequest request;
        out = get(request, m_server.url("/"), 10);
    }).join();
    ASSERT_TRUE(testsupport::waitUntil([&] { return out->done(); }));
    EXPECT_EQ(out->successes, 1);
    EXPECT_TRUE(out->onMainThread);
}

TEST_F(DTNetworkRequestTest, ADownloadCountsItsBytesAndSucceedsOnce)
{
    constexpr int kSize = 4 * 1024 * 1024;
    m_server.route("/big", ScriptedReply::status(200, QByteArray(kSize, 'b')).trickle(256 * 1024, 1));
    m_server.route("/chunked", ScriptedReply::chunked(200, {QByteArray(5000, 'c'), QByteArray(3000, 'd')}));
    m_server.route("/missing", ScriptedReply::status(404, "gone"));
    const struct {
        QByteArray path;
        qint64 bytes;
        qint64 expected;
    } cases[] = {{"/big", kSize, kSize}, {"/chunked", 8000, DTNetworkRequest::kNoSize}, {"/missing", 4, 4}};
    for (const auto& c : cases) {
        auto out = download(m_server.url(c.path), 10);
        ASSERT_TRUE(testsupport::waitUntil([&] { return out->successes + out->failures > 0; }));
        // Keeps the event loop running briefly so a late second outcome would be counted and fail
        // the checks below.
        testsupport::spin(std::chrono::milliseconds(50));  // nothing may follow the outcome
        EXPECT_EQ(out->successes, 1) << c.path.data();
        EXPECT_EQ(out->failures, 0) << c.path.data();
        EXPECT_EQ(out->bytes, c.bytes) << c.path.data();
        ASSERT_FALSE(out->progress.isEmpty());
        EXPECT_EQ(out->progress.last(), c.bytes);
        // Progress reports must never go backwards, and the last one must equal the final byte
        // count.
        EXPECT_TRUE(std::is_sorted(out->progress.begin(), out->progress.end()));
        EXPECT_EQ(out->expectedInProgress.last(), c.expected) << c.path.data();
    }
}

TEST_F(DTNetworkRequestTest, ADownloadCutShortFailsWithTheAnnouncedSize)
{
    // Only 600 of the 1000 announced bytes are sent before the close, so the failure reports 1000,
    // the announced size, and not 600.
    m_server.route("/cut", ScriptedReply::status(200, QByteArray(1000, 'x')).truncatedTo(600).thenClose());
    auto out = download(m_server.url("/cut"), 10);
    ASSERT_TRUE(testsupport::waitUntil([&] { return out->successes + out->failures > 0; }));
    testsupport::spin(std::chrono::milliseconds(50));
    EXPECT_EQ(out->successes, 0);
    EXPECT_EQ(out->failures, 1);
    EXPECT_EQ(out->bytes, 1000);
    EXPECT_EQ(out->error.domain, "NSURLErrorDomain");
}

}  // namespace
