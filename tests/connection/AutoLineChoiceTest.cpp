// The automatic line choice over a small grouped line list, with a scripted pinger and timing
// agent, a scripted group draw and a fake clock; and once end to end with the real ping manager
// and timing agent against stand-in line servers.
#include "ConnectionEnvironment.h"
#include "LineServers.h"

#include "connection/AutoLineChoice.h"
#include "platform/Dispatch.h"
#include "platform/Timer.h"

#include <algorithm>
#include <deque>
#include <functional>

using namespace connectiontest;
using namespace std::chrono_literals;

namespace {

// Group ids: 11 sits under root 1, while 21 and 22 sit under root 2 (see areaGroups). line() gives
// mode 0 only to lines of group 11.
constexpr qint32 kFreeGroup = 11;
constexpr qint32 kVipGroup = 21;
constexpr qint32 kOtherVipGroup = 22;

GroupPtr group(qint32 id, qint32 parentId)
{
    auto g = std::make_shared<WISDLineGroup>();
    g->groupId = id;
    g->parentId = parentId;
    g->groupName = QStringLiteral("组 %1").arg(id);
    g->privilege = 1;
    return g;
}

GroupList areaGroups()
{
    // Two roots with parent 0, the free group under root 1 and both VIP groups under root 2, as
    // load() hands them to sortGroups.
    return {group(1, 0), group(2, 0), group(kFreeGroup, 1), group(kVipGroup, 2), group(kOtherVipGroup, 2)};
}

// Every line starts at 500 ms for both pingDelay and newDelay, weight 1.0, speed "0" and port 443.
// A null name falls back to the host. allowAuto 0 keeps a line out of the choice and 2 prefers it,
// as the tests below use them.
LinePtr line(const QString& host, qint32 groupId, qint32 allowAuto = 1, const QString& name = {})
{
    auto l = std::make_shared<WISDServerLineInfo>();
    l->host = host;
    l->port = 443;
    l->provider = QStringLiteral("TOBREL");
    l->cnName = name.isNull() ? host : name;
    l->groupId = groupId;
    l->mode = groupId == kFreeGroup ? 0 : 1;  // the service marks the lines of the paid areas
    l->allowAuto = allowAuto;
    l->weight = 1.0;
    l->pingTime = QStringLiteral("1");
    l->pingDelay = 500;
    l->newDelay = 500;
    l->speed = QStringLiteral("0");
    return l;
}

// A null entry shows as "(none)", so a missing line appears in a failed comparison instead of
// crashing it.
QStringList hostsOf(const LineList& lines)
{
    QStringList hosts;
    for (const LinePtr& l : lines)
        hosts.append(l ? l->host : QStringLiteral("(none)"));
    return hosts;
}

// Returns the first line with that host, or nullptr. It dereferences every entry, so the list must
// hold no null lines.
LinePtr byHost(const LineList& lines, const QString& host)
{
    for (const LinePtr& l : lines)
        if (l->host == host)
            return l;
    return nullptr;
}

// Keeps each batch; answers when told, or by itself (after the call returns) when a time per
// host is set.
class ScriptedPinger : public LinePinger {
public:
    struct Batch {
        LineList lines;
        CompleteOnePing one;
        CompleteAllPing all;
    };

    // With autoSeconds at 0 the test answers through answer() and calls the batch's all() itself.
    void pingLineArray(const LineList& lines, CompleteOnePing one, CompleteAllPing all) override
    {
        batches.append({lines, std::move(one), std::move(all)});
        if (!autoSeconds)
            return;
        // Captures a copy of the batch, not a reference into batches, which a test may clear
        // before the post runs. Each line answers autoSeconds and the total is their sum, e.g.
        // 0.05 s × 10 lines = 0.5.
        platform::dispatchMain([this, b = batches.last()] {
            double total = 0;
            for (const LinePtr& l : b.lines) {
                total += autoSeconds;
                b.one(l, std::nullopt, 1, autoSeconds);
            }
            b.all(total);
        });
    }

    // Answers only in the latest batch. A host missing from it reaches the callback as nullptr.
    void answer(const QString& host, double seconds)
    {
        const Batch& b = batches.last();
        b.one(byHost(b.lines, host), std::nullopt, 1, seconds);
    }

    QList<Batch> batches;
    double autoSeconds = 0;
};

// What the timing agents were asked, and the answer block of the last one; the block is kept
// after a cancel, so a test can prove that the choice itself ignores late answers.
struct AgentLog {
    // made counts agents built by the factory; cancels counts cancelAll calls from any of them.
    int made = 0;
    int cancels = 0;
    QList<LineList> started;
    LineTimingAgent::Block block;
    // Answers every started line by itself with this time per host, when set.
    QMap<QString, double> autoMs;

    // A success: the host's probe URL, the port as text, no error and the time in ms.
    void answer(const LinePtr& l, double ms)
    {
        block(FFNetworkAgent::probeUrl(l->host), QString::number(l->port), std::nullopt, ms);
    }
    // A failed fetch is reported twice: its timing without an address, then its error.
    void fail(const LinePtr& l)
    {
        const QString port = QString::number(l->port);
        block(QUrl(), port, std::nullopt, 0);
        block(FFNetworkAgent::probeUrl(l->host), port,
              FFNetworkAgentError{QNetworkReply::ConnectionRefusedError, "Connection refused",
                                  FFNetworkAgent::probeUrl(l->host)},
              0);
    }
};

class ScriptedAgent : public LineTimingAgent {
public:
    // Every agent writes to the one shared log, so a test sees agents the choice built and
    // dropped.
    explicit ScriptedAgent(std::shared_ptr<AgentLog> log) : m_log(std::move(log)) { ++m_log->made; }
    void setBlock(Block block) override { m_log->block = std::move(block); }
    void startTasks(const LineList& lines) override
    {
        m_log->started.append(lines);
        if (m_log->autoMs.isEmpty())
            return;
        // Posted to the main loop, so the answers come after startTasks returns. A host missing
        // from autoMs gets 5 ms, which the timing test below shows counts as a failure.
        platform::dispatchMain([log = m_log, lines] {
            for (const LinePtr& l : lines)
                if (log->block)
                    log->answer(l, log->autoMs.value(l->host, 5));
        });
    }
    void cancelAll() override { ++m_log->cancels; }

private:
    std::shared_ptr<AgentLog> m_log;
};

struct TunnelRecorder {
    LineViewModel::TunnelControl control()
    {
        // The first function answers its block with 3024 at once; the second does nothing.
        return {[](std::function<void(qint32)> block) { block(3024); }, [] {}};
    }
};

class AutoLineChoiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The environment comes first because the view model is built over its cache() and
        // shareData().
        env.setUp();
        vm = std::make_unique<LineViewModel>(cache(), shareData());
        vm->setTunnel(TunnelRecorder().control());
        // Pools of up to 10 lines per area, no group draw, and 3 as the fast count; single tests
        // override these.
        shareData().setVipAutoLines(10);
        shareData().setFreeAutoLines(10);
        shareData().setAutoConnectionLinesGroup(0);
        shareData().setAutoConnectionLinesFast(3);
        clock = std::make_unique<platform::FakeClock>();
        choice = std::make_unique<AutoLineChoice>(
            *vm, shareData(), pinger, [log = agents] { return std::make_unique<ScriptedAgent>(log); },
            [this](int bound) {
                EXPECT_FALSE(draws.empty());
                const int index = draws.empty() ? 0 : draws.front();
                if (!draws.empty())
                    draws.pop_front();
                EXPECT_LT(index, bound);
                return index;
            });
    }
    void TearDown() override
    {
        // Destroyed in reverse order: the choice holds the view model, so it must go before vm.
        choice.reset();
        clock.reset();
        vm.reset();
        env.tearDown();
    }

    // Groups the lines into the free and VIP areas and stores them as the ping results.
    LineList load(const LineList& lines)
    {
        // Lines first, then their grouping, then the stored ping results; the choice reads all
        // three.
        vm->setServerLines(lines);
        vm->sortGroups(areaGroups());
        vm->savePingCache(lines);
        return lines;
    }
    LineList tenVipLines()
    {
        LineList lines;
        for (int i = 0; i < 10; ++i)
            lines.append(line(QStringLiteral("10.0.0.%1").arg(i), kVipGroup));
        return load(lines);
    }
    // Making the VIP auto-select line current points the choice at the VIP area.
    void chooseVipAutoSelectLine() { vm->setCurrentLine(vm->cnVipAutoLine()); }

    ConnectionEnvironment env;
    std::unique_ptr<LineViewModel> vm;
    ScriptedPinger pinger;
    std::shared_ptr<AgentLog> agents = std::make_shared<AgentLog>();
    std::deque<int> draws;
    std::unique_ptr<platform::FakeClock> clock;
    std::unique_ptr<AutoLineChoice> choice;
};

struct Candidates {
    int calls = 0;
    bool measured = false;
    LineList lines;

    AutoLineChoice::CandidatesCompletion completion()
    {
        // Counts calls and keeps only the last measured flag and line list; the int and text
        // arguments are ignored.
        return [this](bool m, int, const QString&, const LineList& l) {
            ++calls;
            measured = m;
            lines = l;
        };
    }
};

}  // namespace

// ---- Ping window ---------------------------------------------------------------------------------

TEST_F(AutoLineChoiceTest, PingWindowEndsAtTheFirstLateAnswerBeyondAFifthOfTheCandidates)
{
    // Two cases with ten candidates each. The first two answers come at 1 s or at 3.5 s, and the
    // third comes 3.5 s later (4.5 s or 7 s in all). In both cases the third answer is the one
    // that ends the window.
    struct Case {
        const char* name;
        std::chrono::milliseconds beforeFirstTwo;  // when the first two answers arrive
    };
    for (const Case& c : {Case{"two in time", 1s}, Case{"all late: the first two still count", 3500ms}}) {
        SCOPED_TRACE(c.name);
        // The same choice and view model serve both cases, so the old batches are cleared and
        // index 0 stays this case's batch.
        pinger.batches.clear();
        tenVipLines();
        chooseVipAutoSelectLine();
        Candidates out;
        choice->getServerLineAGoup(false, out.completion());
        ASSERT_EQ(pinger.batches.size(), 1);
        ASSERT_EQ(pinger.batches[0].lines.size(), 10);

        clock->advance(c.beforeFirstTwo);
        pinger.answer("10.0.0.5", 0.3);
        pinger.answer("10.0.0.7", 0.2);
        EXPECT_EQ(out.calls, 0);
        // Takes the clock past 3.0 s from the start in both cases; in the first case the clock
        // then reads 4.5 s.
        clock->advance(3500ms);
        pinger.answer("10.0.0.2", 0.1);  // the third answer, after 3.0 s: ends the window
        ASSERT_EQ(out.calls, 1);
        EXPECT_TRUE(out.measured);
        const LineList& lines = pinger.batches[0].lines;
        EXPECT_EQ(byHost(lines, "10.0.0.5")->pingDelay, 300);
        EXPECT_EQ(byHost(lines, "10.0.0.7")->pingDelay, 200);
        // pingTime is stamped with the clock's msecs at the moment of the answer, which is 3500 ms
        // before now.
        EXPECT_EQ(byHost(lines, "10.0.0.7")->pingTime, QString::number(clock->msecs() - 3500));
        EXPECT_EQ(byHost(lines, "10.0.0.2")->pingDelay, 500) << "not recorded";
        EXPECT_EQ(hostsOf(out.lines).mid(0, 3), (QStringList{"10.0.0.7", "10.0.0.5", "10.0.0.0"}));

        // The rest answer and the batch ends: the completion does not come again.
        for (int i = 0; i < 10; ++i)
            pinger.answer(QStringLiteral("10.0.0.%1").arg(i), 0.05);
        // Ends the batch by hand, because autoSeconds is 0.
        pinger.batches[0].all(1);
        EXPECT_EQ(out.calls, 1);
    }
}

TEST_F(AutoLineChoiceTest, PingWindowWithEveryAnswerInTimeEndsWithTheBatchSortedByNewLatency)
{
    tenVipLines();
    chooseVipAutoSelectLine();
    Candidates out;
    choice->getServerLineAGoup(false, out.completion());
    ASSERT_EQ(pinger.batches.size(), 1);
    for (int i = 0; i < 10; ++i) {
        clock->advance(90ms);
        pinger.answer(QStringLiteral("10.0.0.%1").arg(i), 0.01 * (10 - i));  // the last is the fastest
    }
    EXPECT_EQ(out.calls, 0) << "waits for the whole batch";
    pinger.batches[0].all(0.55);
    ASSERT_EQ(out.calls, 1);
    EXPECT_TRUE(out.measured);
    QStringList expected;
    for (int i = 9; i >= 0; --i)
        expected.append(QStringLiteral("10.0.0.%1").arg(i));
    EXPECT_EQ(hostsOf(out.lines), expected);
    EXPECT_EQ(out.lines[0]->pingDelay, 10);
    // newDelay is pingDelay plus the line's delay.
    EXPECT_EQ(out.lines[0]->newDelay, 10 + out.lines[0]->delay);
}

// ---- Timing ------------------------------------------------------------------------------------

TEST_F(AutoLineChoiceTest, TimingKeepsRealAnswersWeighsThemAndStopsOnce)
{
    struct Case {
        const char* name;
        QList<double> weights;  // one line per weight, hosts 10.0.1.0, 10.0.1.1, ...
        bool weighted;
        qint32 fast;
        // Drives the answers; may advance the clock.
        std::function<void(AgentLog&, const LineList&, platform::FakeClock&, const int& completions)> script;
        QStringList pool;
    };
    const std::vector<Case> cases = {
        {"answers of 5 ms are failures", {1, 1, 1}, false, 3,
         [](AgentLog& a, const LineList& l, platform::FakeClock&, const int&) {
             // Both 5 ms answers count as failures, so only the 50 ms line is left for the pool.
             a.answer(l[0], 5);
             a.answer(l[1], 50);
             a.answer(l[2], 5);
         },
         {"10.0.1.1"}},
        {"all at 5 ms: the pool comes from the given lines", {1, 1, 1}, false, 2,
         [](AgentLog& a, const LineList& l, platform::FakeClock&, const int&) {
             // With every answer a failure, the pool is the first two given lines (the fast count
             // is 2) in input order.
             for (const LinePtr& x : l)
                 a.answer(x, 5);
         },
         {"10.0.1.0", "10.0.1.1"}},
        {"weighted: 200 ms at 2.0 before 150 ms at 1.2", {1.2, 2.0}, true, 3,
         [](AgentLog& a, const LineList& l, platform::FakeClock&, const int&) {
             // The speed is the time divided by the weight: 150 / 1.2 = 125 and 200 / 2.0 = 100.
             // oldspeed keeps the raw 200. Both use two decimals, and the lower speed comes first.
             a.answer(l[0], 150);
             a.answer(l[1], 200);
             EXPECT_EQ(l[1]->oldspeed, "200.00");
             EXPECT_EQ(l[1]->speed, "100.00");
             EXPECT_EQ(l[0]->speed, "125.00");
         },
         {"10.0.1.1", "10.0.1.0"}},
        {"nine usable answers: the eighth ends the timing", {1, 1, 1, 1, 1, 1, 1, 1, 1}, false, 9,
         [](AgentLog& a, const LineList& l, platform::FakeClock&, const int& completions) {
             for (int i = 0; i < 8; ++i)
                 a.answer(l[i], 100 - i);
             EXPECT_EQ(completions, 1);
             EXPECT_GE(a.cancels, 1);
             a.answer(l[8], 11);  // the fastest of all, too late
         },
         {"10.0.1.7", "10.0.1.6", "10.0.1.5", "10.0.1.4", "10.0.1.3", "10.0.1.2", "10.0.1.1", "10.0.1.0"}},
        // A failed fetch is reported twice; counting each report ended the timing before the
        // live server answered.
        {"a failed fetch counts once", {1, 1, 1}, false, 3,
         [](AgentLog& a, const LineList& l, platform::FakeClock&, const int& completions) {
             // Four reports from two failed lines leave the choice open. The third line's answer
             // makes three of three lines, which ends it.
             a.fail(l[0]);
             a.fail(l[1]);
             EXPECT_EQ(completions, 0);
             a.answer(l[2], 40);
         },
         {"10.0.1.2"}},
        {"a server that never answers: the timing ends at 3.0 s", {1, 1}, false, 3,
         [](AgentLog& a, const LineList& l, platform::FakeClock& clock, const int& completions) {
             a.answer(l[1], 40);
             clock.advance(2900ms);
             EXPECT_EQ(completions, 0);
             clock.advance(100ms);
         },
         {"10.0.1.1"}},
    };
    // The VIP auto-select line is current in every case, so each pool lands in the VIP list.
    tenVipLines();
    chooseVipAutoSelectLine();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shareData().setAutoConnectionLinesFast(c.fast);
        LineList lines;
        for (qsizetype i = 0; i < c.weights.size(); ++i) {
            lines.append(line(QStringLiteral("10.0.1.%1").arg(i), kVipGroup));
            lines.last()->weight = c.weights[i];
        }
        int completions = 0;
        // A choice over one line sets the completion; its timing gives way to the one under test.
        choice->pingServerLineToSelectLineWithArray({line("g", kVipGroup)}, [&] { ++completions; });
        // Keeps only the timing under test in started. cancels is zeroed after the start, so only
        // cancels from the script are counted.
        agents->started.clear();
        choice->doAutoDownloadSpeed(lines, c.weighted);
        agents->cancels = 0;
        ASSERT_EQ(agents->started.size(), 1);
        EXPECT_EQ(hostsOf(agents->started[0]), hostsOf(lines));
        c.script(*agents, lines, *clock, completions);
        EXPECT_EQ(completions, 1);
        EXPECT_EQ(hostsOf(vm->allVipLineList()), c.pool);
    }
}

// ---- Unweighted selection ------------------------------------------------------------------------

TEST_F(AutoLineChoiceTest, OneLinePerServerPreferredFirstThenTheLowerRank)
{
    struct Case {
        const char* name;
        qint32 rank5Auto;
        QStringList result;  // by display name
    };
    const Case cases[] = {
        {"neither preferred: rank 3 stays, in the first one's place", 1, {"rank 3", "other"}},
        {"rank 5 preferred: rank 5 stays", 2, {"rank 5", "other"}},
    };
    // An ordinary free line, not an auto-select line, is current.
    vm->setCurrentLine(line("10.0.2.9", kFreeGroup));  // an ordinary free line
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineList input = {line("10.0.2.1", kFreeGroup, c.rank5Auto, "rank 5"), line("10.0.2.2", kFreeGroup, 1, "other"),
                          line("10.0.2.1", kFreeGroup, 1, "rank 3")};
        input[0]->rank = 5;
        input[2]->rank = 3;
        QStringList names;
        for (const LinePtr& l : choice->doNoWeightAutoSelectLine(input, std::nullopt, false)) {
            names.append(l->cnName);
            EXPECT_EQ(l->speed, "0");
            // Every kept line gets speed "0" and the clock's msecs as speedTime.
            EXPECT_EQ(l->speedTime, QString::number(clock->msecs()));
        }
        EXPECT_EQ(names, c.result);
    }
}

TEST_F(AutoLineChoiceTest, VipSelectionTakesDirectLinesThenTheGroupDraw)
{
    struct Case {
        const char* name;
        qint32 groupDraw;
        std::deque<int> draws;
        QStringList result;
    };
    // Latency order: a (group 21, 100), d (group 22, 150), b (21, 200), c (21, 300, "直连").
    tenVipLines();
    // Case two draws 3 from group 21 with indices 1, 1, 0. The repeated 1 takes nothing, so b and
    // a follow the direct line c. Case three asks for 4, more than the group holds, so the whole
    // group follows c in latency order with no draw.
    const Case cases[] = {
        {"no draw: the direct line only", 0, {}, {"c"}},
        {"a repeated index is skipped", 3, {1, 1, 0}, {"c", "b", "a"}},
        {"the group is smaller than the draw: all of it", 4, {}, {"c", "a", "b"}},
    };
    chooseVipAutoSelectLine();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shareData().setAutoConnectionLinesGroup(c.groupDraw);
        // One direct line per choice; only c carries "直连" in its name.
        shareData().setVipAutoLines(1);
        draws = c.draws;
        LineList input = {line("a", kVipGroup), line("d", kOtherVipGroup), line("b", kVipGroup),
                          line("c", kVipGroup, 1, "上海直连")};
        const int delays[] = {100, 150, 200, 300};
        // pingDelay and newDelay are set alike, so latency order is a 100, d 150, b 200, c 300 ms.
        for (int i = 0; i < 4; ++i)
            input[i]->pingDelay = input[i]->newDelay = delays[i];
        EXPECT_EQ(hostsOf(choice->doNoWeightAutoSelectLine(input, std::nullopt, false)), c.result);
        // Every scripted index must have been used.
        EXPECT_TRUE(draws.empty());
    }
}

TEST_F(AutoLineChoiceTest, VipChoiceWithNothingToTakeStoresAnEmptyPoolAtOnce)
{
    tenVipLines();
    chooseVipAutoSelectLine();
    vm->setAllVipLineList({line("old", kVipGroup)});
    // The pings answer by themselves, so the choice runs to its end without the test's help.
    pinger.autoSeconds = 0.05;
    int completions = 0;
    choice->pingServerLineToSelectLineWithArray({}, [&] { ++completions; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return completions > 0; }));
    // A further 50 ms shows the completion does not come a second time.
    testsupport::spin(50ms);
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(vm->allVipLineList().isEmpty());
    EXPECT_EQ(agents->made, 0) << "an empty list is not timed";
    // The current line is left with an empty host.
    EXPECT_TRUE(vm->currentLine()->host.isEmpty());
}

// ---- Result --------------------------------------------------------------------------------------

TEST_F(AutoLineChoiceTest, PoolLandsInTheVipOrTheFreeList)
{
    enum class Current { None, VipAuto, FreeAuto, FreeLine };
    struct Case {
        const char* name;
        Current current;
        bool groupChosen;
        bool listGiven;
        QString vip, free;  // expected first host of each list ("old" when untouched)
        QString autoHost;   // host of the current auto-select line afterwards
    };
    // In the third case no list is given, so the VIP area is chosen from. v2 answers in 20 ms,
    // ahead of v1 at 30 ms, so it leads the pool and becomes the current auto-select line. In the
    // fifth case f1 at 40 ms beats f2 at 60 ms.
    const Case cases[] = {
        {"no current line, a group: VIP", Current::None, true, true, "v1", "old", {}},
        {"no current line, no group: not stored", Current::None, false, true, "old", "old", {}},
        {"VIP auto-select line: VIP", Current::VipAuto, false, false, "v2", "old", "v2"},
        {"ordinary line of mode 0 with a group's lines: VIP", Current::FreeLine, false, true, "v1", "old", {}},
        {"free auto-select line: free", Current::FreeAuto, false, false, "old", "f1", "f1"},
    };
    pinger.autoSeconds = 0.05;
    // Timings answer by themselves too: v2 20, v1 30, f1 40 and f2 60 ms.
    agents->autoMs = {{"v1", 30}, {"v2", 20}, {"f1", 40}, {"f2", 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh lines each case, so the speeds and delays of one case do not carry into the next.
        const LineList lines = load({line("f1", kFreeGroup), line("f2", kFreeGroup), line("v1", kVipGroup),
                                     line("v2", kVipGroup, 1, "直连 v2")});
        vm->setCurrentGroup(nullptr);
        vm->setCurrentLine(nullptr);
        switch (c.current) {
        case Current::None: break;
        case Current::VipAuto: vm->setCurrentLine(vm->cnVipAutoLine()); break;
        case Current::FreeAuto: vm->setCurrentLine(vm->cnNotVipAutoLine()); break;
        case Current::FreeLine: vm->setCurrentLine(lines[0]); break;
        }
        if (c.groupChosen)
            vm->setCurrentGroup(vm->queryGroupPrivilegeWithLineGroupId(kVipGroup));
        // "old" marks a list the choice left alone.
        vm->setAllVipLineList({line("old", kVipGroup)});
        vm->setAllFreeLineList({line("old", kFreeGroup)});
        int completions = 0;
        // Only v1 is passed when a list is given.
        choice->pingServerLineToSelectLineWithArray(c.listGiven ? LineList{lines[2]} : LineList{},
                                                    [&] { ++completions; });
        ASSERT_TRUE(testsupport::waitUntil([&] { return completions > 0; }));
        EXPECT_EQ(hostsOf(vm->allVipLineList()).value(0), c.vip);
        EXPECT_EQ(hostsOf(vm->allFreeLineList()).value(0), c.free);
        // A null autoHost means the current line is not checked.
        if (!c.autoHost.isNull()) {
            EXPECT_TRUE(vm->currentLine()->autoSelect);
            EXPECT_EQ(vm->currentLine()->host, c.autoHost);
        }
    }
}

TEST_F(AutoLineChoiceTest, ChoiceWithoutCandidatesEndsThroughItsOwnCall)
{
    // f0 has allowAuto 0, so the free area offers the choice nothing.
    load({line("f0", kFreeGroup, 0), line("v1", kVipGroup)});  // no free line the choice may take
    vm->setCurrentLine(vm->cnNotVipAutoLine());
    ASSERT_TRUE(vm->currentLine());
    vm->setAllFreeLineList({line("old", kFreeGroup)});
    int completions = 0, ended = 0;
    choice->pingServerLineToSelectLineWithArray({}, [&] { ++completions; }, [&] { ++ended; });
    // The end callback runs before the call returns, and the completion never does.
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(hostsOf(vm->allFreeLineList()), QStringList{"old"});
    EXPECT_EQ(agents->made, 0);
}

TEST_F(AutoLineChoiceTest, NewChoiceReplacesOneStillRunning)
{
    tenVipLines();
    chooseVipAutoSelectLine();
    int first = 0, second = 0;
    // Without a given list, the first choice pings the VIP area and waits.
    choice->pingServerLineToSelectLineWithArray({}, [&] { ++first; });
    ASSERT_EQ(pinger.batches.size(), 1);  // the first waits for its pings
    const LineList group = {line("g1", kVipGroup), line("g2", kVipGroup)};
    // The given group is timed at once, with no ping step.
    choice->pingServerLineToSelectLineWithArray(group, [&] { ++second; });
    ASSERT_EQ(agents->started.size(), 1);

    for (const LinePtr& l : pinger.batches[0].lines)
        pinger.answer(l->host, 0.05);
    // Though its pings are now all answered, the first choice starts no timing of its own.
    pinger.batches[0].all(0.5);  // the first choice's pings end now: it goes no further
    EXPECT_EQ(agents->started.size(), 1);
    agents->answer(group[1], 30);
    agents->answer(group[0], 50);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    // g2 at 30 ms comes before g1 at 50 ms, and only the second completion ran.
    EXPECT_EQ(hostsOf(vm->allVipLineList()), (QStringList{"g2", "g1"}));
}

// ---- End to end ----------------------------------------------------------------------------------

class AutoLineChoiceEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The servers start before the environment, and the fixture stops at once if any address
        // has no free port.
        ASSERT_TRUE(servers.start()) << "no port free on all four addresses";
        env.setUp();
        vm = std::make_unique<LineViewModel>(cache(), shareData());
        vm->setTunnel(TunnelRecorder().control());
    }
    void TearDown() override
    {
        vm.reset();
        env.tearDown();
    }

    LineServerSet servers;
    ConnectionEnvironment env;
    std::unique_ptr<LineViewModel> vm;
};

TEST_F(AutoLineChoiceEndToEndTest, PreferredVipLinesAreOrderedByFirstByteAndTheFastestIsCopied)
{
    const struct {
        QString host;
        int delayMs;
    } lineServers[] = {{"127.0.0.2", 300}, {"127.0.0.3", 100}, {"127.0.0.4", 200}};
    LineList lines;
    for (const auto& s : lineServers) {
        // Each server holds its answer by its delay. allowAuto 2 makes every line a preferred one.
        servers.at(s.host).setDelay(s.delayMs);
        lines.append(line(s.host, kVipGroup, 2, "会员 " + s.host));
    }
    vm->setServerLines(lines);
    vm->sortGroups(areaGroups());
    vm->savePingCache(lines);
    vm->setCurrentLine(vm->cnVipAutoLine());
    // One VIP line is kept, with no group draw.
    shareData().setVipAutoLines(1);
    shareData().setAutoConnectionLinesGroup(0);
    shareData().setAutoConnectionLinesFast(3);

    // The ping and timing windows stay open however slow the machine is: what ends them is for the
    // tests above, and a window that closes before any answer leaves the lines in ping order.
    platform::FakeClock clock;
    // Real ping manager, network timing agent and random draw, in place of the scripted ones.
    AutoLineChoice choice(*vm, shareData(), PingManager::sharedManager(), AutoLineChoice::networkAgent(),
                          AutoLineChoice::randomDraw());
    int completions = 0;
    choice.pingServerLineToSelectLineWithArray({}, [&] { ++completions; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return completions > 0; }));

    EXPECT_EQ(completions, 1);
    // Apart by 100 ms they answer 3, 4, 2; a loaded machine can fire a server's delay late, so the
    // order is the one in which they really answered.
    QStringList answered;
    for (const auto& s : lineServers)
        answered.append(s.host);
    // Sorts the hosts by the time each server last answered.
    std::sort(answered.begin(), answered.end(), [&](const QString& a, const QString& b) {
        return servers.at(a).lastAnsweredNs() < servers.at(b).lastAnsweredNs();
    });
    EXPECT_EQ(hostsOf(vm->allVipLineList()), answered);
    // The current line is an auto-select line carrying the fastest line's mode, host, name and
    // port.
    const LinePtr chosen = vm->currentLine();
    ASSERT_TRUE(chosen);
    EXPECT_TRUE(chosen->autoSelect);
    EXPECT_EQ(chosen->mode, 1);
    EXPECT_EQ(chosen->host, answered.value(0));
    EXPECT_EQ(chosen->cnName, "会员 " + answered.value(0));
    EXPECT_EQ(chosen->port, 443);
}
