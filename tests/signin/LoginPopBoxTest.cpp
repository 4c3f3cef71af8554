// The sign-in window: its pages, their checks in order, the calling-code picker, the countdown
// sharing between its phone forms, and how the link router opens it.
#include "LoginPopBoxSupport.h"
#include "PickerClicks.h"

#include "account/VLBindPhoneView.h"
#include "account/VLFindPwdPopBox.h"

#include "connection/ConnectionHooks.h"
#include "core/net/WINetworkClient.h"
#include "main/AppWiring.h"
#include "platform/UrlOpener.h"
#include "ui/UiHooks.h"
#include "platform/NotificationCenter.h"
#include "signin/VLSelectAreaCodeView.h"
#include "support/ScopedWiring.h"
#include "ui/CCNetTipView.h"

#include <QLabel>

using namespace signinwintest;

namespace {

// The plain fixture: each test gets a fresh window, service and recorders.
class LoginPopBoxTest : public LoginPopBoxFixture {};

TEST_F(LoginPopBoxTest, OpensOnTheEmailPageAndRebuildsEverythingOnEachOpening)
{
    // A delegate of the test's own is set first, to show that opening the window leaves the tunnel
    // reports with whoever held them.
    INEDelegate home;
    VIZAZA::sharedVIZAZA().setIneDelegate(&home);
    open();
    // The window's size comes from the class constants; the background is 800 by 460 and the
    // content its right half, 400 wide from x 400.
    EXPECT_EQ(box().window()->size(), QSize(VLLoginPopBox::kWidth, VLLoginPopBox::kHeight));
    EXPECT_EQ(box().bgView()->size(), QSize(800, 460));
    EXPECT_EQ(box().contentView()->geometry(), QRect(400, 0, 400, 400));
    EXPECT_TRUE(box().isLoginView());
    ASSERT_NE(box().emailInputView(), nullptr);
    // Each form reports its kind: 1 for e-mail sign-in here, 4 for phone sign-in and 2 for e-mail
    // registration below.
    EXPECT_EQ(box().emailInputView()->type(), 1);
    EXPECT_TRUE(box().emailLoginView()->isVisible());
    // 40 plus 36 is the bottom of the tab control, at top 40 and 36 high as the tab-title test
    // checks; the page starts 17 below it.
    EXPECT_EQ(box().emailLoginView()->geometry().top(), 40 + 36 + 17);
    EXPECT_EQ(box().loginControl()->titleArray(), (QStringList{"邮箱登录", "手机登录"}));
    EXPECT_TRUE(box().bottomBtn()->text().contains("立即注册"));
    EXPECT_EQ(VIZAZA::sharedVIZAZA().ineDelegate(), &home) << "the tunnel reports stay where they were";
    // The local delegate is cleared here because TearDown clears the role only when the window
    // holds it.
    VIZAZA::sharedVIZAZA().setIneDelegate(nullptr);

    type(box().emailInputView()->firstField(), "typed@velmo.com");
    // Choosing the second tab builds the phone page and hides the e-mail one; choosing the first
    // again brings back the same e-mail page.
    box().loginControl()->setSelectIndex(1);
    box().loginControl()->selectAction(box().loginControl()->buttonAt(1));
    ASSERT_NE(box().phoneInputView(), nullptr);
    EXPECT_EQ(box().phoneInputView()->type(), 4);
    EXPECT_FALSE(box().emailLoginView()->isVisible());
    box().loginControl()->selectAction(box().loginControl()->buttonAt(0));
    EXPECT_EQ(box().emailInputView()->firstStr(), "typed@velmo.com") << "the tab keeps what was typed";

    // The registration side and back throw the pages away.
    openRegistration();
    EXPECT_FALSE(box().isLoginView());
    EXPECT_TRUE(box().bottomBtn()->text().contains("立即登录"));
    ASSERT_NE(box().emailRegistInputView(), nullptr);
    EXPECT_EQ(box().emailRegistInputView()->type(), 2);
    EXPECT_TRUE(box().emailRegistInputView()->isShowCheck());
    box().changePageAction();
    EXPECT_TRUE(box().isLoginView());
    // Going to registration and back rebuilt the e-mail page, so the typed address is gone.
    EXPECT_TRUE(box().emailInputView()->firstStr().isEmpty());

    // A rebuild ends an attempt that was under way and clears the side's pages.
    box().continueLogin("x@velmo.example", "secret1", UserViewModel::kLoginTypeAccount);
    // continueLogin starts a sign-in directly, putting the window into its loading state without a
    // button press.
    EXPECT_TRUE(box().isLoading());
    openRegistration();
    // Opening again rebuilds the window from the registration side: the attempt under way ends and
    // the e-mail sign-in page shows.
    open();
    EXPECT_FALSE(box().isLoading());
    EXPECT_TRUE(box().isLoginView());
    EXPECT_TRUE(box().emailLoginView()->isVisible());
}

// The tab titles of both sides sit 8 above their control's centre, and stay there when a tab is
// chosen (the control lays its titles out again then).
TEST_F(LoginPopBoxTest, ClosingGivesTheTunnelDelegateRoleBackOnlyWhenTheWindowHoldsIt)
{
    // Counts the notifications announcing that the tunnel delegate role was given back.
    auto& center = platform::NotificationCenter::defaultCenter();
    int returned = 0;
    const auto token = center.addObserver(StatusViewModel::kIneDelegateReturnedNotification, nullptr,
                                          [&](const platform::Notification&) { ++returned; });
    INEDelegate home;
    // In the first round another delegate holds the role and closing must not announce a return;
    // in the second the window holds it and closing announces it once.
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held" : "not held");
        returned = 0;
        open();
        VIZAZA::sharedVIZAZA().setIneDelegate(held ? static_cast<INEDelegate*>(&box()) : &home);
        box().close();
        EXPECT_EQ(returned, held ? 1 : 0);
    }
    // The observer captures a local counter by reference, so it is removed before the test
    // returns.
    center.removeObserver(token);
    VIZAZA::sharedVIZAZA().setIneDelegate(nullptr);
}

TEST_F(LoginPopBoxTest, TabTitlesSitEightAboveTheControlsCentre)
{
    open();
    // Lists each title whose top is not centred in 36 and lifted by 8, with its text and top;
    // empty means all are in place. A 20-high title must sit at (36 - 20) / 2 - 8 = 0.
    const auto lifted = [](VLCustomSegmentControl* control) {
        QStringList wrong;
        for (int i = 0; i < control->titleArray().size(); ++i) {
            const QRect title = control->labelAt(i)->geometry();
            if (title.top() != (36 - title.height()) / 2 - 8)
                wrong << QStringLiteral("%1 at %2").arg(control->titleArray().at(i)).arg(title.top());
        }
        return wrong.join(", ").toStdString();
    };
    struct SideCase {
        const char* name;
        // A plain function pointer: the lambdas below capture nothing and convert to it.
        VLCustomSegmentControl* (*control)();
    };
    const SideCase cases[] = {{"sign-in", [] { return box().loginControl(); }},
                              {"registration", [] { return box().registControl(); }}};
    for (const SideCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The registration control exists only after going to that side; if phone registration
        // alone is then offered, there is no control to check.
        if (!c.control()) {
            openRegistration();
            if (!box().registControl())
                GTEST_SKIP() << "the service offers phone registration only";
        }
        VLCustomSegmentControl* control = c.control();
        // Both sides place their control at the same position and size.
        EXPECT_EQ(control->geometry(), QRect(30, 40, 190, 36));
        EXPECT_EQ(lifted(control), "");
        // Selecting a tab lays the titles out again, so the check repeats after each choice.
        control->selectAction(control->buttonAt(1));
        EXPECT_EQ(lifted(control), "");
        control->selectAction(control->buttonAt(0));
        EXPECT_EQ(lifted(control), "");
    }
}

// The five pages whose checks are driven below.
enum class Page { Email, Phone, Sms, PhoneRegist, EmailRegist };

// second goes into the normal second field on the SMS and phone-registration pages and into the
// password field on the others.
struct CheckCase {
    const char* name;
    Page page;
    QString first;
    QString second;  // password, or the code
    QString third;   // password of phone registration
    const char* message;  // key of the expected message; null when the checks pass
};

TEST_F(LoginPopBoxTest, PageChecksGiveTheFirstFailingRuleOnlyAndStoreAPassingAttempt)
{
    // Passwords of 5, 6, 50 and 51 characters test both ends of the accepted length: 6 and 50
    // pass, 5 and 51 fail.
    const QString six(6, u'a'), fifty(50, u'b'), five(5, u'c'), fiftyOne(51, u'd');
    // Cases with several faults expect only the first: "no phone, no password" reports the phone
    // message, and "registration, no code" fails on the code though its password would pass.
    const CheckCase cases[] = {
        {"e-mail of spaces", Page::Email, "   ", "", "", "EnterCorrectEmail"},
        {"not an e-mail", Page::Email, "name.velmo", five, "", "EnterCorrectEmail"},
        {"empty password", Page::Email, "a@velmo.com", "", "", "Password"},
        {"5 units", Page::Email, "a@velmo.com", five, "", "EnterPwd"},
        {"51 units", Page::Email, "a@velmo.com", fiftyOne, "", "EnterPwd"},
        {"6 units", Page::Email, "a@velmo.com", six, "", nullptr},
        {"50 units", Page::EmailRegist, "a@velmo.com", fifty, "", nullptr},
        {"registration 5 units", Page::EmailRegist, "a@velmo.com", five, "", "EnterPwd"},
        {"no phone, no password", Page::Phone, "", "", "", "EnterPhoneNum"},
        {"phone, empty password", Page::Phone, "5550100", "", "", "Password"},
        {"phone, 51 units", Page::Phone, "5550100", fiftyOne, "", "EnterPwd"},
        {"phone, 50 units", Page::Phone, "5550100", fifty, "", nullptr},
        {"sms, no phone", Page::Sms, "", "1234", "", "EnterPhoneNum"},
        {"sms, no code", Page::Sms, "5550100", "", "", "PleaseEnterVerificationCode"},
        {"sms passes", Page::Sms, "5550100", "1234", "", nullptr},
        {"registration, no phone", Page::PhoneRegist, "", "", "", "EnterPhoneNum"},
        {"registration, no code", Page::PhoneRegist, "5550100", "", six, "PleaseEnterVerificationCode"},
        {"registration, no password", Page::PhoneRegist, "5550100", "1234", "", "Password"},
        {"registration, 5 units", Page::PhoneRegist, "5550100", "1234", five, "EnterPwd"},
        {"registration, 6 units", Page::PhoneRegist, "5550100", "1234", six, nullptr},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case opens the window afresh, so no page keeps state from the case before.
        open();
        VLInputView* form = nullptr;
        switch (c.page) {
        case Page::Email: form = box().emailInputView(); break;
        case Page::Phone: box().loadPhoneLoginView(); form = box().phoneInputView(); break;
        case Page::Sms: box().loadPhoneSMSCodeLoginView(); form = box().phoneSMSCodeInputView(); break;
        case Page::EmailRegist:
            openRegistration();
            form = box().emailRegistInputView();
            break;
        case Page::PhoneRegist:
            openRegistration();
            box().loadPhoneRegistView(false);
            form = box().phoneRegistInputView();
            break;
        }
        ASSERT_NE(form, nullptr);
        type(form->firstField(), c.first);
        if (c.page == Page::Sms || c.page == Page::PhoneRegist)
            type(form->secondNormalField(), c.second);
        else
            type(form->secondField(), c.second);
        if (c.page == Page::PhoneRegist)
            type(form->thiredField(), c.third);
        // Every page with a calling-code label gets "+852", which the passing cases then expect as
        // the prefix "852".
        if (form->areaCodeLabel())
            form->areaCodeLabel()->setText("+852");
        // A failing check must leave the account as it was; a passing sign-in must add exactly one
        // logged request to this count.
        const QString accountBefore = box().account();
        const qsizetype loginsBefore = requests("/v4/user/login.do").size();
        press(form->clickButton());
        if (c.message) {
            EXPECT_EQ(errorOf(form).toStdString(), localized(c.message).toStdString());
            EXPECT_EQ(box().account(), accountBefore) << "a failed check stores nothing";
            continue;
        }
        EXPECT_TRUE(errorOf(form).isEmpty()) << errorOf(form).toStdString();
        if (form->areaCodeLabel()) {
            // Phone pages store the account as prefix, dash, number: "852-5550100" for "5550100".
            EXPECT_EQ(box().account(), "852-" + c.first);
            EXPECT_EQ(box().tmpAreaCode(), "852");
        } else {
            EXPECT_EQ(box().account(), c.first);
        }
        // Phone and password is type 3, e-mail sign-in and e-mail registration 4, SMS and phone
        // registration 10.
        const qint32 expectedType = c.page == Page::Phone ? 3 : c.page == Page::Email || c.page == Page::EmailRegist ? 4 : 10;
        EXPECT_EQ(box().baseLoginType(), expectedType);
        // The stored password is empty for SMS, the third field for phone registration and the
        // second field elsewhere; the two code pages also store the code.
        EXPECT_EQ(box().password(), c.page == Page::Sms ? QString() : c.page == Page::PhoneRegist ? c.third : c.second);
        if (c.page == Page::Sms || c.page == Page::PhoneRegist) {
            EXPECT_EQ(box().vertifyCode(), c.second);
        }
        // The attempt goes on: a sign-in reaches the service; a registration with nobody signed
        // in ends at once with its message.
        if (c.page == Page::EmailRegist || c.page == Page::PhoneRegist)
            ASSERT_TRUE(waitUntil([&] { return errorOf(form) == localized("RegistNeedGuest"); }));
        else
            ASSERT_TRUE(waitUntil([&] {
                // Up to sixty seconds for the sign-in to be logged and the loading state to end,
                // so the next case opens a settled window.
                return requests("/v4/user/login.do").size() == loginsBefore + 1 && !box().isLoading();
            }, std::chrono::seconds(60)));
    }
}

TEST_F(LoginPopBoxTest, PickerTogglesAndClosesOnAClickOutsideIt)
{
    open();
    box().loadPhoneLoginView();
    VLInputView* form = box().phoneInputView();
    box().loadSelectAreaCodeView(form);
    ASSERT_NE(box().selectAreaCodeView(), nullptr);
    const QRect frame = box().selectAreaCodeView()->geometry();
    // The picker lies 45 in from each side of the 400-wide content, so 310 wide, and 8 below the
    // bottom of the form's first row.
    EXPECT_EQ(frame.left(), 45);
    EXPECT_EQ(frame.width(), 400 - 90);
    EXPECT_EQ(frame.height(), 218);
    EXPECT_EQ(frame.top(), form->firstView()->mapTo(box().contentView(), QPoint(0, form->firstView()->height())).y() + 8);

    box().loadSelectAreaCodeView(form);
    EXPECT_EQ(box().selectAreaCodeView(), nullptr) << "the second click closes it";

    box().loadSelectAreaCodeView(form);
    // The frame's centre is inside the picker, so this click is ignored.
    box().removeSelectAreaCodePageAction(frame.center());
    EXPECT_NE(box().selectAreaCodeView(), nullptr) << "a click inside changes nothing";
    // A real press on the form's first row, outside the picker, closes it.
    QTest::mousePress(form->firstView(), Qt::LeftButton);
    EXPECT_EQ(box().selectAreaCodeView(), nullptr) << "a click on the form outside closes it";

    // A choice goes into the form and closes the picker; switching pages closes it too.
    box().loadSelectAreaCodeView(form);
    box().loginControl()->selectAction(box().loginControl()->buttonAt(0));
    EXPECT_EQ(box().selectAreaCodeView(), nullptr);
}

TEST_F(LoginPopBoxTest, PickerFollowsTheUsersClicksOnEachSignInPhonePage)
{
    open();
    // Each page is loaded only when its round runs, through show.
    const struct {
        const char* page;
        std::function<VLInputView*()> show;
    } pages[] = {
        {"phone and password", [] { box().loadPhoneLoginView(); return box().phoneInputView(); }},
        {"phone and SMS code", [] { box().loadPhoneSMSCodeLoginView(); return box().phoneSMSCodeInputView(); }},
    };
    for (const auto& page : pages) {
        SCOPED_TRACE(page.page);
        // The shared picker check gets the form and a way to read the current picker.
        pickertest::expectPickerFollowsClicks(page.show(), [] { return box().selectAreaCodeView(); });
    }
}

// Without a network the placeholder lies inside the picker, so "重试" can be pressed, keeps the
// picker open and loads the list once the service is back.
TEST_F(LoginPopBoxTest, PickerRetriesThroughItsPlaceholderWhenTheNetworkIsBack)
{
    open();
    box().loadPhoneLoginView();
    // The API host is pointed at an address where the list load fails, so the picker shows its
    // network tip instead of the list.
    platform::settings::setOverride(QStringLiteral("hosts/api"), QStringLiteral("http://127.0.0.1:1"));
    pickertest::clickAsUser(box().phoneInputView()->areaCodeView());
    VLSelectAreaCodeView* picker = box().selectAreaCodeView();
    ASSERT_TRUE(picker);
    CCNetTipView* tip = picker->netTipView();
    // The tip must show and the loading overlay be gone before its layout is read.
    ASSERT_TRUE(waitUntil([&] { return tip->isVisible() && loadingGone(); }));
    EXPECT_EQ(tip->type(), 1u);
    // The image is 150 wide, centred in the picker and 10 from its top.
    EXPECT_EQ(tip->netTipIV()->geometry(), QRect(picker->width() / 2 - 75, 10, 150, 90));
    // The label and the retry button must lie inside the picker and start below the image, so the
    // button can be pressed.
    for (QWidget* part : {static_cast<QWidget*>(tip->netTipLb()), static_cast<QWidget*>(tip->netTipBtn())}) {
        const QRect inPicker(part->mapTo(picker, QPoint(0, 0)), part->size());
        EXPECT_TRUE(picker->rect().contains(inPicker)) << part->metaObject()->className();
        EXPECT_GE(inPicker.top(), tip->netTipIV()->geometry().bottom());
    }

    // The service's address is restored before the retry, so the retried load succeeds.
    platform::settings::setOverride(QStringLiteral("hosts/api"), env.service.baseUrl());
    pickertest::clickAsUser(tip->netTipBtn());
    EXPECT_EQ(box().selectAreaCodeView(), picker) << "the press on 重试 keeps the picker";
    // Rows appear once the list loads; the tip then hides and the list shows.
    ASSERT_TRUE(waitUntil([&] { return picker->numberOfRows() > 0; }));
    EXPECT_FALSE(tip->isVisible());
    EXPECT_TRUE(picker->firstView()->isVisible());
}

TEST_F(LoginPopBoxTest, CountdownOfOnePhoneFormShowsOnTheOther)
{
    open();
    openRegistration();
    box().loadPhoneRegistView(false);
    VLInputView* regist = box().phoneRegistInputView();
    ASSERT_NE(regist, nullptr);

    // A countdown posted by another form reaches this one: 42 seconds shown and the code label's
    // tap detached.
    platform::NotificationCenter::defaultCenter().postNotification(VLInputView::kRefreshCodeTime,
                                                                   QVariantMap{{"phoneCodeTime", 42}});
    EXPECT_EQ(regist->time(), 42);
    EXPECT_FALSE(regist->isCodeTapAttached(false));
    // A notification without the time map is ignored and the countdown stays at 42.
    platform::NotificationCenter::defaultCenter().postNotification(VLInputView::kRefreshCodeTime);  // no object
    EXPECT_EQ(regist->time(), 42);
    // Zero ends the countdown and gives the label its tap back.
    platform::NotificationCenter::defaultCenter().postNotification(VLInputView::kRefreshCodeTime,
                                                                   QVariantMap{{"phoneCodeTime", 0}});
    EXPECT_EQ(regist->time(), 0);
    EXPECT_TRUE(regist->isCodeTapAttached(false));
}

TEST_F(LoginPopBoxTest, ForgotPasswordOpensTheRecoveryWindowAndKeepsThisOne)
{
    open();
    // The forget button calls the find-password hook, which the fixture counts in findPwds.
    press(box().emailInputView()->forgetBtn());
    EXPECT_EQ(findPwds, 1);
    EXPECT_TRUE(box().window()->isVisible());
}

TEST_F(LoginPopBoxTest, LinksLoginAndSignupOpenTheWindowOnItsEmailPage)
{
    // The app's wiring is in place for this test, so the links reach the window through the link
    // router.
    testsupport::ScopedWiring wiring;
    for (const char* link : {"//signup", "//login"}) {
        SCOPED_TRACE(link);
        // Closing first makes each link open the window itself rather than find it already open.
        box().close();
        SkipBoxManager::sharedManager().skipInAppWithUrl(QString::fromLatin1(link));
        EXPECT_TRUE(box().window()->isVisible());
        EXPECT_TRUE(box().isLoginView());
        ASSERT_NE(box().emailLoginView(), nullptr);
        EXPECT_TRUE(box().emailLoginView()->isVisible());
        box().changePageAction();  // leaves the sign-in side for the next link to restore
    }
    // The URL opener is cleared here, since the fixture's TearDown does not reset it.
    platform::setUrlOpener({});
}

// The client's wiring fills the slots through which the sign-in window and the connect road open
// the account windows.
TEST_F(LoginPopBoxTest, TheAppWiringOpensTheAccountWindows)
{
    // With the app's wiring in place, each hook opens its account window in place of the fixture's
    // recorders.
    testsupport::ScopedWiring wiring;
    const struct {
        const char* slot;
        std::function<void()> call;
        std::function<VLBaseWindow&()> box;
    } cases[] = {
        {"connection bind phone", [] { ConnectionHooks::shared().showBindPhoneView(); },
         []() -> VLBaseWindow& { return VLBindPhoneView::shareInstance(); }},
        {"sign-in bind phone", [] { SigninHooks::shared().showBindPhoneView(); },
         []() -> VLBaseWindow& { return VLBindPhoneView::shareInstance(); }},
        {"sign-in find password", [] { SigninHooks::shared().showFindPwdPopBox(); },
         []() -> VLBaseWindow& { return VLFindPwdPopBox::shareInstance(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        c.call();
        // Each window opens on the call and is closed again, so the next case starts with nothing
        // shown.
        EXPECT_TRUE(c.box().window()->isVisible());
        c.box().close();
        EXPECT_FALSE(c.box().window()->isVisible());
    }
    // The recorders saw none of the three calls, so the wiring's slots took their place.
    EXPECT_EQ(bindPhones + findPwds, 0);
    platform::setUrlOpener({});
}

}  // namespace
