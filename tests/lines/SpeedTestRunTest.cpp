// The speed-test run with a scripted timing agent and a fake clock: which answers are kept, when a
// run ends, how the rows rank, what is stored and reported; and the fresh latency phase before a
// repeated run, with a scripted pinger.
#include "LinesFixture.h"

#include "lines/VLLineSpeedCell.h"
#include "ui/VLCustomAlert.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"
#include "ui/VLLoaddingView.h"

#include <QApplication>

using namespace linestest;
using namespace std::chrono_literals;

namespace {

class SpeedTestRunTest : public LinesFixture {
protected:
    void SetUp() override
    {
        LinesFixture::SetUp();
        host = std::make_unique<QWidget>();
        host->resize(VLLineSpeedView::kWidth, VLLineSpeedView::kHeight);
    }
    void TearDown() override
    {
        page = nullptr;
        host.reset();
        LinesFixture::TearDown();
    }

    VLLineSpeedView* makePage()
    {
        page = new VLLineSpeedView(pageEnvironment(), host.get());
        return page;
    }
    // A member's page whose rows are these lines, run started.
    void runOver(const LineList& rows)
    {
        makePage();
        page->updateCell(rows);
        page->continueTest();
    }
    QStringList rankedHosts() const
    {
        QStringList out;
        for (const LinePtr& l : page->testArray())
            out.append(QStringLiteral("%1=%2").arg(l->host).arg(l->topIndex));
        return out;
    }
    QList<VLCustomAlert*> alerts() const { return host->findChildren<VLCustomAlert*>(); }

    std::unique_ptr<QWidget> host;
    VLLineSpeedView* page = nullptr;
};

}  // namespace

TEST_F(SpeedTestRunTest, AnswersAreKeptOncePerLineAndRankedNumericallyInArrivalOrder)
{
    LineList rows;
    for (const char* h : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"})
        rows.append(line(h, kVipGroup));
    runOver(rows);
    ASSERT_EQ(agents->started.size(), 1);
    EXPECT_EQ(hostsOf(agents->started[0]), hostsOf(rows));
    EXPECT_EQ(page->speedType(), VLLineSpeedView::kRunning);

    clock->advance(200ms);
    agents->answer("10.0.0.1", 443, 100.25);
    agents->answer("10.0.0.2", 443, 99.5);
    agents->answer("10.0.0.3", 443, 10.0);  // not above 10 ms: a failure
    agents->fail("10.0.0.4", 443);          // reported twice, counted once
    agents->answer("10.0.0.1", 443, 20);    // a line's later report changes nothing
    EXPECT_EQ(page->speedType(), VLLineSpeedView::kRunning) << "four of five lines have answered";
    agents->answer("10.0.0.5", 443, 99.5);

    ASSERT_EQ(page->speedType(), VLLineSpeedView::kResult);
    EXPECT_EQ(rankedHosts(), QStringList({"10.0.0.2=1", "10.0.0.5=2", "10.0.0.1=3"}));
    EXPECT_EQ(page->testArray()[2]->speed, "100.25");
    EXPECT_EQ(agents->cancels, 1);

    // Stored for a day from the end of the run, as local date text.
    const LineList stored = modelsOf<WISDServerLineInfo>(cache().getTestSpeedResultList());
    EXPECT_EQ(hostsOf(stored), QStringList({"10.0.0.2", "10.0.0.5", "10.0.0.1"}));
    EXPECT_EQ(cache().getLastUpdateTestSpeedResultDate().value_or(""),
              platform::clock::now().addSecs(86400).toString("yyyy-MM-dd HH:mm:ss"));
    EXPECT_EQ(leftoverClears, 1);

    // One report per measured row, the test address only named.
    ASSERT_EQ(events.size(), 3);
    const QVariantMap first = events[0].second;
    EXPECT_EQ(events[0].first, "DownloadTest");
    EXPECT_EQ(first.value("line").toString(), "10.0.0.2");
    EXPECT_EQ(first.value("download_speed").toString(), "99.50");
    EXPECT_EQ(first.value("download_url").toString(), "http://10.0.0.2:61002/500k");
    EXPECT_EQ(first.value("session_id").toString(), QString::number(platform::clock::nowMSecs()));
    EXPECT_EQ(first.value("port").toInt(), 443);
    EXPECT_EQ(first.value("result").toString(), "");
    EXPECT_EQ(page->startTestBtn()->title(), VLLineSpeedView::kRestartTitle);
}

TEST_F(SpeedTestRunTest, TheRunEndsAtTheEighthAnswerOrAtTheFirstReportAfterThreeSeconds)
{
    LineList rows;
    for (int i = 1; i <= 9; ++i)
        rows.append(line(QStringLiteral("10.0.1.%1").arg(i), kVipGroup));
    runOver(rows);
    for (int i = 1; i <= 8; ++i)
        agents->answer(QStringLiteral("10.0.1.%1").arg(i), 443, 20 + i);
    ASSERT_EQ(page->speedType(), VLLineSpeedView::kResult) << "the eighth answer ends the run";
    EXPECT_EQ(page->testArray().size(), 8);
    EXPECT_FALSE(byHost(page->testArray(), "10.0.1.9"));

    // A good value that comes at 3.0 s ends the run and is not kept.
    runOver({line("10.0.2.1", kVipGroup), line("10.0.2.2", kVipGroup), line("10.0.2.3", kVipGroup)});
    clock->advance(1s);
    agents->answer("10.0.2.1", 443, 50);
    clock->advance(2s);
    agents->answer("10.0.2.2", 443, 60);
    ASSERT_EQ(page->speedType(), VLLineSpeedView::kResult);
    EXPECT_EQ(rankedHosts(), QStringList({"10.0.2.1=1"}));
}

TEST_F(SpeedTestRunTest, ARunWithoutAnswersOrRowsStoresTheDaysEmptyResult)
{
    // No answer kept: the rows stay "- -" with ranks, nothing is reported.
    runOver({line("10.0.3.1", kVipGroup), line("10.0.3.2", kVipGroup)});
    agents->fail("10.0.3.1", 443);
    agents->fail("10.0.3.2", 443);
    ASSERT_EQ(page->speedType(), VLLineSpeedView::kResult);
    EXPECT_EQ(rankedHosts(), QStringList({"10.0.3.1=1", "10.0.3.2=2"}));
    EXPECT_EQ(page->testArray()[0]->speed, "- -");
    EXPECT_TRUE(events.isEmpty());
    for (VLLineSpeedCell* cell : page->cells())
        EXPECT_TRUE(cell->numLabel()->isHidden());

    // No rows: ended at once, no prober made.
    const int made = agents->made;
    runOver({});
    EXPECT_EQ(page->speedType(), VLLineSpeedView::kResult);
    EXPECT_EQ(agents->made, made);
    EXPECT_TRUE(cache().getTestSpeedResultList().isEmpty());
    EXPECT_TRUE(cache().getLastUpdateTestSpeedResultDate().has_value());
}

TEST_F(SpeedTestRunTest, OnlyAWeightBetweenZeroAndAHundredOtherThanOneDividesTheValue)
{
    struct Case {
        double weight;
        bool weighted;
    };
    for (const Case& c : {Case{2, true}, Case{0.5, true}, Case{99.9, true}, Case{1, false}, Case{100, false},
                          Case{0, false}, Case{-3, false}}) {
        WISDServerLineInfo l;
        l.weight = c.weight;
        EXPECT_EQ(VLLineSpeedView::isWeightedLine(l), c.weighted) << c.weight;
    }

    // The weighted lines of the fastest candidate's group become the rows.
    LineList lines = {line("10.0.4.1", kVipGroup), line("10.0.4.2", kVipGroup), line("10.0.4.3", kVipGroup),
                      line("10.0.4.4", kVipGroup)};
    lines[0]->weight = 2;
    lines[1]->weight = 0;
    lines[2]->weight = -1;
    lines[3]->weight = 0.5;
    load(lines);
    makePage();
    ASSERT_TRUE(page->isWeight());
    EXPECT_EQ(hostsOf(page->testArray()), QStringList({"10.0.4.1", "10.0.4.4"}));
    page->continueTest();
    agents->answer("10.0.4.1", 443, 300);
    agents->answer("10.0.4.4", 443, 100);
    ASSERT_EQ(page->speedType(), VLLineSpeedView::kResult);
    EXPECT_EQ(page->testArray()[0]->speed, "150.00");
    EXPECT_EQ(page->testArray()[1]->speed, "200.00");
}

TEST_F(SpeedTestRunTest, ARepeatedTestMeasuresLatencyAgainAndThenRuns)
{
    LineList lines = {line("10.0.5.1", kVipGroup), line("10.0.5.2", kVipGroup)};
    lines[0]->pingTime = "20";
    lines[1]->pingTime = "10";
    load(lines);
    makePage();
    ASSERT_EQ(page->testArray().size(), 2) << "the candidates of the ping cache";
    page->continueTest();
    agents->answer("10.0.5.1", 443, 40);
    agents->answer("10.0.5.2", 443, 30);
    ASSERT_EQ(page->speedType(), VLLineSpeedView::kResult);

    page->doStartTestSpeedAction();  // the tunnel reads stopped
    EXPECT_EQ(statusQueries, 1);
    QCoreApplication::processEvents();  // the status answer comes through the page's queue
    ASSERT_EQ(pinger.batches.size(), 1);
    EXPECT_EQ(hostsOf(pinger.batches[0].lines), QStringList({"10.0.5.2", "10.0.5.1"})) << "by latency time text";
    EXPECT_EQ(page->speedType(), VLLineSpeedView::kRunning);
    EXPECT_TRUE(page->bottomView()->isHidden());

    // Both answer within the window: the phase ends once every answer is in.
    const int runs = int(agents->started.size());
    clock->advance(100ms);
    const auto& batch = pinger.batches[0];
    batch.one(batch.lines[0], std::nullopt, 7, 0.120);
    batch.one(batch.lines[1], std::nullopt, 7, 0.080);
    EXPECT_EQ(agents->started.size(), runs);
    batch.all(0.2);
    ASSERT_EQ(agents->started.size(), runs + 1);
    EXPECT_EQ(byHost(shareData().pingLineResultArr().value_or(LineList()), "10.0.5.2")->pingDelay, 120);
    EXPECT_FALSE(page->bottomView()->isHidden());

    // A candidate that cannot be tested stops the run and leaves the page where start works.
    agents->answer("10.0.5.1", 443, 40);
    agents->answer("10.0.5.2", 443, 30);
    for (const LinePtr& l : vm->serverLines())
        l->cnName = QStringLiteral("直连无法使用");
    page->doStartTestSpeedAction();
    QCoreApplication::processEvents();
    ASSERT_EQ(pinger.batches.size(), 2);
    pinger.batches[1].all(0);
    EXPECT_EQ(page->speedType(), VLLineSpeedView::kResult);
    ASSERT_FALSE(alerts().isEmpty());
    EXPECT_EQ(alerts().last()->title(), VLLineSpeedView::kUnusableLine);
    EXPECT_EQ(agents->started.size(), runs + 1);
}

TEST_F(SpeedTestRunTest, ALatencyPhaseWithNothingToPingEndsAtOnce)
{
    // An empty ping cache: the phase stores the line list's figures and runs over its candidates.
    load({line("10.0.6.1", kVipGroup)});
    makePage();
    shareData().setPingLineResultArr({});
    page->clearViewAgainPing();
    EXPECT_TRUE(pinger.batches.isEmpty());
    ASSERT_EQ(agents->started.size(), 1);
    EXPECT_EQ(hostsOf(agents->started[0]), QStringList({"10.0.6.1"}));

    // No line list at all: nothing is measured and start works again.
    vm->setServerLines({});
    page->clearViewAgainPing();
    EXPECT_EQ(page->speedType(), VLLineSpeedView::kResult);
    EXPECT_FALSE(page->bottomView()->isHidden());
}

TEST_F(SpeedTestRunTest, ALatencyPhaseRecordsAFifthOfTheLinesLateThenEndsAtTheNextLateAnswer)
{
    LineList lines;
    for (int i = 1; i <= 5; ++i)
        lines.append(line(QStringLiteral("10.0.7.%1").arg(i), kVipGroup));
    load(lines);
    makePage();
    page->updateNetDealy();
    ASSERT_EQ(pinger.batches.size(), 1);
    const auto& batch = pinger.batches[0];

    clock->advance(3s);
    batch.one(batch.lines[0], std::nullopt, 3, 0.25);  // late, but within a fifth of five lines
    EXPECT_TRUE(agents->started.isEmpty());
    EXPECT_EQ(batch.lines[0]->pingDelay, 250);
    batch.one(batch.lines[1], std::nullopt, 3, 0.5);  // the next late answer ends the phase
    ASSERT_EQ(agents->started.size(), 1);
    EXPECT_EQ(batch.lines[1]->pingDelay, 50) << "not recorded";
    batch.one(batch.lines[2], std::nullopt, 3, 0.5);
    batch.all(1);
    EXPECT_EQ(agents->started.size(), 1) << "the phase ends once";
}

TEST_F(SpeedTestRunTest, RowsSharingAServerEachTakeTheirOwnAnswerAndEveryRunEnds)
{
    // Two rows of one host and port, and all answers within the window: the run ends at the last.
    LineList rows = {line("10.0.8.1", kVipGroup), line("10.0.8.1", kVipGroup), line("10.0.8.2", kVipGroup)};
    rows[0]->cnName = QStringLiteral("甲");
    rows[1]->cnName = QStringLiteral("乙");
    runOver(rows);
    agents->answer("10.0.8.1", 443, 40);
    agents->answer("10.0.8.2", 443, 30);
    EXPECT_EQ(page->speedType(), VLLineSpeedView::kRunning);
    page->doStartTestSpeedAction();  // pressed meanwhile: the toast overlay until the end
    EXPECT_NE(VLLoaddingView::shareInstance().maskView(), nullptr);
    agents->answer("10.0.8.1", 443, 50);
    ASSERT_EQ(page->speedType(), VLLineSpeedView::kResult);
    EXPECT_EQ(rankedHosts(), QStringList({"10.0.8.2=1", "10.0.8.1=2", "10.0.8.1=3"}));
    EXPECT_EQ(page->testArray()[1]->cnName, QStringLiteral("乙")) << "the last row of the pair took the first answer";
    agents->answer("10.0.8.1", 443, 20);  // a stray later report changes nothing
    EXPECT_EQ(page->testArray()[1]->speed, "40.00");
    EXPECT_TRUE(testsupport::waitUntil([] { return VLLoaddingView::shareInstance().maskView() == nullptr; }));

    // A row whose report never comes: the run ends when the window closes, with what it kept.
    runOver({line("10.0.9.1", kVipGroup), line("10.0.9.2", kVipGroup)});
    clock->advance(100ms);
    agents->answer("10.0.9.1", 443, 40);
    clock->advance(2899ms);
    EXPECT_EQ(page->speedType(), VLLineSpeedView::kRunning);
    clock->advance(1ms);
    ASSERT_EQ(page->speedType(), VLLineSpeedView::kResult);
    EXPECT_EQ(rankedHosts(), QStringList({"10.0.9.1=1"}));
    EXPECT_EQ(agents->cancels, 2);
}

TEST_F(SpeedTestRunTest, ARunThatKeepsNoAnswerSaysSoInsteadOfEndingSilently)
{
    struct Case {
        const char* name;
        double first;
        bool said;
    };
    for (const Case& c : {Case{"no answer above 10 ms", 8, true}, Case{"one line measured", 40, false}}) {
        SCOPED_TRACE(c.name);
        runOver({line("10.0.10.1", kVipGroup), line("10.0.10.2", kVipGroup)});
        EXPECT_FALSE(page->noResultLabel()->isVisibleTo(page)) << "nothing is said while it runs";
        agents->answer("10.0.10.1", 443, c.first);
        agents->fail("10.0.10.2", 443);
        ASSERT_EQ(page->speedType(), VLLineSpeedView::kResult);
        EXPECT_EQ(page->noResultLabel()->isVisibleTo(page), c.said);
        EXPECT_EQ(page->noResultLabel()->text(), VLLineSpeedView::kNoResultTip);
    }
}
