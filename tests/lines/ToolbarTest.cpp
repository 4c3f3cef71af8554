// The line chooser's toolbar against the stand-in service: the refresh button's reload with its
// turning icon, and the speed-test button. Animations run on a FakeClock.
#include "AnimationClock.h"
#include "ConnectionEnvironment.h"

#include "devservice/AnswerPlans.h"
#include "lines/VLLineToolView.h"
#include "ui/UiStyle.h"
#include "ui/UiTestSupport.h"

#include <numbers>

using namespace connectiontest;
using namespace std::chrono_literals;

namespace {
const QString kGetLines = QStringLiteral("/v4/zodoz/getLines.do");
}

class Toolbar : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.setUp();
        ASSERT_TRUE(window.exposed);
        bar = new VLLineToolView(&window.widget);
        bar->setGeometry(0, 0, 420, 60);
        bar->show();
    }
    void TearDown() override { env.tearDown(); }

    void clickRefresh()
    {
        uitest::pressInWindow(&window.widget, bar->refreshBtn()->mapTo(&window.widget, QPoint(10, 10)));
    }

    ConnectionEnvironment env;
    uitest::Window window{QSize(420, 100), ui::rgb(15, 19, 31)};
    VLLineToolView* bar = nullptr;
};

TEST_F(Toolbar, IconTurnsOnceASecondUntilTheReloadEndsAndASecondClickSendsNothing)
{
    env.signInGuest();
    const int before = env.requestsTo(kGetLines);
    ASSERT_TRUE(devservice::setAnswerPlan(env.data.path(), kGetLines, {{"holdMs", 10000}, {"times", 1}}));
    const QRect buttonFrame = bar->refreshBtn()->geometry();

    platform::FakeClock clock;
    testsupport::AnimationClock animations(clock);
    clickRefresh();
    EXPECT_TRUE(bar->isRefreshing());
    EXPECT_FALSE(bar->noResult());
    EXPECT_FALSE(bar->refreshBtn()->isDisable());
    EXPECT_EQ(bar->orgFrame(), QRectF(buttonFrame));
    ASSERT_TRUE(testsupport::waitUntil([&] { return env.requestsTo(kGetLines) == before + 1; }));

    // From 2π down to 0 in one second, then the next turn. A turn started during a step runs
    // from the next step on.
    animations.step(0ms);
    animations.step(250ms);
    EXPECT_NEAR(bar->refreshAngle(), 1.5 * std::numbers::pi, 0.3);
    animations.step(750ms);
    animations.step(0ms);
    animations.step(250ms);
    EXPECT_TRUE(bar->isRefreshing());
    EXPECT_NEAR(bar->refreshAngle(), 1.5 * std::numbers::pi, 0.3);

    clickRefresh();
    uitest::settle();
    EXPECT_EQ(env.requestsTo(kGetLines), before + 1);

    ASSERT_TRUE(testsupport::waitUntil([&] { return bar->noResult(); }));
    EXPECT_FALSE(bar->isRefreshing());
    EXPECT_EQ(bar->refreshAngle(), 0);
    EXPECT_TRUE(bar->refreshBtn()->isDisable());
    animations.step(2000ms);
    EXPECT_FALSE(bar->isRefreshing());
    // The button has not moved: later turns go about the same centre.
    EXPECT_EQ(bar->refreshBtn()->geometry(), buttonFrame);

    clickRefresh();
    ASSERT_TRUE(testsupport::waitUntil([&] { return env.requestsTo(kGetLines) == before + 2 && bar->noResult(); }));
    EXPECT_EQ(bar->orgFrame(), QRectF(buttonFrame));
}

TEST_F(Toolbar, ReloadThatAnswersAtOnceStopsTheIconAtOnce)
{
    // Nobody signed in: the line view model answers before it returns.
    clickRefresh();
    EXPECT_TRUE(bar->noResult());
    EXPECT_FALSE(bar->isRefreshing());
    EXPECT_EQ(bar->refreshAngle(), 0);
    EXPECT_TRUE(bar->refreshBtn()->isDisable());
    EXPECT_EQ(env.requestsTo(kGetLines), 0);
}

TEST_F(Toolbar, SpeedTestButtonRunsItsBlockWhenSet)
{
    const QPoint onButton = bar->doSpeedView()->geometry().center();
    uitest::pressInWindow(&window.widget, onButton);  // no block: only the log line
    int opened = 0;
    bar->setBtmCellClick([&] { ++opened; });
    uitest::pressInWindow(&window.widget, onButton);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(bar->doSpeedView()->geometry(), QRect(420 - 12 - 98, 16, 98, 28));
    EXPECT_EQ(bar->topTitleLabel()->text(), QStringLiteral("线路"));
    EXPECT_EQ(bar->speedTitleLabel()->text(), QStringLiteral("测速选路"));
}
