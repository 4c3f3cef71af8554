// The change-password window: the local checks in their order, the request, the answers and the
// remembered password, against the stand-in service.
#include "AccountWindowFixture.h"

#include "account/VLChangePwdPopBox.h"
#include "core/account/StatusViewModel.h"
#include "core/net/ApiPathTable.h"

namespace {

const QString kName = QStringLiteral("walker@example.com");
const QString kOld = QStringLiteral("oldpass1");

class ChangePwdPopBoxTest : public AccountWindowFixture {
protected:
    void TearDown() override
    {
        box().close();
        AccountWindowFixture::TearDown();
    }
    static VLChangePwdPopBox& box() { return VLChangePwdPopBox::shareInstance(); }
    VLInputView* open()
    {
        box().loadChangePwdView();
        box().show();
        return box().inputView();
    }
    // Fills the old, new and repeated password fields in that order.
    static void fill(VLInputView* form, const QString& old, const QString& fresh, const QString& again)
    {
        form->firstField()->setText(old);
        form->secondField()->setText(fresh);
        form->thiredField()->setText(again);
    }
    // Either key counts as a remembered password, whatever the login type.
    static bool rememberedPassword()
    {
        const QVariantMap dic = StatusViewModel::sharedBaseViewModel().loginDic().value_or(QVariantMap());
        return dic.contains("pwd") || dic.contains("phonePwd");
    }
    // Presses the button and waits for the answer: a message or the success text.
    void submitAndWait(VLInputView* form)
    {
        // A successful change removes the form, so the wait reads it only through a pointer that
        // becomes null when it is deleted.
        QPointer<VLInputView> weak(form);
        // Clearing the message first keeps an earlier message from being taken for this answer.
        form->showErrorMsg(QString());
        accounttest::click(form->clickButton());
        ASSERT_TRUE(testsupport::waitUntil([&] { return !weak || !errorText(weak).isEmpty() || box().successLabel(); }));
    }
};

TEST_F(ChangePwdPopBoxTest, LocalChecksStopAtTheFirstFailureAndRecordTwice)
{
    // Lengths 6 and 50 are the accepted edges, and lengths 5 and 51 fall just outside them.
    const QString p6(6, 'a'), p50(50, 'b'), p5(5, 'c'), p51(51, 'd');
    // The checks run in this order: old missing, old length, new missing, new length, repeat
    // missing, repeat length, and finally a mismatch; the last case differs only in letter case.
    struct Case {
        QString old, fresh, again;
        const char* key;
    } cases[] = {
        {"", "", "", "EnterOriginalPassword"},
        {p5, "", "", "EnterPwd"},
        {p51, "", "", "EnterPwd"},
        {p6, "", "", "EnterNewPwd"},
        {p50, "", "", "EnterNewPwd"},
        {p6, p5, "", "EnterPwd"},
        {p6, p6, "", "EnterPwdAgain"},
        {p6, p6, p51, "EnterPwd"},
        {p6, "Secret1", "secret1", "TwoPwdNoSame"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        signintest::Analytics alerts;
        VLInputView* form = open();
        fill(form, c.old, c.fresh, c.again);
        accounttest::click(form->clickButton());
        EXPECT_EQ(errorText(form), tr(c.key));
        // Each local failure records the same message twice under "AlertWords".
        EXPECT_EQ(alerts.messages("AlertWords"), QStringList({tr(c.key), tr(c.key)}));
        EXPECT_EQ(form->firstStr(), c.old);
    }
    // Nothing reached the service.
    EXPECT_FALSE(loggedPaths().contains(ApiPathTable::kUpdatePassword));
}

TEST_F(ChangePwdPopBoxTest, SuccessStoresTheNewPasswordUnderTheKeyOfTheLoginType)
{
    // In these cases, login type 4 stores the password under "pwd", and types 3 and 10 store it
    // under "phonePwd".
    struct Case {
        qint32 loginType;
        const char* key;
    } cases[] = {{4, "pwd"}, {3, "phonePwd"}, {10, "phonePwd"}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loginType);
        const QString name = QStringLiteral("user%1@example.com").arg(++n);
        const QString fresh = QStringLiteral("Fresh-%1-pass").arg(n);
        // The store is cleared so that each login type starts with nothing remembered.
        signintest::resetStore();
        signInAs(name, kOld, c.loginType);
        VLInputView* form = open();
        fill(form, kOld, fresh, fresh);
        submitAndWait(form);
        ASSERT_TRUE(box().successLabel());
        EXPECT_EQ(box().successLabel()->text(), QStringLiteral("修改密码成功!"));
        EXPECT_FALSE(box().inputView());

        const QVariantMap sent = lastRequest(ApiPathTable::kUpdatePassword);
        EXPECT_EQ(sent.value("password").toString(), kOld);
        EXPECT_EQ(sent.value("newPassword").toString(), fresh);
        EXPECT_EQ(sent.value("userId").toLongLong(), vm().user()->userId);
        EXPECT_EQ(sent.value("token").toString(), vm().user()->token);

        const auto remembered = StatusViewModel::sharedBaseViewModel().loginDic();
        ASSERT_TRUE(remembered);
        EXPECT_EQ(remembered->value(c.key).toString(), fresh);
        // The key of the other login type must be absent, not just left unchanged.
        EXPECT_FALSE(remembered->contains(c.loginType == 4 ? "phonePwd" : "pwd"));
        EXPECT_EQ(cache().getRemeberLoginDic().value_or(QVariantMap()).value(c.key).toString(), fresh);
        EXPECT_TRUE(passwordSignsIn(name, fresh));
        expectNotLogged({kOld, fresh});
    }
    // Reopening shows an empty form under the title.
    VLInputView* form = open();
    EXPECT_EQ(box().title(), QStringLiteral("修改密码"));
    EXPECT_TRUE(form->firstStr().isEmpty());
    EXPECT_TRUE(errorText(form).isEmpty());
    EXPECT_FALSE(box().successLabel());
}

TEST_F(ChangePwdPopBoxTest, RefusalAndLostServiceShowTheMessageAndKeepTheFields)
{
    signInAs(kName, kOld, 4);
    VLInputView* form = open();
    fill(form, QStringLiteral("wrongpass"), QStringLiteral("newpass1"), QStringLiteral("newpass1"));
    submitAndWait(form);
    EXPECT_EQ(errorText(form), QStringLiteral("原密码错误"));
    EXPECT_EQ(form->firstStr(), QStringLiteral("wrongpass"));
    EXPECT_EQ(form->secondStr(), QStringLiteral("newpass1"));
    EXPECT_FALSE(rememberedPassword());

    // With the service unreachable, the window shows the no-network text and still remembers
    // nothing.
    pointAtNothing();
    form->firstField()->setText(kOld);
    fill(form, kOld, QStringLiteral("newpass1"), QStringLiteral("newpass1"));
    submitAndWait(form);
    EXPECT_EQ(errorText(form), QStringLiteral("无网络"));
    EXPECT_FALSE(box().successLabel());
    EXPECT_FALSE(rememberedPassword());
}

}  // namespace
