// The home page's ad slots as the app wires them: on the reload action the page shows the
// carousel of slot "1500" and the text strip of slot "4700" from the stand-in service.
#include "AdTestSupport.h"
#include "RoadTestSupport.h"

#include "app/AppHooks.h"
#include "connection/SpeedTestManager.h"
#include "connection/VLHomeView.h"
#include "main/AppWiring.h"
#include "prompts/VLAdScrollView.h"
#include "prompts/VLAdView.h"
#include "ui/MPScrollingTextField.h"
#include "ui/UiStyle.h"
#include "support/ScopedWiring.h"

using namespace adtest;

TEST_F(AdFixture, HomePageShowsTheCarouselAndTheStripOfItsSlots)
{
    testsupport::ScopedWiring wiring;
    QList<std::pair<QString, int>> routed;
    // Records each routed link with its slot number.
    ConnectionHooks::shared().skipInAppWithUrlNamePosition = [&](const QString& url, const QString&, int position) {
        routed.append({url, position});
    };
    // The speed-test runners are replaced with no-ops that never call back, so the page starts no
    // real tests; both are emptied again at the end.
    SpeedTestManager::sharedManager().setTaskRunner([](const QVariantList&, std::function<void(const TaskTestResult&)>) {});
    SpeedTestManager::sharedManager().setSpeedRunner([](const QString&, qint64, std::function<void(const TestSpeedResult&)>) {});
    roadtest::TunnelLog tunnel;
    roadtest::ExtensionLog extension;
    uitest::Window window{QSize(720, 570), ui::palette::background()};
    // The page builds its ConnectRoad through this factory, which gives it the test's tunnel and
    // extension logs.
    auto* page = new VLHomeView(
        [&](ConnectView* connectView, QWidget* alertView) {
            return new ConnectRoad(connectView, alertView, LineViewModel::sharedBaseViewModel(), nullptr,
                                   tunnel.tunnel(), extension.extension());
        },
        &window.widget);
    ui::pinEdges(page);
    page->show();

    page->loadAdAction();
    // Loading the ads is asynchronous, so the test waits until both views exist.
    ASSERT_TRUE(testsupport::waitUntil([&] { return page->floatAdView() && page->baseView(); }));
    auto* carousel = qobject_cast<VLAdView*>(page->floatAdView());
    ASSERT_NE(carousel, nullptr);
    EXPECT_EQ(carousel->imageArray(), (QStringList{imageUrl("1500-offer"), imageUrl("1500-news")}));
    auto* strip = qobject_cast<VLAdScrollView*>(page->baseView());
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->adContent()->code, QStringLiteral("4700-tip"));
    ASSERT_NE(strip->textField(), nullptr);
    EXPECT_EQ(strip->textField()->stringValue(), strip->adContent()->desc);
    ASSERT_NE(strip->clickView(), nullptr);

    // A click on the carousel routes the content on screen; a click on the strip its own.
    uitest::pressInWindow(&window.widget, carousel->mapTo(&window.widget, carousel->rect().center()));
    // The click view is a child of the window, so its geometry is already in window coordinates.
    uitest::pressInWindow(&window.widget, strip->clickView()->geometry().center());
    // Both clicks route the same link, each with its own slot number: 1500 for the carousel, 4700
    // for the strip.
    EXPECT_EQ(routed, (QList<std::pair<QString, int>>{{"//myVip?page=vip", 1500}, {"//myVip?page=vip", 4700}}));

    delete page;
    SpeedTestManager::sharedManager().setTaskRunner({});
    SpeedTestManager::sharedManager().setSpeedRunner({});
}
