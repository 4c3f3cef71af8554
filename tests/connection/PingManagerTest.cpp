// The ping manager against stand-in line servers on 127.0.0.2 to 127.0.0.5 at one kernel-chosen
// probe port, through the real probe library. Its probes are wrapped only to record the addresses
// they were given and to see when an answer reached the manager.
#include "LineServers.h"

#include "connection/PingManager.h"
#include "core/model/WISDServerLineInfo.h"
#include "support/TestSupport.h"

#include <QMap>
#include <gtest/gtest.h>

using namespace connectiontest;
using namespace std::chrono_literals;

namespace {

// Only the host matters to these tests; port 443 is a fixed value, and the fetch goes to the probe
// port whatever port a line carries.
LinePtr line(const QString& host)
{
    auto l = std::make_shared<WISDServerLineInfo>();
    l->host = host;
    l->port = 443;
    return l;
}

// Setting both autoSelect and mode to 1 marks the line the batch leaves out: the three-lines test
// expects no echo to its host and no fetch on its server.
LinePtr autoSelectLine(const QString& copiedHost)
{
    LinePtr l = line(copiedHost);
    l->autoSelect = 1;
    l->mode = 1;
    return l;
}

// What one batch told its caller.
struct BatchRecord {
    // One call of the per-line callback, kept as handed over: the line, its error if any, the
    // batch tag and the seconds.
    struct Answer {
        LinePtr line;
        std::optional<DTError> error;
        qint32 tag = 0;
        double seconds = 0;
    };
    QList<Answer> answers;
    // Counts "all answered" calls, so a test can tell one call from a repeated one; total stays -1
    // until the first call.
    int allCalls = 0;
    double total = -1;

    // Both callbacks capture this, so the record must outlive every callback its batch can still
    // deliver.
    LinePinger::CompleteOnePing one()
    {
        return [this](const LinePtr& l, const std::optional<DTError>& e, qint32 tag, double s) {
            answers.append({l, e, tag, s});
        };
    }
    LinePinger::CompleteAllPing all()
    {
        return [this](double t) {
            ++allCalls;
            total = t;
        };
    }
    // The sum of the per-line seconds, which tests compare with the total the all-callback
    // received.
    double sum() const
    {
        double s = 0;
        for (const Answer& a : answers)
            s += a.seconds;
        return s;
    }
};

class PingManagerTest : public ::testing::Test {
protected:
    // Every test therefore runs with four servers listening on one port and the probe-port
    // override set to it.
    void SetUp() override { ASSERT_TRUE(servers.start()) << "no port free on all four addresses"; }

    // The real probes, recording their addresses and counting outcomes by tag.
    PingManager::Probe recordingProbe()
    {
        // These are the library's own probes; only the wrappers around them belong to the test.
        const PingManager::Probe real = PingManager::Probe::dialTest();
        // An echo's failure is no outcome of the ping: the fetch follows.
        const auto wrap = [this](auto probe, QStringList* targets, bool failureEnds) {
            // Each call records its URL before the real probe runs, so targets show up even for
            // probes that never answer.
            return [this, probe, targets, failureEnds](const QString& url, double timeOut, qint32 tag,
                                                       DTPingSuccess success, DTPingFailure failure) {
                targets->append(url);
                probe(
                    url, timeOut, tag,
                    [this, success](bool ok, double s, qint32 t) {
                        // Every success counts as an outcome for its tag; a failure adds one only
                        // when failureEnds is true, and false adds zero.
                        ++outcomes[t];
                        success(ok, s, t);
                    },
                    [this, failure, failureEnds](double s, const DTError& e, qint32 t) {
                        outcomes[t] += failureEnds;
                        failure(s, e, t);
                    });
            };
        };
        // Echo failures pass false, since a fetch follows them; fetch failures pass true and end
        // the line's ping.
        return {wrap(real.icmpPing, &icmpTargets, false), wrap(real.tcpPing, &tcpTargets, true)};
    }

    QString probeUrl(const QString& host) const { return QStringLiteral("http://%1:%2").arg(host).arg(servers.port); }

    // Declared before manager, so the servers and the override exist when the manager is built,
    // and the manager is destroyed before them.
    LineServerSet servers;
    QStringList icmpTargets;
    QStringList tcpTargets;
    QMap<qint32, int> outcomes;  // probe outcomes that reached the manager, by tag
    // Built last, from recordingProbe, whose wrappers write into the recording members declared
    // above.
    PingManager manager{recordingProbe()};
};

}  // namespace

TEST_F(PingManagerTest, FallbackAddressKeepsSchemeAndHostWithTheProbePort)
{
    const QString port = QString::number(servers.port);
    // Each case keeps the scheme and host, drops any port or path, and appends the probe port; an
    // IPv6 host keeps its brackets.
    const struct {
        QString url;
        QString expected;
    } cases[] = {
        {"127.0.0.2:81", "127.0.0.2:" + port},
        {"http://127.0.0.2", "http://127.0.0.2:" + port},
        {"127.0.0.2", "127.0.0.2:" + port},
        {"http://line.example:8443", "http://line.example:" + port},  // the line's own port would spoil the fetch
        {"http://line.example/path", "http://line.example:" + port},
        {"http://[::1]", "http://[::1]:" + port},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PingManager::setPortWithHost(c.url), c.expected) << c.url.toStdString();

    // With the override cleared, the port comes from elsewhere in the settings; the test expects
    // 61002 there.
    platform::settings::setOverride(QStringLiteral("lines/probePort"), QVariant());
    EXPECT_EQ(PingManager::setPortWithHost("127.0.0.2:81"), "127.0.0.2:61002");
}

TEST_F(PingManagerTest, BareHostIsEchoedAtItsAddressThenFetchedOnTheProbePort)
{
    // Outside a private network the test passes without running.
    if (!dialtest::runsInPrivateNetwork())
        return;
    SilentHost silent;
    // With serve true, the silent host answers any fetch on the servers' port with a 404.
    if (const QString why = silent.start("127.0.0.2", servers.port, true); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();

    BatchRecord batch;
    manager.pingLineArrayOnePingTimeoutCompleteOnePingCompleteAllPing({line(silent.host)}, 2.0, batch.one(),
                                                                      batch.all());
    ASSERT_TRUE(testsupport::waitUntil([&] { return batch.allCalls > 0; }));

    // The echo goes to the bare host with only a scheme added; the fetch adds the probe port.
    EXPECT_EQ(icmpTargets, QStringList{"http://" + silent.host});
    EXPECT_EQ(tcpTargets, QStringList{probeUrl(silent.host)});
    ASSERT_EQ(batch.answers.size(), 1);
    EXPECT_FALSE(batch.answers[0].error) << "a 404 on the probe port is an answer";
    EXPECT_LT(batch.answers[0].seconds, PingManager::kFailedPingSeconds);
    // With one line, the total is that line's seconds.
    EXPECT_EQ(batch.total, batch.answers[0].seconds);
}

TEST_F(PingManagerTest, LineRefusedOnThePortAndSilentToEchoesAnswersOnceAsTenSeconds)
{
    if (!dialtest::runsInPrivateNetwork())
        return;
    SilentHost silent;
    if (const QString why = silent.start("127.0.0.6", servers.port, false); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();

    BatchRecord batch;
    manager.pingLineArrayOnePingTimeoutCompleteOnePingCompleteAllPing({line(silent.host)}, 1.0, batch.one(),
                                                                      batch.all());
    ASSERT_TRUE(testsupport::waitUntil([&] { return batch.allCalls > 0; }));
    // The per-ping time-out here is 1.0 s, so by 1500 ms a second answer from the echo would have
    // arrived.
    testsupport::spin(1500ms);  // past the echo's time-out: a late second answer would have come

    ASSERT_EQ(batch.answers.size(), 1);
    ASSERT_TRUE(batch.answers[0].error);
    EXPECT_FALSE(batch.answers[0].error->localizedDescription.isEmpty());
    // A line that gets no answer is reported as 10 seconds, and for a batch of one the total is
    // the same 10.
    EXPECT_EQ(batch.answers[0].seconds, 10.0);
    EXPECT_EQ(batch.allCalls, 1);
    EXPECT_EQ(batch.total, 10.0);
}

TEST_F(PingManagerTest, ThreeLinesAnswerThenAllAnsweredOnceWithTheirSum)
{
    const LinePtr autoLine = autoSelectLine("127.0.0.2");
    // The auto-select line sits inside the list, not at an end, so skipping it is checked among
    // the pinged lines.
    const LineList lines = {line("127.0.0.3"), autoLine, line("127.0.0.4"), line("127.0.0.5")};
    BatchRecord batch;
    // maxPingTag read before the call is the tag this batch takes, as each answer's tag confirms.
    const qint32 tag = manager.maxPingTag();
    manager.pingLineArray(lines, batch.one(), batch.all());
    // The batch's tag entry is true while it runs and is removed once all have answered (checked
    // below).
    EXPECT_TRUE(manager.pingTagDict().value(QString::number(tag)));
    ASSERT_TRUE(testsupport::waitUntil([&] { return batch.allCalls > 0; }));

    ASSERT_EQ(batch.answers.size(), 3);
    QStringList answered;
    for (const auto& a : batch.answers) {
        answered.append(a.line->host);
        EXPECT_EQ(a.tag, tag);
        EXPECT_FALSE(a.error);
    }
    answered.sort();
    EXPECT_EQ(answered, (QStringList{"127.0.0.3", "127.0.0.4", "127.0.0.5"}));
    EXPECT_EQ(batch.allCalls, 1);
    EXPECT_DOUBLE_EQ(batch.total, batch.sum());
    EXPECT_FALSE(manager.pingTagDict().contains(QString::number(tag)));
    EXPECT_FALSE(icmpTargets.contains("http://127.0.0.2")) << "the auto-select line is not pinged";
    // One echo for each of the three pinged lines.
    EXPECT_EQ(icmpTargets.size(), 3);
    // Echoes answer on loopback where they can be sent; otherwise each line is fetched once.
    if (echoesWork()) {
        EXPECT_TRUE(tcpTargets.isEmpty());
    } else {
        EXPECT_EQ(tcpTargets.size(), 3);
        // Each pinged server served exactly one fetch.
        for (const QString& host : QStringList{"127.0.0.3", "127.0.0.4", "127.0.0.5"})
            EXPECT_EQ(servers.at(host).served(), 1) << host.toStdString();
    }
    // The auto-select line's server was never fetched.
    EXPECT_EQ(servers.at("127.0.0.2").served(), 0);
}

TEST_F(PingManagerTest, BatchesTakeRisingTagsAndAStoppedBatchCallsNothing)
{
    // n goes to the first batch, n+1 to the stopped one and n+2 to the last, leaving maxPingTag at
    // n+3.
    const qint32 n = manager.maxPingTag();
    BatchRecord first, stopped, after;
    manager.pingLineArray({line("127.0.0.2")}, first.one(), first.all());
    manager.pingLineArray({line("127.0.0.3")}, stopped.one(), stopped.all());
    // The stopped batch's probes still run, and the wait below needs an outcome for n+1, yet
    // neither of its callbacks is called.
    manager.stopPingResponse(n + 1);
    manager.pingLineArray({line("127.0.0.4"), line("127.0.0.5")}, after.one(), after.all());
    EXPECT_EQ(manager.maxPingTag(), n + 3);

    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return first.allCalls > 0 && after.allCalls > 0 && outcomes.value(n + 1) > 0; }));
    ASSERT_EQ(first.answers.size(), 1);
    EXPECT_EQ(first.answers[0].tag, n);
    EXPECT_TRUE(stopped.answers.isEmpty());
    EXPECT_EQ(stopped.allCalls, 0);
    // The default of true makes this pass only if the entry is present and false.
    EXPECT_FALSE(manager.pingTagDict().value(QString::number(n + 1), true)) << "the stopped entry stays, off";
    ASSERT_EQ(after.answers.size(), 2);
    EXPECT_EQ(after.answers[0].tag, n + 2);
    EXPECT_EQ(after.allCalls, 1);
    EXPECT_DOUBLE_EQ(after.total, after.sum());
}

// With one answer counter per manager, reset by every batch start, two batches of two lines
// reach the count together only once: one of them never heard "all answered".
TEST_F(PingManagerTest, OverlappingBatchesEachAnswerAllOnceWithTheirOwnTotals)
{
    BatchRecord a, b;
    // Both batches start back to back, before either has answered.
    manager.pingLineArray({line("127.0.0.2"), line("127.0.0.3")}, a.one(), a.all());
    manager.pingLineArray({line("127.0.0.4"), line("127.0.0.5")}, b.one(), b.all());

    ASSERT_TRUE(testsupport::waitUntil([&] { return a.allCalls > 0 && b.allCalls > 0; }))
        << "all answered: " << a.allCalls << " and " << b.allCalls;
    EXPECT_EQ(a.answers.size(), 2);
    EXPECT_EQ(b.answers.size(), 2);
    EXPECT_EQ(a.allCalls, 1);
    EXPECT_EQ(b.allCalls, 1);
    EXPECT_DOUBLE_EQ(a.total, a.sum());
    EXPECT_DOUBLE_EQ(b.total, b.sum());
}
