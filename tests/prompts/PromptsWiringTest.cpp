// The app's wiring: core, the shell and the connection pages reach the manager through their
// slots, boxes find the main window, and a routed link switches the real main window's page.
#include "PromptsTestSupport.h"

#include "app/AppWorkspace.h"
#include "app/VLMainWindow.h"
#include "connection/ConnectionHooks.h"
#include "core/net/WINetworkClient.h"
#include "main/AppWiring.h"
#include "ui/UiHooks.h"
#include "support/ScopedWiring.h"

#include <QTest>

using namespace promptstest;

TEST(PromptsWiring, SlotsReachTheManagerAndLinksSwitchTheMainWindowsPage)
{
    testsupport::NowhereHosts nowhere;
    testsupport::ScopedWiring wiring;
    QStringList opened;
    app::setUrlOpener([&](const QUrl& url) {
        opened << url.toString();
        return true;
    });
    SkipBoxManager& boxes = SkipBoxManager::sharedManager();
    int antiFraud = 0;
    PromptsHooks::shared().skipBoxAntiFraudView = [&](QWidget*) {
        ++antiFraud;
        return true;
    };

    // No main window yet: a queued box is not shown and does not hold the queue.
    EXPECT_EQ(boxes.mainWindow(), nullptr);
    AppHooks::shared().enqueue(SkipBoxManager::kAntiFraudBox);
    EXPECT_EQ(antiFraud, 0);
    EXPECT_TRUE(boxes.array().isEmpty());

    VLMianViewController::TunnelIdentity tunnel{[](const QString&, const QString&, bool, const QString&) {},
                                                [](bool) {}, [](bool) {}};
    auto window = std::make_unique<VLMainWindow>(std::move(tunnel));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_EQ(boxes.mainWindow(), window.get());

    ConnectionHooks::shared().enqueue(SkipBoxManager::kAntiFraudBox);
    EXPECT_EQ(antiFraud, 1);
    boxes.clickAfterShowBox();

    VLMianViewController* root = window->contentViewController();
    CoreHooks::shared().skipInAppWithUrl("//mine");
    QCoreApplication::processEvents();
    EXPECT_TRUE(root->mineView()->isVisible());
    ConnectionHooks::shared().skipInAppWithUrlNamePosition("//home", "ad", 1500);
    QCoreApplication::processEvents();
    EXPECT_TRUE(root->homeView()->isVisible());
    CoreHooks::shared().skipInAppWithUrl("//service");
    EXPECT_EQ(opened, QStringList{"https://www.velmo.example/chatlink.html"}) << "through the desktop layer";

    window.reset();
    boxes.setMainWindowProvider({});
    platform::setUrlOpener({});
    app::setUrlOpener({});
}
