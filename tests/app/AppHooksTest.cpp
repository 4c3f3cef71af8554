/*
 * Checks that a default AppHooks ignores unset completion slots and answers unset queries with an
 * empty value, and that ui::makePage still returns a translucent widget when its factory is empty
 * or returns null.
 */
#include "app/AppHooks.h"

#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

TEST(AppHooks, AnEmptySlotDoesNothingAndAnswersEmptyAndAPageIsAlwaysMade)
{
    AppHooks hooks;
    bool completed = false;
    // The completion slot is empty here, so calling it must not run the callback at all.
    hooks.getSystemUnReadMsgCompletion([&](bool, int, const QString&) { completed = true; });
    EXPECT_FALSE(completed);
    EXPECT_EQ(hooks.unReadMessageCount(), 0);
    EXPECT_EQ(hooks.vipCategory(), nullptr);
    EXPECT_TRUE(hooks.vipGoodsArray().isEmpty());
    EXPECT_TRUE(hooks.subscriptionInfoStatus().isEmpty());

    // Neither an empty factory nor one that makes nothing leaves the caller without a page.
    std::unique_ptr<QWidget> fromEmpty(ui::makePage(hooks.makeCardView));
    ASSERT_NE(fromEmpty, nullptr);
    EXPECT_TRUE(fromEmpty->testAttribute(Qt::WA_TranslucentBackground));
    hooks.makeMessageView = [](std::function<void()>) -> QWidget* { return nullptr; };
    std::unique_ptr<QWidget> fromNull(ui::makePage(hooks.makeMessageView, [] {}));
    EXPECT_NE(fromNull, nullptr);

    // Once assigned, a slot answers with the assigned function's value.
    hooks.unReadMessageCount = [] { return 3; };
    EXPECT_EQ(hooks.unReadMessageCount(), 3);
}
