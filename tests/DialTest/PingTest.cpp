/*
 * Tests the ping paths: ICMP echo, HTTP "TCP" ping, and the combined ping that falls back to a
 * GET. Echo tests install a socket factory whose sockets are one end of a local datagram pair,
 * keeping the other end in an EchoPeer. A test reads the pinger's request there and writes back
 * scripted replies, while a fake clock drives the time-outs. Every callback writes into a shared
 * PingOutcome that the test polls. Real ICMP runs against loopback, and against a peer in its own
 * network namespace that is told to ignore echoes; each skips where no echo socket or namespace
 * can be had.
 */
#include "DialTest/DTEchoPingHandle.h"
#include "DialTest/DTNetworkClient.h"
#include "DialTest/DTPinger.h"
#include "DialTest/PingTestResult.h"
#include "DialTest/TaskManager.h"
#include "NetnsFixture.h"
#include "platform/Dispatch.h"
#include "platform/Timer.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <gtest/gtest.h>
#include <mutex>

#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;
using testsupport::ScriptedReply;

namespace {

// The far end of a scripted echo socket: sees the requests the pinger sends, answers as told.
struct EchoPeer {
    // The test's end of the socket pair, set by the factory and closed with the peer.
    int fd = -1;
    // Recorded by sendMessage, so a test can check which host the pinger chose to echo.
    QHostAddress target;
    // Returned as the socket's identifier(); tests compare bytes 4-5 of the request with it.
    quint16 identifier = 0x4242;
    // Copied from the fixture's m_sendError when the socket is opened, so a later change only
    // reaches sockets opened afterwards. When nonzero, nothing is sent.
    int sendError = 0;  // what the pinger's send answers
    // Set when the scripted socket is destroyed; tests wait on it to learn that the pinger has let
    // its socket go.
    std::atomic<bool> closed{false};

    ~EchoPeer()
    {
        if (fd >= 0)
            ::close(fd);
    }

    // Non-blocking: returns none at once when no datagram is queued. Because the pair is
    // datagram-based, one call yields exactly one message the pinger sent, cut to 2048 bytes.
    std::optional<QByteArray> takeRequest() const
    {
        QByteArray buffer(2048, '\0');
        const ssize_t got = ::recv(fd, buffer.data(), size_t(buffer.size()), MSG_DONTWAIT);
        if (got < 0)
            return std::nullopt;
        buffer.truncate(got);
        return buffer;
    }

    // The result is dropped on purpose; the "!" keeps an unused-result warning quiet.
    void send(const QByteArray& message) const { (void)!::send(fd, message.constData(), size_t(message.size()), 0); }

    // The reply to a request, with fields changed as a case asks.
    static QByteArray replyTo(QByteArray request, int type = 0, int idDelta = 0, int seqDelta = 0)
    {
        request[0] = char(type);
        // Identifier (bytes 4-5) and sequence (bytes 6-7) are read big-endian, shifted by the
        // deltas and written back, wrapping at 16 bits. For example, identifier 0x4242 with
        // idDelta 1 becomes 0x4243. Type 0 is an echo reply, while 8 is the request the pinger
        // sent.
        const quint16 id = quint16(((quint8(request[4]) << 8) | quint8(request[5])) + idDelta);
        const quint16 seq = quint16(((quint8(request[6]) << 8) | quint8(request[7])) + seqDelta);
        request[4] = char(id >> 8);
        request[5] = char(id);
        request[6] = char(seq >> 8);
        request[7] = char(seq);
        return request;
    }
};

// The pinger's side of a pair: what it sends arrives at the peer's fd, and what the peer sends is
// what receiveMessage reads.
class ScriptedEchoSocket final : public DTEchoSocket {
public:
    ScriptedEchoSocket(int fd, std::shared_ptr<EchoPeer> peer) : m_fd(fd), m_peer(std::move(peer)) {}
    // Closing and flagging together let a test see the moment the code under test drops the
    // socket.
    ~ScriptedEchoSocket() override
    {
        ::close(m_fd);
        m_peer->closed = true;
    }
    int descriptor() const override { return m_fd; }
    quint16 identifier() const override { return m_peer->identifier; }
    // The destination is recorded before the scripted error is checked, so target is set even when
    // the send fails. Returns 0 on success, otherwise the scripted error or errno.
    int sendMessage(const QByteArray& message, const QHostAddress& to) override
    {
        m_peer->target = to;
        if (m_peer->sendError)
            return m_peer->sendError;
        return ::send(m_fd, message.constData(), size_t(message.size()), 0) < 0 ? errno : 0;
    }
    // Same non-blocking read as the peer's: none when nothing is waiting.
    std::optional<QByteArray> receiveMessage() override
    {
        QByteArray buffer(2048, '\0');
        const ssize_t got = ::recv(m_fd, buffer.data(), size_t(buffer.size()), MSG_DONTWAIT);
        if (got < 0)
            return std::nullopt;
        buffer.truncate(got);
        return buffer;
    }

private:
    int m_fd;
    std::shared_ptr<EchoPeer> m_peer;
};

// Tallies what the ping callbacks did and keeps the last values they passed; seconds stays -1
// until one runs. Held through shared_ptr so the callbacks and the test share it however long
// either lives.
struct PingOutcome {
    int successes = 0;
    int failures = 0;
    double seconds = -1;
    DTError error;
    qint32 tag = 0;
    // Whether each callback ran on the main thread; tests expect results delivered there.
    bool successOnMain = false;
    bool failureOnMain = false;
};

// A success callback that also expects its flag to be true; it counts the call and records time,
// tag and thread.
DTPingSuccess successInto(const std::shared_ptr<PingOutcome>& out)
{
    return [out](bool ok, double seconds, qint32 tag) {
        EXPECT_TRUE(ok);
        ++out->successes;
        out->seconds = seconds;
        out->tag = tag;
        out->successOnMain = platform::isMainThread();
    };
}

// The failure counterpart; it keeps the last error so a test can compare domain and code.
DTPingFailure failureInto(const std::shared_ptr<PingOutcome>& out)
{
    return [out](double seconds, const DTError& error, qint32 tag) {
        ++out->failures;
        out->seconds = seconds;
        out->error = error;
        out->tag = tag;
        out->failureOnMain = platform::isMainThread();
    };
}

// Echo handling over a scripted socket: no root, no network, time stepped by a fake clock.
class ScriptedEchoTest : public ::testing::Test {
protected:
    // Every echo socket the code opens goes through this factory. With m_openError set, it reports
    // that error and returns no socket. Otherwise it makes a pair and records the peer under
    // m_lock, which request() also takes.
    void SetUp() override
    {
        dtecho::setSocketFactoryForTesting([this](const QHostAddress&, DTError* error) -> std::unique_ptr<DTEchoSocket> {
            std::lock_guard lock(m_lock);
            if (m_openError) {
                *error = *m_openError;
                return nullptr;
            }
            int pair[2];
            // A datagram pair keeps message boundaries, as ICMP does, so one send is one receive.
            // If the pair cannot be made, no socket is returned and no error is set.
            if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0)
                return nullptr;
            auto peer = std::make_shared<EchoPeer>();
            peer->fd = pair[1];
            peer->sendError = m_sendError;
            m_peers.append(peer);
            return std::make_unique<ScriptedEchoSocket>(pair[0], peer);
        });
    }

    // Removing the factory makes later tests open real sockets. Flushing deferred deletions
    // destroys objects released with deleteLater before the next test starts.
    void TearDown() override
    {
        dtecho::setSocketFactoryForTesting(nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The peer of the n-th socket once its request has arrived, and that request.
    std::pair<std::shared_ptr<EchoPeer>, QByteArray> request(int n = 0)
    {
        // Polls until the n-th socket exists and a non-empty datagram has been read from it. The
        // request is consumed, so a second call for the same peer waits for a new one.
        QByteArray got;
        std::shared_ptr<EchoPeer> peer;
        const bool arrived = testsupport::waitUntil([&] {
            std::lock_guard lock(m_lock);
            if (m_peers.size() <= n)
                return false;
            peer = m_peers[n];
            if (auto r = peer->takeRequest())
                got = *r;
            return !got.isEmpty();
        });
        EXPECT_TRUE(arrived) << "no echo request was sent";
        return {peer, got};
    }

    // Held by the factory and by request(), which run on different threads.
    std::mutex m_lock;
    // Peers in the order their sockets were opened; request(n) indexes this list.
    QList<std::shared_ptr<EchoPeer>> m_peers;
    std::optional<DTError> m_openError;
    int m_sendError = 0;
};

TEST_F(ScriptedEchoTest, OneReplyGivesOneSuccessAndNothingAfter)
{
    // Time moves only through advance(). The 5 s ping outlives the success by 6 s to show no
    // time-out follows it.
    platform::FakeClock clock;
    auto out = std::make_shared<PingOutcome>();
    TaskManager().icmpPing("http://127.0.0.1:81/p", 5, 42, successInto(out), failureInto(out));
    auto [peer, req] = request();
    ASSERT_GE(req.size(), 8);
    EXPECT_EQ(peer->target, QHostAddress("127.0.0.1")) << "the URL's host alone is echoed";
    // Type 8 is an echo request.
    EXPECT_EQ(quint8(req[0]), 8);
    EXPECT_EQ((quint8(req[4]) << 8) | quint8(req[5]), peer->identifier);

    // Two matching replies are sent; only the first may count.
    peer->send(EchoPeer::replyTo(req));
    peer->send(EchoPeer::replyTo(req));
    ASSERT_TRUE(testsupport::waitUntil([&] { return out->successes > 0; }));
    clock.advance(6s);
    // The wait's result is not asserted; the spin then gives stray callbacks a chance to show up.
    testsupport::waitUntil([&] { return peer->closed.load(); });
    testsupport::spin(50ms);
    EXPECT_EQ(out->successes, 1);
    EXPECT_EQ(out->failures, 0) << "a success is never followed by a time-out";
    EXPECT_EQ(out->tag, 42);
    EXPECT_TRUE(out->successOnMain);
    EXPECT_TRUE(peer->closed) << "the socket closes with the outcome";
}

TEST_F(ScriptedEchoTest, OnlyTheReplyToItsOwnRequestCounts)
{
    platform::FakeClock clock;
    auto out = std::make_shared<PingOutcome>();
    TaskManager().icmpPing("127.0.0.1", 5, 1, successInto(out), failureInto(out));
    auto [peer, req] = request();
    // Each stranger differs from a valid reply in one field: type, identifier or sequence.
    const struct {
        const char* what;
        int type, idDelta, seqDelta;
    } strangers[] = {{"its own request", 8, 0, 0}, {"another identifier", 0, 1, 0}, {"another sequence", 0, 0, 1}};
    for (const auto& s : strangers)
        peer->send(EchoPeer::replyTo(req, s.type, s.idDelta, s.seqDelta));
    peer->send(QByteArray("\0\0", 2));  // too short to be anything
    testsupport::spin(100ms);
    EXPECT_EQ(out->successes, 0);

    peer->send(EchoPeer::replyTo(req));
    ASSERT_TRUE(testsupport::waitUntil([&] { return out->successes > 0; }));
    EXPECT_EQ(out->failures, 0);
}

TEST_F(ScriptedEchoTest, NoReplyTimesOutOnceAndALateReplyIsDropped)
{
    platform::FakeClock clock;
    auto out = std::make_shared<PingOutcome>();
    TaskManager().icmpPing("127.0.0.1", 5, 3, successInto(out), failureInto(out));
    auto [peer, req] = request();
    // 4900 ms is just short of the 5 s time-out; the next 100 ms reaches it exactly.
    clock.advance(4900ms);
    testsupport::spin(50ms);
    EXPECT_EQ(out->failures, 0) << "not before the time-out";
    clock.advance(100ms);
    ASSERT_TRUE(testsupport::waitUntil([&] { return out->failures > 0; }));
    // The domain and code that a time-out is reported with.
    EXPECT_EQ(out->error.domain, "kCFErrorDomainCFNetwork");
    EXPECT_EQ(out->error.code, -1001);
    EXPECT_EQ(out->tag, 3);
    EXPECT_TRUE(out->failureOnMain);

    // A reply after the time-out and a further 10 s must add nothing.
    peer->send(EchoPeer::replyTo(req));
    clock.advance(10s);
    testsupport::spin(100ms);
    EXPECT_EQ(out->successes, 0);
    EXPECT_EQ(out->failures, 1);
}

TEST_F(ScriptedEchoTest, SocketAndSendErrorsAreTheFailure)
{
    platform::FakeClock clock;
    // The socket cannot be opened, so the failure must carry that same error.
    m_openError = dterror::posix(EPERM);
    auto out = std::make_shared<PingOutcome>();
    TaskManager().icmpPing("127.0.0.1", 5, 4, successInto(out), failureInto(out));
    ASSERT_TRUE(testsupport::waitUntil([&] { return out->failures > 0; }));
    EXPECT_EQ(out->error, dterror::posix(EPERM));

    m_openError.reset();
    // Sending fails with this error, which must then be the reported one.
    m_sendError = EHOSTUNREACH;
    auto sent = std::make_shared<PingOutcome>();
    TaskManager().icmpPing("127.0.0.1", 5, 5, successInto(sent), failureInto(sent));
    ASSERT_TRUE(testsupport::waitUntil([&] { return sent->failures > 0; }));
    EXPECT_EQ(sent->error, dterror::posix(EHOSTUNREACH));
    clock.advance(10s);
    testsupport::spin(50ms);
    // Across both pings, the later time-out must not add a second failure.
    EXPECT_EQ(out->failures + sent->failures, 2) << "the time-out adds nothing";
    EXPECT_EQ(out->successes + sent->successes, 0);
}

TEST_F(ScriptedEchoTest, MissingBlocksAreNotCalled)
{
    platform::FakeClock clock;
    // Null callbacks must simply be skipped, on success and on time-out alike.
    TaskManager().icmpPing("127.0.0.1", 5, 1, nullptr, nullptr);
    auto [answered, req] = request(0);
    answered->send(EchoPeer::replyTo(req));
    ASSERT_TRUE(testsupport::waitUntil([&] { return answered->closed.load(); }));

    // The same path reached through the shared client; its socket is the second opened, hence
    // index 1.
    DTNetworkClient::sharedDTNetworkClient().pingHost("127.0.0.1", 5, 2, nullptr, nullptr);
    auto [silent, req2] = request(1);
    clock.advance(5s);
    ASSERT_TRUE(testsupport::waitUntil([&] { return silent->closed.load(); }));
    testsupport::spin(50ms);  // the failure's hop to the main thread has run, calling nothing
}

TEST_F(ScriptedEchoTest, TheHandleTakesTheHostAfterTheSchemeAndTenSecondsForZero)
{
    const struct {
        QString text;
        double timeout;
        QString host;
        double armed;
    } cases[] = {{"http://10.1.2.3", 0, "10.1.2.3", 10.0},
                 {"a://b://c", 2.5, "b://c", 2.5},
                 {"127.0.0.1", 0.25, "127.0.0.1", 0.25}};
    for (const auto& c : cases) {
        auto handle = DTEchoPingHandle::initWithHost(c.text, c.timeout, 7);
        EXPECT_EQ(handle->host(), c.host);
        EXPECT_EQ(handle->timeoutInterval(), c.armed);
        EXPECT_EQ(handle->tag(), 7);
    }
}

TEST_F(ScriptedEchoTest, CombPingFallsBackToAGetOnlyWhenTheEchoFails)
{
    platform::FakeClock clock;
    testsupport::ScriptedHttpServer server;
    ASSERT_TRUE(server.listenLocal());
    server.route("/", ScriptedReply::status(404, "none"));

    // Echo answered: no GET.
    auto echoed = std::make_shared<PingOutcome>();
    // The echo is answered here, so the 404 route must never be fetched.
    TaskManager().combPing(server.url("/"), 5, 11, successInto(echoed), failureInto(echoed));
    auto [first, req] = request(0);
    EXPECT_EQ(first->target, QHostAddress("127.0.0.1"));
    first->send(EchoPeer::replyTo(req));
    ASSERT_TRUE(testsupport::waitUntil([&] { return echoed->successes > 0; }));
    EXPECT_TRUE(server.requests().isEmpty());

    // Echo silent: the GET of the same target decides, with the same tag.
    auto fetched = std::make_shared<PingOutcome>();
    TaskManager().combPing(server.url("/c"), 5, 12, successInto(fetched), failureInto(fetched));
    // Only waits until the echo has been sent; it is never answered, so the GET decides after the
    // 5 s time-out.
    request(1);
    clock.advance(5s);
    ASSERT_TRUE(testsupport::waitUntil([&] { return fetched->successes + fetched->failures > 0; }));
    EXPECT_EQ(fetched->successes, 1);
    EXPECT_EQ(fetched->failures, 0);
    EXPECT_EQ(fetched->tag, 12);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first().target, "/c");

    // Both fail: the GET's error is the one reported.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const QString refused = QString("http://127.0.0.1:%1/").arg(closed.serverPort());
    closed.close();
    auto failed = std::make_shared<PingOutcome>();
    TaskManager().combPing(refused, 5, 13, successInto(failed), failureInto(failed));
    request(2);
    clock.advance(5s);
    ASSERT_TRUE(testsupport::waitUntil([&] { return failed->failures > 0; }));
    // The GET's connection error, not the echo's time-out, is the one reported.
    EXPECT_EQ(failed->error.domain, "NSURLErrorDomain");
    EXPECT_EQ(failed->error.code, -1004);
    EXPECT_EQ(failed->tag, 13);
    EXPECT_EQ(failed->successes, 0);
}

// ---- TCP ping and targets ----

class TcpPingTest : public ::testing::Test {
protected:
    // An assertion failing in SetUp stops the test before its body runs.
    void SetUp() override { ASSERT_TRUE(m_server.listenLocal()); }
    void TearDown() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    testsupport::ScriptedHttpServer m_server;
};

TEST_F(TcpPingTest, AnyHttpStatusIsASuccess)
{
    // The status doubles as the tag, so a failure names the status that caused it.
    for (int status : {404, 500, 200}) {
        m_server.route("/p", ScriptedReply::status(status));
        auto out = std::make_shared<PingOutcome>();
        TaskManager().tcpPing(m_server.url("/p"), 5, status, successInto(out), failureInto(out));
        ASSERT_TRUE(testsupport::waitUntil([&] { return out->successes + out->failures > 0; }));
        EXPECT_EQ(out->successes, 1) << status;
        EXPECT_EQ(out->tag, status);
        EXPECT_TRUE(out->successOnMain);
    }
}

TEST_F(TcpPingTest, ABareAddressIsFetchedOverHttpFromTheRoot)
{
    m_server.route("/", ScriptedReply::status(200));
    auto out = std::make_shared<PingOutcome>();
    // A host:port with no scheme; the GET must go to "/" with that text as its Host header.
    TaskManager().tcpPing(m_server.hostAndPort(), 5, 1, successInto(out), failureInto(out));
    ASSERT_TRUE(testsupport::waitUntil([&] { return out->successes + out->failures > 0; }));
    EXPECT_EQ(out->successes, 1);
    ASSERT_EQ(m_server.requests().size(), 1);
    EXPECT_EQ(m_server.requests().first().target, "/");
    EXPECT_EQ(m_server.requests().first().header("Host"), m_server.hostAndPort().toLatin1());
}

// A time-out of zero must arm a 15 000 ms transfer time-out. The callbacks capture the local flag
// by reference, so the test waits for one of them before it returns.
TEST_F(TcpPingTest, ATimeOutOfZeroArmsFifteenSeconds)
{
    m_server.route("/", ScriptedReply::status(200));
    bool done = false;
    auto task = DTNetworkClient::sharedDTNetworkClient().tcpPingHost(
        m_server.url("/"), 0, 1, [&](bool, double, qint32) { done = true; },
        [&](double, const DTError&, qint32) { done = true; });
    EXPECT_EQ(task->originalRequest().transferTimeout(), 15000);
    ASSERT_TRUE(testsupport::waitUntil([&] { return done; }));
}

TEST(PingTargetsTest, TextsBecomeTheEchoedHostAndTheFetchedUrl)
{
    const struct {
        QString text;
        QString echoed;
        QString fetched;
    } cases[] = {
        {"http://127.0.0.1:81/p", "127.0.0.1", "http://127.0.0.1:81/p"},
        {"https://h.example/x", "h.example", "https://h.example/x"},
        {"127.0.0.1", "127.0.0.1", "http://127.0.0.1"},
        {"127.0.0.1:8080", "127.0.0.1:8080", "http://127.0.0.1:8080"},
        // A host whose name holds "http" is still a host.
        {"httpd.example", "httpd.example", "http://httpd.example"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TaskManager::icmpTarget(c.text), c.echoed) << c.text.toStdString();
        EXPECT_EQ(TaskManager::tcpTarget(c.text), c.fetched) << c.text.toStdString();
    }
}

// The mapper reads the "result" map. A success of 0 or true gives 0 or 1, and the time goes
// through float, so 0.1 comes back as double(0.1f).
TEST(PingRecordTest, KeysApplyOnlyWhenPresent)
{
    const DTError timeout{"kCFErrorDomainCFNetwork", -1001, "t"};
    const PingTestResult failed = PingTestResult::setPingInfoMapper(
        {{"result", QVariantMap{{"success", 0}, {"totalTime", 0.1}, {"tag", 5}, {"error", QVariant::fromValue(timeout)}}}});
    EXPECT_EQ(failed.success, 0);
    EXPECT_EQ(failed.totalTime, double(0.1f)) << "the time passes through single precision";
    EXPECT_EQ(failed.tag, 5);
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(*failed.error, timeout);

    // Keys missing from the map leave their fields at their defaults: tag 0, time 0 and no error.
    const PingTestResult partial = PingTestResult::setPingInfoMapper({{"result", QVariantMap{{"success", true}}}});
    EXPECT_EQ(partial.success, 1);
    EXPECT_EQ(partial.tag, 0);
    EXPECT_EQ(partial.totalTime, 0);
    EXPECT_FALSE(partial.error);
}

// Each case checks whether any of the process's groups falls in the range text. A range whose
// first bound is above its second admits none, and text that is not a range admits none.
TEST(EchoSocketKindTest, TheDatagramSocketIsUsedOnlyWhenTheGroupRangeAdmitsTheProcess)
{
    const struct {
        QByteArray range;
        QList<quint32> groups;
        bool admitted;
    } cases[] = {{"1\t0\n", {0}, false},  // the distribution's default refuses everyone, root too
                 {"0 2147483647\n", {0}, true},
                 {"100 200", {5, 150}, true},
                 {"100 200", {99, 201}, false},
                 {"garbage", {0}, false}};
    for (const auto& c : cases)
        EXPECT_EQ(dtecho::groupRangeAdmits(c.range, c.groups), c.admitted) << c.range.constData();
}

// ---- real ICMP ----

std::optional<QString> echoSocketUnavailable(QAbstractSocket::NetworkLayerProtocol family)
{
    DTError error;
    if (dtecho::openSocket(family, &error))
        return std::nullopt;
    return "no ICMP echo socket can be opened here (" + error.localizedDescription +
           "): needs root, CAP_NET_RAW or a net.ipv4.ping_group_range that admits this process";
}

TEST(RealEchoTest, LoopbackAnswersAnEcho)
{
    const struct {
        QString host;
        QAbstractSocket::NetworkLayerProtocol family;
    } cases[] = {{"127.0.0.1", QAbstractSocket::IPv4Protocol}, {"::1", QAbstractSocket::IPv6Protocol}};
    // The test skips only when neither family could open a socket; skipped keeps the last reason.
    int ran = 0;
    QString skipped;
    for (const auto& c : cases) {
        if (auto why = echoSocketUnavailable(c.family)) {
            skipped = *why;
            continue;
        }
        ++ran;
        auto out = std::make_shared<PingOutcome>();
        TaskManager().icmpPing(c.host, 20, 8, successInto(out), failureInto(out));
        ASSERT_TRUE(testsupport::waitUntil([&] { return out->successes + out->failures > 0; }));
        EXPECT_EQ(out->successes, 1) << c.host.toStdString() << ": " << out->error.localizedDescription.toStdString();
        EXPECT_EQ(out->tag, 8);
        EXPECT_GE(out->seconds, 0);
        EXPECT_LT(out->seconds, 20);
        // Deferred deletions are flushed between cases so the first ping's objects are gone before
        // the second starts.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    if (ran == 0)
        GTEST_SKIP() << skipped.toStdString();
}

// A peer in a namespace of its own that ignores echoes and serves HTTP, linked to the private
// namespace each test runs in.
class SilentPeerTest : public ::testing::Test {
protected:
    // When runsInPrivateNetwork is false, the test was run again in a child and its outcome is
    // already recorded, so nothing is set up here. Otherwise the namespace and the link to it are
    // made. An HTTP server then listens on port 80 from a socket opened inside the namespace,
    // answering after 200 ms.
    void SetUp() override
    {
        m_relayed = !dialtest::runsInPrivateNetwork();
        if (m_relayed)
            return;
        if (auto why = dialtest::namespaceUnavailableReason(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        if (auto why = echoSocketUnavailable(QAbstractSocket::IPv4Protocol))
            GTEST_SKIP() << why->toStdString();
        m_ns = std::make_unique<dialtest::NetworkNamespace>();
        ASSERT_TRUE(m_ns->ok()) << m_ns->error().toStdString();
        QString why;
        auto link = m_ns->linkFromPrivateNetwork(&why);
        ASSERT_TRUE(link) << why.toStdString();
        m_peer = link->peerAddress;

        const int fd = m_ns->socketIn(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(80);  // a bare address is fetched over plain http
        addr.sin_addr.s_addr = htonl(QHostAddress(m_peer).toIPv4Address());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::listen(fd, 16), 0);
        ASSERT_TRUE(m_server.listenOn(fd));
        m_server.route("/", ScriptedReply::status(200, "peer").after(200));

        // The path answers echoes until the peer is told to ignore them.
        auto before = std::make_shared<PingOutcome>();
        // Echoes must be answered before the setting is changed; otherwise a later silence would
        // prove nothing.
        TaskManager().icmpPing(m_peer, 10, 0, successInto(before), failureInto(before));
        ASSERT_TRUE(testsupport::waitUntil([&] { return before->successes + before->failures > 0; }));
        ASSERT_EQ(before->successes, 1) << "the peer does not answer echoes even before it is told to ignore them";
        // Written through the namespace object so the peer's setting changes; reading it back
        // confirms it took.
        ASSERT_TRUE(m_ns->writeProc("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1"));
        const auto read = m_ns->exec({"cat", "/proc/sys/net/ipv4/icmp_echo_ignore_all"});
        ASSERT_TRUE(read && read->trimmed() == "1");
    }

    // Deferred deletions first, then the server whose socket lives in the namespace, and the
    // namespace last.
    void TearDown() override
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_server.close();
        m_ns.reset();
    }

    std::unique_ptr<dialtest::NetworkNamespace> m_ns;
    testsupport::ScriptedHttpServer m_server;
    QString m_peer;
    bool m_relayed = false;  // the test ran in a child; its outcome is recorded already
};

TEST_F(SilentPeerTest, CombPingSucceedsWithTheHttpTime)
{
    if (m_relayed)
        return;
    auto out = std::make_shared<PingOutcome>();
    QElapsedTimer clock;
    clock.start();
    // A 2 s echo time-out: the peer stays silent, so the GET runs after it.
    TaskManager().combPing(m_peer, 2, 21, successInto(out), failureInto(out));
    ASSERT_TRUE(testsupport::waitUntil([&] { return out->successes + out->failures > 0; }));
    const double elapsed = double(clock.elapsed()) / 1000;
    EXPECT_EQ(out->successes, 1) << out->error.localizedDescription.toStdString();
    EXPECT_EQ(out->tag, 21);
    EXPECT_GE(out->seconds, 0.2) << "the GET's time, which includes the server's delay";
    // The whole call waited out the echo's 2 s first; a loaded machine may stretch the GET itself.
    EXPECT_LT(out->seconds, elapsed - 1.5) << "not the echo's time-out added to it (call took " << elapsed << " s)";
    ASSERT_EQ(m_server.requests().size(), 1);
}

TEST_F(SilentPeerTest, IcmpPingFailsOnceWithATimeOut)
{
    if (m_relayed)
        return;
    auto out = std::make_shared<PingOutcome>();
    // One-second time-out; the reported time must be at least that long.
    TaskManager().icmpPing(m_peer, 1, 22, successInto(out), failureInto(out));
    ASSERT_TRUE(testsupport::waitUntil([&] { return out->successes + out->failures > 0; }));
    EXPECT_EQ(out->failures, 1);
    EXPECT_EQ(out->error.domain, "kCFErrorDomainCFNetwork");
    EXPECT_EQ(out->error.code, -1001);
    EXPECT_GE(out->seconds, 1.0);
    testsupport::spin(1500ms);  // a success would have come by now
    EXPECT_EQ(out->successes, 0);
    EXPECT_EQ(out->failures, 1);
}

}  // namespace
