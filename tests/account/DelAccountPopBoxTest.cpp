// The deletion request window: the tick, the refusals that shake the agreement row, the
// confirmation step and its way back, and the hand-over to the verification window.
#include "AccountWindowFixture.h"

#include "account/VLDelAccountPopBox.h"
#include "account/VLDelVerifyPopBox.h"

namespace {

class DelAccountPopBoxTest : public ::testing::Test {
protected:
    void SetUp() override { signintest::resetStore(); }
    void TearDown() override
    {
        box().close();
        VLDelVerifyPopBox::shareInstance().close();
    }
    static VLDelAccountPopBox& box() { return VLDelAccountPopBox::shareInstance(); }
    static QStringList contentTexts()
    {
        QStringList texts;
        for (auto* label : box().contentView()->findChildren<VLCustomLabel*>())
            texts << label->text();
        return texts;
    }
    static const QStringList& firstStep()
    {
        static const QStringList lines{"您仅可以删除您本人申请的账号", "删除后该账户的全部权益将被清除",
                                       "删除后账号下的所有数据、记录等将无法访问和找回", "账号一旦删除完成，将无法恢复"};
        return lines;
    }
};

TEST_F(DelAccountPopBoxTest, StepsNeedTheTickEachTime)
{
    box().showWindow();
    EXPECT_EQ(box().title(), QStringLiteral("申请账号删除"));
    EXPECT_EQ(contentTexts(), firstStep());
    EXPECT_EQ(box().checkImage(), QStringLiteral("check"));

    // "下一步" without the tick shakes and stays.
    int shakes = box().shakes();
    accounttest::click(box().nextBtn());
    EXPECT_EQ(box().shakes(), shakes + 1);
    EXPECT_EQ(contentTexts(), firstStep());
    EXPECT_FALSE(box().sureBtn());

    // Ticking twice leaves it empty; once more and "下一步" moves on with the tick cleared.
    accounttest::click(box().checkBtn());
    accounttest::click(box().checkBtn());
    EXPECT_FALSE(box().isCheck());
    accounttest::click(box().checkBtn());
    EXPECT_EQ(box().checkImage(), QStringLiteral("checked"));
    accounttest::click(box().nextBtn());
    EXPECT_EQ(box().title(), QStringLiteral("确认删除提醒"));
    EXPECT_FALSE(box().isCheck());
    EXPECT_EQ(box().checkImage(), QStringLiteral("check"));
    EXPECT_FALSE(box().nextBtn()->isVisible());
    ASSERT_TRUE(box().sureBtn() && box().cancelBtn());
    const QString notice = contentTexts().value(0);
    EXPECT_TRUE(notice.startsWith(QStringLiteral("确认账号删除后该帐号将自动删除。请认真阅读以下提醒: \n\n为防止误操作")));
    EXPECT_EQ(notice.count(QStringLiteral("\n\n")), 4);

    // "确认删除" shakes until ticked again.
    shakes = box().shakes();
    accounttest::click(box().sureBtn());
    EXPECT_EQ(box().shakes(), shakes + 1);
    EXPECT_TRUE(box().window()->isVisible());

    // "取消" brings back the four lines with the tick as left.
    accounttest::click(box().checkBtn());
    accounttest::click(box().cancelBtn());
    EXPECT_EQ(box().title(), QStringLiteral("申请账号删除"));
    EXPECT_EQ(contentTexts(), firstStep());
    EXPECT_TRUE(box().nextBtn()->isVisible());
    EXPECT_FALSE(box().cancelBtn());
    EXPECT_FALSE(box().sureBtn());
    EXPECT_TRUE(box().isCheck());
}

TEST_F(DelAccountPopBoxTest, AccentFillsTheButtonsAndMarksTheBulletsAndTheLink)
{
    const QColor accent(0, 217, 173);
    box().showWindow();
    // Each of the four lines has its 4 by 4 bullet drawn 60 from the left.
    const QImage first = box().contentView()->grab().toImage();
    int bullets = 0;
    for (auto* dot : box().contentView()->findChildren<ui::ImageView*>()) {
        EXPECT_EQ(dot->geometry().size(), QSize(4, 4));
        EXPECT_EQ(dot->x(), 60);
        bullets += QColor(first.pixel(dot->geometry().center())) == accent;
    }
    EXPECT_EQ(bullets, 4);
    const QImage next = box().nextBtn()->grab().toImage();
    EXPECT_EQ(QColor(next.pixel(6, next.height() / 2)), accent);
    EXPECT_EQ(box().agreementBtn()->textColor(), accent);

    accounttest::click(box().checkBtn());
    accounttest::click(box().nextBtn());
    ASSERT_TRUE(box().cancelBtn() && box().sureBtn());
    const QImage cancel = box().cancelBtn()->grab().toImage();
    EXPECT_EQ(QColor(cancel.pixel(6, cancel.height() / 2)), accent);
    EXPECT_EQ(box().sureBtn()->textColor(), accent);
    EXPECT_EQ(box().sureBtn()->borderColor(), accent);

    VLDelSuccessPopBox::shareInstance().showWindow();
    auto* ok = VLDelSuccessPopBox::shareInstance().bgView()->findChild<VLCustomButton*>(QStringLiteral("okButton"));
    ASSERT_NE(ok, nullptr);
    const QImage okLook = ok->grab().toImage();
    EXPECT_EQ(QColor(okLook.pixel(6, okLook.height() / 2)), accent);
    VLDelSuccessPopBox::shareInstance().close();
}

TEST_F(DelAccountPopBoxTest, ConfirmHandsOverAndAShowStartsAfresh)
{
    box().showWindow();
    accounttest::click(box().checkBtn());
    accounttest::click(box().nextBtn());
    // Closed on the confirmation step, then shown again: the first step with the tick empty.
    box().close();
    box().showWindow();
    EXPECT_EQ(contentTexts(), firstStep());
    EXPECT_FALSE(box().isCheck());
    EXPECT_FALSE(box().sureBtn());

    accounttest::click(box().checkBtn());
    accounttest::click(box().nextBtn());
    accounttest::click(box().checkBtn());
    accounttest::click(box().sureBtn());
    EXPECT_FALSE(box().window()->isVisible());
    EXPECT_TRUE(VLDelVerifyPopBox::shareInstance().window()->isVisible());
    EXPECT_EQ(VLDelVerifyPopBox::shareInstance().title(), QStringLiteral("账号删除验证"));
}

}  // namespace
