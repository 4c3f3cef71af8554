// The group signal test with a scripted timing agent and a fake clock: the order of the groups,
// how answers sort into levels, one entry per line, the 6-hour window and the end of a run.
#include "LinesFixture.h"

using namespace linestest;
using namespace std::chrono_literals;

namespace {

class GroupSignalTestTest : public LinesFixture {
protected:
    void SetUp() override
    {
        LinesFixture::SetUp();
        test = std::make_unique<GroupSignalTest>(signalEnvironment());
        view = std::make_unique<QObject>();
        test->addSignalView(view.get(), [this](const LinePtr& l) { shown.append(l ? l->host : QString()); });
    }
    void TearDown() override
    {
        test.reset();
        LinesFixture::TearDown();
    }

    // Two VIP groups and a super-VIP group.
    LineList groupedLines()
    {
        return load({line("10.3.0.1", kVipGroup), line("10.3.0.2", kVipGroup), line("10.3.0.3", kVipGroup),
                     line("10.3.0.4", kVipGroup), line("10.3.1.1", kOtherVipGroup), line("10.3.1.2", kOtherVipGroup),
                     line("10.3.2.1", kSuperVipGroup)});
    }
    QList<qint32> groupIds(const GroupList& groups) const
    {
        QList<qint32> ids;
        for (const GroupPtr& g : groups)
            ids.append(g->groupId);
        return ids;
    }

    std::unique_ptr<GroupSignalTest> test;
    std::unique_ptr<QObject> view;
    QStringList shown;
};

}  // namespace

TEST_F(GroupSignalTestTest, AnswersSortIntoQuickWeakAndLateAndTheFirstThirdGetLevelOne)
{
    const LineList lines = groupedLines();
    lines[0]->signal = 2;  // a level of an earlier run
    test->updateNetDealy();
    EXPECT_EQ(lines[0]->signal, 0) << "reset before the first request";
    EXPECT_EQ(groupIds(test->testGoupArr()), QList<qint32>({kVipGroup, kOtherVipGroup, kSuperVipGroup}));
    ASSERT_EQ(agents->started.size(), 1);
    EXPECT_EQ(hostsOf(agents->started[0]), QStringList({"10.3.0.1", "10.3.0.2", "10.3.0.3", "10.3.0.4"}));
    EXPECT_EQ(cache().getLastSingeTestDate().value_or(""), platform::clock::now().addSecs(21600).toString("yyyy-MM-dd HH:mm:ss"));

    clock->advance(100ms);
    agents->answer("10.3.0.3", 443, 5);    // B
    agents->answer("10.3.0.2", 443, 100);  // A
    agents->answer("10.3.0.1", 443, 200);  // A
    clock->advance(3s);
    agents->answer("10.3.0.4", 443, 900);  // C: late
    ASSERT_EQ(test->tmpPingArr().size(), lines.size());
    EXPECT_EQ(shown, QStringList({"10.3.0.2", "10.3.0.1", "10.3.0.3", "10.3.0.4"}));
    const auto level = [&](const char* h) { return byHost(lines, h)->signal; };
    EXPECT_EQ(level("10.3.0.2"), 1);
    EXPECT_EQ(level("10.3.0.1"), 1);
    EXPECT_EQ(level("10.3.0.3"), 2);
    EXPECT_EQ(level("10.3.0.4"), 2);
    EXPECT_EQ(byHost(lines, "10.3.0.4")->speed, "0");
    EXPECT_EQ(byHost(lines, "10.3.0.3")->speed, "5.00");
    EXPECT_EQ(byHost(shareData().pingLineResultArr().value_or(LineList()), "10.3.0.2")->signal, 1);

    // The next group follows; a refused line is one entry, not two.
    ASSERT_EQ(agents->started.size(), 2);
    shown.clear();
    agents->fail("10.3.1.1", 443);
    EXPECT_EQ(shown, QStringList()) << "one of two lines has answered";
    agents->answer("10.3.1.2", 443, 50);
    EXPECT_EQ(shown, QStringList({"10.3.1.2", "10.3.1.1"}));
    EXPECT_EQ(byHost(lines, "10.3.1.2")->signal, 1);
    EXPECT_EQ(byHost(lines, "10.3.1.1")->signal, 2);
    agents->answer("10.3.1.1", 443, 30);  // a later report for a counted line
    EXPECT_EQ(byHost(lines, "10.3.1.1")->speed, "0.00");
}

TEST_F(GroupSignalTestTest, WithinSixHoursTheStoredLevelsAreShownAndNothingIsSent)
{
    groupedLines();
    test->updateNetDealy();
    ASSERT_EQ(agents->made, 1);

    clock->advance(6h);  // meanwhile the run ends, each group at its window's close
    const int made = agents->made;
    shown.clear();
    test->updateNetDealy();
    EXPECT_EQ(agents->made, made);
    EXPECT_EQ(shown.size(), 7) << "every line of the ping cache";

    // The same chooser registering again is shown each level once.
    test->addSignalView(view.get(), [this](const LinePtr& l) { shown.append(l ? l->host : QString()); });
    shown.clear();
    test->updateNetDealy();
    EXPECT_EQ(shown.size(), 7);

    clock->advance(1s);
    test->updateNetDealy();
    EXPECT_EQ(agents->made, made + 1);

    // A chooser gone hears nothing more.
    view.reset();
    shown.clear();
    cache().setLastSingeTest(CacheManager::expiryText(60));
    test->updateNetDealy();
    EXPECT_TRUE(shown.isEmpty());
}

TEST_F(GroupSignalTestTest, TheTunnelTurnedOnOrAnEmptyGroupEndsTheRun)
{
    groupedLines();
    test->updateNetDealy();
    status().setVpnOpened(true);
    for (const char* h : {"10.3.0.1", "10.3.0.2", "10.3.0.3", "10.3.0.4"})
        agents->answer(h, 443, 40);
    EXPECT_NE(byHost(vm->serverLines(), "10.3.0.1")->signal, 0) << "the group under test still finishes";
    EXPECT_TRUE(test->testGoupArr().isEmpty());
    EXPECT_EQ(agents->made, 1);

    // A group without lines stops the run where it stands.
    status().setVpnOpened(false);
    cache().setLastSingeTest("");
    vm->vipGroup().first()->lines.clear();
    test->updateNetDealy();
    EXPECT_EQ(agents->made, 1);
    EXPECT_EQ(groupIds(test->testGoupArr()).value(0), kVipGroup);
}

TEST_F(GroupSignalTestTest, TheCurrentLinesGroupIsTestedFirstWithinItsArea)
{
    const LineList lines = groupedLines();
    vm->setCurrentLine(byHost(lines, "10.3.1.2"));
    EXPECT_EQ(groupIds(test->groupOrder()), QList<qint32>({kOtherVipGroup, kVipGroup, kSuperVipGroup}));
    vm->setCurrentLine(byHost(lines, "10.3.2.1"));
    EXPECT_EQ(groupIds(test->groupOrder()), QList<qint32>({kVipGroup, kOtherVipGroup, kSuperVipGroup}));
    vm->setCurrentLine(vm->cnVipAutoLine());
    EXPECT_EQ(groupIds(test->groupOrder()), QList<qint32>({kVipGroup, kOtherVipGroup, kSuperVipGroup}));

    // The super-VIP area ranked before the VIP area comes first.
    vm->sortGroups({group(1, 0), group(3, 0), group(2, 0), group(kFreeGroup, 1), group(kVipGroup, 2),
                    group(kOtherVipGroup, 2), group(kSuperVipGroup, 3)});
    vm->setCurrentLine(byHost(vm->serverLines(), "10.3.1.2"));
    EXPECT_EQ(groupIds(test->groupOrder()), QList<qint32>({kSuperVipGroup, kOtherVipGroup, kVipGroup}));
}

TEST_F(GroupSignalTestTest, LinesSharingAServerEachCountAndAGroupEndsWhenItsWindowCloses)
{
    // Two lines of one server under two names.
    LineList pair = {line("10.3.0.1", kVipGroup), line("10.3.0.1", kVipGroup)};
    pair[1]->cnName += QStringLiteral(" 备用");
    const LineList lines = load({pair[0], pair[1], line("10.3.0.2", kVipGroup), line("10.3.1.1", kOtherVipGroup),
                                 line("10.3.1.2", kOtherVipGroup), line("10.3.2.1", kSuperVipGroup)});
    test->updateNetDealy();
    ASSERT_EQ(agents->started.size(), 1);

    // Every report within the window: the pair takes one each and the group is done.
    clock->advance(100ms);
    agents->answer("10.3.0.1", 443, 40);
    agents->answer("10.3.0.2", 443, 50);
    EXPECT_EQ(agents->started.size(), 1);
    agents->answer("10.3.0.1", 443, 60);
    ASSERT_EQ(agents->started.size(), 2) << "the next group follows";
    EXPECT_EQ(QSet<QString>({lines[0]->speed, lines[1]->speed}), QSet<QString>({"40.00", "60.00"}));
    EXPECT_NE(lines[0]->signal, 0);
    EXPECT_NE(lines[1]->signal, 0);

    // A line that never reports counts as late when the window closes; the run goes on.
    agents->answer("10.3.1.1", 443, 40);
    clock->advance(2999ms);
    EXPECT_EQ(agents->started.size(), 2);
    clock->advance(1ms);
    ASSERT_EQ(agents->started.size(), 3);
    EXPECT_EQ(byHost(lines, "10.3.1.2")->speed, "0");
    EXPECT_EQ(byHost(lines, "10.3.1.2")->signal, 2);
    EXPECT_EQ(byHost(lines, "10.3.1.1")->signal, 1);
    agents->answer("10.3.2.1", 443, 40);
    EXPECT_TRUE(test->testGoupArr().size() <= 1);
    EXPECT_EQ(byHost(lines, "10.3.2.1")->signal, 1) << "the last group is measured too";
}
