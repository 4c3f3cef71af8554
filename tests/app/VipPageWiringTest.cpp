// The shell's VIP page slots reach the real store page.
#include "app/AppHooks.h"
#include "core/CoreHooks.h"
#include "core/net/WINetworkClient.h"
#include "main/AppWiring.h"
#include "platform/Settings.h"
#include "store/vip/VLVIPView.h"
#include "support/TestSupport.h"
#include "ui/CCNetTipView.h"
#include "ui/PageFactory.h"
#include "ui/UiHooks.h"
#include "support/ScopedWiring.h"

#include <gtest/gtest.h>
#include <memory>

TEST(VipPageWiring, TheShellsSlotsDriveTheStorePage)
{
    // Nothing answers here: the page ends on its no-network placeholder.
    testsupport::NowhereHosts nowhere;
    testsupport::ScopedWiring wiring;
    AppHooks& shell = AppHooks::shared();

    QWidget window;
    window.resize(760, 620);
    auto* page = qobject_cast<VLVIPView*>(ui::makePage(shell.makeVipView));
    ASSERT_NE(page, nullptr);
    page->setParent(&window);
    page->resize(window.size());
    window.show();
    shell.setIsShowTipView(page, true);
    EXPECT_TRUE(page->isShowTipView());
    shell.showVipView(page, 1);
    EXPECT_EQ(page->selectIndex(), 1);
    ASSERT_NE(shell.topTipView(page), nullptr);
    EXPECT_EQ(shell.topTipView(page), page->topTipView());
    QWidget other;
    EXPECT_EQ(shell.topTipView(&other), nullptr);  // not the store page: nothing
    EXPECT_TRUE(testsupport::waitUntil([&] { return page->netTipView()->isVisible(); }));

    delete page;
}
