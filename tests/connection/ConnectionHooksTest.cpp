// The connection pages' calls upward before and after their owners fill them.
#include "connection/ConnectionHooks.h"

#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

// A default ConnectionHooks has empty slots: calling one does nothing, and ui::makePage still
// returns a page whether the maker is empty or returns null. A page made from an empty maker has a
// translucent background.
TEST(ConnectionHooks, AnEmptySlotDoesNothingAPageIsAlwaysMadeAndARecorderHearsTheCall)
{
    ConnectionHooks hooks;
    hooks.showBindPhoneView();
    bool selected = false;
    hooks.setDidSelectLine(nullptr, [&](const ConnectionHooks::LinePtr&, bool) { selected = true; });
    EXPECT_FALSE(selected) << "an empty slot runs no callback";

    std::unique_ptr<QWidget> fromEmpty(ui::makePage(hooks.makeLineView));
    ASSERT_NE(fromEmpty, nullptr);
    EXPECT_TRUE(fromEmpty->testAttribute(Qt::WA_TranslucentBackground));
    hooks.makeSmartModeView = []() -> QWidget* { return nullptr; };
    std::unique_ptr<QWidget> fromNull(ui::makePage(hooks.makeSmartModeView));
    EXPECT_NE(fromNull, nullptr);

    int shown = 0;
    ConnectionHooks::shared().showBindPhoneView = [&] { ++shown; };
    ConnectionHooks::shared().showBindPhoneView();
    EXPECT_EQ(shown, 1);
    // Assigning a fresh default empties the shared slot, so the second call leaves the counter at
    // one.
    ConnectionHooks::shared() = ConnectionHooks();
    ConnectionHooks::shared().showBindPhoneView();
    EXPECT_EQ(shown, 1);
}
