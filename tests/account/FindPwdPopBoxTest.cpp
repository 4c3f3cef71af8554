// The password-recovery window: code requests and resets on both tabs against the stand-in, the
// checks, the shared countdowns and the rebuild at every open.
#include "AccountWindowFixture.h"
#include "PickerClicks.h"

#include "account/AccountSupport.h"
#include "account/VLFindPwdPopBox.h"
#include "core/net/ApiPathTable.h"
#include "core/store/CacheManager.h"
#include "platform/NotificationCenter.h"
#include "signin/VLBehaviorVerifycode.h"

namespace {

// The observer added in SetUp collects every phone countdown notification into phoneTimes. It is
// removed in TearDown before anything else, so the lambda that captures this never outlives the
// fixture.
class FindPwdPopBoxTest : public AccountWindowFixture {
protected:
    void SetUp() override
    {
        AccountWindowFixture::SetUp();
        m_codeToken = platform::NotificationCenter::defaultCenter().addObserver(
            VLInputView::kRefreshCodeTime, nullptr, [this](const platform::Notification& n) { phoneTimes << n.object.toMap(); });
    }
    void TearDown() override
    {
        platform::NotificationCenter::defaultCenter().removeObserver(m_codeToken);
        box().close();
        AccountWindowFixture::TearDown();
    }
    static VLFindPwdPopBox& box() { return VLFindPwdPopBox::shareInstance(); }
    void open()
    {
        // The static open rebuilds both forms. An ASSERT inside a void helper returns only from
        // the helper, so the calling test keeps running after a failure here.
        VLFindPwdPopBox::open();
        ASSERT_TRUE(box().findEmailInputView());
    }
    VLInputView* phoneTab()
    {
        // Button 1 is the phone tab and button 0 the e-mail tab. Clicking 1 is what makes the
        // phone form exist.
        accounttest::click(box().segmentControl()->buttonAt(1));
        return box().findPhoneInputView();
    }
    static void fill(VLInputView* form, const QString& first, const QString& code, const QString& fresh, const QString& again)
    {
        form->firstField()->setText(first);
        form->secondNormalField()->setText(code);
        form->thiredField()->setText(fresh);
        form->fourField()->setText(again);
    }
    // Requests the code as the verification overlay's result would, and waits for the answer.
    void requestCode(bool phone, VLInputView* form)
    {
        // A countdown of an earlier form may still be running and mirrored here: then the form
        // shows that one instead of starting its own.
        const int before = int(logged().size());
        // The logged request count from before the send tells a new request apart from earlier
        // ones. isCodeTapAttached(true) asks about the e-mail label, hence !phone. A detached
        // label means a countdown is running.
        box().sendVerifyCode(phone, QStringLiteral("validate-ok"));
        ASSERT_TRUE(testsupport::waitUntil([&] { return int(logged().size()) > before; }));
        ASSERT_TRUE(testsupport::waitUntil([&] { return !form->isCodeTapAttached(!phone) || !errorText(form).isEmpty(); }));
        ASSERT_TRUE(errorText(form).isEmpty()) << qPrintable(errorText(form));
        EXPECT_GT(phone ? form->time() : form->emailTime(), 0);
    }
    void pressAndWaitForSuccess(VLInputView* form)
    {
        // A successful reset replaces the forms with the success label, which can delete form. The
        // QPointer lets the wait stop reading errors from a form that is gone.
        QPointer<VLInputView> weak(form);
        accounttest::click(form->clickButton());
        ASSERT_TRUE(testsupport::waitUntil([&] { return box().successLabel() || (weak && !errorText(weak).isEmpty()); }));
        ASSERT_TRUE(box().successLabel()) << qPrintable(weak ? errorText(weak) : QString());
    }

    QList<QVariantMap> phoneTimes;

private:
    platform::NotificationCenter::Token m_codeToken = 0;
};

TEST_F(FindPwdPopBoxTest, PhoneResetWithTheDeliveredCode)
{
    const QString name = QStringLiteral("852-61234567");
    ASSERT_GT(devservice::addAccount(data.path(), name, QStringLiteral("forgotten1")), 0);
    open();
    VLInputView* form = phoneTab();
    ASSERT_TRUE(form);
    EXPECT_FALSE(box().bottomTipLabel()->isVisible());
    // The request's account is built from the area code without its plus and the number: "+852"
    // and "61234567" give "852-61234567".
    form->areaCodeLabel()->setText(QStringLiteral("+852"));
    form->firstField()->setText(QStringLiteral("61234567"));
    requestCode(true, form);
    const QVariantMap asked = lastRequest(ApiPathTable::kForgetPassword);
    EXPECT_EQ(asked.value("account").toString(), name);
    EXPECT_EQ(asked.value("accountType").toInt(), 3);
    EXPECT_TRUE(asked.value("latest").toBool());
    EXPECT_EQ(asked.value("captchaId").toString(), UserViewModel::captchaId());
    EXPECT_EQ(asked.value("validate").toString(), QStringLiteral("validate-ok"));

    const QString code = deliveredCode(name);
    ASSERT_FALSE(code.isEmpty());
    fill(form, QStringLiteral("61234567"), code, QStringLiteral("Recovered-9"), QStringLiteral("Recovered-9"));
    // Cleared just before the press, so only the reset's own notifications count. The reset must
    // post a zero phone countdown, which frees code labels elsewhere.
    phoneTimes.clear();
    pressAndWaitForSuccess(form);
    EXPECT_EQ(box().successLabel()->text(), QStringLiteral("修改密码成功!"));
    EXPECT_FALSE(box().segmentControl());
    EXPECT_TRUE(phoneTimes.contains(QVariantMap{{"phoneCodeTime", 0}}));
    // The calling code is cached without its plus sign.
    EXPECT_EQ(cache().getNationPrefixCode().value_or(QString()), QStringLiteral("852"));
    EXPECT_EQ(lastRequest(ApiPathTable::kForgetUpdatePassword).value("newPassword").toString(), QStringLiteral("Recovered-9"));
    EXPECT_TRUE(passwordSignsIn(name, QStringLiteral("Recovered-9")));
    expectNotLogged({QStringLiteral("Recovered-9")});

    // Reopening starts on the e-mail tab with new empty forms.
    open();
    EXPECT_FALSE(box().successLabel());
    EXPECT_TRUE(box().findEmailPwdView()->isVisible());
    // The phone container exists only after its tab is clicked, so a fresh open has none.
    EXPECT_FALSE(box().findPhonePwdView());
    EXPECT_TRUE(box().findEmailInputView()->firstStr().isEmpty());
    EXPECT_EQ(box().title(), QStringLiteral("忘记密码"));
}

TEST_F(FindPwdPopBoxTest, EmailResetSendsTheAddressAndTheRepeatedPassword)
{
    const QString name = QStringLiteral("reset@example.com");
    ASSERT_GT(devservice::addAccount(data.path(), name, QStringLiteral("forgotten1")), 0);
    open();
    VLInputView* form = box().findEmailInputView();
    form->firstField()->setText(name);
    requestCode(false, form);
    EXPECT_EQ(lastRequest(ApiPathTable::kForgetPassword).value("accountType").toInt(), 4);
    EXPECT_EQ(lastRequest(ApiPathTable::kForgetPassword).value("account").toString(), name);
    fill(form, name, deliveredCode(name), QStringLiteral("NewMail-77"), QStringLiteral("NewMail-77"));
    pressAndWaitForSuccess(form);
    const QVariantMap reset = lastRequest(ApiPathTable::kForgetUpdatePassword);
    EXPECT_EQ(reset.value("accountType").toInt(), 4);
    EXPECT_EQ(reset.value("account").toString(), name);
    EXPECT_TRUE(passwordSignsIn(name, QStringLiteral("NewMail-77")));
}

TEST_F(FindPwdPopBoxTest, ChecksRunInFullAndSendNothing)
{
    // Lengths 6 and 50 are the accepted bounds; the cases below use 5 and 51 to fall just outside
    // them.
    const QString p6(6, 'a'), p50(50, 'b');
    struct Case {
        bool phone;
        QString first, code, fresh, again;
        QStringList alerts;  // keys, in the order recorded
    } cases[] = {
        {true, "61234567", "", "Valid-one", "Valid-two", {"PleaseEnterVerificationCode", "TwoPwdNoSame"}},
        {true, "61234567", "1234", QString(5, 'x'), QString(5, 'x'), {"EnterPwd", "EnterPwd"}},
        {true, "61234567", "1234", QString(51, 'x'), QString(51, 'x'), {"EnterPwd", "EnterPwd"}},
        {true, "61234567", "1234", "", "", {"Password", "Password"}},
        {true, "", "1234", p6, p6, {"EnterPhoneNum"}},
        {false, "a@b.c", "1234", p6, p6, {"EnterCorrectEmail"}},
        {false, "   ", "1234", p6, p6, {"EnterCorrectEmail"}},
        {false, "", "1234", p50, p50, {"EnterCorrectEmail"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.alerts.join(",")));
        // A new recorder each round keeps every case's alerts apart from the earlier rounds'.
        signintest::Analytics alerts;
        open();
        VLInputView* form = c.phone ? phoneTab() : box().findEmailInputView();
        fill(form, c.first, c.code, c.fresh, c.again);
        accounttest::click(form->clickButton());
        QStringList expected;
        // Every failing check is recorded in order, not only the first. For example, an empty code
        // with unequal passwords gives two alerts, and the form shows the last.
        for (const QString& key : c.alerts)
            expected << account::localized(key);
        EXPECT_EQ(errorText(form), expected.last());
        EXPECT_EQ(alerts.messages("AlertWords"), expected);
    }
    // Lengths 6 and 50 pass the checks: the request goes out (and the stand-in refuses the code).
    open();
    VLInputView* form = phoneTab();
    fill(form, QStringLiteral("61234567"), QStringLiteral("1234"), p50, p50);
    accounttest::click(form->clickButton());
    ASSERT_TRUE(testsupport::waitUntil([&] { return loggedPaths().contains(ApiPathTable::kForgetUpdatePassword); }));
    EXPECT_EQ(lastRequest(ApiPathTable::kForgetUpdatePassword).value("newPassword").toString(), p50);
    EXPECT_EQ(loggedPaths().count(ApiPathTable::kForgetUpdatePassword), 1);
}

TEST_F(FindPwdPopBoxTest, CountdownsOfOtherFormsShowOnTheTabs)
{
    open();
    VLInputView* phone = phoneTab();
    auto& center = platform::NotificationCenter::defaultCenter();
    center.postNotification(VLInputView::kRefreshCodeTime, QVariantMap{{"phoneCodeTime", 42}});
    EXPECT_EQ(phone->timeLabel()->text(), QStringLiteral("42"));
    EXPECT_FALSE(phone->isCodeTapAttached(false));
    // A post without an object carries no count, so the label keeps 42 and stays detached.
    center.postNotification(VLInputView::kRefreshCodeTime);
    EXPECT_EQ(phone->timeLabel()->text(), QStringLiteral("42"));
    EXPECT_FALSE(phone->isCodeTapAttached(false));
    // A count of 0 gives the label its taps back.
    center.postNotification(VLInputView::kRefreshCodeTime, QVariantMap{{"phoneCodeTime", 0}});
    EXPECT_TRUE(phone->isCodeTapAttached(false));

    // The e-mail form hears its own kind only, even while hidden; a rebuild keeps one observer.
    open();
    open();
    VLInputView* email = box().findEmailInputView();
    center.postNotification(VLInputView::kRefreshEmailCodeTime, QVariantMap{{"emailCodeTime", 17}});
    EXPECT_EQ(email->emailTimeLabel()->text(), QStringLiteral("17"));
    EXPECT_FALSE(email->isCodeTapAttached(true));
    // A phone form built after the e-mail count arrived is still tappable, so the e-mail kind
    // never reached it.
    VLInputView* newPhone = phoneTab();
    EXPECT_TRUE(newPhone->isCodeTapAttached(false));
    center.postNotification(VLInputView::kRefreshEmailCodeTime, QVariantMap{{"emailCodeTime", 0}});
    // The hidden e-mail form still hears its zero count and takes taps again.
    EXPECT_TRUE(email->isCodeTapAttached(true));
}

// The check closes itself a moment after its result: the code request that result sent decides
// whether the label takes taps again, not the closing box; a box closed without one gives it back.
TEST_F(FindPwdPopBoxTest, TheCheckGivesTheCodeLabelBackOnlyWhenClosedWithoutAResult)
{
    open();
    VLInputView* form = phoneTab();
    auto& center = platform::NotificationCenter::defaultCenter();
    for (const bool withResult : {true, false}) {
        SCOPED_TRACE(withResult ? "result, then close" : "close only");
        // Another form's countdown takes the label's taps away, as a request in flight does.
        center.postNotification(VLInputView::kRefreshCodeTime, QVariantMap{{"phoneCodeTime", 42}});
        ASSERT_FALSE(form->isCodeTapAttached(false));
        QStringList sent;
        account::openVerifyOverlay(form->window(), &box(), form, false, [&](const QString& validate) { sent << validate; });
        auto* overlay = form->window()->findChild<VLBehaviorVerifycode*>(QStringLiteral("behaviorVerifycode"));
        ASSERT_TRUE(overlay);
        // Clearing the name keeps the next round's findChild from finding this overlay instead of
        // its new one.
        overlay->setObjectName(QString());
        if (withResult)
            overlay->userContentController(QStringLiteral("verifycodeAction"), QVariantMap{{"validate", "token-1"}});
        overlay->userContentController(QStringLiteral("ViewClose"), QVariantMap{});
        EXPECT_EQ(sent, withResult ? QStringList{QStringLiteral("token-1")} : QStringList{});
        // After a result the label stays detached, because the code request that result sent now
        // decides. A close without a result gives the label back.
        EXPECT_EQ(form->isCodeTapAttached(false), !withResult);
        center.postNotification(VLInputView::kRefreshCodeTime, QVariantMap{{"phoneCodeTime", 0}});
    }
}

// A refused request (no such account) leaves the label tappable on either tab, although the check's
// box that sent it closes after its result and so gives nothing back.
TEST_F(FindPwdPopBoxTest, AFailedCodeRequestGivesTheLabelBack)
{
    open();
    for (const bool phone : {true, false}) {
        SCOPED_TRACE(phone ? "phone tab" : "e-mail tab");
        VLInputView* form = phone ? phoneTab() : box().findEmailInputView();
        // phoneTab left the phone tab active, so the e-mail round switches back first.
        if (!phone)
            accounttest::click(box().segmentControl()->buttonAt(0));
        ASSERT_TRUE(form);
        form->firstField()->setText(phone ? QStringLiteral("19900000001") : QStringLiteral("nobody@example.com"));
        QWidget* label = phone ? static_cast<QWidget*>(form->timeLabel()) : static_cast<QWidget*>(form->emailTimeLabel());
        // Clicking the code label opens the check overlay and detaches the label at once.
        QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        ASSERT_FALSE(form->isCodeTapAttached(!phone));
        auto* overlay = form->window()->findChild<VLBehaviorVerifycode*>(QStringLiteral("behaviorVerifycode"));
        ASSERT_TRUE(overlay);
        overlay->setObjectName(QString());
        overlay->userContentController(QStringLiteral("verifycodeAction"), QVariantMap{{"validate", "validate-ok"}});
        ASSERT_TRUE(testsupport::waitUntil([&] { return !errorText(form).isEmpty(); }));
        EXPECT_EQ(errorText(form), QStringLiteral("账号不存在"));
        overlay->userContentController(QStringLiteral("ViewClose"), QVariantMap{});
        // After the refusal and the close, no countdown runs and the label takes taps again,
        // although the close came after a result.
        EXPECT_EQ(phone ? form->time() : form->emailTime(), 0);
        EXPECT_TRUE(form->isCodeTapAttached(!phone));
    }
}

}  // namespace

namespace {

// The phone tab's picker as the user clicks: the calling-code box toggles it, the phone field closes it.
TEST_F(FindPwdPopBoxTest, TheCodePickerFollowsTheUsersClicks)
{
    open();
    pickertest::expectPickerFollowsClicks(phoneTab(), [] { return box().selectAreaCodeView(); });
}

// Each tab's form sits 17 under the tabs and shows its whole button above the e-mail hint.
TEST_F(FindPwdPopBoxTest, TabsShowTheirWholeFormAboveTheHint)
{
    open();
    // The hint is centred and sits 48 above the bottom: x = (400 − 279) / 2 = 60 by integer
    // division, y = 558 − 48 − 34 = 476.
    EXPECT_EQ(box().bgView()->size(), QSize(400, 558));
    EXPECT_EQ(box().segmentControl()->geometry(), QRect(45, 45, 108, 43));
    EXPECT_EQ(box().bottomTipLabel()->geometry(), QRect((400 - 279) / 2, 558 - 48 - 34, 279, 34));
    struct TabCase {
        const char* name;
        QWidget* (VLFindPwdPopBox::*container)() const;
        VLInputView* (VLFindPwdPopBox::*form)() const;
    };
    const TabCase cases[] = {{"e-mail", &VLFindPwdPopBox::findEmailPwdView, &VLFindPwdPopBox::findEmailInputView},
                             {"phone", &VLFindPwdPopBox::findPhonePwdView, &VLFindPwdPopBox::findPhoneInputView}};
    for (const TabCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The phone container is built only once its tab is clicked.
        if (c.container == &VLFindPwdPopBox::findPhonePwdView)
            phoneTab();
        QWidget* container = (box().*c.container)();
        VLInputView* form = (box().*c.form)();
        ASSERT_TRUE(container && form);
        // The tabs span 45..87, so the container starts at 45 + 43 + 17 = 105.
        EXPECT_EQ(container->geometry().top(), 45 + 43 + 17);
        EXPECT_EQ(form->geometry(), container->rect());
        const QRect button = form->clickButton()->geometry();
        // The button is 310 wide, the 400 width less 45 on each side, and starts at y 301 inside
        // the form.
        EXPECT_EQ(button, QRect(45, 264 + 37, 310, 48));
        EXPECT_TRUE(form->rect().contains(button)) << "the button is cut at " << form->height();
        // The container must end at or above the hint's top, 476, so the hint never covers the
        // form.
        EXPECT_LE(container->geometry().bottom(), box().bottomTipLabel()->geometry().top());
    }
}

}  // namespace
