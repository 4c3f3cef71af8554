// The connect button: its states against the operations of the home page, the ranges it plays on
// the app clock, the once-per-connection handler and the hover zoom.
#include "UiTestSupport.h"
#include "connection/ConnectView.h"
#include "core/account/StatusViewModel.h"
#include "core/crypto/WICEncryptHelper.h"
#include "core/store/WIShareData.h"
#include "platform/Timer.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>
#include <cmath>

using namespace std::chrono_literals;
using testsupport::waitUntil;

namespace {

// Group id given to every WIShareData this file launches.
const QString kGroup = QStringLiteral("group.cc.holvane.major.targetvpn");

// A store file of the test's own; every WIShareData over it reads what the others wrote, as the
// next launch of the client would.
struct Store {
    QTemporaryDir dir;
    WICPreference& open()
    {
        // Every call opens the same file under the temporary directory with the normal key set, so
        // what one launch writes the next one reads.
        const WICKeySet keys = WICKeySets::normal();
        return WICPreference::preferenceWithDBPath(dir.filePath("zoDOZ.data"), keys.key, keys.iv, keys.salt);
    }
    std::unique_ptr<WIShareData> launch()
    {
        // The store is opened lazily through a lambda that captures this, so the Store must
        // outlive every WIShareData it launches.
        auto share = std::make_unique<WIShareData>([this]() -> WICPreference& { return open(); });
        share->setGroupId(kGroup);
        return share;
    }
};

class ConnectButton : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The VPN-opened flag lives in a shared view model, so it is reset before and after each
        // test to keep tests apart.
        StatusViewModel::sharedBaseViewModel().setVpnOpened(false);
        view = std::make_unique<ConnectView>(*share);
        view->resize(300, 300);
        view->show();
        view->setClickView([this] { ++clicks; });
        view->setAnimationCompleteHandler([this] { ++handled; });
        // A frame interval is read once, so playUntil steps exactly one frame per advance.
        interval = view->animationView()->frameInterval();
    }
    void TearDown() override
    {
        view.reset();
        StatusViewModel::sharedBaseViewModel().setVpnOpened(false);
    }

    size_t frame() const { return view->animationView()->currentFrame(); }
    // Steps the clock frame by frame until pred holds; false after limit frames.
    bool playUntil(const std::function<bool()>& pred, int limit = 400)
    {
        // One frame interval per step, for at most limit steps. pred is checked again at the end,
        // so a hit on the last step still counts.
        for (int i = 0; i < limit && !pred(); ++i)
            clock.advance(std::chrono::milliseconds(interval));
        return pred();
    }
    void click()
    {
        // (125, 125) lies inside the 250 × 250 click area.
        QTest::mousePress(view->btmView(), Qt::LeftButton, Qt::NoModifier, QPoint(125, 125));
        QTest::mouseRelease(view->btmView(), Qt::LeftButton, Qt::NoModifier, QPoint(125, 125));
    }

    platform::FakeClock clock;
    Store store;
    // store is declared before share, so it exists when launch() runs in the initialiser.
    std::unique_ptr<WIShareData> share = store.launch();
    std::unique_ptr<ConnectView> view;
    int clicks = 0;
    int handled = 0;
    int interval = 0;
};

}  // namespace

TEST_F(ConnectButton, OperationsSetStateTipClicksAndTheRangeTheyStart)
{
    using Op = std::function<void(ConnectView&)>;
    const Op start = [](ConnectView& v) { v.showStartState(); };
    const Op connecting = [](ConnectView& v) { v.showConnectingState(); };
    const Op transition = [](ConnectView& v) { v.showConnectedStateWithTransition(true); };
    const Op connected = [](ConnectView& v) { v.showConnectedStateWithTransition(false); };
    const Op disconnecting = [](ConnectView& v) { v.showDisConnectingState(); };
    const Op disconnected = [](ConnectView& v) { v.showDisConnectedState(); };
    const Op stop = [](ConnectView& v) { v.stopAnimation(); };
    struct Case {
        const char* what;
        std::vector<Op> ops;
        unsigned state;
        QString tip;
        bool clickable;
        size_t frame;
        bool playing;
    };
    // Fields in order are the state number, tip, clickability, current frame and whether it plays.
    // Connecting jumps to frame 20, disconnected starts playing at 150, and stop rests at frame 0
    // with the start tip.
    const std::vector<Case> cases{
        {"new: no text yet", {}, 0, "", true, 0, false},
        {"start", {start}, 6, "点击启动", true, 0, true},
        {"connecting", {connecting}, 1, "正在启动", false, 20, true},
        {"start keeps clicks as they were", {connecting, start}, 6, "点击启动", false, 20, true},
        {"transition keeps clicks as they were", {connecting, transition}, 2, "启动成功", false, 20, true},
        {"connected, count running", {connecting, connected}, 3, "启动成功", false, 20, true},
        {"disconnecting only blocks clicks", {start, disconnecting}, 6, "点击启动", false, 0, true},
        {"disconnecting from rest changes no text", {disconnecting}, 0, "", false, 0, false},
        {"disconnected", {disconnected}, 5, "正在断开...", true, 150, true},
        {"stop", {connecting, disconnecting, stop}, 0, "点击启动", true, 0, false},
    };
    for (const Case& c : cases) {
        share->setNumCount(7);  // a connection under way: no once-per-connection step
        // A new view per case, so no earlier operation leaks into the case.
        ConnectView v(*share);
        for (const Op& op : c.ops)
            op(v);
        EXPECT_EQ(v.state(), c.state) << c.what;
        EXPECT_EQ(v.tipLabel()->text(), c.tip) << c.what;
        EXPECT_EQ(v.isClickable(), c.clickable) << c.what;
        EXPECT_EQ(v.animationView()->currentFrame(), c.frame) << c.what;
        EXPECT_EQ(v.animationView()->isAnimationPlaying(), c.playing) << c.what;
    }
}

TEST_F(ConnectButton, AConnectionPlaysStartingConnectingTransitionThenLoopsConnected)
{
    // A count of 0 makes this the first step of a connection, so the handler is due.
    share->setNumCount(0);  // the road's first step
    view->showStartState();
    view->showConnectingState();
    EXPECT_EQ(view->state(), 1u);
    // Frames 0 to 20 are the starting range; connecting then loops 20 to 70.
    ASSERT_TRUE(playUntil([&] { return frame() == 20; }));
    EXPECT_EQ(view->state(), 1u) << "the starting range ended and connecting plays";

    // Until the tunnel is up, the connecting range repeats.
    for (int loop = 0; loop < 3; ++loop) {
        ASSERT_TRUE(playUntil([&] { return frame() == 70; }));
        ASSERT_TRUE(playUntil([&] { return frame() == 20; }));
        EXPECT_EQ(view->state(), 1u);
    }
    StatusViewModel::sharedBaseViewModel().setVpnOpened(true);
    // Once the tunnel is up, the transition range starts at 71 as state 2, and the handler waits
    // for its end.
    ASSERT_TRUE(playUntil([&] { return frame() == 71; }));
    EXPECT_EQ(view->state(), 2u);
    EXPECT_EQ(handled, 0);
    // Reaching state 3 at frame 100 runs the handler once and stores a count of 1.
    ASSERT_TRUE(playUntil([&] { return view->state() == 3u; }));
    EXPECT_EQ(frame(), 100u);
    EXPECT_EQ(handled, 1);
    EXPECT_TRUE(view->isClickable()) << "the first connected loop takes clicks again";
    EXPECT_EQ(share->numCount(), 1);
    for (int loop = 2; loop <= 4; ++loop) {
        // The connected loop is 100 to 149; each pass back to 100 adds one to the stored count.
        ASSERT_TRUE(playUntil([&] { return frame() == 149; }));
        ASSERT_TRUE(playUntil([&] { return frame() == 100; }));
        EXPECT_EQ(share->numCount(), loop) << "each finished loop is counted in the store";
    }
    EXPECT_EQ(handled, 1) << "once per connection";
    EXPECT_EQ(view->tipLabel()->text(), QStringLiteral("正在启动")) << "only the home page's operations change the text";
}

TEST_F(ConnectButton, ATransitionAskedForMidRangeStartsWhenTheRunningRangeEnds)
{
    view->showConnectingState();
    // At 45 the connecting range is mid-play, since it runs 20 to 70.
    ASSERT_TRUE(playUntil([&] { return frame() == 45; }));
    view->showConnectedStateWithTransition(true);
    EXPECT_EQ(frame(), 45u) << "the connecting range plays on";
    ASSERT_TRUE(playUntil([&] { return frame() != 45; }));
    EXPECT_EQ(frame(), 46u);
    ASSERT_TRUE(playUntil([&] { return frame() == 70; }));
    // Only after frame 70 does the transition start, at 71.
    ASSERT_TRUE(playUntil([&] { return frame() != 70; }));
    EXPECT_EQ(frame(), 71u);
    EXPECT_EQ(view->state(), 2u);
}

TEST_F(ConnectButton, DisconnectingPlaysItsRangeThenRestsClickable)
{
    view->showConnectingState();
    view->showDisConnectingState();
    view->showDisConnectedState();
    EXPECT_FALSE(view->isClickable());
    // The disconnect range plays to its end, then the button rests at state 0.
    ASSERT_TRUE(playUntil([&] { return view->state() == 0u; }));
    EXPECT_EQ(frame(), 0u) << "at rest on the first frame";
    EXPECT_FALSE(view->animationView()->isAnimationPlaying());
    EXPECT_TRUE(view->isClickable());
    EXPECT_EQ(view->tipLabel()->text(), QStringLiteral("点击启动"));

    // A new attempt while the disconnect range plays is not undone by that range's end.
    view->showDisConnectedState();
    // Stops midway through the disconnect range that began at 150.
    playUntil([&] { return frame() == 160; });
    view->showStartState();
    ASSERT_TRUE(playUntil([&] { return frame() == 0; }));
    EXPECT_EQ(view->state(), 6u);
    ASSERT_TRUE(playUntil([&] { return view->state() == 1u; }));
}

// The count is 0 and no transition is asked, so the handler runs before the call returns.
TEST_F(ConnectButton, TheHandlerRunsOncePerConnectionAndTheCountSurvivesARestart)
{
    share->setNumCount(0);
    view->showConnectedStateWithTransition(false);
    EXPECT_EQ(handled, 1);
    view.reset();

    // The client starts again while the tunnel is up: the stored count is not 0.
    std::unique_ptr<WIShareData> relaunched = store.launch();
    // The count written by the first view is read back from the same file.
    EXPECT_EQ(relaunched->numCount(), 1);
    ConnectView again(*relaunched);
    again.setAnimationCompleteHandler([this] { ++handled; });
    again.showConnectedStateWithTransition(false);
    // Plays to the end of the connected loop to show that a full loop does not call the handler
    // again.
    ASSERT_TRUE(playUntil([&] { return again.animationView()->currentFrame() == 149; }));
    EXPECT_EQ(handled, 1);

    // The next attempt sets the count to 0: its connection runs the handler once more.
    again.setNumCount(0);
    again.stopAnimation();
    again.showConnectedStateWithTransition(false);
    EXPECT_EQ(handled, 2);
}

TEST_F(ConnectButton, ClicksReachTheHandlerOnlyWhileTheButtonTakesThem)
{
    uitest::Window window(QSize(300, 300));
    view->setParent(&window.widget);
    view->show();
    click();
    EXPECT_EQ(clicks, 1);
    view->showConnectingState();
    click();
    // While connecting, the button takes no clicks.
    EXPECT_EQ(clicks, 1);
    view->stopAnimation();
    click();
    EXPECT_EQ(clicks, 2);
    view->showDisConnectingState();
    click();
    EXPECT_EQ(clicks, 2);

    // A handler that starts connecting at once takes the click away while it is being told.
    view->stopAnimation();
    view->setClickView([this] {
        ++clicks;
        view->showConnectingState();
    });
    click();
    // The first click runs the handler, which starts connecting, so the second is refused: 3, not
    // 4.
    click();
    EXPECT_EQ(clicks, 3);
    // Detached before the window goes, so the window does not delete a view the fixture still
    // owns.
    view->setParent(nullptr);
}

TEST_F(ConnectButton, HoverZoomsOnlyAtRestOrConnectedAndLeavingAlwaysRestores)
{
    const QRect frameRect(0, 0, 300, 300);
    // 300 / 0.94 ≈ 319.1, which rounds to 319.
    const int zoomed = int(std::lround(300 / 0.94));
    struct Case {
        const char* what;
        std::function<void(ConnectView&)> into;
        bool zooms;
    };
    const std::vector<Case> cases{
        {"idle", [](ConnectView& v) { v.stopAnimation(); }, true},
        {"connected", [](ConnectView& v) { v.showConnectedStateWithTransition(false); }, true},
        {"starting", [](ConnectView& v) { v.showStartState(); }, false},
        {"connecting", [](ConnectView& v) { v.showConnectingState(); }, false},
        {"transition", [](ConnectView& v) { v.showConnectedStateWithTransition(true); }, false},
        {"disconnected", [](ConnectView& v) { v.showDisConnectedState(); }, false},
    };
    share->setNumCount(3);
    for (const Case& c : cases) {
        ConnectView v(*share);
        v.resize(300, 300);
        v.show();
        c.into(v);
        uitest::enter(&v);
        EXPECT_EQ(v.isScaled(), c.zooms) << c.what;
        if (c.zooms) {
            ASSERT_TRUE(waitUntil([&] { return v.boundsFactor() == ConnectView::kHoverFactor; })) << c.what;
            EXPECT_EQ(v.animationView()->size(), QSize(zoomed, zoomed)) << c.what;
            EXPECT_EQ(v.animationView()->geometry().center(), frameRect.center()) << c.what;
        } else {
            // 50 ms gives any zoom time to start; the factor must still be 1.0.
            testsupport::spin(50ms);
            EXPECT_EQ(v.boundsFactor(), 1.0) << c.what;
        }
        // The zoom grows only the animation view, about its centre; the click area keeps its
        // place.
        EXPECT_EQ(v.btmView()->geometry(), QRect(25, 25, 250, 250)) << "the click area stays: " << c.what;
        uitest::leave(&v);
        EXPECT_FALSE(v.isScaled()) << c.what;
        ASSERT_TRUE(waitUntil([&] { return v.boundsFactor() == 1.0; })) << c.what;
        EXPECT_EQ(v.animationView()->geometry(), frameRect) << c.what;
    }

    // Leaving mid-zoom after the state moved on still restores the bounds.
    ConnectView v(*share);
    v.resize(300, 300);
    v.show();
    uitest::enter(&v);
    // The state moves to connecting while zoomed, and leaving must still shrink the view back.
    v.showConnectingState();
    uitest::leave(&v);
    ASSERT_TRUE(waitUntil([&] { return v.boundsFactor() == 1.0; }));
    EXPECT_EQ(v.animationView()->geometry(), frameRect);
}

TEST_F(ConnectButton, TheTipSitsAtTheFootOfTheClickArea)
{
    const QRect tip = view->tipLabel()->geometry();
    // In the click area's terms: 5 px above its 250 px foot (250 − 5 − 22 = 223), with 55 + 140 /
    // 2 = 125, half its 250 width.
    EXPECT_EQ(tip, QRect(55, 250 - 5 - 22, 140, 22));
    EXPECT_EQ(view->btmView()->geometry(), QRect(25, 25, 250, 250));
    EXPECT_EQ(view->animationView()->geometry(), QRect(0, 0, 300, 300));
    EXPECT_EQ(view->animationView()->contentMode(), ui::LottieView::ContentMode::AspectFit);
}
