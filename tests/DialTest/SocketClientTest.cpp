/*
 * Covers HtmlPage's URL splitting and request text, the size, clock and string helpers, and the
 * socket manager's connection lifecycle against a local scripted server. The manager tests install
 * recording blocks through makeManager, start a connection with connectSocket, and then wait on
 * the recorded events, because the blocks run on the connection's thread rather than the test's.
 * TearDown drops the manager and waits for the static count of live connections to reach zero, so
 * each test must leave no connection running.
 */
#include "DialTest/DailStringUtil.h"
#include "DialTest/DailTestTool.h"
#include "DialTest/DialTestSocketManager.h"
#include "DialTest/HtmlPage.h"
#include "platform/Timer.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestSupport.h"

#include <QTcpServer>
#include <gtest/gtest.h>
#include <mutex>

using testsupport::ScriptedReply;

namespace {

using namespace std::chrono_literals;

TEST(HtmlPageTest, UrlSplit)
{
    // The rows show the rules. The scheme defaults to http, and the port to 80, or 443 for https.
    // Blanks and line ends anywhere are removed, and the server is lower-cased. An empty port text
    // reads as the default. With no path, path is / and fileName is the server text, port
    // included.
    const struct {
        const char* url;
        const char* protocl;
        const char* server;
        qint32 port;
        const char* path;
        const char* fileName;
    } cases[] = {
        {"http://host.example:8080/x?y=1", "http", "host.example", 8080, "/x?y=1", "x?y=1"},
        {"https://host.example", "https", "host.example", 443, "/", "host.example"},
        {"host.example/v.mp4", "http", "host.example", 80, "/v.mp4", "v.mp4"},
        {"host.example:81/x", "http", "host.example", 81, "/x", "x"},
        {" \r\nhttp://host.ex ample/a b/c.bin\r\n ", "http", "host.example", 80, "/ab/c.bin", "c.bin"},
        {"https://host.example/x?next=http://other.example/y", "http", "host.example", 80,
         "/x?next=http://other.example/y", "y"},
        {"http://host.example/x/file.bin", "http", "host.example", 80, "/x/file.bin", "file.bin"},
        {"https://host.example/", "https", "host.example", 443, "/", "host.example"},
        // The port text is the one after the server name, not its first occurrence anywhere.
        {"http://10.0.0.80:80/x", "http", "10.0.0.80", 80, "/x", "x"},
        {"http://host.example:8080", "http", "host.example", 8080, "/", "host.example:8080"},
        {"http://host.example:/x", "http", "host.example", 80, "/x", "x"},
        {"http://Host.Example/x", "http", "host.example", 80, "/x", "x"},
        {"http://t/x", "http", "t", 80, "/x", "x"},
        {"http://127.0.0.1:5000/a/..", "http", "127.0.0.1", 5000, "/a/..", ".."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        HtmlPage page;
        // host is set before the split and checked after it, to show that htmlPageDomain leaves it
        // alone.
        page.host = "kept";
        page.htmlPageDomain(QString::fromUtf8(c.url));
        EXPECT_EQ(page.protocl, c.protocl);
        EXPECT_EQ(page.server, c.server);
        EXPECT_EQ(page.port, c.port);
        EXPECT_EQ(page.path, c.path);
        EXPECT_EQ(page.fileName, c.fileName);
        EXPECT_EQ(page.host, "kept");
    }
}

TEST(HtmlPageTest, RequestIsTheTenFixedLines)
{
    // The manager is only built here and never connected, so sendData just formats the request for
    // the page.
    auto manager = DialTestSocketManager::create();
    auto page = std::make_shared<HtmlPage>();
    page->htmlPageDomain("http://host.example:8080/x?y=1");
    manager->setBaseRequest(page);
    // The request is a fixed set of header lines. Only the path and the HOST value come from the
    // page, and HOST holds the server without its port (8080 here).
    EXPECT_EQ(manager->sendData(),
              QByteArray("GET /x?y=1 HTTP/1.1\r\n"
                         "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/png,image/webp,*/*;q=0.8\r\n"
                         "Accept-Encoding: gzip,deflate, sdch\r\n"
                         "Accept-Language: zh-CN,zh;q=0.8\r\n"
                         "Cache-Control: no-cache\r\n"
                         "Encoding: UTF-8\r\n"
                         "Connection: keep-alive\r\n"
                         "HOST: host.example\r\n"
                         "User-Agent: Mozilla/5.0 (iPhone; CPU iPhone OS 6_0 like Mac OS X) AppleWebKit/536.26 "
                         "(KHTML, like Gecko) Version/6.0 Mobile/10A403 Safari/8536.25\r\n"
                         "\r\n"));
}

TEST(DailTestToolTest, SizeText)
{
    // Each unit step divides by 1024, but the unit only steps up once the value in the current
    // unit reaches 1000. So 1024000 is exactly 1000 KB and prints as 0.98 MB, while 1023999 is
    // 999.999 KB and rounds to 1000.00 KB. Below 1 KB the text still uses KB (500 gives 0.49), and
    // past the last unit the number just grows.
    const struct {
        double value;
        const char* text;
    } cases[] = {{500, "0.49 KB"},          {1000, "0.98 KB"},     {512000, "500.00 KB"}, {1024000, "0.98 MB"},
                 {1023999, "1000.00 KB"},  {9999999999, "9.31 GB"}, {0, "0.00 KB"},        {250000, "244.14 KB"},
                 {1e40, "7523.16 CB"}};
    for (const auto& c : cases)
        EXPECT_EQ(DailTestTool::formatSize(c.value), c.text) << c.value;
}

TEST(DailTestToolTest, ClockAndDateTextFollowTheAppClock)
{
    // The fake clock is set to a fixed moment, and each helper must read this app clock rather
    // than the system time.
    platform::FakeClock clock(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 890)));
    EXPECT_EQ(DailTestTool::currentMilliSeconds(), clock.msecs());
    EXPECT_EQ(DailTestTool::getDateTimeTOMilliSeconds(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 890))), clock.msecs());
    // The time part is joined with dashes, and the milliseconds are dropped.
    EXPECT_EQ(DailTestTool::getCurrentTime(), "2026-03-04 05-06-07");
}

TEST(DailStringUtilTest, Cutting)
{
    using U = DailStringUtil;
    // The start marker matches without regard to case (b finds B), and the result is the text
    // between the two markers, the markers excluded.
    EXPECT_EQ(U::substring(QString("a:B:c/d"), QString("b"), QString("/")), QString(":c"));
    // A missing start marker, or a null input as on the next line, gives nullopt rather than an
    // empty string.
    EXPECT_EQ(U::substring(QString("abc"), QString("x"), QString("c")), std::nullopt);
    EXPECT_EQ(U::substring(std::nullopt, QString("a"), QString("c")), std::nullopt);
    EXPECT_EQ(U::substringFromString(QString("key:7 value:9"), QString("value:")), QString("9"));
    // A marker at the very end gives nullopt rather than an empty string, and here the match is
    // case-sensitive, so B does not find b.
    EXPECT_EQ(U::substringFromString(QString("abc:"), QString(":")), std::nullopt);
    EXPECT_EQ(U::substringFromString(QString("abc"), QString("B")), std::nullopt);
    // substringToString keeps the text before the marker.
    EXPECT_EQ(U::substringToString(QString("key:7 value"), QString(" ")), QString("key:7"));
    EXPECT_EQ(U::substringToString(QString("abc"), std::nullopt), std::nullopt);
    // The numeric readers skip leading blanks and stop at the first character that cannot continue
    // the number, so a trailing CRLF or trailing letters are ignored.
    EXPECT_EQ(U::intValue(u" 500000\r\n"), 500000);
    // An int that overflows saturates at 2147483647 instead of wrapping.
    EXPECT_EQ(U::intValue(u"99999999999"), 2147483647);
    EXPECT_EQ(U::longLongValue(u"-12ab"), -12);
    EXPECT_EQ(U::doubleValue(u" 1.5e3x"), 1500.0);
    // Text that does not begin with a number reads as 0.
    EXPECT_EQ(U::doubleValue(u"x1"), 0.0);
}

// What one connection reports, recorded from its thread.
struct Events {
    // Guards every field: the blocks write from the connection's thread while the test reads.
    std::mutex mutex;
    int connected = 0;
    int written = 0;
    QList<QByteArray> reads;
    // One entry per close: nullopt for a close the owner asked for, an error otherwise.
    QList<std::optional<DTError>> closes;

    // Copies one field under the lock, given a member pointer such as &Events::reads, so the test
    // never reads a list while the connection's thread appends to it.
    template <typename T>
    T get(T Events::*field)
    {
        std::lock_guard lock(mutex);
        return this->*field;
    }
};

class SocketManagerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_server.listenLocal()); }
    void TearDown() override
    {
        // The manager is dropped first so its connections can wind down before the static live
        // count is checked.
        m_manager.reset();
        EXPECT_TRUE(testsupport::waitUntil([] { return DialTestSocketManager::liveConnections() == 0; }));
    }

    // A manager of the speed test's kind whose blocks record into m_events.
    void makeManager(const QString& path, std::function<void(DialTestSocketManager&, const QByteArray&)> onRead = {})
    {
        m_manager = DialTestSocketManager::create();
        // Speed type is the kind whose reads reach the speed test response block installed below.
        m_manager->setType(DialTestSocketManager::kSpeedType);
        auto page = std::make_shared<HtmlPage>();
        page->htmlPageDomain(m_server.url(path));
        m_manager->setBaseRequest(page);
        // Each block copies the shared pointer, which keeps Events alive for callbacks that arrive
        // after the test has moved on.
        auto events = m_events;
        // A raw pointer avoids a cycle, since a shared pointer to the manager held inside its own
        // block would keep the manager alive.
        DialTestSocketManager* raw = m_manager.get();
        m_manager->setCompleteConnectSucess([events](bool) {
            std::lock_guard lock(events->mutex);
            ++events->connected;
        });
        m_manager->setCompleteSendRequestSucess([events](bool) {
            std::lock_guard lock(events->mutex);
            ++events->written;
        });
        // The read is recorded under the lock, but onRead runs after the lock is released, so
        // onRead can call into the manager without holding the mutex.
        m_manager->setCompleteSpeedTestResponseData([events, raw, onRead](const QByteArray& data) {
            {
                std::lock_guard lock(events->mutex);
                events->reads.append(data);
            }
            if (onRead)
                onRead(*raw, data);
        });
        m_manager->setCompleteError([events](const std::optional<DTError>& error) {
            std::lock_guard lock(events->mutex);
            events->closes.append(error);
        });
    }

    // True once any close has been recorded, false if waitUntil gives up.
    bool waitForClose()
    {
        return testsupport::waitUntil([this] { return !m_events->get(&Events::closes).isEmpty(); });
    }

    testsupport::ScriptedHttpServer m_server;
    std::shared_ptr<DialTestSocketManager> m_manager;
    std::shared_ptr<Events> m_events = std::make_shared<Events>();
};

TEST_F(SocketManagerTest, EachReadGetsAllSoFarAndNothingCountsOnceTimedOut)
{
    const QByteArray body(3000, 'b');
    ScriptedReply reply = ScriptedReply::status(200, body);
    // header is the byte count of the status line and the fields, everything before the body.
    const int header = int(reply.bytes().size() - body.size());
    // The server stops after the header plus 1000 body bytes; once resumed it sends the rest and
    // closes.
    m_server.route("/f", reply.pauseAt(header + 1000).thenClose());
    // As soon as a read holds 1000 bytes or more, the block marks the connection timed out.
    makeManager("/f", [](DialTestSocketManager& m, const QByteArray& data) {
        if (data.size() >= 1000)
            m.setIsTimeOut(true);
    });
    m_manager->connectSocket("127.0.0.1", m_server.serverPort());
    ASSERT_TRUE(testsupport::waitUntil([this] { return m_server.pausedCount() == 1; }));
    // Each read carries the whole response so far, so the wait ends when one read covers
    // everything sent before the pause.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        const QList<QByteArray> reads = m_events->get(&Events::reads);
        return !reads.isEmpty() && reads.last().size() == header + 1000;
    }));
    m_server.resume();
    ASSERT_TRUE(waitForClose());  // the server closed after the rest of the body

    const QList<QByteArray> reads = m_events->get(&Events::reads);
    // Each read extends the one before it, so reads are cumulative and not just the new bytes.
    for (qsizetype i = 1; i < reads.size(); ++i)
        EXPECT_TRUE(reads[i].startsWith(reads[i - 1]));
    // The last report is still the data from before the pause: the bytes sent after resume were
    // never reported once the connection was marked timed out.
    EXPECT_EQ(reads.last(), reply.bytes().left(header + 1000));
    // currentData matches, so the later bytes were not stored either.
    EXPECT_EQ(m_manager->currentData(), reply.bytes().left(header + 1000));
    EXPECT_EQ(m_events->get(&Events::connected), 1);
    EXPECT_EQ(m_events->get(&Events::written), 1);
    ASSERT_EQ(m_server.requests().size(), 1);
    // HOST carries the server's address without its port.
    EXPECT_EQ(m_server.requests().first().header("HOST"), "127.0.0.1");
}

TEST_F(SocketManagerTest, SilenceClosesWithATimeOutAndDisconnectWithoutError)
{
    // Under FakeClock the read time-out only fires when the test advances the clock.
    platform::FakeClock clock;
    m_server.route("/silent", ScriptedReply::silent());
    makeManager("/silent");
    m_manager->connectSocket("127.0.0.1", m_server.serverPort());
    ASSERT_TRUE(testsupport::waitUntil([this] { return m_server.requests().size() == 1; }));
    // 4999 ms is one short of the time-out, and the next millisecond reaches 5000 and fires it.
    clock.advance(4999ms);
    clock.advance(1ms);
    ASSERT_TRUE(waitForClose());
    const auto closes = m_events->get(&Events::closes);
    ASSERT_EQ(closes.size(), 1);
    ASSERT_TRUE(closes.first().has_value());
    EXPECT_EQ(closes.first()->code, dterror::kTimedOut);

    // A new connection of the same manager, closed by its owner: no error.
    {
        // Cleared under the lock because the connection's thread may still append.
        std::lock_guard lock(m_events->mutex);
        m_events->closes.clear();
    }
    m_manager->connectSocket("127.0.0.1", m_server.serverPort());
    ASSERT_TRUE(testsupport::waitUntil([this] { return m_server.requests().size() == 2; }));
    // disConnect closes from the owner's side, which is reported as a close with no error.
    m_manager->disConnect();
    ASSERT_TRUE(waitForClose());
    EXPECT_EQ(m_events->get(&Events::closes), QList<std::optional<DTError>>{std::nullopt});
}

TEST_F(SocketManagerTest, AReplacedConnectionSaysNothingMoreAndItsThreadEnds)
{
    testsupport::ScriptedHttpServer other;
    ASSERT_TRUE(other.listenLocal());
    // The first server pauses before sending anything and closes once resumed; the other answers
    // at once.
    m_server.route("/first", ScriptedReply::status(200, "first").pauseAt(0).thenClose());
    other.route("/first", ScriptedReply::status(200, "second"));
    makeManager("/first");
    m_manager->connectSocket("127.0.0.1", m_server.serverPort());
    ASSERT_TRUE(testsupport::waitUntil([this] { return m_server.pausedCount() == 1; }));
    // A second connectSocket on the same manager replaces the first connection while it is still
    // open.
    m_manager->connectSocket("127.0.0.1", other.serverPort());
    ASSERT_TRUE(testsupport::waitUntil([this] {
        const QList<QByteArray> reads = m_events->get(&Events::reads);
        return !reads.isEmpty() && reads.last().endsWith("second");
    }));
    // The first server now answers and closes: its connection is gone and reports none of it.
    m_server.resume();
    EXPECT_TRUE(testsupport::waitUntil([] { return DialTestSocketManager::liveConnections() == 1; }));
    m_manager->disConnect();
    ASSERT_TRUE(waitForClose());
    // None of the first server's answer reached the read block.
    for (const QByteArray& read : m_events->get(&Events::reads))
        EXPECT_FALSE(read.contains("first"));
    // The replaced connection's close was not reported either; only the owner's disconnect shows.
    EXPECT_EQ(m_events->get(&Events::closes), QList<std::optional<DTError>>{std::nullopt});
}

// The web page test loads further paths of the same server on the open connection.
TEST_F(SocketManagerTest, WriteDataSendsTheNextRequestOnTheOpenConnection)
{
    m_server.route("/page", ScriptedReply::status(200, "page"));
    m_server.route("/style.css", ScriptedReply::status(200, "css"));
    // Once the page body has arrived, the block changes the path and asks for the next resource on
    // the same socket. The path check makes this happen only once.
    makeManager("/page", [](DialTestSocketManager& m, const QByteArray& data) {
        if (data.endsWith("page") && m.baseRequest()->path == "/page") {
            m.baseRequest()->path = "/style.css";
            m.writeData();
        }
    });
    m_manager->connectSocket("127.0.0.1", m_server.serverPort());
    ASSERT_TRUE(testsupport::waitUntil([this] {
        const QList<QByteArray> reads = m_events->get(&Events::reads);
        return !reads.isEmpty() && reads.last().endsWith("css");
    }));
    // One accepted connection carrying two requests shows that the second went over the open
    // socket.
    EXPECT_EQ(m_server.connectionCount(), 1);
    ASSERT_EQ(m_server.requests().size(), 2);
    EXPECT_EQ(m_server.requests().last().target, "/style.css");
    // written counts each request sent, including the second one from writeData.
    EXPECT_EQ(m_events->get(&Events::written), 2);
}

TEST_F(SocketManagerTest, APortOutsideTheRangeIsNotWrappedOntoAnother)
{
    makeManager("/");
    // 65536 plus the real port would land on the real port if it were cut to 16 bits; the test
    // checks that the connection fails instead.
    m_manager->connectSocket("127.0.0.1", 65536 + m_server.serverPort());
    ASSERT_TRUE(waitForClose());
    ASSERT_TRUE(m_events->get(&Events::closes).first().has_value());
    // The server saw no connection, and the connect block never ran.
    EXPECT_EQ(m_server.connectionCount(), 0);
    EXPECT_EQ(m_events->get(&Events::connected), 0);
}

}  // namespace
