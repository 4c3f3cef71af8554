#include "core/net/WICNetworkRequest.h"
#include "devservice/DevService.h"
#include "platform/Dispatch.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

// One outcome of a data request, with where and how often it was delivered.
struct Outcome {
    int successes = 0;
    int failures = 0;
    bool onMain = true;
    QByteArray body;
    WICURLResponse response;
    WICRequestError error;
    int tag = -1;
    double elapsed = -1;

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
    int calls() const { return successes + failures; }
};

class Transport : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.start(0, data.path()));
        service.rawRoute("/status500", [this](const devservice::Request& r) {
            seen.append(r.http);
            devservice::HttpResponse reply;
            reply.status = 500;
            reply.body = "server trouble";
            return reply;
        });
        service.rawRoute("/files/", [](const devservice::Request&) {
            devservice::HttpResponse reply;
            reply.body = QByteArray(200 * 1024, 'z');
            return reply;
        });
    }
    QUrl url(const QString& path) const { return QUrl(service.baseUrl() + path); }
    static int contentTypeCount(const devservice::HttpRequest& r)
    {
        int n = 0;
        for (const auto& h : r.headers)
            n += h.first.compare("Content-Type", Qt::CaseInsensitive) == 0;
        return n;
    }

    QTemporaryDir data;
    devservice::DevService service;
    QList<devservice::HttpRequest> seen;
};

TEST_F(Transport, ErrorStatusWithBodyIsASuccessCarryingTagAndBody)
{
    WICNetworkRequest request;
    request.setTag(7);
    Outcome o;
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
    EXPECT_EQ(seen[0].header("User-Agent"), WICNetworkRequest::kUserAgent.toUtf8());
}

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
    QList<QTcpSocket*> held;  // accepted and never answered
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        while (auto* s = silent.nextPendingConnection())
            held.append(s);
    });

    WICNetworkRequest request;
    Outcome o;
    request.GETUrl(QUrl(QStringLiteral("http://127.0.0.1:%1/hang").arg(silent.serverPort())), 1, o.success(),
                   o.failure());
    ASSERT_TRUE(testsupport::waitUntil([&] { return o.calls() > 0; }, 10s));
    testsupport::spin(300ms);
    EXPECT_EQ(o.failures, 1);
    EXPECT_EQ(o.successes, 0);
    EXPECT_TRUE(o.onMain);
    EXPECT_TRUE(o.error.isTimeout()) << qPrintable(o.error.description());
    EXPECT_GE(o.elapsed, 0.9);
    EXPECT_FALSE(held.isEmpty());
}

TEST_F(Transport, RefusedConnectionFailsOnceOnTheMainThread)
{
    quint16 port = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    WICNetworkRequest request;
    Outcome o;
    request.GETUrl(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)), 3, o.success(), o.failure());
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
    std::thread worker([&] { request.POSTUrl(url("/status500"), "x", 3, o.success(), o.failure()); });
    worker.join();
    ASSERT_TRUE(testsupport::waitUntil([&] { return o.calls() > 0; }));
    EXPECT_EQ(o.successes, 1);
    EXPECT_TRUE(o.onMain);
}

TEST_F(Transport, CancelEndsInOneCancelledFailure)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    WICNetworkRequest request;
    Outcome o;
    auto task = request.GETUrl(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort())), 30,
                               o.success(), o.failure());
    testsupport::spin(50ms);
    task->cancel();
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
    EXPECT_EQ(lastWritten, 200 * 1024);
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray(200 * 1024, 'z'));

    // Without a save path the download reports success with the ok flag off.
    done = 0;
    ok = true;
    request.downloadUrl(url("/files/x"), 5, QString(), nullptr,
                        [&](bool okFlag, qint64, const QDateTime&, const QDateTime&, double) {
                            ++done;
                            ok = okFlag;
                        },
                        nullptr);
    ASSERT_TRUE(testsupport::waitUntil([&] { return done > 0; }));
    EXPECT_FALSE(ok);
}

}  // namespace
