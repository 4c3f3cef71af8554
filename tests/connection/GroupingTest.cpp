// Line grouping over small hand-made lists: areas, ranks, game groups and auto-select lines; the
// choice re-linked, changed or cleared by a reload; and a stored line that vanished from a fetched
// list while the tunnel runs (real tunnel facade over the scripted extension double).
#include "ConnectionEnvironment.h"
#include "TunnelProcessSupport.h"

#include "devservice/LineRoutes.h"
#include "platform/Dispatch.h"

#include <functional>
#include <mutex>

using namespace connectiontest;

namespace {

// A null name gets a numbered default, while a non-null name, even an empty one, is kept.
// Privilege defaults to 1.
GroupPtr group(qint32 id, qint32 parentId, const QString& name = {}, qint32 privilege = 1)
{
    auto g = std::make_shared<WISDLineGroup>();
    g->groupId = id;
    g->parentId = parentId;
    g->groupName = name.isNull() ? QStringLiteral("组 %1").arg(id) : name;
    g->privilege = privilege;
    return g;
}

// Port 443, and cnName equal to the host. abroad defaults to 0 and allowAuto to 1, so a line takes
// part in the automatic choice unless a test says otherwise.
LinePtr line(const QString& host, qint32 groupId, qint32 abroad = 0, qint32 allowAuto = 1)
{
    auto l = std::make_shared<WISDServerLineInfo>();
    l->host = host;
    l->port = 443;
    l->provider = QStringLiteral("TOBREL");
    l->cnName = host;
    l->groupId = groupId;
    l->abroad = abroad;
    l->allowAuto = allowAuto;
    return l;
}

QList<qint32> idsOf(const GroupList& groups)
{
    QList<qint32> ids;
    for (const GroupPtr& g : groups)
        ids.append(g->groupId);
    return ids;
}

// Answers status queries with a fixed code and counts disconnects.
struct TunnelRecorder {
    // The status block is called straight away with this code, so a reload sees whatever code the
    // test set just before it.
    qint32 status = 3024;
    int disconnects = 0;
    LineViewModel::TunnelControl control()
    {
        return {[this](std::function<void(qint32)> block) { block(status); }, [this] { ++disconnects; }};
    }
};

class GroupingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.setUp();
        // A private view model over the shared cache and share data, so what each reload writes
        // can be read back through shareData(). The recorder replaces the tunnel facade.
        vm = std::make_unique<LineViewModel>(cache(), shareData());
        vm->setTunnel(tunnel.control());
    }
    void TearDown() override
    {
        vm.reset();
        env.tearDown();
    }

    void reload(const LineList& lines, const GroupList& groups)
    {
        vm->setServerLines(lines);
        vm->sortGroups(groups);
    }
    // A hand-made user in the VIP group, set directly without any sign-in request.
    static void signInVip()
    {
        auto user = std::make_shared<User>();
        user->userId = 77;
        user->token = QStringLiteral("t");
        user->groupName = QStringLiteral("vandrel_vip");
        users().setUser(user);
    }

    ConnectionEnvironment env;
    TunnelRecorder tunnel;
    std::unique_ptr<LineViewModel> vm;
};

}  // namespace

TEST_F(GroupingTest, AreasRanksGameGroupsAndAutoSelectLines)
{
    struct Case {
        const char* name;
        GroupList groups;
        LineList lines;
        std::function<void(const LineViewModel&, const LineList&)> check;
    };
    const std::vector<Case> cases = {
        {"tops in order 1, 2, 3",
         {group(1, 0), group(2, 0), group(3, 0), group(11, 1), group(21, 2), group(31, 3)},
         {line("f", 11), line("v", 21), line("s", 31)},
         [](const LineViewModel& vm, const LineList& l) {
             // Tops 1, 2 and 3 feed the free, VIP and super-VIP lists. The VIP line ranks 0 and
             // the super-VIP line ranks 2, and each line takes its top's id as parentId.
             EXPECT_EQ(idsOf(vm.freeGroup()), QList<qint32>{11});
             EXPECT_EQ(idsOf(vm.vipGroup()), QList<qint32>{21});
             EXPECT_EQ(idsOf(vm.superVipGroup()), QList<qint32>{31});
             EXPECT_EQ(l[1]->rank, 0);
             EXPECT_EQ(l[2]->rank, 2);
             EXPECT_EQ(l[1]->parentId, 2);
             EXPECT_EQ(l[2]->parentId, 3);
             // The free pool's auto-select line has mode 0 and the VIP pool's has mode 1.
             ASSERT_TRUE(vm.cnNotVipAutoLine());
             ASSERT_TRUE(vm.cnVipAutoLine());
             EXPECT_EQ(vm.cnNotVipAutoLine()->mode, 0);
             EXPECT_EQ(vm.cnVipAutoLine()->mode, 1);
             EXPECT_EQ(vm.cnServerList(), l);
         }},
        {"super-VIP top before the VIP top",
         {group(1, 0), group(3, 0), group(2, 0), group(11, 1), group(21, 2), group(31, 3)},
         {line("f", 11), line("v", 21), line("s", 31)},
         [](const LineViewModel& vm, const LineList& l) {
             // Listing top 3 before top 2 swaps the two ranks, while the lists still follow the
             // ids.
             EXPECT_EQ(l[2]->rank, 0);
             EXPECT_EQ(l[1]->rank, 2);
             EXPECT_EQ(idsOf(vm.vipGroup()), QList<qint32>{21});
             EXPECT_EQ(idsOf(vm.superVipGroup()), QList<qint32>{31});
         }},
        {"game group kept apart",
         {group(1, 0), group(2, 0), group(11, 1), group(21, 2, "香港"), group(22, 2, "游戏加速")},
         {line("f", 11), line("v", 21), line("g", 22)},
         [](const LineViewModel& vm, const LineList& l) {
             // The child named 游戏加速 goes to the game list instead of the VIP list. It stays in the
             // China list with rank 1, and the privilege query does not find it.
             EXPECT_EQ(idsOf(vm.vipGroup()), QList<qint32>{21});
             EXPECT_EQ(idsOf(vm.vipGameGroup()), QList<qint32>{22});
             EXPECT_TRUE(vm.cnServerList().contains(l[2]));
             EXPECT_EQ(l[2]->rank, 1);
             EXPECT_FALSE(vm.queryGroupPrivilegeWithLineGroupId(22));
             EXPECT_EQ(vm.queryGroupPrivilegeWithLineGroupId(21), vm.vipGroup().first());
         }},
        {"no free top, a foreign child",
         {group(2, 0), group(21, 2, {}, 0), group(11, 1), group(23, 2)},
         {line("v", 21), line("f", 11), line("a", 23, 1)},
         [](const LineViewModel& vm, const LineList& l) {
             // Without top 1 there is no free list and no free auto-select line, and line f in
             // group 11 is left out of the China list. Group 21's privilege 0 is copied onto its
             // line.
             EXPECT_TRUE(vm.freeGroup().isEmpty());
             EXPECT_FALSE(vm.cnNotVipAutoLine());
             EXPECT_TRUE(vm.cnVipAutoLine());
             EXPECT_FALSE(vm.cnServerList().contains(l[1]));
             // A group whose first line is abroad is not listed, but its lines are grouped.
             EXPECT_EQ(idsOf(vm.vipGroup()), QList<qint32>{21});
             EXPECT_TRUE(vm.cnServerList().contains(l[2]));
             EXPECT_EQ(l[2]->parentId, 2);
             EXPECT_EQ(l[0]->privilege, 0);
             EXPECT_EQ(vm.currentLine(), vm.cnVipAutoLine()) << "no free auto-select line: the VIP one";
         }},
    };
    // SCOPED_TRACE tags failures with the case name. After each case, the shared China array must
    // match the view model's China list in size.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reload(c.lines, c.groups);
        c.check(*vm, c.lines);
        EXPECT_EQ(shareData().chinaLineArray()->size(), vm->cnServerList().size());
    }
}

TEST_F(GroupingTest, AReloadReLinksKeepsChangesOrClearsTheChoice)
{
    // Each call builds new objects, so every reload gets new pointers and the re-link checks can
    // tell old objects from new ones.
    auto groups = [] {
        return GroupList{group(1, 0), group(2, 0), group(11, 1), group(21, 2), group(22, 2, "游戏加速")};
    };
    // v1 has allowAuto 0, so group 21 has no line that can take part in the automatic choice.
    auto lines = [] { return LineList{line("f1", 11), line("f2", 11), line("v1", 21, 0, 0), line("g1", 22)}; };

    // The VIP pool's auto-select line stays the same object, with the line copied into it.
    reload(lines(), groups());
    vm->setCurrentLine(vm->cnVipAutoLine());
    // Copies v1 into the VIP pool's auto-select line, which is then current.
    vm->setAutoSelectInfoWithAnotherInfo(vm->serverLines()[2]);
    const LinePtr pool = vm->currentLine();
    reload(lines(), groups());
    EXPECT_EQ(vm->currentLine(), pool);
    EXPECT_EQ(vm->currentLine()->host, "v1");

    // An ordinary line and the game line are re-linked to the new objects.
    vm->setCurrentLine(vm->serverLines()[1]);
    vm->setCurrentGameLine(vm->serverLines()[3]);
    // The new list is kept so the current lines can be compared with the new objects at the same
    // indexes.
    const LineList fresh = lines();
    reload(fresh, groups());
    EXPECT_EQ(vm->currentLine(), fresh[1]);
    EXPECT_EQ(vm->currentGameLine(), fresh[3]);
    EXPECT_EQ(shareData().currentGameLine()->host, "g1");

    // A chosen group whose lines never take part in the automatic choice is cleared.
    vm->setCurrentLine(nullptr);
    vm->setCurrentGroup(vm->vipGroup().first());
    reload(lines(), groups());
    EXPECT_FALSE(vm->currentGroup());
    // With no group and no line chosen, the choice falls back to the free pool's auto-select line.
    EXPECT_EQ(vm->currentLine(), vm->cnNotVipAutoLine());
    EXPECT_EQ(tunnel.disconnects, 0) << "the tunnel is down";

    // A VIP user's free auto-select line becomes the VIP one while the tunnel is stopped.
    signInVip();
    // With this status code, the free auto-select line (mode 0) is kept. Only after the code goes
    // back to 3024 does the VIP one become current and reach the share data with mode 1.
    tunnel.status = 3022;
    reload(lines(), groups());
    EXPECT_TRUE(vm->currentLine()->autoSelect && vm->currentLine()->mode == 0) << "not while the tunnel runs";
    tunnel.status = 3024;
    reload(lines(), groups());
    EXPECT_EQ(vm->currentLine(), vm->cnVipAutoLine());
    EXPECT_EQ(shareData().currentLine()->mode, 1);
}

// ---- A vanished line while connected ----------------------------------------------------------

namespace {

// Collects every status code the facade reports. A mutex guards the list so the test's reads never
// overlap the delegate's appends.
class TunnelStatuses : public INEDelegate {
public:
    void ineVpnStatusChanged(qint32 code, const QString&) override
    {
        std::lock_guard lock(m_mutex);
        m_codes.append(code);
    }
    bool saw(qint32 code) const
    {
        std::lock_guard lock(m_mutex);
        return m_codes.contains(code);
    }

private:
    mutable std::mutex m_mutex;
    QList<qint32> m_codes;
};

// Set up in order: the tunnel double, the environment, then the facade's library and delegate.
// TearDown gives the shared view model the real facade back, stops the tunnel and undoes the rest
// in reverse.
class VanishedLineTest : public testsupport::TunnelDoubleFixture {
protected:
    void SetUp() override
    {
        TunnelDoubleFixture::SetUp();
        env.setUp();
        setUpTunnelLibrary(facade);
        facade.setIneDelegate(&statuses);
    }
    void TearDown() override
    {
        LineViewModel::sharedBaseViewModel().setTunnel(LineViewModel::tunnelFacade());
        stopTunnel(facade);
        env.tearDown();
        TunnelDoubleFixture::TearDown();
    }

    // Counts the lines reading exactly "stop" in the double's event log. A missing log counts as
    // zero.
    int stopsRecorded() const
    {
        QFile f(recordDir + "/events.log");
        return f.open(QIODevice::ReadOnly) ? int(f.readAll().split('\n').count("stop")) : 0;
    }

    VIZAZA& facade = VIZAZA::sharedVIZAZA();
    TunnelStatuses statuses;
    ConnectionEnvironment env;
};

}  // namespace

TEST_F(VanishedLineTest, ItIsClearedWithOneDisconnectOnTheMainThreadAndTheDefaultLineBecomesCurrent)
{
    env.signInGuest();
    LineViewModel& vm = LineViewModel::sharedBaseViewModel();
    ASSERT_FALSE(vm.freeGroup().isEmpty());
    const LineList freeLines = modelsOf<WISDServerLineInfo>(vm.freeGroup().first()->lines);
    ASSERT_FALSE(freeLines.isEmpty());
    const LinePtr chosen = freeLines.first();
    vm.setCurrentLine(chosen);
    // The chosen group is marked opened and saved, so the test can later check that the stored
    // opened-group record was emptied.
    vm.setGroupOpened(true, chosen->groupId);
    vm.saveOpenedGroup();

    // Connected on the chosen line, with the user's real authority.
    const std::optional<QVariantMap> entry = vm.getAuthorityInfoWithCurrentLine(chosen);
    ASSERT_TRUE(entry);
    facade.connectVpn({*entry}, "TOBREL", {}, "223.5.5.5", "normaldns", false, false, true, false, 0, nullptr);
    // Waits for the connection to report 3022 before the view model is told the VPN is open.
    ASSERT_TRUE(testsupport::waitUntil([&] { return statuses.saw(3022); }));
    status().setVpnOpened(true);

    // The wrapped facade notes the thread of every disconnect.
    int disconnects = 0;
    int offMain = 0;
    // Keeps the real status query but wraps disconnect, counting the calls and how many came from
    // a thread other than the main one.
    vm.setTunnel({LineViewModel::tunnelFacade().getVPNStatus, [&] {
                      ++disconnects;
                      offMain += !platform::isMainThread();
                      VIZAZA::sharedVIZAZA().disconnect();
                  }});

    // The next list no longer has the chosen line.
    QVariantMap fields = devservice::serverLinesFields(env.service.baseUrl());
    QVariantList lines = fields.value("lines").toList();
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (lines[i].toMap().value("host").toString() == chosen->host)
            lines.removeAt(i--);
    fields.insert("lines", lines);
    env.writeData("lines.json", json::write(fields, false));

    Outcome o;
    // A forced fetch. It must disconnect once on the main thread, clear the group, fall back to
    // the free auto-select line and empty the opened-group record, and the double must log exactly
    // one stop.
    vm.getServerLineWithShouldRequest(true, nullptr, o.completion());
    ASSERT_TRUE(o.wait());
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(disconnects, 1);
    EXPECT_EQ(offMain, 0);
    EXPECT_FALSE(vm.currentGroup());
    EXPECT_EQ(vm.currentLine(), vm.cnNotVipAutoLine());
    EXPECT_EQ(shareData().currentLine()->autoSelect, 1);
    EXPECT_EQ(cache().preference().getDictWithKey(CacheManager::kOpenedGroupKey), QVariantMap());
    EXPECT_TRUE(testsupport::waitUntil([&] { return statuses.saw(3024); }));
    EXPECT_EQ(stopsRecorded(), 1);
}
