/*
 * Tests traceroute at three levels. DTTraceRoute is driven by ScriptedProbe, whose answers depend
 * only on the hop limit last set. TraceRouteClient is given a host that cannot be resolved. UDP
 * probes are sent through four linked network namespaces. Across these, the expected traces stop
 * at hop 30, at the destination, or after three silent hops. A death test quits the process while
 * a probe run's trace is still looking up its host, and requires that no trace result reaches the
 * run during exit.
 */
#include "DialTest/DTTraceRoute.h"
#include "DialTest/TaskSpeedClient.h"
#include "DialTest/TraceRouteClient.h"
#include "NetnsFixture.h"
#include "support/BlackHoleResolver.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <netinet/in.h>

namespace {

using Answer = DTTraceProbeSocket::Answer;

// Answers each probe by a script: by hop number, what comes back.
class ScriptedProbe : public DTTraceProbeSocket {
public:
    // setHopLimit records the TTL, send always succeeds, and receive returns the script's answer
    // for the last TTL that was set.
    explicit ScriptedProbe(std::function<Answer(int ttl)> script) : m_script(std::move(script)) {}
    bool setHopLimit(int ttl) override
    {
        m_ttl = ttl;
        return true;
    }
    bool send() override { return true; }
    Answer receive(int) override { return m_script(m_ttl); }

private:
    std::function<Answer(int)> m_script;
    int m_ttl = 0;
};

QStringList trace(const QString& host, std::function<Answer(int)> script)
{
    // The probe factory ignores the target address and builds a fresh ScriptedProbe for each call.
    DTTraceRoute facility(DTTraceRoute::kMaxTtl, 5000000, DTTraceRoute::kProbesPerHop, DTTraceRoute::kPort,
                          [script](const sockaddr_storage&, QString*) { return std::make_unique<ScriptedProbe>(script); });
    QStringList lines;
    bool ended = false;
    facility.doTraceRoute(host, [&](const QString& line) { lines.append(line); }, [&] { ended = true; });
    // The end callback must already have run when doTraceRoute returns.
    EXPECT_TRUE(ended);
    return lines;
}

TEST(TraceRouteTest, ScriptedPathsEndAtHopThirtyOrAfterFourSilentProbes)
{
    // Every hop answers as a plain hop and never as the destination, so the trace runs to the TTL
    // limit.
    const QStringList endless = trace("127.0.0.1", [](int ttl) {
        return Answer{Answer::Kind::Hop, QString("10.0.0.%1").arg(ttl), {}};
    });
    ASSERT_EQ(endless.size(), 30);
    EXPECT_TRUE(endless.last().startsWith("30\t10.0.0.30\t\t"));
    // The last line carries three timings.
    EXPECT_EQ(endless.last().count("ms\t"), 3);

    // A default Answer is silence: after hop 1 answers, hops 2 to 4 print stars and the trace
    // stops, giving four lines.
    const QStringList silent = trace("127.0.0.1", [](int ttl) {
        return ttl == 1 ? Answer{Answer::Kind::Hop, "10.0.0.1", {}} : Answer{};
    });
    ASSERT_EQ(silent.size(), 4);
    EXPECT_EQ(silent.mid(1), (QStringList{"2\t********\t", "3\t********\t", "4\t********\t"}));

    const QStringList reached = trace("127.0.0.1", [](int ttl) {
        // Reaching the destination at hop 2 ends the trace after two lines.
        return ttl == 2 ? Answer{Answer::Kind::Destination, "127.0.0.1", {}} : Answer{Answer::Kind::Hop, "10.0.0.1", {}};
    });
    EXPECT_EQ(reached.size(), 2);
}

TEST(TraceRouteTest, UnknownHostLogsItsLineThroughTheClient)
{
    std::mutex mutex;
    std::optional<QString> log;
    TraceRouteClient client;
    // The callback receives the client's log text.
    client.startTraceRoute("no-such-host.invalid", [&](const QString& text) {
        std::lock_guard lock(mutex);
        log = text;
    });
    ASSERT_TRUE(testsupport::waitUntil([&] {
        std::lock_guard lock(mutex);
        return log.has_value();
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(*log, "TraceRoute>>> Could not get host address\n");
}

// A -- R1 -- R2 -- B, each its own network namespace, forwarding on in the two routers.
class TraceRouteNetnsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skips, with the reported reason, when namespaces cannot be set up here.
        const QString why = dialtest::namespaceUnavailableReason();
        if (!why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        for (auto* ns : {&a, &r1, &r2, &b})
            ASSERT_TRUE(ns->ok()) << ns->error().toStdString();
        // Three veth pairs, each on its own /24, chain A to R1 to R2 to B.
        link(a, "a0", "10.91.1.1/24", r1, "r1a", "10.91.1.2/24");
        link(r1, "r1b", "10.91.2.1/24", r2, "r2a", "10.91.2.2/24");
        link(r2, "r2b", "10.91.3.1/24", b, "b0", "10.91.3.2/24");
        // A and B route through their neighbouring router; R1 learns B's network through R2 and R2
        // learns A's network through R1, so both probes and replies can cross.
        ok(a.ip({"route", "add", "default", "via", "10.91.1.2"}));
        ok(r1.ip({"route", "add", "10.91.3.0/24", "via", "10.91.2.2"}));
        ok(r2.ip({"route", "add", "10.91.1.0/24", "via", "10.91.2.1"}));
        ok(b.ip({"route", "add", "default", "via", "10.91.3.1"}));
        for (auto* ns : {&r1, &r2, &b}) {
            ok(ns->writeProc("/proc/sys/net/ipv4/ip_forward", "1"));
            // A rate limit of 0 stops ICMP replies from being throttled, so every probe can be
            // answered.
            ok(ns->writeProc("/proc/sys/net/ipv4/icmp_ratelimit", "0"));
        }
    }

    void ok(bool done, const QString& why = {}) { ASSERT_TRUE(done) << why.toStdString(); }

    static void link(dialtest::NetworkNamespace& left, const QString& leftName, const QString& leftAddress,
                     dialtest::NetworkNamespace& right, const QString& rightName, const QString& rightAddress)
    {
        QString why;
        // The veth pair is created in the left namespace, and its peer end is moved into the right
        // namespace.
        ASSERT_TRUE(left.ip({"link", "add", leftName, "type", "veth", "peer", "name", rightName, "netns", right.name()},
                            &why))
            << why.toStdString();
        ASSERT_TRUE(left.ip({"addr", "add", leftAddress, "dev", leftName}, &why)) << why.toStdString();
        ASSERT_TRUE(left.ip({"link", "set", leftName, "up"}, &why)) << why.toStdString();
        ASSERT_TRUE(right.ip({"addr", "add", rightAddress, "dev", rightName}, &why)) << why.toStdString();
        ASSERT_TRUE(right.ip({"link", "set", rightName, "up"}, &why)) << why.toStdString();
    }

    QString traceFromA(const QString& host)
    {
        // The probe sockets are opened inside namespace A, so the probes leave from A.
        const auto probes = DTTraceRoute::udpProbes([this](int domain) { return a.socketIn(domain, SOCK_DGRAM, IPPROTO_UDP); });
        std::mutex mutex;
        std::optional<QString> log;
        TraceRouteClient client(probes);
        client.startTraceRoute(host, [&](const QString& text) {
            std::lock_guard lock(mutex);
            log = text;
        });
        EXPECT_TRUE(testsupport::waitUntil([&] {
            std::lock_guard lock(mutex);
            return log.has_value();
        }));
        std::lock_guard lock(mutex);
        return log.value_or(QString());
    }

    dialtest::NetworkNamespace a, r1, r2, b;
};

TEST_F(TraceRouteNetnsTest, HostOnTheThirdHopGivesThreeLines)
{
    // The expected hops are R1's address facing A, R2's address facing R1, and finally B.
    const QStringList lines = traceFromA("10.91.3.2").split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << lines.join(" | ").toStdString();
    EXPECT_TRUE(lines[0].startsWith("1\t10.91.1.2\t\t"));
    EXPECT_TRUE(lines[1].startsWith("2\t10.91.2.2\t\t"));
    EXPECT_TRUE(lines[2].startsWith("3\t10.91.3.2\t\t"));
}

TEST_F(TraceRouteNetnsTest, BlackholedTargetEndsAfterFourSilentProbes)
{
    // R2 drops traffic for B without answering, so after hop 1 three silent hops end the trace.
    ok(r2.ip({"route", "add", "blackhole", "10.91.3.2/32"}));
    const QStringList lines = traceFromA("10.91.3.2").split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4) << lines.join(" | ").toStdString();
    EXPECT_TRUE(lines[0].startsWith("1\t10.91.1.2\t\t"));
    EXPECT_EQ(lines.mid(1), (QStringList{"2\t********\t", "3\t********\t", "4\t********\t"}));
}

}  // namespace

// A probe run's trace still looking its host up while the process quits: the trace is not waited
// for, and when it ends during exit it hands nothing on to the run (whose store and result block
// exit tears down). Ends the process.
namespace {

// Set by the atexit handler; the result callback reads it to tell whether exit has begun.
std::atomic<bool> g_exiting = false;

[[noreturn]] void quitMidTrace()
{
    // Registered before anything below exists, so it runs after exit has torn that down; it gives
    // the lookup time to give up and the trace to end.
    std::atexit([] {
        g_exiting = true;
        std::this_thread::sleep_for(std::chrono::seconds(4));
    });
    testsupport::BlackHoleResolver hole(1);
    if (!hole.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(hole.error()));
        std::exit(2);
    }
    const QVariantMap trace{{"type", "trace"}, {"domain", "trace.blackhole.test"}, {"name", "trace"}};
    const QVariantMap task{{"id", 1}, {"interval", 0}, {"mode", 1}, {"ISOCountryCode", QVariantList{""}},
                           {"detail", QVariantList{trace}}};
    // If the trace's result arrives after exit has begun, the callback quits at once with code 3;
    // _Exit skips atexit handlers, so that code reaches the death test.
    TaskSpeedClient::create()->startTask({task}, [](const TaskTestResult& r) {
        if (r.taskType == "trace" && g_exiting) {
            std::fputs("the trace's result reached the run during exit\n", stderr);
            std::_Exit(3);
        }
    });
    // Waits up to 10 s for the resolver to be queried, so that the trace is still in its lookup
    // when exit starts.
    if (!testsupport::waitUntil([&] { return hole.queried(); }, std::chrono::seconds(10))) {
        std::fputs("the trace never looked its host up\n", stderr);
        std::exit(4);
    }
    // Exiting here leaves the trace unfinished; code 0 survives only if the callback never sees a
    // trace result during exit.
    std::exit(0);
}

}  // namespace

TEST(TraceRouteExitTest, ATraceEndingWhileTheProcessExitsHandsNothingOn)
{
    // Skips unless running as root, since the black-hole resolver needs it.
    if (geteuid() != 0)
        GTEST_SKIP() << "a black-hole resolver needs root";
    // The threadsafe style re-executes the test binary for the child, which avoids forking a
    // process that already runs Qt and runner threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(quitMidTrace(), testing::ExitedWithCode(0), "");
}
