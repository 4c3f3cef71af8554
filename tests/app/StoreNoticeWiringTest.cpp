// The shell's grace-notice factory and prompt box 6 reach the store's real overlays.
#include "app/AppHooks.h"
#include "core/CoreHooks.h"
#include "core/net/WINetworkClient.h"
#include "main/AppWiring.h"
#include "platform/Settings.h"
#include "store/notices/VLGracePeriodView.h"
#include "store/notices/VLVipGuideView.h"
#include "ui/UiHooks.h"
#include "ui/VLCustomButton.h"

#include <QApplication>
#include <QPointer>
#include <gtest/gtest.h>

// Installs the real hooks with the API host overridden. The grace notice is made over the active
// window and left hidden; the upgrade guide shows at once, its close button calls only the second
// callback, and a null window gives null.
TEST(StoreNoticeWiring, TheGraceNoticeAndTheUpgradeGuideAreTheStoresOwn)
{
    platform::settings::setOverride("hosts/api", QStringLiteral("http://127.0.0.1:9"));
    velmo::installHooks();
    AppHooks& shell = AppHooks::shared();

    QWidget window;
    window.resize(760, 620);
    window.show();
    QApplication::setActiveWindow(&window);

    // Laid over the key window but left for the caller to show.
    QPointer<QWidget> notice = shell.makeGracePeriodView();
    ASSERT_TRUE(qobject_cast<VLGracePeriodView*>(notice));
    EXPECT_EQ(notice->parentWidget(), &window);
    EXPECT_TRUE(notice->isHidden());
    notice->show();
    EXPECT_TRUE(notice->isVisible());
    delete notice;

    int ups = 0;
    int downs = 0;
    QPointer<QWidget> guide = shell.showVipGuideView(&window, [&] { ++ups; }, [&] { ++downs; });
    auto* real = qobject_cast<VLVipGuideView*>(guide);
    ASSERT_TRUE(real);
    EXPECT_TRUE(real->isVisible());
    // Emitting the signal directly bypasses hit-testing and reaches the close callback alone.
    emit real->closeBtn()->clicked();
    EXPECT_EQ(downs, 1);
    EXPECT_EQ(ups, 0);
    EXPECT_EQ(shell.showVipGuideView(nullptr, {}, {}), nullptr);
    delete guide;

    // Every hook set and the host source are reset, and the override cleared, so later tests start
    // from defaults.
    CoreHooks::shared() = CoreHooks();
    ui::UiHooks::shared() = ui::UiHooks();
    AppHooks::shared() = AppHooks();
    WINetworkClient::setWsHostSource({});
    platform::settings::setOverride("hosts/api", QVariant());
}
