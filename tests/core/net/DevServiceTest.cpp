/*
 * Exercises the development service end to end. Each fixture starts a service on a kernel-chosen
 * port with a temporary data directory and an echo route. Packed requests then go through
 * WICNetworkPackRequest, and the test waits for the first callback. Results are checked two ways:
 * through the unpacked reply captured in PackOutcome, and through requests.jsonl, which the
 * service writes into the data directory as one JSON object per line. A raw socket helper sends
 * malformed HTTP straight to the port to check the error status lines.
 */
#include "core/model/JsonMappers.h"
#include "core/net/WICNetworkPackRequest.h"
#include "devservice/DevService.h"
#include "platform/Dispatch.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Callers wait until calls is above zero, so calls doubles as the done flag, and failed tells
// which of the two callbacks ran.
struct PackOutcome {
    int calls = 0;
    // Starts true and is ANDed on every success call, so a single callback off the main thread
    // leaves it false.
    bool onMain = true;
    WICURLResponse response;
    std::optional<QVariantMap> reply;
    WICRequestError error;
    bool failed = false;

    WICNetworkPackRequest::Success success()
    {
        // The lambdas capture this, so the PackOutcome must outlive the callbacks; post keeps it
        // alive until waitUntil has seen a call. The trailing double argument is ignored.
        return [this](const WICURLResponse& r, const std::optional<QVariantMap>& d, double) {
            ++calls;
            onMain = onMain && platform::isMainThread();
            response = r;
            reply = d;
        };
    }
    WICNetworkPackRequest::Failure failure()
    {
        return [this](const WICRequestError& e, double) {
            ++calls;
            failed = true;
            error = e;
        };
    }
};

class DevServiceFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Port 0 lets the kernel choose the port, which is why the next line checks that a real
        // port was assigned.
        ASSERT_TRUE(service.start(0, data.path()));
        ASSERT_NE(service.port(), 0);
        service.route("/v4/echo.do", [](const devservice::Request& r) {
            // The route echoes the parameters the service decoded and whether the body came
            // compressed, so tests can compare what the client packed with what the service read.
            return devservice::Reply::ok(QVariantMap{{"echo", r.params}, {"compressed", r.compressed}});
        });
    }

    QUrl url(const QString& path) const { return QUrl(service.baseUrl() + path); }

    // Returns an empty list when no log file exists yet; blank lines, including the one after the
    // final newline, are skipped.
    QVariantList requestLog() const
    {
        QFile f(data.filePath("requests.jsonl"));
        QVariantList lines;
        if (!f.open(QIODevice::ReadOnly))
            return lines;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.isEmpty())
                lines.append(json::parse(line));
        return lines;
    }

    PackOutcome post(const QString& path, const QVariantMap& params, bool compressed)
    {
        WICNetworkPackRequest request;
        PackOutcome o;
        request.PackPOSTUrl(url(path), params, compressed, 5, o.success(), o.failure());
        // EXPECT rather than ASSERT, because a fatal assertion cannot return a value. On a timeout
        // the outcome comes back with calls at zero, and the caller's later checks fail.
        EXPECT_TRUE(testsupport::waitUntil([&] { return o.calls > 0; }));
        return o;
    }

    QTemporaryDir data;
    devservice::DevService service;
};

TEST_F(DevServiceFixture, PostedParametersArriveDecryptedInTheRequestLog)
{
    // 9007199254740993 is 2^53 + 1, which a double cannot represent, so this checks that 64-bit
    // integers survive packing, the service and the log unchanged.
    const QVariantMap params{{"userId", 9007199254740993LL}, {"lang", "zh-cn"}, {"list", QVariantList{1LL, "x"}}};
    for (bool compressed : {false, true}) {
        const PackOutcome o = post("/v4/echo.do", params, compressed);
        ASSERT_FALSE(o.failed) << qPrintable(o.error.description());
        EXPECT_TRUE(o.onMain);
        EXPECT_EQ(o.response.statusCode, 200);
        ASSERT_TRUE(o.reply.has_value()) << compressed;
        EXPECT_EQ(o.reply->value("status"), 1LL);
        const QVariantMap fields = o.reply->value("fields").toMap();
        EXPECT_EQ(fields.value("echo").toMap(), params);
        EXPECT_EQ(fields.value("compressed").toBool(), compressed);
    }
    const QVariantList log = requestLog();
    // One log line per request, in loop order: the uncompressed request first, then the compressed
    // one.
    ASSERT_EQ(log.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const QVariantMap line = log[i].toMap();
        EXPECT_EQ(line.value("method"), "POST");
        EXPECT_EQ(line.value("path"), "/v4/echo.do");
        EXPECT_EQ(line.value("compressed").toBool(), i == 1);
        EXPECT_EQ(line.value("body").toMap(), params);
    }
}

TEST_F(DevServiceFixture, UnknownPathAnswersStatusZeroWithAMessage)
{
    for (bool compressed : {false, true}) {
        const PackOutcome o = post("/v4/nowhere.do", {{"a", 1}}, compressed);
        ASSERT_TRUE(o.reply.has_value()) << compressed;
        EXPECT_EQ(o.reply->value("status"), 0LL);
        EXPECT_FALSE(o.reply->value("msg").toString().isEmpty());
        // An unknown path is not an HTTP failure. The reply still unpacks, with status 0, a
        // non-empty msg and no fields.
        EXPECT_FALSE(o.reply->contains("fields"));
    }
}

TEST_F(DevServiceFixture, EmptyParametersStillSendTheRequest)
{
    const PackOutcome o = post("/v4/echo.do", {}, false);
    ASSERT_TRUE(o.reply.has_value());
    const QVariantList log = requestLog();
    ASSERT_EQ(log.size(), 1);
    // An empty parameter map is logged with a JSON null body, yet the request is still sent and
    // answered.
    EXPECT_TRUE(json::isNull(log[0].toMap().value("body")));
}

TEST_F(DevServiceFixture, PackGetUnpacksTheReply)
{
    WICNetworkPackRequest request;
    PackOutcome o;
    // The query string stays in the URL of a GET; only the logged method is checked here.
    request.PackGETUrl(url("/v4/echo.do?x=1"), 5, false, o.success(), o.failure());
    ASSERT_TRUE(testsupport::waitUntil([&] { return o.calls > 0; }));
    ASSERT_TRUE(o.reply.has_value());
    EXPECT_EQ(o.reply->value("status"), 1LL);
    EXPECT_EQ(requestLog().value(0).toMap().value("method"), "GET");
}

// Raw bytes in, the status line out.
QByteArray exchange(quint16 port, const QByteArray& bytes)
{
    // Reads until the service closes the connection. It then drains once more, because the last
    // bytes can arrive together with the close. Only the text before the first CRLF, the status
    // line, is returned.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // A connection that never completes yields an empty result, which fails every expected status.
    if (!testsupport::waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }))
        return {};
    socket.write(bytes);
    QByteArray reply;
    testsupport::waitUntil([&] {
        reply += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    });
    reply += socket.readAll();
    return reply.left(reply.indexOf("\r\n"));
}

TEST_F(DevServiceFixture, MalformedRequestsGetAnErrorStatusAndAClosedConnection)
{
    // Every case must end with a closed connection, since exchange reads until then. The last case
    // has a 3-byte body that does not unpack, yet it is answered 200, because bad bodies are
    // reported in the reply rather than as HTTP errors.
    const std::vector<std::pair<QByteArray, QByteArray>> cases{
        {"GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET noslash HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"POST /a HTTP/1.1\r\nContent-Length: -4\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"POST /a HTTP/1.1\r\nContent-Length: 999999999999\r\n\r\n", "HTTP/1.1 413 Payload Too Large"},
        {"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 411 Length Required"},
        {"POST /v4/echo.do HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 200 OK"},
    };
    // request.left(60) keeps the failure message short for long inputs.
    for (const auto& [request, status] : cases)
        EXPECT_EQ(exchange(service.port(), request), status) << request.left(60).constData();
}

}  // namespace
