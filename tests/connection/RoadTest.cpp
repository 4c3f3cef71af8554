// The connect road against the stand-in service (line list, authority, rule files, region query)
// with a tunnel that records the connect call, scripted extension gates and recorded hooks: what
// the tunnel library is handed, the gates that stop an attempt, the routing-mode fallback, the
// authority requests and the automatic choice that keeps no line.
#include "RoadTestSupport.h"

#include "devservice/AnswerPlans.h"
#include "devservice/ApiClientRoutes.h"
#include "devservice/LineRoutes.h"

using namespace roadtest;
using testsupport::waitUntil;

namespace {

// The authority and region routes, whose requests the tests count or whose answers they script.
const QString kAuthorityPath = QStringLiteral("/v4/zodoz/getAuthority.do");
const QString kRegionPath = QStringLiteral("/v4/utils/ip/query.do");

// Casts the result of copy() back to the server line type so the tests can set its fields.
LinePtr copyOf(const LinePtr& line)
{
    return std::dynamic_pointer_cast<WISDServerLineInfo>(line->copy());
}

// Each test gets a freshly set-up road fixture; the looping tests call TearDown and SetUp
// themselves for every case.
class ConnectRoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fx = std::make_unique<RoadFixture>();
        fx->setUp(true);
    }
    void TearDown() override
    {
        fx->tearDown();
        fx.reset();
    }

    // Runs the road up to its gates: the extension and binding gates pass, continueOpenVpn runs.
    void startAttempt()
    {
        // The count is set to 7, and the wait ends once the road has brought it to 0, which the
        // failure message ties to reaching its line gates.
        fx->button->setNumCount(7);
        fx->road->openVPN();
        ASSERT_TRUE(waitUntil([&] { return fx->button->numCount() == 0; })) << "the road never reached its line gates";
    }
    // Until the attempt has connected or stopped.
    void finishAttempt()
    {
        // Done when a connect call is recorded, or when the attempt is no longer connecting and
        // the button is clickable again.
        ASSERT_TRUE(waitUntil([&] {
            return !fx->tunnel.connects.isEmpty() || (!fx->road->isConnecting() && fx->button->isClickable());
        }));
        drainMain();
    }
    void connect()
    {
        startAttempt();
        finishAttempt();
        ASSERT_EQ(fx->tunnel.connects.size(), 1);
    }
    // The state every gate that stops an attempt must leave behind: no connect call, no attempt,
    // an idle and clickable button.
    void expectStoppedWithoutConnect()
    {
        EXPECT_TRUE(fx->tunnel.connects.isEmpty());
        EXPECT_FALSE(fx->road->isConnecting());
        EXPECT_TRUE(fx->button->isClickable());
        EXPECT_EQ(fx->button->state(), ConnectView::kIdle);
    }

    static LinePtr freeLine() { return RoadFixture::lineOf(RoadFixture::vm().freeGroup()); }

    std::unique_ptr<RoadFixture> fx;
};

}  // namespace

TEST_F(ConnectRoadTest, HandsTheLibraryTheCloseCodesAndFixedSwitchesInEveryMode)
{
    // The rounds share one fixture: the recorded connects are cleared and the tunnel is closed at
    // the end of each round.
    for (const qint32 mode : {StatusViewModel::kModeGlobal, StatusViewModel::kModeApp, StatusViewModel::kModeGame}) {
        SCOPED_TRACE(mode);
        fx->tunnel.connects.clear();
        status().setIsSmart(mode);
        fx->vm().setCurrentLine(freeLine());
        fx->vm().setCurrentGameLine(freeLine());
        connect();
        const ConnectCall& call = fx->tunnel.connects.first();
        // The same close-on codes go to the library in every mode.
        EXPECT_EQ(call.closeVpnOnCodes, (QList<qint32>{3031, 3032, 3033, 3034, 3035, 3036, 3042}));
        EXPECT_FALSE(call.directFlowOnWifi);
        EXPECT_TRUE(call.udpOverTcp);
        // The smart switch is true in every mode, global included.
        EXPECT_TRUE(call.smartMode);
        EXPECT_EQ(call.expireSeconds, 3600);
        EXPECT_EQ(call.provide, "TOBREL");
        ASSERT_EQ(call.lines.size(), 1);
        EXPECT_EQ(call.lines[0].toMap().value("ip").toString(), freeLine()->host);
        // The line list handed over is also stored in the cache.
        EXPECT_EQ(cache().getConnectLineList().value_or(QVariantList()), call.lines) << "the list is stored";
        EXPECT_TRUE(fx->road->isConnecting()) << "the attempt waits for the tunnel's status";
        EXPECT_FALSE(fx->button->isClickable());
        EXPECT_TRUE(fx->alerts().isEmpty());
        // Connecting leaves the chosen mode unchanged.
        EXPECT_EQ(status().isSmart(), mode);
        fx->road->closeVPN();
    }
}

TEST_F(ConnectRoadTest, DnsSettingsNeedBothServerAndTypeAndTheProviderDefaultsToTobrel)
{
    const struct {
        const char* what;
        QString ruleText;
        // A null provider leaves the line without one, and the library is then handed TOBREL.
        QString provider;  // of the chosen line; null: none
        QString dnsServer, dnsType;
        bool dnsOverTcp;
        QString provide;
    } cases[] = {
        {"server without type", "dns-server = 8.8.8.8\ndns-over-tcp = false\n[Rule]\nFINAL,PROXY\n", QString(), "223.5.5.5",
         "normaldns", true, "TOBREL"},
        {"server and type", "dns-server = 8.8.8.8\ndns-type = doh\ndns-over-tcp = false\n[Rule]\nFINAL,PROXY\n", "DX_21CN",
         "8.8.8.8", "doh", false, "DX_21CN"},
        {"no over-TCP key", "dns-server = 1.1.1.1\ndns-type = udp\n[Rule]\nFINAL,PROXY\n", "TOBREL", "1.1.1.1", "udp", true,
         "TOBREL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fx->tunnel.connects.clear();
        LinePtr line = copyOf(freeLine());
        line->provider = c.provider;
        // The line's default rule URL maps to global.conf, so the rule text written here is
        // exactly what the connect hands over.
        ASSERT_EQ(RuleManager::ruleFileName(line->defaultRuleUrl), "global.conf");
        ASSERT_TRUE(shareData().addRuleFileStrWithRuleUrlStr("global.conf", c.ruleText));
        fx->vm().setCurrentLine(line);
        connect();
        const ConnectCall& call = fx->tunnel.connects.first();
        EXPECT_EQ(call.dnsServer, c.dnsServer);
        EXPECT_EQ(call.dnsType, c.dnsType);
        EXPECT_EQ(call.dnsOverTcp, c.dnsOverTcp);
        EXPECT_EQ(call.provide, c.provide);
        EXPECT_EQ(call.ruleText, c.ruleText);
        fx->road->closeVPN();
    }
}

TEST_F(ConnectRoadTest, GatesStopTheAttemptWithTheirOwnMessageOrPage)
{
    struct Case {
        const char* what;
        std::function<void()> arrange;
        QString alert;  // the alert shown, recorded as "AlertWords"; empty: none
        QStringList links;
        QList<QVariantMap> skipViews;
    };
    const auto unknownGroupLine = [] {
        LinePtr l = copyOf(freeLine());
        // A group id not in the loaded list.
        l->groupId = 9999;
        return l;
    };
    const std::vector<Case> cases{
        {"no line and no group", [] { RoadFixture::vm().setCurrentLine(nullptr); }, ConnectRoad::kChooseLineTitle, {}, {}},
        {"a group without lines",
         [] {
             // A copy of the first free group, emptied and made current with no line chosen.
             auto g = std::dynamic_pointer_cast<WISDLineGroup>(RoadFixture::vm().freeGroup().first()->copy());
             g->lines.clear();
             RoadFixture::vm().setCurrentLine(nullptr);
             RoadFixture::vm().setCurrentGroup(g);
         },
         ConnectRoad::kChooseLineTitle, {}, {}},
        {"a line whose group is unknown (area 0)", [&] { RoadFixture::vm().setCurrentLine(unknownGroupLine()); },
         ConnectRoad::kLineExpiredTitle, {}, {}},
        {"a line of the blocked region",
         [] {
             LinePtr l = copyOf(freeLine());
             l->cnName = ConnectRoad::kRegionBlockName;
             RoadFixture::vm().setCurrentLine(l);
         },
         ConnectRoad::kRegionBlockName, {}, {}},
        {"signed out", [] { users().setUser(nullptr); }, "", {"//login"}, {}},
        {"a VIP line for the guest",
         [] { RoadFixture::vm().setCurrentLine(RoadFixture::lineOf(RoadFixture::vm().vipGroup())); }, "", {},
         {QVariantMap{{"pageName", "vip"}, {"selectIndex", 0}, {"showTip", 1}}}},
        {"a super-VIP line for a VIP member",
         [] {
             users().user()->groupName = "vandrel_vip";
             RoadFixture::vm().setCurrentLine(RoadFixture::lineOf(RoadFixture::vm().superVipGroup()));
             // The group's privilege is set to 0 so a VIP member does not hold this super-VIP
             // group.
             RoadFixture::vm().queryGroupPrivilegeWithLineGroupId(RoadFixture::vm().currentLine()->groupId)->privilege = 0;
         },
         "", {}, {QVariantMap{{"pageName", "vip"}, {"selectIndex", 1}, {"showTip", 1}}}},
        {"a super-VIP member (any letter case) on a group without privilege",
         [] {
             // The group name in upper case still counts as super-VIP: the member gets the expired
             // alert, not the VIP page.
             users().user()->groupName = "VANDREL_SVIP";
             RoadFixture::vm().setCurrentLine(RoadFixture::lineOf(RoadFixture::vm().superVipGroup()));
             RoadFixture::vm().queryGroupPrivilegeWithLineGroupId(RoadFixture::vm().currentLine()->groupId)->privilege = 0;
         },
         ConnectRoad::kLineExpiredTitle, {}, {}},
    };
    // Each case stops before any connect call, with at most one alert, link or VIP page.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        c.arrange();
        startAttempt();
        finishAttempt();
        expectStoppedWithoutConnect();
        EXPECT_EQ(fx->alerts(), c.alert.isEmpty() ? QStringList() : QStringList{c.alert});
        EXPECT_EQ(fx->alertWords(), c.alert.isEmpty() ? QStringList() : QStringList{c.alert});
        EXPECT_EQ(fx->hooks.links, c.links);
        EXPECT_EQ(fx->hooks.skipViews, c.skipViews);
    }
    // The last alert's "更新" reloads the line list.
    const int before = fx->env.requestsTo("/v4/zodoz/getLines.do");
    VLCustomAlert* expired = fx->alert(ConnectRoad::kLineExpiredTitle);
    ASSERT_NE(expired, nullptr);
    expired->rightBtnClick();
    EXPECT_TRUE(waitUntil([&] { return fx->env.requestsTo("/v4/zodoz/getLines.do") == before + 1; }));
}

TEST_F(ConnectRoadTest, AppModeWithoutARuleFileFallsBackToGlobalModeAndConnectsWithTheGlobalRules)
{
    // App mode whose rule file is missing.
    status().setIsSmart(StatusViewModel::kModeApp);
    shareData().removeRuleFileStrWithRuleUrlStr("app.conf");
    fx->vm().setCurrentLine(freeLine());
    connect();
    // The fallback shows one alert, switches and stores global mode, updates the mode once, and
    // connects with the global rules.
    EXPECT_EQ(fx->alerts(), QStringList{ConnectRoad::kAppRuleFailedTitle});
    EXPECT_EQ(fx->alertWords(), QStringList{ConnectRoad::kAppRuleFailedTitle});
    EXPECT_EQ(status().isSmart(), StatusViewModel::kModeGlobal);
    EXPECT_EQ(cache().getIsSmartMode(), StatusViewModel::kModeGlobal) << "the fallback is stored";
    EXPECT_EQ(fx->modeUpdates, 1);
    EXPECT_EQ(fx->tunnel.connects.first().ruleText, QString::fromUtf8(devservice::ruleFileText("global.conf")));

    // Global mode without its file connects without a word.
    fx->road->closeVPN();
    fx->tunnel.connects.clear();
    // With global.conf also gone the connect still happens, and the alert count stays at the
    // fallback's one.
    shareData().removeRuleFileStrWithRuleUrlStr("global.conf");
    connect();
    EXPECT_EQ(fx->alerts().size(), 1);
}

TEST_F(ConnectRoadTest, AuthorityRequestsEndInTheConnectOrInTheAlertOfTheirFaultThatClearsTheChosenHost)
{
    const struct {
        const char* what;
        const char* file;
        QByteArray content;
        int requests;
        QString alert;  // empty: it connects
    } cases[] = {
        {"accepted with credentials", nullptr, {}, 1, {}},
        {"refused", "authority-statuses", "-7\n", 1, ConnectRoad::kLoginInvalidTitle},
        // The service's fault, not the sign-in's.
        {"accepted without credentials", "authority.json", "{}", 2, ConnectRoad::kServiceBusyTitle},
        // Asked again at the cached server address, as every request without an answer is.
        {"unanswered", nullptr, {}, 2, ConnectRoad::kNetworkFailedTitle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        // A scripted answer file, when the case has one.
        if (c.file)
            fx->env.writeData(c.file, c.content);
        if (c.alert == ConnectRoad::kNetworkFailedTitle) {
            // Unanswered: the authority route drops its requests.
            ASSERT_TRUE(devservice::setAnswerPlan(fx->env.data.path(), kAuthorityPath, {{QStringLiteral("drop"), true}}));
        }
        // The free pool with its chosen line, and no authority cached.
        const LinePtr chosen = freeLine();
        fx->vm().setCurrentLine(fx->vm().cnNotVipAutoLine());
        fx->vm().setAutoSelectInfoWithAnotherInfo(chosen);
        // The free list holds only the chosen line, and the cached authority is removed so the
        // attempt must request one.
        fx->vm().setAllFreeLineList({chosen});
        fx->vm().removeAuthInfo();
        const int before = fx->env.requestsTo(kAuthorityPath);

        startAttempt();
        finishAttempt();
        // Two requests when the answer lacks credentials or never comes, one otherwise.
        EXPECT_EQ(fx->env.requestsTo(kAuthorityPath) - before, c.requests);
        if (c.alert.isEmpty()) {
            ASSERT_EQ(fx->tunnel.connects.size(), 1);
            EXPECT_EQ(fx->tunnel.connects[0].lines.value(0).toMap().value("ip").toString(), chosen->host);
            EXPECT_TRUE(fx->alerts().isEmpty());
            continue;
        }
        expectStoppedWithoutConnect();
        EXPECT_EQ(fx->alerts(), QStringList{c.alert});
        EXPECT_EQ(fx->alertWords(), QStringList{c.alert});
        // Each failure also clears the auto line's chosen host.
        EXPECT_TRUE(fx->vm().currentLine()->host.isEmpty()) << "the chosen host is cleared";
    }
}

TEST_F(ConnectRoadTest, AChoiceThatKeepsNoLineForTheVipPoolRunsOnceAndStopsWithItsMessage)
{
    // Lines without weights, none preferred and none named direct: the VIP choice keeps none.
    TearDown();
    fx = std::make_unique<RoadFixture>();
    fx->setUp(false);
    QVariantMap fields = devservice::serverLinesFields(fx->env.service.baseUrl());
    QVariantList lines = fields.value("lines").toList();
    for (QVariant& v : lines) {
        QVariantMap l = v.toMap();
        // Every line gets the same weight and the auto flag.
        l.insert("weight", 1.0);
        l.insert("auto", 1);
        v = l;
    }
    fields.insert("lines", lines);
    fx->env.writeData("lines.json", json::write(fields, false));
    // Signing in only after the file is written, so the rewritten list is the one loaded.
    fx->env.signInGuest();
    users().user()->groupName = "vandrel_vip";
    LineList vipLines;
    for (const GroupPtr& g : fx->vm().vipGroup())
        vipLines += modelsOf<WISDServerLineInfo>(g->lines);
    ASSERT_FALSE(vipLines.isEmpty());
    fx->vm().savePingCache(vipLines);
    fx->vm().setCurrentLine(fx->vm().cnVipAutoLine());
    // The VIP auto line starts without a chosen host.
    ASSERT_TRUE(fx->vm().currentLine()->host.isEmpty());
    const int regionQueries = fx->env.requestsTo(kRegionPath);

    startAttempt();
    finishAttempt();
    // One ping batch and an ended attempt before the checks below.
    ASSERT_TRUE(waitUntil([&] { return fx->pinger.batches == 1 && !fx->road->isConnecting(); }));
    drainMain();
    expectStoppedWithoutConnect();
    // The VIP pool is emptied, the road is not entered again, one region query is made, and only
    // the no-usable-line alert appears.
    EXPECT_TRUE(fx->vm().allVipLineList().isEmpty());
    EXPECT_EQ(fx->pinger.batches, 1);
    EXPECT_EQ(fx->extension.loads, 1) << "the road did not run again";
    EXPECT_EQ(fx->env.requestsTo(kRegionPath) - regionQueries, 1);
    EXPECT_EQ(fx->alerts(), QStringList{ConnectRoad::kNoUsableLineTitle});
    EXPECT_EQ(fx->alertWords(), QStringList{ConnectRoad::kNoUsableLineTitle});
    EXPECT_TRUE(fx->hooks.skipViews.isEmpty());
}

TEST_F(ConnectRoadTest, AChoiceForTheFreePoolRunsTheRoadAgainWithTheChosenHost)
{
    // The free auto line with cached pings and no chosen host yet.
    fx->vm().setCurrentLine(fx->vm().cnNotVipAutoLine());
    LineList freeLines;
    for (const GroupPtr& g : fx->vm().freeGroup())
        freeLines += modelsOf<WISDServerLineInfo>(g->lines);
    fx->vm().savePingCache(freeLines);
    startAttempt();
    ASSERT_TRUE(waitUntil([&] { return !fx->tunnel.connects.isEmpty(); }));
    // The choice enters the road again, and the connect carries the host it chose.
    EXPECT_EQ(fx->extension.loads, 2) << "the choice's end enters the road again";
    EXPECT_FALSE(fx->vm().currentLine()->host.isEmpty());
    EXPECT_EQ(fx->tunnel.connects[0].lines.value(0).toMap().value("ip").toString(), fx->vm().currentLine()->host);
}

TEST_F(ConnectRoadTest, APoolThatANewLineListEmptiedAfterTheChoiceIsChosenAgainBeforeTheConnect)
{
    LineList freeLines;
    for (const GroupPtr& g : fx->vm().freeGroup())
        freeLines += modelsOf<WISDServerLineInfo>(g->lines);
    fx->vm().savePingCache(freeLines);
    // The free pool's line was chosen, then a line list came and cleared the pool, as the
    // sign-in's reload does while an attempt runs.
    fx->vm().setCurrentLine(fx->vm().cnNotVipAutoLine());
    fx->vm().setAutoSelectInfoWithAnotherInfo(freeLine());
    // An auto line with a chosen host but an empty pool: the road chooses again before connecting.
    fx->vm().setAllFreeLineList({});
    startAttempt();
    ASSERT_TRUE(fx->attemptEnded());
    ASSERT_EQ(fx->tunnel.connects.size(), 1);
    // The connect gets a non-empty line list, after three extension loads and no alert.
    EXPECT_FALSE(fx->tunnel.connects[0].lines.isEmpty()) << "an empty list would be taken in silence";
    EXPECT_EQ(fx->extension.loads, 3) << "the road ran again for the new choice, and after it";
    EXPECT_TRUE(fx->alerts().isEmpty());
}

TEST_F(ConnectRoadTest, ExtensionGatesOpenTheGuideAndLeaveTheButtonAlone)
{
    fx->vm().setCurrentLine(freeLine());
    // Not activated, then activated but not enabled: each opens the guide once and never connects.
    for (const bool activated : {false, true}) {
        SCOPED_TRACE(activated ? "not enabled" : "not activated");
        fx->extension.activated = activated;
        fx->extension.enabled = false;
        const int guides = fx->extension.guides;
        fx->road->openVPN();
        ASSERT_TRUE(waitUntil([&] { return fx->extension.guides == guides + 1; }));
        drainMain();
        EXPECT_EQ(fx->button->state(), ConnectView::kIdle);
        EXPECT_TRUE(fx->tunnel.connects.isEmpty());
    }
    // The status check runs only in the activated round.
    EXPECT_EQ(fx->extension.checks, 1);
}

TEST_F(ConnectRoadTest, CloseDuringTheAttemptEndsItWithoutAConnect)
{
    fx->vm().setCurrentLine(freeLine());
    // The close comes right after the click, before the activation answers.
    fx->road->openVPN();
    fx->road->closeVPN();
    EXPECT_FALSE(fx->button->isClickable()) << "a disconnect request blocks clicks";
    EXPECT_EQ(fx->tunnel.disconnects, 1);
    drainMain();
    EXPECT_EQ(fx->extension.loads, 1);
    // The activation's answer is ignored: no status check and no connect follow.
    EXPECT_EQ(fx->extension.checks, 0) << "the activation answer belongs to the ended attempt";
    EXPECT_TRUE(fx->tunnel.connects.isEmpty());
}
