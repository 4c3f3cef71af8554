// The choosers on the home page, made through the app's wiring: the page's line and mode items
// slide the real panels in, a line choice closes them and reaches the page's connect road, and a
// mode choice reaches the page's mode display. Slides run on a FakeClock.
#include "AnimationClock.h"
#include "ChooserFixture.h"
#include "RoadTestSupport.h"

#include "connection/SpeedTestManager.h"
#include "connection/VLHomeItem.h"
#include "connection/VLHomeView.h"
#include "lines/FFZoneView.h"
#include "lines/MELineCell.h"
#include "lines/VLSmartCell.h"
#include "lines/VLSmartModeView.h"
#include "main/AppWiring.h"
#include "ui/VLCustomLabel.h"
#include "support/ScopedWiring.h"

#include <optional>

using namespace choosertest;
using namespace std::chrono_literals;

class ChooserHome : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.setUp();
        ASSERT_TRUE(window.exposed);
        // The wiring lives from here until TearDown resets it, before the environment is torn
        // down.
        wiring.emplace();
        // Every run request only bumps probeRuns, which TearDown expects to be above zero by the
        // end.
        SpeedTestManager::sharedManager().setTaskRunner(
            [this](const QVariantList&, std::function<void(const TaskTestResult&)>) { ++probeRuns; });
        SpeedTestManager::sharedManager().setSpeedRunner(
            [](const QString&, qint64, std::function<void(const TestSpeedResult&)>) {});
        users().setUser(makeUser(QStringLiteral("vandrel_vip")));
        applyList(linesOfAreas(env.service.baseUrl(), {1, 2, 3}));

        // Cleared after applyList so the wait below sees only the refresh the page asks for
        // itself.
        env.refreshes.clear();
        content = new QWidget(&window.widget);
        content->setGeometry(80, 0, 720, 570);
        content->show();
        // The factory builds the page's connect road on the shared line model, with the tunnel and
        // extension logs, so a test can see the road act through extension.loads and
        // extension.checks.
        page = new VLHomeView(
            [this](ConnectView* connectView, QWidget* alertView) {
                return new ConnectRoad(connectView, alertView, LineViewModel::sharedBaseViewModel(), nullptr,
                                       tunnel.tunnel(), extension.extension());
            },
            content);
        ui::pinEdges(page);
        page->show();
        uitest::settle();
        // The page asks for the line list as it is built; its answer is in place before the test.
        ASSERT_TRUE(testsupport::waitUntil([this] { return !env.refreshes.isEmpty(); }, std::chrono::seconds(60)));
        uitest::settle();
    }
    void TearDown() override
    {
        // The page goes first, while the wiring and environment it was built on still exist.
        delete page;
        uitest::settle();
        ConnectionHooks::shared() = ConnectionHooks();
        EXPECT_TRUE(testsupport::waitUntil([this] { return probeRuns > 0; }));
        // Both runners capture nothing that outlives the fixture only once they are cleared, and
        // the task runner's lambda captures this.
        SpeedTestManager::sharedManager().setTaskRunner({});
        SpeedTestManager::sharedManager().setSpeedRunner({});
        // The shared model outlives the test, so its current line and group are reset for the next
        // one.
        LineViewModel::sharedBaseViewModel().setCurrentLine(nullptr);
        LineViewModel::sharedBaseViewModel().setCurrentGroup(nullptr);
        wiring.reset();
        env.tearDown();
    }

    // Clicks through the window as a user would, then moves the FakeClock-driven animations 500 ms
    // on so any slide has finished before the settle.
    void press(QWidget* w, QPoint at)
    {
        uitest::pressInWindow(&window.widget, w->mapTo(&window.widget, at));
        animations.step(500ms);
        uitest::settle();
    }
    void press(QWidget* w) { press(w, w->rect().center()); }

    ConnectionEnvironment env;
    platform::FakeClock clock;
    // Declared after clock because it holds a reference to it: members are built in order and
    // destroyed in reverse.
    testsupport::AnimationClock animations{clock};
    uitest::Window window{QSize(800, 570), ui::palette::background()};
    roadtest::TunnelLog tunnel;
    roadtest::ExtensionLog extension;
    QWidget* content = nullptr;
    std::optional<testsupport::ScopedWiring> wiring;
    // Null once the page is deleted, so nothing touches a freed page.
    QPointer<VLHomeView> page;
    int probeRuns = 0;
};

TEST_F(ChooserHome, TheItemsOpenTheRealPanelsAndALineChoiceClosesThem)
{
    auto* lines = qobject_cast<VLLineView*>(page->lineView());
    auto* modes = qobject_cast<VLSmartModeView*>(page->smartModeView());
    ASSERT_NE(lines, nullptr);
    ASSERT_NE(modes, nullptr);
    // Before any press, both panels sit at the page's hidden frame.
    EXPECT_EQ(lines->geometry(), VLHomeView::kHiddenPanelFrame);

    press(page->lineItemBtn());
    EXPECT_EQ(lines->geometry(), QRect(288, 12, 420, 546));
    ASSERT_NE(lines->freeLineView(), nullptr) << "built on opening";
    ASSERT_NE(lines->vipLineView(), nullptr);

    // The choice is stored within the click, before the road works on it.
    MELineCell* header = lines->freeLineView()->selectBtn();
    // Pressed without stepping the animations, so the check below proves the line was stored
    // inside the click itself.
    uitest::pressInWindow(&window.widget, header->mapTo(&window.widget, QPoint(80, 28)));
    const LinePtr current = LineViewModel::sharedBaseViewModel().currentLine();
    ASSERT_NE(current, nullptr);
    // A press at (80, 28) in the free list's header picks the model's cnNotVipAutoLine.
    EXPECT_TRUE(current->isSameToLineInfo(LineViewModel::sharedBaseViewModel().cnNotVipAutoLine()));
    // Only now does the slide-out run to its end.
    animations.step(500ms);
    uitest::settle();
    EXPECT_EQ(lines->geometry(), VLHomeView::kHiddenPanelFrame);
    EXPECT_FALSE(page->isShowLineView());
    EXPECT_EQ(lines->mainScrollView(), nullptr) << "cleared when closed";
    // The road connects the new line: the extension gates are asked first.
    EXPECT_TRUE(testsupport::waitUntil([&] { return extension.loads + extension.checks > 0; }));

    press(page->modeItemBtn());
    EXPECT_EQ(modes->geometry(), QRect(288, 12, 420, 546));
    // The first cell is the app mode row, pressed at (200, 38).
    VLSmartCell* app = modes->cells().first();
    press(app, QPoint(200, 38));
    EXPECT_EQ(status().isSmart(), StatusViewModel::kModeApp);
    EXPECT_EQ(page->modeItemBtn()->topLabel()->text(), QStringLiteral("应用模式")) << "the page's block ran";
    // A press on the mask outside the panel closes the mode panel.
    press(page->maskView(), QPoint(10, 300));
    EXPECT_EQ(modes->geometry(), VLHomeView::kHiddenPanelFrame);
}
