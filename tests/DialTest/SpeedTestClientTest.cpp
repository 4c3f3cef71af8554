/*
 * Runs the download speed test end to end against local scripted servers and a local download
 * service. It checks the result map the test hands back, the saved file, and what ends a test: the
 * time limit, the read time-out, a server close, redirects, failures and the response cap. Most
 * tests hold the server at chosen byte counts with pauseAt and move FakeClock between resumes, so
 * the sampled rates and phase times come out as exact numbers. start returns a ProbeOutcome that
 * the completion fills in; run waits for it. TearDown clears the cap override that some tests set.
 */
#include "SocketTestFixture.h"

#include "DialTest/DailTestSqlite.h"
#include "DialTest/DailTestTool.h"
#include "DialTest/TaskManager.h"
#include "DialTest/TestSpeedClient.h"
#include "devservice/DevService.h"
#include "devservice/DownloadRoutes.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/Timer.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestCertificate.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>

using testsupport::ScriptedReply;

namespace {

using namespace std::chrono_literals;

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    // A missing file reads as a fixed text that no expected body equals.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(no file)");
}

// A completed test writes its rates as size texts; a failed one as the number 0.
bool completed(const QVariantMap& r)
{
    // Completed and failed results are told apart by the variant's type alone, since a completed
    // test can also report a zero rate, as 0.00 KB.
    return r.value("speedMean").metaType().id() == QMetaType::QString;
}

class SpeedTestClientTest : public SocketTestFixture {
protected:
    void TearDown() override
    {
        // The base TearDown waits until every connection has closed, and only then is the cap
        // override cleared.
        SocketTestFixture::TearDown();
        platform::settings::setOverride(platform::settings::Key::DialTestMaxResponseBytes, QVariant());
    }

    // Can hand back the client so a test can poll readTotleSize while the download runs.
    std::shared_ptr<ProbeOutcome> start(const QString& url, qint64 limit,
                                        std::shared_ptr<TestSpeedClient>* client = nullptr)
    {
        auto out = std::make_shared<ProbeOutcome>();
        auto c = TestSpeedClient::create();
        if (client)
            *client = c;
        // ProbeOutcome::into runs here, so the caller thread it records is the test's thread.
        c->testSpeed(url, limit, ProbeOutcome::into(out));
        return out;
    }

    QVariantMap run(const QString& url, qint64 limit = 10000)
    {
        auto out = start(url, limit);
        EXPECT_TRUE(testsupport::waitUntil([&] { return out->done(); }));
        return out->get();
    }

    static QString downloaded(const QString& name) { return TestSpeedClient::downloadFolder() + "/" + name; }
};

TEST_F(SpeedTestClientTest, StandInServiceFileIsCountedAndWritten)
{
    devservice::DevService service;
    ASSERT_TRUE(service.start(0, m_home.path() + "/service"));
    std::mutex mutex;
    std::optional<TestSpeedResult> result;
    // TaskManager delivers a typed TestSpeedResult instead of the raw map.
    TaskManager().testSpeed(service.baseUrl() + "/download/500k", 10000, [&](const TestSpeedResult& r) {
        std::lock_guard lock(mutex);
        result = r;
    });
    ASSERT_TRUE(testsupport::waitUntil([&] {
        std::lock_guard lock(mutex);
        return result.has_value();
    }));
    // The service's 500k file gives 488.28 KB, which is 500000/1024 = 488.28125 rounded.
    EXPECT_EQ(result->downloadSize, "488.28 KB");
    EXPECT_EQ(result->speedMean.metaType().id(), QMetaType::QString);
    EXPECT_FALSE(result->startTime.isEmpty());
    EXPECT_FALSE(result->endTime.isEmpty());
    EXPECT_EQ(fileBytes(downloaded("500k")), devservice::downloadBody500k());
}

TEST_F(SpeedTestClientTest, RatesAreBytesOverTimeSinceTheStart)
{
    platform::FakeClock clock;
    const QByteArray body = QByteArray(500000, 'x') + "y";
    ScriptedReply reply = ScriptedReply::status(200, body.left(500000));
    // The reply pauses one byte before its end, so 499999 body bytes arrive at time zero and the
    // last byte after the clock has moved 2000 ms.
    m_server.route("/500k", reply.pauseAt(int(reply.bytes().size()) - 1));
    std::shared_ptr<TestSpeedClient> client;
    auto out = start(m_server.url("/500k"), 10000, &client);
    ASSERT_TRUE(testsupport::waitUntil([&] { return client->readTotleSize() == 499999; }));
    clock.advance(2000ms);
    m_server.resume();
    ASSERT_TRUE(testsupport::waitUntil([&] { return out->done(); }));

    const QVariantMap r = out->get();
    // 500000 bytes over 2000 ms is 250000 bytes a second, and 250000/1024 = 244.14 KB.
    EXPECT_EQ(r.value("speedMean"), "244.14 KB");
    EXPECT_EQ(r.value("downloadSize"), "488.28 KB");
    // The rate was sampled once, at the one byte counted with time elapsed.
    EXPECT_EQ(r.value("speedHightPeak"), "244.14 KB");
    EXPECT_EQ(r.value("speedlowPeak"), "244.14 KB");
    // All 2000 ms passed while the response was being received. The first byte came before the
    // clock moved, so firstPackageDelay is 0.
    EXPECT_EQ(r.value("receiveResponseDelay").toLongLong(), 2000);
    EXPECT_EQ(r.value("firstPackageDelay").toLongLong(), 0);
    // The connection phases ran before the clock moved, so each took 0 ms.
    for (const char* key : {"dnsDelay", "connectDelay", "sendRequestDelay"})
        EXPECT_EQ(r.value(key), QVariant(qint64(0))) << key;
    // The start and end texts lie two seconds apart, matching the advance.
    EXPECT_EQ(r.value("startTime"), "2026-01-01 12-00-00");
    EXPECT_EQ(r.value("endTime"), "2026-01-01 12-00-02");
    // The completion ran on the connection's thread, not the test's.
    EXPECT_FALSE(out->onCallerThread);
    EXPECT_EQ(fileBytes(downloaded("500k")), body.left(500000));
}

// The mean is sampled after every byte: here the first byte gives the lowest rate and the
// thousandth, read in the same millisecond, the highest. No limit (0) waits for the whole body.
TEST_F(SpeedTestClientTest, HighAndLowRatesAreTheExtremesOfThePerByteMean)
{
    platform::FakeClock clock;
    const QByteArray body(3000, 'm');
    ScriptedReply reply = ScriptedReply::status(200, body);
    const int header = int(reply.bytes().size() - body.size());
    // Pauses at the header end and after 1000 and 2000 body bytes split the body into three
    // bursts, each released after its clock step.
    m_server.route("/m", reply.pauseAt(header).pauseAt(header + 1000).pauseAt(header + 2000));
    std::shared_ptr<TestSpeedClient> client;
    auto out = start(m_server.url("/m"), 0, &client);
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_server.pausedCount() == 1; }));
    const struct {
        std::chrono::milliseconds step;
        double countedAfter;
    } steps[] = {{10ms, 1000}, {990ms, 2000}, {4000ms, 3000}};  // each step short of the read time-out
    for (const auto& s : steps) {
        clock.advance(s.step);
        m_server.resume();
        ASSERT_TRUE(testsupport::waitUntil([&] { return client->readTotleSize() == s.countedAfter; }));
    }
    // Each sample is bytes times 1000 over elapsed ms. 1000 bytes at 10 ms is 100000 B/s, the
    // highest, and the first byte at 10 ms is 100 B/s, the lowest. Byte 2000 at 1000 ms gives 2000
    // and byte 3000 at 5000 ms gives 600, both in between.
    ASSERT_TRUE(testsupport::waitUntil([&] { return out->done(); }));
    const QVariantMap r = out->get();
    EXPECT_EQ(r.value("speedHightPeak"), DailTestTool::formatSize(1000 * 1000 / 10));  // byte 1000 at 10 ms
    EXPECT_EQ(r.value("speedlowPeak"), DailTestTool::formatSize(1 * 1000 / 10));  // byte 1 at 10 ms
    EXPECT_EQ(r.value("speedMean"), DailTestTool::formatSize(3000 * 1000 / 5000));
}

TEST_F(SpeedTestClientTest, ANotFoundFinishesAtOnceAsFailed)
{
    platform::FakeClock clock;
    m_server.route("/missing", ScriptedReply::status(404, "no such file"));
    // A non-200 status ends the test as soon as the header is read.
    const QVariantMap r = run(m_server.url("/missing"));
    EXPECT_FALSE(completed(r));
    for (const char* key : {"speedMean", "speedHightPeak", "speedlowPeak"})
        EXPECT_EQ(r.value(key), QVariant(0)) << key;
    // The connect and send phases still appear, since they finished before the status was seen.
    EXPECT_TRUE(r.contains("connectDelay"));
    EXPECT_TRUE(r.contains("sendRequestDelay"));
    EXPECT_EQ(r.value("downloadSize"), "0.00 KB");
    // No file is written for a failed test.
    EXPECT_FALSE(QFile::exists(downloaded("missing")));
}

TEST_F(SpeedTestClientTest, TheTimeLimitEndsAtTheFirstByteCountedAtItAndTheFileHoldsWhatWasCounted)
{
    platform::FakeClock clock;
    QByteArray body;
    // A repeating alphabet makes a wrong offset in the saved file show up as wrong bytes.
    for (int i = 0; i < 3000; ++i)
        body.append(char('a' + i % 26));
    ScriptedReply reply = ScriptedReply::status(200, body);
    const int header = int(reply.bytes().size() - body.size());
    // Three bursts of 1000 body bytes: the first at time zero, the second at 4999 ms and the third
    // at 5000 ms.
    m_server.route("/slow", reply.pauseAt(header + 1000).pauseAt(header + 2000));
    std::shared_ptr<TestSpeedClient> client;
    auto out = start(m_server.url("/slow"), 5000, &client);
    ASSERT_TRUE(testsupport::waitUntil([&] { return client->readTotleSize() == 1000; }));
    clock.advance(4999ms);
    m_server.resume();
    ASSERT_TRUE(testsupport::waitUntil([&] { return client->readTotleSize() == 2000; }));
    // At 4999 ms the 5000 ms limit is not yet reached, so 2000 counted bytes do not end the test.
    EXPECT_FALSE(out->done());
    // The third burst arrives at 5000 ms. Its first byte reaches the limit, is counted and ends
    // the test, so 2001 bytes count and the rest of that burst is dropped.
    clock.advance(1ms);
    m_server.resume();
    ASSERT_TRUE(testsupport::waitUntil([&] { return out->done(); }));

    const QVariantMap r = out->get();
    EXPECT_TRUE(completed(r));
    EXPECT_EQ(r.value("downloadSize"), DailTestTool::formatSize(2001));
    // The mean is 2001 bytes over the 5000 ms that passed, 2001*1000/5000 = 400 B/s.
    EXPECT_EQ(r.value("speedMean"), DailTestTool::formatSize(2001 * 1000 / 5000));
    // The file holds exactly the counted bytes, byte 2001 included.
    EXPECT_EQ(fileBytes(downloaded("slow")), body.left(2001));
}

TEST_F(SpeedTestClientTest, ASilentServerCompletesAfterTheReadTimeOutWithNothing)
{
    platform::FakeClock clock;
    m_server.route("/silent", ScriptedReply::silent());
    auto out = start(m_server.url("/silent"), 10000);
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_server.requests().size() == 1; }));
    // With nothing sent, the 5000 ms read time-out ends the test, and the result still completes
    // with size texts rather than 0.
    clock.advance(5000ms);
    ASSERT_TRUE(testsupport::waitUntil([&] { return out->done(); }));
    const QVariantMap r = out->get();
    EXPECT_EQ(r.value("downloadSize"), "0.00 KB");
    EXPECT_EQ(r.value("speedMean"), "0.00 KB");
    EXPECT_EQ(r.value("speedHightPeak"), "0.00 KB");
    // The low peak keeps its starting value, 9999999999 bytes, which the size table above formats
    // as 9.31 GB.
    EXPECT_EQ(r.value("speedlowPeak"), "9.31 GB");  // no rate was ever sampled
    EXPECT_FALSE(QFile::exists(downloaded("silent")));
}

TEST_F(SpeedTestClientTest, RedirectsKeepTheFirstServersPhaseTimes)
{
    testsupport::ScriptedHttpServer second;
    // A second loopback address gives a server whose HOST differs from the first; where that
    // address cannot be bound, the test is skipped.
    if (!second.listen(QHostAddress("127.0.0.2"), 0))
        GTEST_SKIP() << "127.0.0.2 cannot be bound here";
    platform::FakeClock clock;
    // Second hop after the clock moved on, so times taken again there would differ.
    m_server.route("/start", ScriptedReply::redirect(302, second.url("/hop").toUtf8()));
    // The hop's Location is a scheme-relative target with a leading blank that must resolve to the
    // second server's /file. The reply pauses before sending anything.
    second.route("/hop", ScriptedReply::redirect(302, " //" + second.hostAndPort().toUtf8() + "/file").pauseAt(0));
    second.route("/file", ScriptedReply::status(200, QByteArray(1000, 'f')));
    auto out = start(m_server.url("/start"), 10000);
    ASSERT_TRUE(testsupport::waitUntil([&] { return second.pausedCount() == 1; }));
    // The 100 ms pass only after every phase of the first hop has finished.
    clock.advance(100ms);
    second.resume();
    ASSERT_TRUE(testsupport::waitUntil([&] { return out->done(); }));

    const QVariantMap r = out->get();
    EXPECT_TRUE(completed(r));
    // All four phase times are the first server's, taken before the clock moved, so they stay 0
    // even though a later hop took 100 ms.
    for (const char* key : {"dnsDelay", "connectDelay", "sendRequestDelay", "firstPackageDelay"})
        EXPECT_EQ(r.value(key), QVariant(qint64(0))) << key;
    // 1000 bytes over 100 ms is 10000 B/s.
    EXPECT_EQ(r.value("speedMean"), DailTestTool::formatSize(1000 * 1000 / 100));
    ASSERT_EQ(second.requests().size(), 2);
    EXPECT_EQ(second.requests().last().target, "/file");
    // HOST for the scheme-relative target is the second server's address, without its port.
    EXPECT_EQ(second.requests().last().header("HOST"), "127.0.0.2");
    EXPECT_EQ(fileBytes(downloaded("file")), QByteArray(1000, 'f'));
}

TEST_F(SpeedTestClientTest, ARedirectLoopFailsAfterTheTenthRedirect)
{
    m_server.route("/loop", ScriptedReply::redirect(302, m_server.url("/loop").toUtf8()));
    const QVariantMap r = run(m_server.url("/loop"));
    EXPECT_FALSE(completed(r));
    // The first request plus one request per redirect followed, kMaxRedirects in all, and then the
    // test fails.
    EXPECT_EQ(m_server.requests().size(), 1 + BaseClient::kMaxRedirects);
}

// What nothing counts or parses is not held: past the response cap such a test ends as
// failed, not as completed with a size that measures nothing.
TEST_F(SpeedTestClientTest, WhatCannotBeCountedFailsAtTheResponseCap)
{
    platform::FakeClock clock;  // no time-out can end it
    // The cap is 64 KiB and each reply sends 1 MiB, so only the cap can end these tests.
    platform::settings::setOverride(platform::settings::Key::DialTestMaxResponseBytes, 64 * 1024);
    const struct {
        const char* name;
        QByteArray reply;
    } cases[] = {
        {"200 without a length", "HTTP/1.1 200 OK\r\n\r\n" + QByteArray(1024 * 1024, 'e')},
        {"a header without an end", "HTTP/1.1 200 OK\r\nX-Endless: " + QByteArray(1024 * 1024, 'e')},
    };
    // A 200 without a length has no body end to count toward, and a header without its blank line
    // never reaches a body, so both only grow the buffer until the cap.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.route("/endless", ScriptedReply::raw(c.reply));
        const QVariantMap r = run(m_server.url("/endless"));
        EXPECT_FALSE(completed(r));
        EXPECT_EQ(r.value("downloadSize"), "0.00 KB");
        EXPECT_FALSE(QFile::exists(downloaded("endless")));
    }
}

// The body is counted, not kept: a body far past what a connection may hold is counted whole.
// Its file, past that cap too, is not written.
TEST_F(SpeedTestClientTest, ABodyPastTheResponseCapIsCountedWhole)
{
    // The same 64 KiB cap as above; here the body has a length, so it is counted as it arrives
    // instead of being held.
    platform::settings::setOverride(platform::settings::Key::DialTestMaxResponseBytes, 64 * 1024);
    m_server.route("/big.bin", ScriptedReply::status(200, QByteArray(1024 * 1024, 'b')));
    // A limit of 0 lets the whole body arrive.
    const QVariantMap r = run(m_server.url("/big.bin"), 0);
    EXPECT_TRUE(completed(r));
    // 1048576 bytes is 1024 KB, which reaches 1000 KB and so prints as 1.00 MB.
    EXPECT_EQ(r.value("downloadSize"), "1.00 MB");
    EXPECT_FALSE(QFile::exists(downloaded("big.bin")));
}

TEST_F(SpeedTestClientTest, BodiesGoToTheirOwnFolderAndLeaveTheStoreAlone)
{
    // A record is stored first, so the test can show that a download named like the store file
    // does not touch it.
    auto store = DailTestSqlite::sharedDailTestSqlite();
    ASSERT_TRUE(store->createTable());
    store->addDailTestRecord({{"7", 1700000000}}, "FinishTask");
    // Every path answers with a body naming that path, so each saved file shows which request it
    // came from.
    m_server.setHandler([](const testsupport::ScriptedRequest& request) {
        return ScriptedReply::status(200, "body of " + request.target);
    });
    // A target named like the store is saved under the downloads folder, and paths whose last part
    // is .. or . are saved under the server's address instead.
    const struct {
        const char* path;
        const char* file;
    } cases[] = {{"/DailTest.sqlite", "DailTest.sqlite"}, {"/a/..", "127.0.0.1"}, {"/a/.", "127.0.0.1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_TRUE(completed(run(m_server.url(c.path))));
        EXPECT_EQ(fileBytes(downloaded(c.file)), QByteArray("body of ") + c.path);
    }
    // Reopening the store from disk shows that the earlier record survived the downloads.
    DailTestSqlite::destroyInstance();
    ASSERT_TRUE(DailTestSqlite::sharedDailTestSqlite()->createTable());
    EXPECT_EQ(DailTestSqlite::sharedDailTestSqlite()->getDailTestRecord("7"), QStringList{"key:7 value:1700000000"});
    // The documents folder holds only the store and the downloads folder, so nothing was written
    // beside them.
    EXPECT_EQ(QDir(platform::paths::documents()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              (QStringList{"DailTest.sqlite", "DialTestDownloads"}));
    // Saved files can be read neither by the group nor by others.
    EXPECT_EQ(QFileInfo(downloaded("DailTest.sqlite")).permissions() & (QFile::ReadOther | QFile::ReadGroup),
              QFileDevice::Permissions());
}

TEST_F(SpeedTestClientTest, TlsAcceptsAnyCertificate)
{
    const struct {
        const char* name;
        long from;
        long to;
    } certificates[] = {{"self-signed", -1, 30}, {"expired", -30, -1}};
    for (const auto& c : certificates) {
        SCOPED_TRACE(c.name);
        testsupport::ScriptedHttpServer tls;
        const auto cert = testsupport::makeSelfSignedCertificate("tls.example", c.from, c.to);
        tls.useTls(cert.certificate, cert.key);
        ASSERT_TRUE(tls.listenLocal());
        tls.route("/secure.bin", ScriptedReply::status(200, QByteArray(20000, 's')));
        const QVariantMap r = run(tls.url("/secure.bin"));
        EXPECT_TRUE(completed(r));
        EXPECT_EQ(r.value("downloadSize"), DailTestTool::formatSize(20000));
        EXPECT_TRUE(r.contains("sendRequestDelay"));  // the request went out, encrypted
        EXPECT_EQ(fileBytes(downloaded("secure.bin")), QByteArray(20000, 's'));
    }
}

TEST_F(SpeedTestClientTest, AServerClosingMidBodyCompletesWithWhatArrived)
{
    platform::FakeClock clock;
    // The server sends the first 1000 bytes of the response, header included, and then closes.
    m_server.route("/cut", ScriptedReply::status(200, QByteArray(4000, 'c')).truncatedTo(1000).thenClose());
    const QVariantMap r = run(m_server.url("/cut"));
    EXPECT_TRUE(completed(r));
    // header is the header's byte count, so the body that arrived is 1000 bytes minus it.
    const int header = int(ScriptedReply::status(200, QByteArray(4000, 'c')).bytes().size() - 4000);
    EXPECT_EQ(r.value("downloadSize"), DailTestTool::formatSize(1000 - header));
}

TEST_F(SpeedTestClientTest, FailuresBeforeAnyConnection)
{
    // No name to look up: the result comes back to the caller's (main) thread, after the lookup
    // made on a thread of its own; nothing is connected.
    auto out = start("http:///file", 10000);
    ASSERT_TRUE(testsupport::waitUntil([&] { return out->done(); }));
    QVariantMap r = out->get();
    EXPECT_TRUE(out->onCallerThread);
    EXPECT_FALSE(completed(r));
    // No phase was reached, so every delay is 0.
    for (const char* key : {"dnsDelay", "connectDelay", "sendRequestDelay", "firstPackageDelay", "receiveResponseDelay"})
        EXPECT_EQ(r.value(key).toLongLong(), 0) << key;

    // A refused connection: looked up, never open.
    QTcpServer closed;
    // Listening and then closing leaves a port on which nothing listens, so the connect is
    // refused.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    r = run(QStringLiteral("http://127.0.0.1:%1/file").arg(port));
    EXPECT_FALSE(completed(r));
    EXPECT_EQ(r.value("connectDelay").toLongLong(), 0);
    // m_server took no part here, and its zero count shows no stray connection reached it.
    EXPECT_EQ(m_server.connectionCount(), 0);
}

// A connection that opens and fails before its request was written (a TLS handshake that never
// ends) completes, with no response time rather than the clock's whole value.
TEST_F(SpeedTestClientTest, NoRequestWrittenMeansNoResponseDelay)
{
    platform::FakeClock clock;
    // This server accepts the connection and reads what the client sends but never answers, so the
    // TLS handshake cannot finish.
    QTcpServer mute;
    ASSERT_TRUE(mute.listen(QHostAddress::LocalHost, 0));
    QByteArray hello;
    QObject::connect(&mute, &QTcpServer::newConnection, &mute, [&] {
        while (QTcpSocket* s = mute.nextPendingConnection())
            QObject::connect(s, &QTcpSocket::readyRead, s, [s, &hello] { hello += s->readAll(); });
    });
    auto out = start(QStringLiteral("https://127.0.0.1:%1/file").arg(mute.serverPort()), 10000);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !hello.isEmpty(); }));  // the handshake began
    // Moving the clock 5000 ms, the read time-out used above, ends the stuck handshake.
    clock.advance(5000ms);
    ASSERT_TRUE(testsupport::waitUntil([&] { return out->done(); }));
    const QVariantMap r = out->get();
    EXPECT_TRUE(completed(r));
    EXPECT_EQ(r.value("receiveResponseDelay").toLongLong(), 0);
    // No request went out, so the result has no sendRequestDelay key at all.
    EXPECT_FALSE(r.contains("sendRequestDelay"));
}

TEST(TestSpeedResultTest, KeysApplyOnlyWhenPresent)
{
    // Only keys present under result are applied. speedMean 0 stays an integer variant, the
    // missing peak stays invalid, and dnsDelay given as text is converted.
    const TestSpeedResult r = TestSpeedResult::setTestSpeedResultMapper(
        {{"result", QVariantMap{{"downloadSize", "1.00 KB"}, {"speedMean", 0}, {"dnsDelay", "12"}, {"endTime", "e"}}}});
    EXPECT_EQ(r.downloadSize, "1.00 KB");
    EXPECT_EQ(r.speedMean, QVariant(0));
    EXPECT_FALSE(r.speedHightPeak.isValid());
    EXPECT_EQ(r.dnsDelay, 12);
    // Missing numeric keys read as 0, and missing texts as empty.
    EXPECT_EQ(r.connectDelay, 0);
    EXPECT_EQ(r.endTime, "e");
    EXPECT_TRUE(r.startTime.isEmpty());
}

}  // namespace
