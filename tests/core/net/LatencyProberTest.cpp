// The latency prober against stand-in line servers on several loopback addresses: a quick one on
// 127.0.0.1, a slow one on 127.0.0.2 and none at all on 127.0.0.3, all on one kernel-chosen port
// that stands in for the probe port.
#include "core/model/WISDServerLineInfo.h"
#include "core/net/FFNetworkAgent.h"
#include "devservice/DevService.h"
#include "devservice/LineServer.h"
#include "platform/Settings.h"
#include "support/BlackHoleResolver.h"
#include "support/TestSupport.h"

#include <QEventLoop>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

using namespace std::chrono_literals;

namespace {

struct Report {
    QUrl url;
    QString port;
    std::optional<FFNetworkAgentError> error;
    double ms = -1;
};

// A line server on a thread of its own, so that its delay holds whatever the main loop is doing.
class ThreadedLineServer {
public:
    ThreadedLineServer()
    {
        m_thread.start();
        m_server->moveToThread(&m_thread);
    }
    ~ThreadedLineServer()
    {
        QMetaObject::invokeMethod(m_server, [s = m_server] { delete s; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    template <class Fn>
    auto onThread(Fn fn)
    {
        decltype(fn(*m_server)) result{};
        QMetaObject::invokeMethod(m_server, [&] { result = fn(*m_server); }, Qt::BlockingQueuedConnection);
        return result;
    }

private:
    QThread m_thread;
    devservice::LineServer* m_server = new devservice::LineServer;
};

class LatencyProberTest : public ::testing::Test {
protected:
    static constexpr int kSlowDelayMs = 200;

    void SetUp() override
    {
        ASSERT_TRUE(data.isValid());
        ASSERT_TRUE(service.start(0, data.path()));
        // The slow server picks the port; the others take the same port on their own address.
        for (int attempt = 0; attempt < 20 && !quick; ++attempt) {
            slow = std::make_unique<ThreadedLineServer>();
            port = slow->onThread([](devservice::LineServer& s) {
                return s.listen(QHostAddress(QStringLiteral("127.0.0.2")), 0) ? s.port() : quint16(0);
            });
            ASSERT_NE(port, 0);
            if (!nothingListensOn(QHostAddress(QStringLiteral("127.0.0.3")), port))
                continue;
            quick = service.listenLine(QHostAddress::LocalHost, port);
        }
        ASSERT_NE(quick, nullptr) << "no port free on all three addresses";
        setSlowDelay(kSlowDelayMs);
        platform::settings::setOverride(QStringLiteral("lines/probePort"), port);
    }

    void TearDown() override { platform::settings::setOverride(QStringLiteral("lines/probePort"), QVariant()); }

    void setSlowDelay(int ms)
    {
        slow->onThread([ms](devservice::LineServer& s) {
            s.setResponseDelay(ms);
            return true;
        });
    }
    double slowHeldMs()
    {
        return slow->onThread([](devservice::LineServer& s) { return s.lastHeldMs(); });
    }
    int slowServed()
    {
        return slow->onThread([](devservice::LineServer& s) { return s.served(); });
    }

    static bool nothingListensOn(const QHostAddress& address, quint16 port)
    {
        QTcpServer probe;
        return probe.listen(address, port);  // closed again at once: connections are refused
    }

    static QVariant line(const QString& host, qint32 port)
    {
        auto info = std::make_shared<WISDServerLineInfo>();
        info->host = host;
        info->port = port;
        return QVariant::fromValue(ModelPtr(info));
    }

    void start(const QVariantList& items)
    {
        agent.setBlock([this](const QUrl& url, const QString& port, const std::optional<FFNetworkAgentError>& error,
                              double ms) {
            reports.append({url, port, error, ms});
            if (reports.size() >= m_awaited)
                m_loop.quit();
        });
        agent.startTasks(items);
    }

    // Runs the event loop until count reports arrived; a blocking loop, so that no polling delay
    // adds to the times measured.
    bool awaitReports(qsizetype count, std::chrono::milliseconds timeout = 10s)
    {
        m_awaited = count;
        if (reports.size() < count) {
            QTimer::singleShot(timeout, &m_loop, &QEventLoop::quit);
            m_loop.exec();
        }
        return reports.size() >= count;
    }

    QList<Report> reportsFor(const QString& port) const
    {
        QList<Report> out;
        for (const Report& r : reports)
            if (r.port == port)
                out.append(r);
        return out;
    }

    QTemporaryDir data;
    devservice::DevService service;
    std::unique_ptr<ThreadedLineServer> slow;
    devservice::LineServer* quick = nullptr;
    quint16 port = 0;
    FFNetworkAgent agent;
    QList<Report> reports;

private:
    QEventLoop m_loop;
    qsizetype m_awaited = 0;
};

TEST_F(LatencyProberTest, EveryServerIsReportedAsItsCaseGives)
{
    start({line("127.0.0.1", 8001), line("127.0.0.2", 8002), line("127.0.0.3", 8003)});
    ASSERT_TRUE(awaitReports(4));
    testsupport::spin(100ms);  // nothing more comes
    ASSERT_EQ(reports.size(), 4);

    const QList<Report> quickReports = reportsFor("8001");
    ASSERT_EQ(quickReports.size(), 1);
    EXPECT_EQ(quickReports[0].url, FFNetworkAgent::probeUrl("127.0.0.1"));
    EXPECT_EQ(quickReports[0].url.port(), port) << "the probe port, not the line's own";
    EXPECT_FALSE(quickReports[0].error);
    EXPECT_GT(quickReports[0].ms, 0);

    const QList<Report> slowReports = reportsFor("8002");
    ASSERT_EQ(slowReports.size(), 1);
    EXPECT_EQ(slowReports[0].url, FFNetworkAgent::probeUrl("127.0.0.2"));
    EXPECT_FALSE(slowReports[0].error);
    // The time to the first byte is the server's delay and about what a quick server takes in
    // all (connect, request, answer). The delay is the one the server really held, which a loaded
    // machine stretches past the one it was given; the margin is wide for the same reason, yet far
    // below a second delay.
    const double held = slowHeldMs();
    EXPECT_GE(held, kSlowDelayMs);
    EXPECT_GE(slowReports[0].ms, held);
    EXPECT_LT(quickReports[0].ms, slowReports[0].ms);
    EXPECT_LE(slowReports[0].ms - held, quickReports[0].ms + kSlowDelayMs / 2);

    // A refused connection: once through the metrics (no response, 0 ms), once as the error.
    const QList<Report> refused = reportsFor("8003");
    ASSERT_EQ(refused.size(), 2);
    EXPECT_TRUE(refused[0].url.isEmpty());
    EXPECT_FALSE(refused[0].error);
    EXPECT_EQ(refused[0].ms, 0);
    EXPECT_EQ(refused[1].url, FFNetworkAgent::probeUrl("127.0.0.3"));
    ASSERT_TRUE(refused[1].error);
    EXPECT_EQ(refused[1].error->code, QNetworkReply::ConnectionRefusedError);
    EXPECT_EQ(refused[1].error->failingUrl, FFNetworkAgent::probeUrl("127.0.0.3"));
    EXPECT_EQ(refused[1].ms, 0);

    EXPECT_EQ(quick->served(), 1);
    EXPECT_EQ(slowServed(), 1);
}

TEST_F(LatencyProberTest, OneHostWithTwoPortsIsFetchedTwiceAndToldApartByThePortText)
{
    start({line("127.0.0.1", 443), QVariantMap{{"host", "127.0.0.1"}, {"port", 8443}}});
    ASSERT_TRUE(awaitReports(2));
    EXPECT_EQ(reportsFor("443").size(), 1);
    EXPECT_EQ(reportsFor("8443").size(), 1);
    for (const Report& r : reports) {
        EXPECT_FALSE(r.error);
        EXPECT_EQ(r.url, FFNetworkAgent::probeUrl("127.0.0.1"));
    }
    EXPECT_EQ(quick->served(), 2);
}

TEST_F(LatencyProberTest, AHostThatIsNoHostNameFailsWithoutARequest)
{
    start({line("127.0.0.1\r\nX-Injected: 1", 7)});
    ASSERT_TRUE(awaitReports(2));
    EXPECT_FALSE(reports[0].error);
    EXPECT_EQ(reports[0].ms, 0);
    ASSERT_TRUE(reports[1].error);
    EXPECT_EQ(reports[1].port, "7");
    EXPECT_EQ(quick->served(), 0);
}

TEST_F(LatencyProberTest, NothingArrivesAfterCancelAll)
{
    // Cancelled from inside the first report: the slow server's answer and the refusal's second
    // report are both dropped.
    agent.setBlock([this](const QUrl& url, const QString& port, const std::optional<FFNetworkAgentError>& error,
                          double ms) {
        reports.append({url, port, error, ms});
        agent.cancelAll();
    });
    agent.startTasks({line("127.0.0.2", 2), line("127.0.0.3", 3)});
    ASSERT_TRUE(testsupport::waitUntil([&] { return !reports.isEmpty(); }));
    testsupport::spin(std::chrono::milliseconds(kSlowDelayMs + 150));
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports[0].port, "3");
    EXPECT_FALSE(agent.block());

    // A cancelled prober starts nothing.
    agent.startTasks({line("127.0.0.1", 1)});
    testsupport::spin(100ms);
    EXPECT_EQ(reports.size(), 1);
    EXPECT_EQ(quick->served(), 0);
}

TEST_F(LatencyProberTest, CancelBeforeAnyAnswerReportsNothing)
{
    start({line("127.0.0.1", 1), line("127.0.0.2", 2), line("127.0.0.3", 3)});
    agent.cancelAll();
    testsupport::spin(std::chrono::milliseconds(kSlowDelayMs + 150));
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(LatencyProberTest, ALaterCallsFetchesDoNotWaitForAnEarlierCallsToEnd)
{
    setSlowDelay(1000);  // far longer than the quick fetch takes on a loaded machine
    start({line("127.0.0.2", 2)});
    testsupport::spin(20ms);  // the slow fetch is under way
    agent.startTasks({line("127.0.0.1", 1)});
    ASSERT_TRUE(awaitReports(2));
    EXPECT_EQ(reports[0].port, "1");
    EXPECT_EQ(reports[1].port, "2");
    EXPECT_FALSE(reports[0].error);
    EXPECT_FALSE(reports[1].error);
}

TEST_F(LatencyProberTest, AProberDestroyedMidFetchReportsNothing)
{
    int calls = 0;
    {
        FFNetworkAgent gone;
        gone.setBlock([&](const QUrl&, const QString&, const std::optional<FFNetworkAgentError>&, double) { ++calls; });
        gone.startTasks({line("127.0.0.2", 2)});
        ASSERT_TRUE(testsupport::waitUntil([&] { return slowServed() > 0; }));  // the server holds its answer
    }
    testsupport::spin(std::chrono::milliseconds(kSlowDelayMs + 150));
    EXPECT_EQ(calls, 0);
}

TEST_F(LatencyProberTest, AServerSilentForThreeSecondsIsATimeOut)
{
    setSlowDelay(FFNetworkAgent::kTimeoutMilliseconds + 2000);
    start({line("127.0.0.2", 2)});
    ASSERT_TRUE(awaitReports(2, 8s));
    EXPECT_TRUE(reports[0].url.isEmpty());
    EXPECT_FALSE(reports[0].error);
    EXPECT_EQ(reports[0].ms, 0);
    ASSERT_TRUE(reports[1].error);
    EXPECT_EQ(reports[1].error->code, QNetworkReply::TimeoutError);
    EXPECT_EQ(reports[1].url, FFNetworkAgent::probeUrl("127.0.0.2"));
}

// A line given by name whose lookup never ends: the prober is destroyed on the main thread while
// the lookup hangs, in a child process whose resolver is a black hole.
TEST(LatencyProberStallTest, DestroyingAProberMidLookupNeitherBlocksTheMainThreadNorReports)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a black-hole resolver needs root";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            testsupport::BlackHoleResolver hole;
            if (!hole.ok()) {
                std::fprintf(stderr, "%s\n", qPrintable(hole.error()));
                std::exit(2);
            }
            int calls = 0;
            auto agent = std::make_unique<FFNetworkAgent>();
            agent->setBlock([&](const QUrl&, const QString&, const std::optional<FFNetworkAgentError>&, double) { ++calls; });
            agent->startTasks({QVariantMap{{"host", "line1.blackhole.test"}, {"port", 1}}});
            if (!testsupport::waitUntil([&] { return hole.queried(); }, 5s)) {
                std::fprintf(stderr, "the lookup never reached the resolver\n");
                std::exit(3);
            }
            testsupport::MainThreadWatchdog watchdog;
            testsupport::spin(50ms);
            agent.reset();
            testsupport::spin(200ms);
            const qint64 late = watchdog.worstLateMs();
            std::fprintf(stderr, "main thread blocked %lld ms, %d reports\n", qint64(late), calls);
            std::exit(late <= 100 && calls == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(LineServerTest, ListensOnLoopbackAddressesOnly)
{
    devservice::LineServer server;
    EXPECT_FALSE(server.listen(QHostAddress::AnyIPv4, 0));
    EXPECT_FALSE(server.listen(QHostAddress(QStringLiteral("192.0.2.1")), 0));
    EXPECT_TRUE(server.listen(QHostAddress(QStringLiteral("127.0.0.5")), 0));
}

}  // namespace
