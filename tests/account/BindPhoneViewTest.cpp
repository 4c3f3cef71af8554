// The bind-phone window: the code request and the bind against the stand-in, the remembered
// values after a bind, the form's checks, and the close rule for every way of closing.
#include "AccountWindowFixture.h"
#include "PickerClicks.h"

#include "account/VLBindPhoneView.h"
#include "core/account/StatusViewModel.h"
#include "core/net/ApiPathTable.h"
#include "ui/LayerView.h"

#include <QCloseEvent>

namespace {

// The phone is written as the country code, a dash and the number, which is the form checked in
// the code request, the bind request and the remembered values.
const QString kName = QStringLiteral("binder@example.com");
const QString kPhone = QStringLiteral("86-13812345678");

class BindPhoneViewTest : public AccountWindowFixture {
protected:
    void TearDown() override
    {
        // Closed unbound with somebody signed in, the window signs out and signs the guest in, and
        // that guest sign-in would land in the next test: nobody is signed in for this close.
        vm().setUser(nullptr);
        box().close();
        AccountWindowFixture::TearDown();
    }
    static VLBindPhoneView& box() { return VLBindPhoneView::shareInstance(); }
    // Each opening may build a new form, as the later check on the old form shows, so callers keep
    // the pointer this returns for the current opening.
    VLInputView* open()
    {
        VLBindPhoneView::open();
        return box().inputView();
    }
    // An empty map stands for "nothing remembered", so a lookup of a missing key gives an empty
    // string.
    static QVariantMap remembered() { return StatusViewModel::sharedBaseViewModel().loginDic().value_or(QVariantMap()); }
    // Fills the number and the code, then presses the button; the window hides only after a
    // successful bind, which is what the wait detects.
    void bindAndWaitForClose(VLInputView* form, const QString& code)
    {
        form->firstField()->setText(QStringLiteral("13812345678"));
        form->secondNormalField()->setText(code);
        accounttest::click(form->clickButton());
        ASSERT_TRUE(testsupport::waitUntil([&] { return !box().window()->isVisible(); }));
    }
};

TEST_F(BindPhoneViewTest, BindsThePhoneWithTheDeliveredCode)
{
    signInAs(kName, QStringLiteral("binderpw1"), 4);
    VLInputView* form = open();
    EXPECT_EQ(box().title(), QStringLiteral("绑定手机号"));
    EXPECT_FALSE(box().isBindSuccess());
    EXPECT_FALSE(form->loginBtn()->isVisible());
    // The "+86" label and the number together make kPhone, which is what the code request must
    // send.
    form->areaCodeLabel()->setText(QStringLiteral("+86"));
    form->firstField()->setText(QStringLiteral("13812345678"));
    box().sendVerifyCode(QStringLiteral("validate-ok"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return loggedPaths().contains(ApiPathTable::kVerifyCode); }));
    // Waits until the countdown starts or an error is shown; the next line tells the two apart.
    ASSERT_TRUE(testsupport::waitUntil([&] { return form->time() > 0 || !errorText(form).isEmpty(); }));
    EXPECT_TRUE(errorText(form).isEmpty());
    const QVariantMap asked = lastRequest(ApiPathTable::kVerifyCode);
    EXPECT_EQ(asked.value("account").toString(), kPhone);
    EXPECT_EQ(asked.value("accountType").toInt(), 3);
    EXPECT_EQ(asked.value("operation").toString(), QStringLiteral("PHONE_REGISTRY"));
    EXPECT_EQ(asked.value("validate").toString(), QStringLiteral("validate-ok"));
    EXPECT_EQ(asked.value("captchaId").toString(), UserViewModel::captchaId());

    const QString code = deliveredCode(kPhone);
    ASSERT_FALSE(code.isEmpty());
    bindAndWaitForClose(form, code);
    const QVariantMap bind = lastRequest(ApiPathTable::kUserBind);
    EXPECT_EQ(bind.value("accountType").toInt(), 3);
    EXPECT_EQ(bind.value("account").toString(), kPhone);
    EXPECT_EQ(bind.value("nickname").toString(), QString());
    // The prefix is sent without its "+", alongside the code that was entered.
    EXPECT_EQ(bind.value("extra").toMap(), (QVariantMap{{"prefix", "86"}, {"verifyCode", code}}));
    EXPECT_EQ(devservice::accountUserId(data.path(), kPhone), vm().user()->userId);
    EXPECT_TRUE(box().isBindSuccess());
    EXPECT_GE(userHeads, 1);
    EXPECT_EQ(remembered().value("phone").toString(), kPhone);
    EXPECT_EQ(cache().getNationPrefixCode().value_or(QString()), QStringLiteral("86"));
    // The window's own close after the bind runs no close rule.
    EXPECT_FALSE(events.contains("//login"));
    EXPECT_FALSE(loggedPaths().contains(ApiPathTable::kUserLogout));
    ASSERT_TRUE(vm().user());

    // A new opening starts unbound with a new form (the phone field may show the remembered phone).
    QPointer<VLInputView> old(form);
    form = open();
    EXPECT_FALSE(old);
    EXPECT_FALSE(box().isBindSuccess());
    EXPECT_TRUE(form->secondNormalStr().isEmpty());
}

TEST_F(BindPhoneViewTest, RememberedValuesAfterABindEvenWhenTheListRefreshFails)
{
    // Only a remembered phone equal to the bound one keeps the remembered phone password; another
    // phone or none clears it. A failing bound-list request does not stop the remembered values
    // from being written.
    struct Case {
        const char* name;
        QVariant rememberedPhone;
        bool listFails;
        QString phonePwd;
    } cases[] = {
        {"same phone", kPhone, false, "kept-pw"},
        {"other phone", "86-13900000000", false, ""},
        {"no phone", QVariant(), false, ""},
        {"list fails", kPhone, true, "kept-pw"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetCase();
        signintest::resetStore();
        signInAs(QStringLiteral("scripted%1@example.com").arg(++n), QStringLiteral("binderpw1"), 4);
        // The bind route answers success without checking the code, which is why the fixed code
        // "123456" works here.
        service->route(ApiPathTable::kUserBind, [](const devservice::Request&) { return devservice::Reply::ok(); });
        if (c.listFails)
            service->route(ApiPathTable::kBoundList,
                           [](const devservice::Request&) { return devservice::Reply::error(-1, QStringLiteral("忙")); });
        // The remembered map is seeded after signInAs, because signInAs clears it.
        QVariantMap dic{{"phonePwd", "kept-pw"}};
        if (c.rememberedPhone.isValid())
            dic.insert("phone", c.rememberedPhone);
        StatusViewModel::sharedBaseViewModel().setLoginDic(dic);
        // The counter is reset here so that the check below counts only what the bind caused.
        userHeads = 0;
        bindAndWaitForClose(open(), QStringLiteral("123456"));
        EXPECT_EQ(remembered().value("phone").toString(), kPhone);
        EXPECT_EQ(remembered().value("phonePwd").toString(), c.phonePwd);
        EXPECT_GE(userHeads, 1);
        EXPECT_TRUE(box().isBindSuccess());
        // The bound list is requested even in the case where the service refuses it.
        EXPECT_TRUE(loggedPaths().contains(ApiPathTable::kBoundList));
        EXPECT_FALSE(events.contains("//login"));
    }
}

TEST_F(BindPhoneViewTest, EmptyFieldsShowThePhoneMessageOnly)
{
    signintest::Analytics alerts;
    VLInputView* form = open();
    // With both fields empty, only the phone message is shown and recorded once, and focus moves
    // to the phone field.
    accounttest::click(form->clickButton());
    EXPECT_EQ(errorText(form), tr("EnterPhoneNum"));
    EXPECT_EQ(alerts.messages("AlertWords"), QStringList{tr("EnterPhoneNum")});
    EXPECT_EQ(box().window()->focusWidget(), form->firstField());
    // A phone of three spaces passes the phone check, so the missing code is reported next and
    // focus moves to the code field.
    form->firstField()->setText(QStringLiteral("   "));
    accounttest::click(form->clickButton());
    EXPECT_EQ(errorText(form), tr("PleaseEnterVerificationCode"));
    EXPECT_EQ(box().window()->focusWidget(), form->secondNormalField());
    EXPECT_FALSE(loggedPaths().contains(ApiPathTable::kUserBind));
}

TEST_F(BindPhoneViewTest, ClosingUnboundShowsSignInThenSignsOutToTheGuest)
{
    // The three closers are the window's close button, a direct close(), and a close event like
    // the window manager's.
    const std::function<void()> closers[] = {
        [] { accounttest::click(box().window()->findChild<QWidget*>(QStringLiteral("closeButton"))); },
        [] { box().close(); },
        [] {
            // The window manager's close.
            QCloseEvent event;
            // The window is hidden only if the close event was accepted, the same as the window
            // manager does.
            QApplication::sendEvent(box().window(), &event);
            if (event.isAccepted())
                box().window()->hide();
        },
    };
    int n = 0;
    for (const auto& closeIt : closers) {
        SCOPED_TRACE(n);
        resetCase();
        // Each closer gets a fresh service and a new account, so the counts of logout and login
        // belong to that closer alone.
        signInAs(QStringLiteral("closer%1@example.com").arg(++n), QStringLiteral("closerpw1"), 4);
        const qint32 userId = vm().user()->userId;
        open();
        closeIt();
        EXPECT_EQ(events.count("//login"), 1);
        // A different user id is the guest who is signed in after the sign-out.
        ASSERT_TRUE(testsupport::waitUntil([&] { return vm().user() && vm().user()->userId != userId; }));
        const QStringList paths = loggedPaths();
        const qsizetype logout = paths.indexOf(ApiPathTable::kUserLogout);
        ASSERT_GE(logout, 0);
        // A login request must follow the logout in the log, and only one logout may be sent.
        EXPECT_GT(paths.indexOf(ApiPathTable::kUserLogin, logout), logout);
        EXPECT_EQ(paths.count(ApiPathTable::kUserLogout), 1);
        // A second close of the hidden window is no close.
        box().close();
        EXPECT_EQ(events.count("//login"), 1);
    }

    // Nobody signed in: the sign-in window only.
    resetCase();
    mark();
    open();
    box().close();
    EXPECT_EQ(events, QStringList{"//login"});
    QTest::qWait(50);
    EXPECT_TRUE(loggedPaths().isEmpty());
}

}  // namespace

namespace {

TEST_F(BindPhoneViewTest, TheCodePickerTogglesAndAPressOutsideItClosesIt)
{
    signInAs(kName, QStringLiteral("binderpw1"), 4);
    VLInputView* form = open();
    box().loadSelectAreaCodeView(form);
    QPointer<VLSelectAreaCodeView> picker = box().selectAreaCodeView();
    ASSERT_NE(picker, nullptr);
    EXPECT_TRUE(picker->isVisible());
    const QRect frame = picker->geometry();
    // QRect::bottomRight() is the last pixel inside the frame, so a press there keeps the picker
    // open, and a press two pixels beyond it closes the picker.
    box().removeSelectAreaCodePageAction(frame.bottomRight());  // its edge is inside
    EXPECT_EQ(box().selectAreaCodeView(), picker.data());
    box().removeSelectAreaCodePageAction(frame.bottomRight() + QPoint(2, 2));
    EXPECT_EQ(box().selectAreaCodeView(), nullptr);

    box().loadSelectAreaCodeView(form);
    ASSERT_NE(box().selectAreaCodeView(), nullptr);
    box().loadSelectAreaCodeView(form);  // a second click on the code closes it
    EXPECT_EQ(box().selectAreaCodeView(), nullptr);
}

TEST_F(BindPhoneViewTest, TheCodePickerFollowsTheUsersClicks)
{
    signInAs(kName, QStringLiteral("binderpw1"), 4);
    pickertest::expectPickerFollowsClicks(open(), [] { return box().selectAreaCodeView(); });
}

// The window's parts where they belong, also after the window was resized: the error line and the
// button sit 10 and 40 under the code row, the phone-password link is hidden.
TEST_F(BindPhoneViewTest, PartsSitUnderTheNoticeWithTheButtonCloseToTheCodeRow)
{
    VLInputView* form = open();
    ASSERT_NE(form, nullptr);
    // The image is the first direct child ImageView of the window's background view.
    auto* image = box().bgView()->findChild<ui::ImageView*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(image->hasImage()) << image->imageName().toStdString();
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        // QRect::bottom() is the top plus the height minus one, so adding 1 gives the first row
        // under the code row.
        const int row = form->secondView()->geometry().bottom() + 1;
        // The form's top of 112 is 40 + 72, and its height of 240 is 417 − 65 − 112.
        const struct {
            const char* name;
            QRect actual;
            QRect expected;
        } cases[] = {
            {"root", box().bgView()->geometry(), QRect(0, 0, 400, 417)},
            {"image", image->geometry(), QRect(45, 44, 18, 18)},
            {"form", form->geometry(), QRect(10, 40 + 72, 380, 417 - 65 - 112)},
            {"error line", form->errorMsgLabel()->geometry(), QRect(45, row + 10, 380 - 45 - 39, 20)},
            {"button", form->clickButton()->geometry(), QRect(45, row + 40, 290, 48)},
        };
        for (const auto& c : cases)
            EXPECT_EQ(c.actual, c.expected) << c.name;
        EXPECT_FALSE(form->loginBtn()->isVisible());
        EXPECT_TRUE(form->rect().contains(form->clickButton()->geometry()));
        // A resize of the form re-lays its parts: they must stay where the window put them.
        form->resize(form->width(), form->height() + 1);
        form->resize(form->width(), form->height() - 1);
    }
}

}  // namespace
