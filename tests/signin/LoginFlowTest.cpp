// Sign-in and registration through the window against the stand-in service: the calls of each
// way in order, their results in the forms, the remembered values and the follow-up boxes.
#include "LoginPopBoxSupport.h"

#include "platform/NotificationCenter.h"
#include "platform/Timer.h"
#include "signin/VLBehaviorVerifycode.h"
#include "devservice/AnswerPlans.h"
#include "devservice/UtilRoutes.h"
#include "platform/Dispatch.h"
#include "support/WebEngineTestSetup.h"

#include <QLoggingCategory>

using namespace signinwintest;

namespace {

// The API paths whose logged requests the tests read back through requests() and paths(); each
// must match the logged path exactly, or the lookups come back empty.
const QString kLogin = QStringLiteral("/v4/user/login.do");
const QString kBind = QStringLiteral("/v4/user/account/bind.do");
const QString kUpdatePassword = QStringLiteral("/v4/user/updatePassword.do");
const QString kBindEmail = QStringLiteral("/v4/user/account/bindEmail.do");
const QString kVerifyCode = QStringLiteral("/v4/user/verifyCode.do");
// kPhone is what the user types; kPhoneAccount is the account the window builds from the "+86"
// calling code and that number, as the requests and the remembered "phone" value carry it.
const QString kPhone = QStringLiteral("5550100");
const QString kPhoneAccount = QStringLiteral("86-5550100");

// Countdowns run on a test clock, so none started by one test goes on into the next.
class LoginFlowTest : public LoginPopBoxFixture {
protected:
    // The test clock is made before the base fixture sets up the environment and the window, so it
    // is already in place when they start.
    void SetUp() override
    {
        clock = std::make_unique<platform::FakeClock>();
        LoginPopBoxFixture::SetUp();
    }
    void TearDown() override
    {
        // A countdown still running holds itself: end those of the window's forms.
        platform::NotificationCenter::defaultCenter().postNotification(VLInputView::kRefreshCodeTime,
                                                                       QVariantMap{{"phoneCodeTime", 0}});
        // The base fixture closes the window and tears down the environment first; only then is
        // the test clock dropped, so it outlives everything that could still read it.
        LoginPopBoxFixture::TearDown();
        clock.reset();
    }
    std::unique_ptr<platform::FakeClock> clock;

    // The phone registration page with a code requested for the phone, as the user sees it.
    VLInputView* phoneRegistrationWithCode()
    {
        // Builds the page step by step and returns it filled with the phone, the code the service
        // issued and the password "new-secret", its countdown at full length; after a failed
        // expectation it returns null when the page is missing.
        open();
        openRegistration();
        // With registration tabs the phone title label is absent and the phone page has to be
        // loaded; when only phone registration is offered, the page is already there.
        if (!box().phoneTitleLabel())
            box().loadPhoneRegistView(false);
        VLInputView* form = box().phoneRegistInputView();
        EXPECT_NE(form, nullptr);
        // EXPECT_NE only records the failure, so the null check still has to return before the
        // form is used.
        if (!form)
            return nullptr;
        type(form->firstField(), kPhone);
        // With "+86" and kPhone the window forms the account "86-5550100", which the code request
        // below must carry.
        form->areaCodeLabel()->setText("+86");
        // true asks for the registration code, logged with operation PHONE_REGISTRY, and "passed"
        // goes out as the verification result in "validate".
        box().sendVerifyCode(true, "passed");
        // The countdown starts at its full length only after a successful code request, so waiting
        // for it comes before reading the request log.
        EXPECT_TRUE(waitUntil([form] { return form->time() == VLInputView::kCodeSeconds; }));
        EXPECT_TRUE(waitUntil(loadingGone));
        const QList<QVariantMap> asked = requests(kVerifyCode);
        EXPECT_EQ(asked.size(), 1);
        if (!asked.isEmpty()) {
            EXPECT_EQ(asked[0].value("operation").toString(), "PHONE_REGISTRY");
            EXPECT_EQ(asked[0].value("account").toString(), kPhoneAccount);
            EXPECT_EQ(asked[0].value("validate").toString(), "passed");
        }
        // Reads the code the service issued for this account from its data directory, as the user
        // would read it from the message.
        type(form->secondNormalField(), devservice::lastVerifyCode(env.data.path(), kPhoneAccount));
        type(form->thiredField(), "new-secret");
        return form;
    }
};

TEST_F(LoginFlowTest, PhoneRegistrationTurnsTheGuestIntoAPhoneAccountAndQueuesTheReward)
{
    signInGuest();
    const QString guestPassword = users().touristPassword();
    VLInputView* form = phoneRegistrationWithCode();
    ASSERT_NE(form, nullptr);
    const QString code = form->secondNormalStr();
    // Counting now leaves out the guest sign-in and the code request, so only the calls made by
    // the button press are compared.
    const qsizetype pathsBefore = paths().size();

    press(form->clickButton());
    ASSERT_TRUE(waitUntil([&] { return !box().window()->isVisible(); }, std::chrono::seconds(60)));

    QStringList flow;
    // Other calls may come in between; only the three registration steps are kept, in the order
    // the service took them.
    for (const QString& path : paths().mid(pathsBefore))
        if (path == kBind || path == kUpdatePassword || path == kLogin)
            flow << path;
    // The order matters: bind with the code first, then change the guest password to the typed
    // one, then sign in again with the new account and password.
    EXPECT_EQ(flow, (QStringList{kBind, kUpdatePassword, kLogin}));
    // The bind's extra carries the calling code without the plus and the code typed into the form.
    EXPECT_EQ(requests(kBind).value(0).value("extra").toMap(), (QVariantMap{{"prefix", "86"}, {"verifyCode", code}}));
    // The password change proves the guest's own password, read before the form was filled, and
    // sets the one the user typed.
    EXPECT_EQ(requests(kUpdatePassword).value(0).value("password").toString(), guestPassword);
    EXPECT_EQ(requests(kUpdatePassword).value(0).value("newPassword").toString(), "new-secret");
    const QVariantMap login = requests(kLogin).constLast();  // the guest's sign-in came first
    // loginType 3 is phone and password, the type the page-check test also expects of the phone
    // sign-in page.
    EXPECT_EQ(login.value("loginType").toInt(), 3);
    EXPECT_EQ(login.value("account").toString(), kPhoneAccount);
    EXPECT_EQ(login.value("password").toString(), "new-secret");
    EXPECT_EQ(login.value("extra").toMap(), (QVariantMap{{"prefix", "86"}, {"verifyCode", code}}));

    EXPECT_FALSE(box().isLoading());
    EXPECT_EQ(rewardQueries, QList<int>{1}) << "box 7 went through the queue";
    // Success ends the countdown both on the form and in the cache.
    EXPECT_EQ(form->time(), 0) << "the countdown ended";
    EXPECT_EQ(cache().getCodeTimeWithKey(CacheManager::kPhoneCodeTimeKey), 0);
    EXPECT_EQ(loginDic().value("phone").toString(), kPhoneAccount);
    EXPECT_EQ(loginDic().value("phonePwd").toString(), "new-secret") << "remember-me starts on";
    EXPECT_EQ(users().user()->loginType, 3);
}

TEST_F(LoginFlowTest, PhoneRegistrationWhoseLastSignInFailsShowsTheMessageAndStops)
{
    signInGuest();
    VLInputView* form = phoneRegistrationWithCode();
    ASSERT_NE(form, nullptr);
    // The route is replaced only now, after the guest sign-in and the code request, so only the
    // registration's final sign-in is refused with -2.
    env.service.route(kLogin, [](const devservice::Request&) {
        return devservice::Reply::error(-2, QStringLiteral("密码错误"));
    });

    press(form->clickButton());
    // The wait is for the message, since a refused final step leaves the window open.
    ASSERT_TRUE(waitUntil([&] { return !errorOf(form).isEmpty(); }, std::chrono::seconds(60)));
    EXPECT_EQ(errorOf(form), "密码错误");
    EXPECT_FALSE(box().isLoading());
    EXPECT_FALSE(form->animationView()->isAnimationPlaying());
    EXPECT_TRUE(box().window()->isVisible());
    EXPECT_EQ(requests(kBind).size(), 1);
    // Bind and password change are neither repeated nor undone; the user is left on the form with
    // its message.
    EXPECT_EQ(requests(kUpdatePassword).size(), 1) << "the steps done stay done";
    // No reward query is made for a registration whose sign-in failed.
    EXPECT_TRUE(rewardQueries.isEmpty());
}

TEST_F(LoginFlowTest, RegistrationWithNobodySignedInSendsNothingAndEndsTheAttempt)
{
    // No guest sign-in here, so the registration has nobody to turn into an account.
    open();
    openRegistration();
    // E-mail registration exists only when tabs are offered; with phone registration alone the
    // phone title label shows and this case cannot run.
    if (box().phoneTitleLabel())
        GTEST_SKIP() << "the service offers only phone registration here";
    VLInputView* form = box().emailRegistInputView();
    type(form->firstField(), "new@velmo.com");
    type(form->secondField(), "secret1");

    press(form->clickButton());
    // The attempt stops before any request, with the localized RegistNeedGuest message.
    ASSERT_TRUE(waitUntil([&] { return errorOf(form) == localized("RegistNeedGuest"); }));
    EXPECT_FALSE(box().isLoading());
    EXPECT_FALSE(form->animationView()->isAnimationPlaying());
    EXPECT_TRUE(waitUntil(loadingGone)) << "no overlay is left";
    EXPECT_TRUE(requests(kBindEmail).isEmpty());

    // The page can be used again at once.
    press(form->clickButton());
    // The same message again shows that the first attempt left neither the loading state nor the
    // button blocked.
    EXPECT_TRUE(waitUntil([&] { return errorOf(form) == localized("RegistNeedGuest"); }));
}

TEST_F(LoginFlowTest, EmailRegistrationTurnsTheGuestIntoAnEmailAccountAndQueuesTheReward)
{
    signInGuest();
    open();
    openRegistration();
    if (box().phoneTitleLabel())
        GTEST_SKIP() << "the service offers only phone registration here";
    VLInputView* form = box().emailRegistInputView();
    type(form->firstField(), "new@velmo.com");
    type(form->secondField(), "secret1");

    press(form->clickButton());
    ASSERT_TRUE(waitUntil([&] { return !box().window()->isVisible(); }, std::chrono::seconds(60)))
        << errorOf(form).toStdString();
    // One request proves the guest's password and sets the new e-mail and password together.
    const QVariantMap bind = requests(kBindEmail).value(0);
    EXPECT_EQ(bind.value("password").toString(), users().touristPassword());
    EXPECT_EQ(bind.value("newAccount").toString(), "new@velmo.com");
    EXPECT_EQ(bind.value("newPassword").toString(), "secret1");
    // The user model now holds the e-mail and is no longer a guest.
    EXPECT_EQ(users().user()->emailAccount, "new@velmo.com");
    EXPECT_FALSE(users().user()->isTourist);
    EXPECT_EQ(rewardQueries, QList<int>{1});
    // Remember-me starts on, since SetUp cleared the stored dictionary, so the password is
    // remembered with the e-mail.
    EXPECT_EQ(loginDic().value("email").toString(), "new@velmo.com");
    EXPECT_EQ(loginDic().value("pwd").toString(), "secret1");
    EXPECT_TRUE(waitUntil(loadingGone));
    EXPECT_FALSE(box().isLoading());
}

// A newer account of a mainland user without a phone: the service answers for it as such.
TEST_F(LoginFlowTest, EmailSignInOfANewerMainlandAccountAsksForAPhoneAndRegistrationOffersOnlyThePhone)
{
    // A "cn" region with a province, a userId one past kBindPhoneFirstUserId and an empty bound
    // list together make the sign-in ask for a phone.
    ASSERT_TRUE(devservice::setRegion(env.data.path(), "cn", "广东"));
    const QVariantMap fields{{"userId", UserViewModel::kBindPhoneFirstUserId + 1},
                             {"token", "tk-new"},
                             {"account", "mainland@velmo.com"},
                             {"groupId", devservice::kCommonGroupId},
                             {"groupName", "vandrel_common"}};
    // Login and refresh answer alike, so the user built after sign-in keeps this userId and group
    // whichever call comes last.
    for (const char* path : {"/v4/user/login.do", "/v4/user/refresh.do"})
        env.service.route(QString::fromLatin1(path), [fields](const devservice::Request&) { return devservice::Reply::ok(fields); });
    // No bound accounts, so no phone is bound yet.
    env.service.route("/v4/user/account/bound/list.do", [](const devservice::Request&) {
        return devservice::Reply::ok(QVariantMap{{"bound", QVariantList()}});
    });
    open();
    VLInputView* form = box().emailInputView();
    type(form->firstField(), "mainland@velmo.com");
    type(form->secondField(), "secret1");

    press(form->clickButton());
    // The bind-phone hook fires once; by then the sign-in window has closed and the coupon check
    // has run once, as for any full account.
    ASSERT_TRUE(waitUntil([&] { return bindPhones == 1; }, std::chrono::seconds(60))) << errorOf(form).toStdString();
    EXPECT_FALSE(box().window()->isVisible());
    EXPECT_EQ(cardChecks, 1);
    EXPECT_EQ(loginDic().value("email").toString(), "mainland@velmo.com");
    EXPECT_EQ(loginDic().value("pwd").toString(), "secret1");

    // Reopening the window and its registration side now shows only the phone page: the phone
    // title instead of the tab control.
    open();
    openRegistration();
    ASSERT_NE(box().phoneTitleLabel(), nullptr);
    EXPECT_EQ(box().phoneTitleLabel()->text(), "手机注册");
    EXPECT_EQ(box().registControl(), nullptr);
    ASSERT_NE(box().phoneRegistInputView(), nullptr);
    EXPECT_EQ(box().phoneRegistView()->geometry().top(), 40 + 25 + 17);
}

// The main button shows its title or the running animation, never both over each other, and a
// stopped animation leaves nothing drawn over the title.
TEST_F(LoginFlowTest, ButtonShowsItsTitleOrTheRunningAnimationNotBoth)
{
    // Opens the window, fills the e-mail page and presses the button without waiting for an
    // answer; the caller decides what to wait for.
    const auto signIn = [this](const QString& email) {
        open();
        VLInputView* form = box().emailInputView();
        type(form->firstField(), email);
        type(form->secondField(), "secret1");
        press(form->clickButton());
        return form;
    };
    // Returns "title", "animation", "titleanimation" when both show, or an empty string, so one
    // comparison catches overlap as well as nothing shown.
    const auto shows = [](VLInputView* form) {
        const bool title = form->clickButton()->titleLabel()->isVisible();
        const bool animation = form->animationView()->isVisible() && form->animationView()->isAnimationPlaying();
        return QStringLiteral("%1%2").arg(title ? "title" : "", animation ? "animation" : "").toStdString();
    };

    // Refused: the stopped animation is kept but not shown.
    env.service.route(kLogin, [](const devservice::Request&) { return devservice::Reply::error(-2, QStringLiteral("密码错误")); });
    // This first attempt is refused, so the request log already holds one sign-in when the held
    // attempt starts.
    VLInputView* form = signIn("refused@velmo.com");
    ASSERT_TRUE(waitUntil([&] { return !errorOf(form).isEmpty(); }, std::chrono::seconds(60)));
    EXPECT_EQ(shows(form), "title");
    EXPECT_FALSE(form->animationView()->isVisible());

    // Under way (the answer does not come within the test), the form's second attempt included.
    ASSERT_TRUE(devservice::setAnswerPlan(env.data.path(), kLogin, QVariantMap{{"holdMs", 600000}}));
    form = signIn("held@velmo.com");
    // The held attempt is the second logged sign-in; once it is logged the button must show only
    // the animation.
    ASSERT_TRUE(waitUntil([&] { return requests(kLogin).size() == 2; }));
    EXPECT_EQ(shows(form), "animation");
}

TEST_F(LoginFlowTest, SecondClickWhileASignInIsUnderWayStartsNoSecondRequestButKeepsTheNewValues)
{
    // The first sign-in's answer does not come within the test.
    ASSERT_TRUE(devservice::setAnswerPlan(env.data.path(), kLogin, QVariantMap{{"holdMs", 600000}}));
    open();
    VLInputView* form = box().emailInputView();
    type(form->firstField(), "first@velmo.com");
    type(form->secondField(), "secret1");
    press(form->clickButton());
    // The first request is logged and the window is loading, so the second press lands while the
    // attempt is under way.
    ASSERT_TRUE(waitUntil([&] { return requests(kLogin).size() == 1; }));
    ASSERT_TRUE(box().isLoading());

    // Only the e-mail changes; the password stays "secret1".
    type(form->firstField(), "second@velmo.com");
    press(form->clickButton());
    // The library answers status queries in order: once this one is answered, so is the click's.
    auto done = std::make_shared<bool>(false);
    // The shared flag stays alive even if the reply comes after the test has returned, and it is
    // set on the main thread, where the wait reads it.
    VIZAZA::sharedVIZAZA().getVPNStatus([done](qint32) { platform::dispatchMain([done] { *done = true; }); });
    ASSERT_TRUE(waitUntil([done] { return *done; }));
    // The new e-mail reaches the window's account, yet the log still holds one sign-in and the
    // loading state goes on.
    EXPECT_EQ(box().account(), "second@velmo.com");
    EXPECT_TRUE(box().isLoading());
    EXPECT_EQ(requests(kLogin).size(), 1);
}

TEST_F(LoginFlowTest, PhoneSignInRemembersThePasswordOnlyWhileRememberMeIsOn)
{
    // A nonzero result means the service now knows the phone account with this password.
    ASSERT_NE(devservice::addAccount(env.data.path(), kPhoneAccount, "right-pw"), 0);
    // Each round reopens the window, since the previous sign-in closed it.
    for (const bool remember : {true, false}) {
        SCOPED_TRACE(remember ? "remember-me on" : "remember-me off");
        // selectPot in the stored dictionary is the remember-me choice the page starts with.
        status().setLoginDic(QVariantMap{{"selectPot", remember}});
        open();
        box().loadPhoneLoginView();
        VLInputView* form = box().phoneInputView();
        type(form->firstField(), kPhone);
        type(form->secondField(), "right-pw");
        form->areaCodeLabel()->setText("+86");
        // cardChecks keeps counting across rounds, so each round compares against its own starting
        // count.
        const int checksBefore = cardChecks;

        press(form->clickButton());
        ASSERT_TRUE(waitUntil([&] { return !box().window()->isVisible(); }, std::chrono::seconds(60)))
            << errorOf(form).toStdString();
        EXPECT_EQ(loginDic().value("phone").toString(), kPhoneAccount);
        // The phone is remembered in both rounds; the password only in the round with remember-me
        // on.
        EXPECT_EQ(loginDic().value("phonePwd").toString(), remember ? "right-pw" : "");
        // The calling code typed as "+86" is cached without the plus.
        EXPECT_EQ(cache().getNationPrefixCode().value_or(QString()), "86");
        EXPECT_EQ(cardChecks, checksBefore + 1) << "a full account looks for unseen coupons";
        EXPECT_FALSE(box().isLoading());
    }
}

TEST_F(LoginFlowTest, SmsSignInSendsTheCodeInTheExtraAndForgetsAnotherPhonesPassword)
{
    ASSERT_NE(devservice::addAccount(env.data.path(), kPhoneAccount, "right-pw"), 0);
    // Remember-me is on and another phone's password is stored; the SMS sign-in must replace the
    // phone and clear that password rather than keep "other".
    status().setLoginDic(QVariantMap{{"selectPot", true}, {"phone", "86-5550199"}, {"phonePwd", "other"}});
    open();
    box().loadPhoneSMSCodeLoginView();
    VLInputView* form = box().phoneSMSCodeInputView();
    type(form->firstField(), kPhone);
    form->areaCodeLabel()->setText("+86");
    // false asks for the sign-in code, logged with operation PHONE_LOGIN.
    box().sendVerifyCode(false, "passed");
    ASSERT_TRUE(waitUntil([form] { return form->time() == VLInputView::kCodeSeconds; }));
    EXPECT_EQ(requests(kVerifyCode).value(0).value("operation").toString(), "PHONE_LOGIN");
    const QString code = devservice::lastVerifyCode(env.data.path(), kPhoneAccount);
    type(form->secondNormalField(), code);

    press(form->clickButton());
    ASSERT_TRUE(waitUntil([&] { return !box().window()->isVisible(); }, std::chrono::seconds(60)))
        << errorOf(form).toStdString();
    const QVariantMap login = requests(kLogin).value(0);
    // loginType 10 is the SMS-code sign-in: an empty password, with the calling code and the code
    // in extra as in the registration's sign-in.
    EXPECT_EQ(login.value("loginType").toInt(), 10);
    EXPECT_EQ(login.value("password").toString(), "");
    EXPECT_EQ(login.value("extra").toMap(), (QVariantMap{{"prefix", "86"}, {"verifyCode", code}}));
    EXPECT_EQ(loginDic().value("phone").toString(), kPhoneAccount);
    EXPECT_EQ(loginDic().value("phonePwd").toString(), "");
    // A successful sign-in ends the countdown the code request started.
    EXPECT_EQ(form->time(), 0);
}

// A separate suite, since the verification overlay needs the web engine prepared once before any
// of its tests runs.
class VerificationCloseTest : public LoginFlowTest {
protected:
    static void SetUpTestSuite()
    {
        testsupport::prepareWebEngine();
        // Keeps the web engine context's info messages out of the test output.
        QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
    }
};

TEST_F(VerificationCloseTest, LabelTakesTapsAgainOnlyWhenTheVerificationGaveNoAnswer)
{
    open();
    box().loadPhoneSMSCodeLoginView();
    VLInputView* form = box().phoneSMSCodeInputView();
    type(form->firstField(), kPhone);
    // Each case closes the verification overlay in one way and says whether the time label takes
    // taps again afterwards.
    struct Case {
        const char* name;
        QVariant validate;  // invalid: the page sent no result before closing
        bool tappable;
    };
    // An empty answer counts as no answer; only a non-empty validate result leads to a code
    // request.
    const Case cases[] = {
        {"closed without an answer", QVariant(), true},
        {"empty answer", QVariantMap{{"validate", ""}}, true},
        {"answered", QVariantMap{{"validate", "passed"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clicking the label detaches its tap, as the assertion confirms, so each case starts from
        // a label that takes no taps.
        QTest::mouseClick(form->timeLabel(), Qt::LeftButton);
        ASSERT_FALSE(form->isCodeTapAttached(false));
        const qsizetype asked = requests(kVerifyCode).size();
        // Opens the verification overlay, reached through verifyView() and driven by the messages
        // its page would post.
        box().getVerifyCodeAction(true, false);
        auto* overlay = qobject_cast<VLBehaviorVerifycode*>(box().verifyView());
        ASSERT_NE(overlay, nullptr);
        // Only cases with an answer post verifycodeAction before ViewClose; the first case closes
        // without one.
        if (c.validate.isValid())
            overlay->userContentController("verifycodeAction", c.validate);
        overlay->userContentController("ViewClose", QVariant());
        EXPECT_EQ(form->isCodeTapAttached(false), c.tappable);
        if (!c.tappable) {
            // The refused request (no such account) shows its message and makes it tappable again.
            ASSERT_TRUE(waitUntil([&] { return requests(kVerifyCode).size() == asked + 1; }));
            ASSERT_TRUE(waitUntil([&] { return form->isCodeTapAttached(false); }));
            EXPECT_FALSE(errorOf(form).isEmpty());
            // The refusal starts no countdown.
            EXPECT_EQ(form->time(), 0);
        } else {
            EXPECT_EQ(requests(kVerifyCode).size(), asked) << "no code request";
        }
        // Each case waits for the loading overlay to go, so the next one opens the verification
        // over a settled window.
        ASSERT_TRUE(waitUntil(loadingGone));
    }
}

}  // namespace
