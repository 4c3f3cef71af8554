// The tunnel library's reports on the road, fed through its delegate as the library delivers
// them (from any thread), with a tunnel that records disconnects and answers status queries:
// the button and the tunnel state, alerts by code and sign-in, the completed-once disconnect, the
// restarts after a line or routing-mode change, the daily detection and the status queries.
#include "RoadTestSupport.h"

#include "connection/SpeedTestManager.h"
#include "devservice/AnswerPlans.h"
#include "core/util/CCLanguageManager.h"
#include "platform/Settings.h"
#include "platform/Timer.h"

#include <thread>

using namespace roadtest;
using namespace std::chrono_literals;
using testsupport::waitUntil;

namespace {

// Expected alert texts are built through the same language manager lookup the road uses, so the
// expectations match the translated strings and not a hard-coded text.
QString localized(const char* key) { return CCLanguageManager::shareInstance().localizedStringForKey(key); }

// Each test gets a freshly set-up road fixture, a speed runner that only records URLs, and a clock
// that moves only when a test advances it. Several tests call TearDown then SetUp inside a loop,
// so each round starts from the same state.
class ConnectRoadStatusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fx = std::make_unique<RoadFixture>();
        fx->setUp(true);
        // The stored per-day status is removed so the once-a-day detection counted in speedTests
        // can start again in every test and every round.
        status().userDefaults().removeObjectForKey(StatusViewModel::kTodayStatusDictKey);
        speedTests.clear();
        // The runner appends the URL and never calls the result callback, so speedTests counts
        // detections that were started, whether or not they would finish.
        SpeedTestManager::sharedManager().setSpeedRunner(
            [this](const QString& url, qint64, std::function<void(const TestSpeedResult&)>) { speedTests.append(url); });
        // Timers scheduled through this clock fire only when a test calls advance, which is how
        // the 1 s check and the connect deadline are reached on demand.
        clock = std::make_unique<platform::FakeClock>();
    }
    void TearDown() override
    {
        // An empty runner replaces the lambda, which captures this test object, so the shared
        // manager holds no reference to it once the test is gone.
        SpeedTestManager::sharedManager().setSpeedRunner({});
        // The day's status is removed again on the way out, so nothing stored here reaches the
        // next test.
        status().userDefaults().removeObjectForKey(StatusViewModel::kTodayStatusDictKey);
        fx->tearDown();
        fx.reset();
        clock.reset();
    }

    // As the library delivers them: through the delegate, then handled on the main queue.
    void tunnelStatus(qint32 code)
    {
        // The report is made on the test thread; drainMain then runs the main-queue work it
        // posted, so checks after this helper see the handled state.
        fx->road->ineVpnStatusChanged(code, QStringLiteral("状态"));
        drainMain();
    }
    void startError(qint32 code)
    {
        // A start error goes through the delegate the same way, handled only once the main queue
        // is drained.
        fx->road->ineVpnStartError(code, QStringLiteral("启动错误"));
        drainMain();
    }
    void proxy(qint32 code, const QString& message = QStringLiteral("代理状态"))
    {
        // The message defaults to a fixed text; tests that check the end event's msg pass their
        // own.
        fx->road->ineProxyServerStatusChanged(code, message);
        drainMain();
    }
    // The 1 s check after a disconnect request, answered with the tunnel's status.
    void oneSecondLater(qint32 tunnelStatus = ConnectRoad::kStatusStopped)
    {
        // The tunnel's answer is set before the clock moves, because the check reads the tunnel's
        // status when it fires.
        fx->tunnel.status = tunnelStatus;
        // Exactly one second, the delay of the check that follows a disconnect request.
        clock->advance(1000ms);
        drainMain();
    }
    void connected()
    {
        // Starting and then started, the order in which a successful start is reported; the
        // assertion fails the test early if the road did not take the state.
        tunnelStatus(ConnectRoad::kStatusStarting);
        tunnelStatus(ConnectRoad::kStatusStarted);
        ASSERT_TRUE(status().vpnOpened());
        // The rate prompt is due at the next completed disconnect.
        cache().preference().setString(QStringLiteral("2"), CacheManager::kConnectDayNumKey);
    }

    // Keeps only the end-of-connection events whose msg equals the manual-disconnect text; the
    // tests count these to tell a completed disconnect from a drop or a stop that came before any
    // connect.
    QList<QJsonObject> manualDisconnects()
    {
        QList<QJsonObject> out;
        for (const QJsonObject& e : fx->env.events(ConnectRoad::kEndConnectVPN))
            if (e.value("msg").toString() == ConnectRoad::kManualDisconnect)
                out.append(e);
        return out;
    }
    // The first line of the free group, through the fixture's lineOf helper.
    static LinePtr freeLine() { return RoadFixture::lineOf(RoadFixture::vm().freeGroup()); }

    std::unique_ptr<RoadFixture> fx;
    QStringList speedTests;
    std::unique_ptr<platform::FakeClock> clock;
};

}  // namespace

// Both reports come from their own std::thread and are joined before anything is checked, so every
// state change seen afterwards is the work drainMain runs on the main queue.
TEST_F(ConnectRoadStatusTest, AReportFromAnotherThreadChangesTheButtonOnlyOnTheMainThread)
{
    std::thread library(
        [&] { fx->road->ineVpnStatusChanged(ConnectRoad::kStatusStarting, QStringLiteral("vpn正在启动")); });
    library.join();
    EXPECT_EQ(fx->button->state(), ConnectView::kIdle) << "nothing is touched on the library's thread";
    EXPECT_FALSE(fx->road->isConnecting());
    drainMain();
    EXPECT_EQ(fx->button->state(), ConnectView::kConnecting);
    EXPECT_TRUE(fx->road->isConnecting());

    std::thread started(
        [&] { fx->road->ineVpnStatusChanged(ConnectRoad::kStatusStarted, QStringLiteral("vpn启动成功")); });
    started.join();
    // The opened flag also stays false until the main queue runs the started report.
    EXPECT_FALSE(status().vpnOpened());
    drainMain();
    EXPECT_TRUE(status().vpnOpened());
    EXPECT_FALSE(fx->road->isConnecting());
    // Right after started the button is in its transition state, not yet the settled connected
    // one.
    EXPECT_EQ(fx->button->state(), ConnectView::kConnectedTransition);
    // One menu update for the connect.
    EXPECT_EQ(fx->hooks.menus, 1);
    // The started report ends the start timer once: status 1, code 3022 and an empty msg, plus the
    // common fields checked below.
    const QList<QJsonObject> started3022 = fx->env.events(ConnectRoad::kStartConnectVPN);
    ASSERT_EQ(started3022.size(), 1);
    EXPECT_EQ(started3022[0].value("status").toInt(), 1);
    EXPECT_EQ(started3022[0].value("code").toInt(), 3022);
    EXPECT_EQ(started3022[0].value("msg").toString(), "");
    for (const char* common : {"smart_mode", "line", "port", "line_name", "is_auto"})
        EXPECT_TRUE(started3022[0].contains(common)) << common;
}

TEST_F(ConnectRoadStatusTest, RemoteServerReportsChangeNothingAndAStopWithoutAnAttemptFreesTheButton)
{
    tunnelStatus(ConnectRoad::kStatusStarting);
    // 3027 and 3028 from the proxy leave the button, the attempt and the recorded end events
    // exactly as the starting report left them.
    for (const qint32 code : {3027, 3028}) {
        SCOPED_TRACE(code);
        proxy(code);
        EXPECT_EQ(fx->button->state(), ConnectView::kConnecting);
        EXPECT_TRUE(fx->road->isConnecting());
        EXPECT_FALSE(fx->button->isClickable());
    }
    EXPECT_TRUE(fx->env.events(ConnectRoad::kEndConnectVPN).isEmpty());

    // A network error is recorded and shown nowhere; the attempt is over, the button untouched.
    proxy(3077, QStringLiteral("网络异常"));
    // Code 3077 ends the attempt with one end event that carries the proxy's own code and message
    // and status 1, while no alert is shown.
    const QList<QJsonObject> ends = fx->env.events(ConnectRoad::kEndConnectVPN);
    ASSERT_EQ(ends.size(), 1);
    EXPECT_EQ(ends[0].value("code").toInt(), 3077);
    EXPECT_EQ(ends[0].value("msg").toString(), "网络异常");
    EXPECT_EQ(ends[0].value("status").toInt(), 1);
    EXPECT_TRUE(fx->alerts().isEmpty());
    EXPECT_FALSE(fx->road->isConnecting());
    // The button stays in its connecting state; only a later tunnel report moves it.
    EXPECT_EQ(fx->button->state(), ConnectView::kConnecting);

    // The tunnel stops before it ever connected: only the button goes back.
    tunnelStatus(ConnectRoad::kStatusStopped);
    // The stop frees the button even though the attempt was already ended by 3077.
    EXPECT_TRUE(fx->button->isClickable());
    EXPECT_EQ(fx->button->state(), ConnectView::kIdle);
    // No manual disconnect, rate prompt or menu update, since the tunnel never reached connected.
    EXPECT_TRUE(manualDisconnects().isEmpty());
    EXPECT_EQ(fx->hooks.ratePrompts, 0);
    EXPECT_EQ(fx->hooks.menus, 0);
}

TEST_F(ConnectRoadStatusTest, AMissingTokenDropsTheAuthorityOnlyForASignedInUser)
{
    // Two rounds, signed out then signed in; each rebuilds the fixture itself so nothing from the
    // previous round carries over.
    for (const bool signedIn : {false, true}) {
        SCOPED_TRACE(signedIn ? "signed in" : "signed out");
        TearDown();
        SetUp();
        // Signing out comes before connected(), so the whole attempt runs without a user.
        if (!signedIn)
            users().setUser(nullptr);
        // An authority is cached in both rounds, so the later check that it emptied depends on
        // sign-in alone.
        ASSERT_FALSE(cache().getAuthorityInfo().isEmpty());
        // The user refresh that follows would fetch a new authority; this looks at the drop alone.
        ASSERT_TRUE(devservice::setAnswerPlan(fx->env.data.path(), QStringLiteral("/v4/user/refresh.do"),
                                              {{QStringLiteral("drop"), true}}));
        connected();
        // 3031 is also one of the close-on codes handed to the library at connect; here the road's
        // own reaction to it is checked.
        proxy(3031, QStringLiteral("Token不存在"));

        // Signed out: the failure template with %d replaced by the code, so a template holding %d
        // becomes one holding 3031. Signed in: the refresh-and-reconnect text replaces it.
        QString expected = localized("ConnectionFailed");
        expected.replace(QStringLiteral("%d"), QStringLiteral("3031"));
        if (signedIn)
            expected = localized("RefreshAndReconnect");
        EXPECT_EQ(fx->alerts(), QStringList{expected});
        EXPECT_EQ(fx->alertWords(), QStringList{expected});
        // The authority is cleared, and the tunnel disconnected once, only when a user is signed
        // in.
        EXPECT_EQ(cache().getAuthorityInfo().isEmpty(), signedIn);
        EXPECT_EQ(fx->tunnel.disconnects, signedIn ? 1 : 0);
        // Either way the attempt ends once, with the proxy's code.
        const QList<QJsonObject> ends = fx->env.events(ConnectRoad::kEndConnectVPN);
        ASSERT_EQ(ends.size(), 1);
        EXPECT_EQ(ends[0].value("code").toInt(), 3031);
        // Signed out: the alert's right button opens the service link, and the round ends here
        // because no disconnect was asked for.
        if (!signedIn) {
            EXPECT_TRUE(expected.contains("3031") && !expected.contains("%d")) << expected.toStdString();
            VLCustomAlert* alert = fx->alert(expected);
            ASSERT_NE(alert, nullptr);
            EXPECT_EQ(alert->leftStr(), localized("Close"));
            EXPECT_EQ(alert->rightStr(), ConnectRoad::kServiceTitle);
            alert->rightBtnClick();
            EXPECT_EQ(fx->hooks.links, QStringList{"//service"});
            continue;
        }
        // The disconnect the alert asked for completes at the 1 s check.
        oneSecondLater();
        // The signed-in disconnect then counts as a completed manual disconnect, exactly once.
        EXPECT_FALSE(status().vpnOpened());
        EXPECT_EQ(manualDisconnects().size(), 1);
    }
}

TEST_F(ConnectRoadStatusTest, ADisconnectCompletesOnceAndADroppedTunnelCompletesNoneBothUncheckTheMenu)
{
    // Two rounds: a user stop through closeVPN, then a tunnel the proxy reports as dropped.
    for (const bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "dropped" : "user stop");
        TearDown();
        SetUp();
        connected();
        // The menu count after connecting is the baseline for the single extra update expected in
        // both paths.
        const int menus = fx->hooks.menus;
        if (dropped) {
            // The drop takes effect at once: opened flag off, menu updated, an alert, and the
            // button clickable, all before the tunnel reports stopped.
            proxy(3030, QStringLiteral("vpn异常断开"));
            EXPECT_FALSE(status().vpnOpened()) << "off at once";
            EXPECT_EQ(fx->hooks.menus, menus + 1) << "the menu follows at once";
            EXPECT_EQ(fx->alerts(), QStringList{localized("ReturnChannel")});
            EXPECT_TRUE(fx->button->isClickable());
        } else {
            // closeVPN asks the tunnel to disconnect once and blocks the button until the stop
            // completes.
            fx->road->closeVPN();
            EXPECT_FALSE(fx->button->isClickable());
            EXPECT_EQ(fx->tunnel.disconnects, 1);
        }
        // Both paths then see the stopped report and the 1 s check.
        tunnelStatus(ConnectRoad::kStatusStopped);
        oneSecondLater();
        EXPECT_FALSE(status().vpnOpened());
        // Only the user stop logs a manual disconnect and shows the rate prompt, which the day
        // count stored in connected() makes due.
        EXPECT_EQ(manualDisconnects().size(), dropped ? 0 : 1);
        EXPECT_EQ(fx->hooks.ratePrompts, dropped ? 0 : 1);
        // Still one menu update in either path: the dropped path's early update is not repeated at
        // the stop.
        EXPECT_EQ(fx->hooks.menus, menus + 1);
        if (!dropped) {
            EXPECT_EQ(manualDisconnects()[0].value("code").toInt(), 3024);
        }
        // Two more seconds later the button is idle and clickable in both paths.
        clock->advance(2000ms);
        EXPECT_TRUE(fx->button->isClickable());
        EXPECT_EQ(fx->button->state(), ConnectView::kIdle);
    }
}

TEST_F(ConnectRoadStatusTest, TheRoleBackFromAnotherWindowBringsTheTunnelStateThatWindowHeard)
{
    // Another window held the delegate role while the tunnel changed: the page learns of it only
    // from its status read when the role comes back.
    INEDelegate other;
    // Each case gives whether the page was connected before, the tunnel's status while the other
    // window held the role, the opened flag expected after, and the manual disconnects expected.
    const struct {
        const char* what;
        bool connectedBefore;
        qint32 tunnelNow;
        bool openedAfter;
        int manualDisconnects;
    } cases[] = {
        {"stopped by the sign-in's disconnect", true, ConnectRoad::kStatusStopped, false, 1},
        {"started while the sign-in window was open", false, ConnectRoad::kStatusStarted, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        fx->vm().setCurrentLine(freeLine());
        if (c.connectedBefore)
            connected();
        const int menus = fx->hooks.menus;
        // The tunnel's status changes with no report to the road; only the read done by
        // takeIneDelegateBack can reveal it.
        fx->tunnel.delegates.append(&other);
        fx->tunnel.status = c.tunnelNow;
        fx->road->takeIneDelegateBack();
        drainMain();
        // The road is the last delegate in the tunnel's list again.
        EXPECT_EQ(fx->tunnel.delegates.last(), fx->road.get());
        EXPECT_EQ(status().vpnOpened(), c.openedAfter);
        // One menu update in both cases, whether the state went from connected to stopped or from
        // stopped to started.
        EXPECT_EQ(fx->hooks.menus, menus + 1) << "the menu follows";
        // Only the case that was connected before counts the stop as a manual disconnect.
        EXPECT_EQ(manualDisconnects().size(), c.manualDisconnects);
        // The connected loop ends its round before the disconnect animation plays.
        for (int i = 0; i < 10 && fx->button->state() == ConnectView::kDisconnected; ++i)
            clock->advance(1000ms);
        // After at most ten seconds of advancing, the button settles: connected if the tunnel
        // runs, idle if it stopped.
        EXPECT_EQ(fx->button->state(), c.openedAfter ? ConnectView::kConnected : ConnectView::kIdle);
    }
}

TEST_F(ConnectRoadStatusTest, StartErrorsResetTheButtonAndEndTheTimerWithStatusZero)
{
    // 3025 shows the refused alert; 3026 shows nothing when it arrives before any connect call.
    const struct {
        qint32 code;
        QStringList alerts;
    } cases[] = {{3025, {ConnectRoad::kVpnRefusedTitle}}, {3026, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        TearDown();
        SetUp();
        // An auto line carrying a chosen free line, so the test can see the start error clear the
        // chosen host.
        fx->vm().setCurrentLine(fx->vm().cnNotVipAutoLine());
        fx->vm().setAutoSelectInfoWithAnotherInfo(freeLine());
        // The page title is set so the timer event can be checked to carry it.
        fx->road->setPage_title(ConnectRoad::kHomePageTitle);
        tunnelStatus(ConnectRoad::kStatusStarting);
        startError(c.code);
        EXPECT_FALSE(fx->road->isConnecting());
        EXPECT_TRUE(fx->button->isClickable());
        EXPECT_EQ(fx->button->state(), ConnectView::kIdle);
        // The start error clears the auto line's chosen host.
        EXPECT_TRUE(fx->vm().currentLine()->host.isEmpty());
        EXPECT_EQ(fx->alerts(), c.alerts);
        // The start timer ends once with status 0, the error's code and message, and the page
        // title set above; is_change_line stays false because no line was changed.
        const QList<QJsonObject> timer = fx->env.events(ConnectRoad::kStartConnectVPN);
        ASSERT_EQ(timer.size(), 1);
        EXPECT_EQ(timer[0].value("status").toInt(), 0);
        EXPECT_EQ(timer[0].value("code").toInt(), c.code);
        EXPECT_EQ(timer[0].value("msg").toString(), "启动错误");
        EXPECT_EQ(timer[0].value("page_title").toString(), ConnectRoad::kHomePageTitle);
        EXPECT_FALSE(timer[0].value("is_change_line").toBool());
    }
}

TEST_F(ConnectRoadStatusTest, ALineChosenWhileConnectedReconnectsFromTheLinePageAfterTheDisconnect)
{
    std::function<void(const LinePtr&, bool)> didSelectLine;
    // The hook keeps the handler that installChooserHandlers registers, so the test can call it as
    // the line chooser would.
    ConnectionHooks::shared().setDidSelectLine = [&](QWidget*, auto handler) { didSelectLine = handler; };
    fx->road->installChooserHandlers(nullptr, nullptr);
    ASSERT_TRUE(didSelectLine);

    fx->vm().setCurrentLine(freeLine());
    connected();
    // Delegate count before the choice, to see the delegate taken once more.
    const qsizetype delegates = fx->tunnel.delegates.size();
    const LinePtr chosen = RoadFixture::lineOf(fx->vm().freeGroup(), 1, 1);
    fx->vm().setCurrentLine(chosen);  // the chooser stores the choice first
    // With the tunnel connected, the choice disconnects once, marks a line change and a reconnect
    // from the line page, and updates the line and mode once each.
    didSelectLine(chosen, true);
    EXPECT_EQ(fx->tunnel.disconnects, 1);
    EXPECT_EQ(fx->tunnel.delegates.size(), delegates + 1);
    EXPECT_TRUE(fx->road->isChangeLine());
    EXPECT_TRUE(fx->road->isReConnect());
    EXPECT_EQ(fx->road->page_title(), ConnectRoad::kLinePageTitle);
    EXPECT_EQ(fx->lineUpdates, 1);
    EXPECT_EQ(fx->modeUpdates, 1);
    // Nothing is started yet: the restart waits for the stopped report.
    EXPECT_EQ(fx->extension.loads, 0) << "the road waits for the disconnect";

    tunnelStatus(ConnectRoad::kStatusStopped);
    // The connect runs asynchronously after the stopped report, hence the wait; it carries the
    // chosen line's host.
    ASSERT_TRUE(waitUntil([&] { return !fx->tunnel.connects.isEmpty(); })) << "the completed disconnect restarts the road";
    EXPECT_EQ(manualDisconnects().size(), 1);
    EXPECT_EQ(fx->tunnel.connects[0].lines.value(0).toMap().value("ip").toString(), chosen->host);
    // The 1 s check from the disconnect still fires, finds the new attempt connecting and logs no
    // second manual disconnect.
    oneSecondLater();
    EXPECT_TRUE(fx->road->isConnecting()) << "the check finds the new attempt running and leaves it";
    EXPECT_EQ(manualDisconnects().size(), 1);

    // The started report ends the second start timer with the line-page title and is_change_line
    // true, then clears the line-change flag.
    tunnelStatus(ConnectRoad::kStatusStarted);
    const QList<QJsonObject> timer = fx->env.events(ConnectRoad::kStartConnectVPN);
    ASSERT_EQ(timer.size(), 2);
    EXPECT_EQ(timer[1].value("page_title").toString(), ConnectRoad::kLinePageTitle);
    EXPECT_TRUE(timer[1].value("is_change_line").toBool());
    EXPECT_FALSE(fx->road->isChangeLine());
}

TEST_F(ConnectRoadStatusTest, AModeChangeRestartsARunningTunnelWithAFreshAutomaticChoice)
{
    const struct {
        const char* what;
        // The status the tunnel answers with when the mode change queries it.
        qint32 answer;  // the tunnel's status when the mode changed
        bool restarts;
    } cases[] = {
        {"connected", ConnectRoad::kStatusStarted, true},
        {"still starting", ConnectRoad::kStatusStarting, true},
        {"stopped", ConnectRoad::kStatusStopped, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        std::function<void()> reopenedConnect;
        // The hook keeps the handler for a reopened connect so the test can trigger the mode
        // change.
        ConnectionHooks::shared().setReopenedConnect = [&](QWidget*, auto handler) { reopenedConnect = handler; };
        fx->road->installChooserHandlers(nullptr, nullptr);
        LineList freeLines;
        for (const GroupPtr& g : fx->vm().freeGroup())
            freeLines += modelsOf<WISDServerLineInfo>(g->lines);
        // Every free line gets a cached ping result, so the restart's automatic choice has results
        // to pick from.
        fx->vm().savePingCache(freeLines);
        fx->vm().setCurrentLine(fx->vm().cnNotVipAutoLine());
        fx->vm().setAutoSelectInfoWithAnotherInfo(freeLine());
        tunnelStatus(ConnectRoad::kStatusStarting);
        if (c.answer == ConnectRoad::kStatusStarted)
            tunnelStatus(ConnectRoad::kStatusStarted);

        // Set after the reports above, so the mode change's query sees this answer.
        fx->tunnel.status = c.answer;
        reopenedConnect();
        drainMain();
        EXPECT_EQ(fx->modeUpdates, 1);
        // A started or starting tunnel is disconnected once, flagged isSmartOpenVpn and has its
        // chosen host cleared; a stopped tunnel is left alone.
        EXPECT_EQ(fx->tunnel.disconnects, c.restarts ? 1 : 0);
        EXPECT_EQ(fx->road->isSmartOpenVpn(), c.restarts);
        EXPECT_EQ(fx->vm().currentLine()->host.isEmpty(), c.restarts) << "the restart chooses again";
        if (!c.restarts)
            continue;
        // The stopped report and the 1 s check complete the disconnect, which clears the flag and
        // starts the road again.
        tunnelStatus(ConnectRoad::kStatusStopped);
        oneSecondLater();
        EXPECT_FALSE(fx->road->isSmartOpenVpn());
        ASSERT_TRUE(waitUntil([&] { return !fx->tunnel.connects.isEmpty(); })) << "the road starts again";
        // Two extension loads: the restart itself, and the pass that follows its automatic choice.
        EXPECT_EQ(fx->extension.loads, 2) << "once for the restart, once more after its automatic choice";
        EXPECT_FALSE(fx->vm().currentLine()->host.isEmpty());
    }
}

TEST_F(ConnectRoadStatusTest, ADirectLineStartsOneDetectionADayAndAnAutoSelectLineNone)
{
    // A copy of the free line with the cnName below; the cases count a line named this way as
    // direct.
    const auto direct = [] {
        LinePtr l = std::dynamic_pointer_cast<WISDServerLineInfo>(freeLine()->copy());
        l->cnName = QStringLiteral("香港 直连 01");
        return l;
    };
    struct Case {
        const char* what;
        std::function<void()> arrange;
        int tests;
    };
    // Each case arranges the current line (or game line) and gives the number of detections
    // expected.
    const std::vector<Case> cases{
        {"direct line", [&] { RoadFixture::vm().setCurrentLine(direct()); }, 1},
        {"game mode, direct game line",
         [&] {
             // In game mode the game line is the one that counts, so the main line is a plain free
             // line.
             status().setIsSmart(StatusViewModel::kModeGame);
             RoadFixture::vm().setCurrentLine(freeLine());
             RoadFixture::vm().setCurrentGameLine(direct());
         },
         1},
        {"auto-select line carrying a direct line",
         [&] {
             // The auto line only carries the direct line as its choice; that case expects no
             // detection.
             RoadFixture::vm().setCurrentLine(RoadFixture::vm().cnNotVipAutoLine());
             RoadFixture::vm().setAutoSelectInfoWithAnotherInfo(direct());
         },
         0},
        {"plain line", [&] { RoadFixture::vm().setCurrentLine(freeLine()); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        c.arrange();
        // Two started reports in one day, yet a direct line expects a single detection, because
        // the stored day status allows one.
        tunnelStatus(ConnectRoad::kStatusStarted);
        tunnelStatus(ConnectRoad::kStatusStopped);
        tunnelStatus(ConnectRoad::kStatusStarted);
        EXPECT_EQ(speedTests.size(), c.tests) << "once a day";
    }
}

TEST_F(ConnectRoadStatusTest, StatusQueriesRebuildTheStateWithoutTheRoad)
{
    // Built while the tunnel runs: straight into the connected loop.
    fx->tunnel.status = ConnectRoad::kStatusStarted;
    // A status query while the tunnel runs: the road goes straight to connected with no connect
    // call and no extension load.
    fx->road->queryTunnelStatus();
    drainMain();
    EXPECT_TRUE(status().vpnOpened());
    EXPECT_EQ(fx->button->state(), ConnectView::kConnected);
    EXPECT_TRUE(fx->tunnel.connects.isEmpty());
    EXPECT_EQ(fx->extension.loads, 0);

    // Built while it is stopped: the day's first detection and the button's start state.
    fx->tunnel.status = ConnectRoad::kStatusStopped;
    // Stopped: the button's start state and the day's first detection, which the direct line
    // checks above show is started once per day.
    fx->road->queryTunnelStatus();
    drainMain();
    EXPECT_FALSE(status().vpnOpened());
    EXPECT_EQ(fx->button->state(), ConnectView::kIdle);
    EXPECT_EQ(speedTests.size(), 1);

    // Shown again: the delegate is taken back, and a stopped tunnel drops the chosen host.
    fx->vm().setCurrentLine(fx->vm().cnNotVipAutoLine());
    fx->vm().setAutoSelectInfoWithAnotherInfo(freeLine());
    // Delegate count before the page is shown again.
    const qsizetype delegates = fx->tunnel.delegates.size();
    // Showing the page takes the delegate once more and, with the tunnel stopped, clears the auto
    // line's chosen host with one line update.
    fx->road->viewWillAppear();
    drainMain();
    EXPECT_EQ(fx->tunnel.delegates.size(), delegates + 1);
    EXPECT_EQ(fx->tunnel.delegates.last(), fx->road.get());
    EXPECT_TRUE(fx->vm().currentLine()->host.isEmpty());
    EXPECT_EQ(fx->lineUpdates, 1);
}

TEST_F(ConnectRoadStatusTest, ShowingThePageDuringAnAttemptLeavesTheAttemptRunning)
{
    // The VIP pool's choice pings its candidates first.
    users().user()->groupName = "vandrel_vip";
    // Every VIP line gets a cached ping result before the VIP auto line is chosen.
    LineList vipLines;
    for (const GroupPtr& g : fx->vm().vipGroup())
        vipLines += modelsOf<WISDServerLineInfo>(g->lines);
    fx->vm().savePingCache(vipLines);
    fx->vm().setCurrentLine(fx->vm().cnVipAutoLine());
    // With hold set, the pinger keeps its batch until release(), freezing the attempt inside its
    // automatic choice.
    fx->pinger.hold = true;
    fx->road->openVPN();
    ASSERT_TRUE(waitUntil([&] { return !fx->pinger.held.isEmpty(); })) << "the automatic choice waits for its pings";
    ASSERT_TRUE(fx->road->isConnecting());

    // The tunnel answers stopped, which in the previous test cleared the chosen host; during an
    // attempt it leaves the attempt and the button as they are.
    fx->tunnel.status = ConnectRoad::kStatusStopped;
    fx->road->viewWillAppear();
    drainMain();
    EXPECT_TRUE(fx->road->isConnecting());
    EXPECT_FALSE(fx->button->isClickable());
    EXPECT_EQ(fx->button->state(), ConnectView::kConnecting);

    // Once the pings come back, the attempt goes on to its connect call.
    fx->pinger.release();
    EXPECT_TRUE(waitUntil([&] { return !fx->tunnel.connects.isEmpty(); })) << "the attempt goes on to its connect";
}

TEST_F(ConnectRoadStatusTest, AnAttemptStillRunningAtItsDeadlineEndsWithTheNetworkMessage)
{
    // The deadline is read from the platform settings, so the test follows whatever value is
    // configured.
    const auto deadline = std::chrono::milliseconds(platform::settings::number(platform::settings::Key::ConnectDeadlineMs));
    const struct {
        const char* what;
        bool gatesAnswer;  // no: the extension check never answers
        bool connectCalled;
    } cases[] = {
        {"a check that never answers", false, false},
        {"a tunnel that never reports", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        fx->vm().setCurrentLine(freeLine());
        // An activation that never calls back stalls the attempt before any connect call; makeRoad
        // rebuilds the road around it.
        if (!c.gatesAnswer) {
            ConnectRoad::Extension silent = fx->extension.extension();
            silent.loadSystemExtension = [](std::function<void(bool)>) {};
            fx->makeRoad(silent);
        }
        fx->road->openVPN();
        // Working from the click on, whatever it waits for.
        EXPECT_EQ(fx->button->state(), ConnectView::kConnecting);
        EXPECT_FALSE(fx->button->isClickable());
        if (c.connectCalled) {
            ASSERT_TRUE(waitUntil([&] { return fx->tunnel.connects.size() == 1; }));
        }
        // 100 ms short of the deadline the attempt is still running and no alert is shown.
        clock->advance(deadline - 100ms);
        drainMain();
        EXPECT_TRUE(fx->road->isConnecting());
        EXPECT_TRUE(fx->alerts().isEmpty());

        // Crossing the deadline ends the attempt with the network-failed alert, and the tunnel is
        // disconnected only if the connect call was made.
        clock->advance(100ms);
        drainMain();
        EXPECT_FALSE(fx->road->isConnecting());
        EXPECT_TRUE(fx->button->isClickable());
        EXPECT_EQ(fx->button->state(), ConnectView::kIdle);
        EXPECT_EQ(fx->alerts(), QStringList{ConnectRoad::kNetworkFailedTitle});
        EXPECT_EQ(fx->alertWords(), QStringList{ConnectRoad::kNetworkFailedTitle});
        EXPECT_EQ(fx->tunnel.disconnects, c.connectCalled ? 1 : 0) << "a tunnel still starting is stopped";
        // A report of the abandoned start shows nothing more.
        startError(3026);
        EXPECT_EQ(fx->alerts().size(), 1);
    }
}

TEST_F(ConnectRoadStatusTest, TheDeadlineCountsFromTheLastProgressNotFromTheClick)
{
    const auto deadline = std::chrono::milliseconds(platform::settings::number(platform::settings::Key::ConnectDeadlineMs));
    // Each step answers late but within the deadline, as on a network where every request waits
    // out its time-out and then answers at the cached address: together far beyond the deadline.
    const auto late = deadline * 4 / 5;
    for (const bool tunnelReports : {true, false}) {
        SCOPED_TRACE(tunnelReports ? "the tunnel reports late" : "the tunnel never reports");
        TearDown();
        SetUp();
        ConnectRoad::Extension slow = fx->extension.extension();
        // Each gate answers true after late milliseconds on the test clock, through dispatchAfter.
        slow.loadSystemExtension = [late](std::function<void(bool)> answer) {
            platform::dispatchAfter(int(late.count()), [answer] { answer(true); });
        };
        slow.checkExtensionStatus = [late](std::function<void(bool)> answer) {
            platform::dispatchAfter(int(late.count()), [answer] { answer(true); });
        };
        fx->makeRoad(slow);
        fx->vm().setCurrentLine(freeLine());
        fx->road->openVPN();
        clock->advance(late);  // the activation answers
        drainMain();
        clock->advance(late);  // the status answers; the binding query and the connect call follow
        ASSERT_TRUE(waitUntil([&] { return fx->tunnel.connects.size() == 1; }));
        EXPECT_TRUE(fx->road->isConnecting());
        // Each report comes late ms after the previous progress, so the deadline never passes; a
        // full deadline after started nothing fires because the attempt is over.
        if (tunnelReports) {
            clock->advance(late);
            tunnelStatus(ConnectRoad::kStatusStarting);
            clock->advance(late);
            tunnelStatus(ConnectRoad::kStatusStarted);
            EXPECT_TRUE(status().vpnOpened());
            clock->advance(deadline);
            drainMain();
            EXPECT_TRUE(fx->alerts().isEmpty());
            EXPECT_EQ(fx->tunnel.disconnects, 0);
        } else {
            // The last progress was the binding query's answer, just before the connect call.
            clock->advance(deadline - 100ms);
            drainMain();
            EXPECT_TRUE(fx->road->isConnecting());
            clock->advance(100ms);
            drainMain();
            EXPECT_FALSE(fx->road->isConnecting());
            EXPECT_EQ(fx->alerts(), QStringList{ConnectRoad::kNetworkFailedTitle});
            // Crossing it ends the attempt with the network alert and stops the tunnel that was
            // called.
            EXPECT_EQ(fx->tunnel.disconnects, 1);
        }
    }
}

TEST_F(ConnectRoadStatusTest, AProxyCodeBeforeConnectedEndsTheAttemptAndTheButtonWaitsForTheTunnelOneDeadline)
{
    const auto deadline = std::chrono::milliseconds(platform::settings::number(platform::settings::Key::ConnectDeadlineMs));
    // The codes leave the tunnel up: what it reports next decides the button, and one deadline
    // after the last report the wait ends. Nothing is shown or stopped for the ended attempt,
    // whatever follows.
    enum class Then { Nothing, StartError, Starting, Stopped, StartingThenStopped, Connected };
    // Unsigned copies of the button states, so they compare directly with state().
    constexpr unsigned kIdle = ConnectView::kIdle, kConnecting = ConnectView::kConnecting,
                       kConnected = ConnectView::kConnected;
    const struct {
        const char* what;
        qint32 code;
        Then then;
        // The button right after the next report, half a deadline later and one deadline later.
        unsigned buttonThen, buttonHalfLater, buttonLater;
        int startEvents;  // "StartConnectVPN" ends
    } cases[] = {
        {"authentication error, then nothing", ConnectRoad::kProxyAuthError, Then::Nothing, kConnecting, kIdle, kIdle, 0},
        {"network error, then nothing", ConnectRoad::kProxyNetworkError, Then::Nothing, kConnecting, kIdle, kIdle, 0},
        {"then a start error", ConnectRoad::kProxyAuthError, Then::StartError, kIdle, kIdle, kIdle, 1},
        {"then starting", ConnectRoad::kProxyNetworkError, Then::Starting, kConnecting, kConnecting, kIdle, 0},
        {"then stopped", ConnectRoad::kProxyAuthError, Then::Stopped, kIdle, kIdle, kIdle, 0},
        {"then starting and stopped", ConnectRoad::kProxyAuthError, Then::StartingThenStopped, kIdle, kIdle, kIdle, 0},
        {"then connected", ConnectRoad::kProxyNetworkError, Then::Connected, kConnected, kConnected, kConnected, 1},
    };
    // The connected transition counts as connected.
    const auto button = [&] {
        // The transition state is folded into connected so the cases need not tell the two apart.
        const unsigned state = fx->button->state();
        return state == ConnectView::kConnectedTransition ? kConnected : state;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        fx->vm().setCurrentLine(freeLine());
        fx->road->openVPN();
        ASSERT_TRUE(waitUntil([&] { return fx->tunnel.connects.size() == 1; }));
        // Half a deadline after the click, the proxy code arrives while the tunnel's report is
        // still pending.
        clock->advance(deadline / 2);
        proxy(c.code, QStringLiteral("代理状态"));
        // The code ends the attempt at once, with one end event.
        EXPECT_FALSE(fx->road->isConnecting());
        EXPECT_EQ(fx->env.events(ConnectRoad::kEndConnectVPN).size(), 1);

        // Beyond the deadline counted from the click, within the one counted from the code.
        clock->advance(deadline * 3 / 4);
        drainMain();
        switch (c.then) {
        case Then::Nothing:
            break;
        case Then::StartError:
            startError(3026);
            break;
        case Then::Starting:
            tunnelStatus(ConnectRoad::kStatusStarting);
            break;
        case Then::Stopped:
            tunnelStatus(ConnectRoad::kStatusStopped);
            break;
        case Then::StartingThenStopped:
            tunnelStatus(ConnectRoad::kStatusStarting);
            tunnelStatus(ConnectRoad::kStatusStopped);
            break;
        case Then::Connected:
            tunnelStatus(ConnectRoad::kStatusStarted);
            break;
        }
        EXPECT_EQ(button(), c.buttonThen);
        // Half a deadline after the report. With no report, the code is now 1.25 deadlines back,
        // so the wait has already ended and the button is idle.
        clock->advance(deadline / 2);
        drainMain();
        EXPECT_EQ(button(), c.buttonHalfLater);
        // Just over one deadline after the report, so a starting report's wait has ended too and
        // the button is idle.
        clock->advance(deadline / 2 + 100ms);
        drainMain();
        EXPECT_EQ(button(), c.buttonLater);
        // The button is clickable whenever it is not left connecting.
        EXPECT_EQ(fx->button->isClickable(), c.buttonLater != kConnecting);
        EXPECT_FALSE(fx->road->isConnecting());
        EXPECT_EQ(status().vpnOpened(), c.then == Then::Connected);
        EXPECT_TRUE(fx->alerts().isEmpty()) << fx->alerts().join(' ').toStdString();
        EXPECT_TRUE(fx->alertWords().isEmpty());
        EXPECT_EQ(fx->tunnel.disconnects, 0);
        // Only a start error or a connected report ends the start timer; the other paths record no
        // start event.
        EXPECT_EQ(fx->env.events(ConnectRoad::kStartConnectVPN).size(), c.startEvents);
        EXPECT_EQ(fx->env.events(ConnectRoad::kEndConnectVPN).size(), 1);
        if (c.then == Then::Connected)
            continue;
        // A stop reported after all that shows nothing either.
        tunnelStatus(ConnectRoad::kStatusStopped);
        EXPECT_TRUE(fx->alerts().isEmpty());
        EXPECT_EQ(button(), kIdle);
    }
}

TEST_F(ConnectRoadStatusTest, AStartThatFailsAfterTheConnectCallIsShownWithItsCode)
{
    // Unlike the ended attempts above, this one has made its connect call and nothing ended it.
    fx->vm().setCurrentLine(freeLine());
    fx->road->openVPN();
    ASSERT_TRUE(waitUntil([&] { return fx->tunnel.connects.size() == 1; }));
    // A start error after the connect call shows the failure text with its code in place of %d.
    startError(3026);
    QString expected = localized("ConnectionFailed");
    expected.replace(QStringLiteral("%d"), QStringLiteral("3026"));
    EXPECT_EQ(fx->alerts(), QStringList{expected});
    EXPECT_EQ(fx->alertWords(), QStringList{expected});
    EXPECT_EQ(fx->button->state(), ConnectView::kIdle);
}
