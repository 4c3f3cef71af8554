// The sign-in window's other ways, end to end: a phone signs in with an SMS code after its calling
// code was picked, a device guest registers with a phone, a forgotten password is set anew through
// the mailbox, and a mainland account is asked to bind a phone once it has signed in.
#include "UserJourneySupport.h"

#include "devservice/StateFiles.h"

using namespace e2e::journey;

namespace {

// The sign-in window's name, and the prefix of every widget path inside it, as in kBox +
// "/verifyBtn".
const QString kBox = QStringLiteral("VLLoginPopBox");

// The number part of a phone account; the calling code is picked or left at its default.
const QString kLocalNumber = QStringLiteral("1012345678");

// The account is stored under the full "82-1012345678", but the form only takes the local number.
// The code is then looked up under that full key, so the calling code has to be switched from the
// default +86 to +82 through the picker.
TEST(SigninJourney, APhoneSignsInWithAnSmsCodeAfterPickingItsCallingCode)
{
    const QString phone = QStringLiteral("82-") + kLocalNumber;
    PreparedRun run;
    // The seed callback runs before the client starts. It returns false when addAccount gives 0,
    // which makes start fail, so the journey never begins without its account.
    ASSERT_TRUE(run.start(false, [&](const e2e::Service& service) {
        return devservice::addAccount(service.dataDir(), phone, QStringLiteral("Phone0101")) != 0;
    }));
    e2e::Client& client = *run.client;
    // Each step runs in order and relies on the window state the previous one left, so the steps
    // cannot be reordered or skipped.
    Walk journey(client, QStringLiteral("sign-in-sms-code"));

    journey.step("sign-in-window", [&] {
        ASSERT_TRUE(link(client, "//login"));
        ASSERT_TRUE(windowShown(client, kBox));
    });
    journey.step("phone-tab", [&] {
        ASSERT_TRUE(clickText(client, "", "手机登录"));
        ASSERT_TRUE(until([&] { return client.visible(kBox + "/verifyBtn"); })) << "no 验证码登录 on the phone tab";
    });
    journey.step("sms-code-form", [&] {
        ASSERT_TRUE(client.click(kBox + "/verifyBtn"));
        ASSERT_TRUE(until([&] { return client.visible(kBox + "/secondNormalField"); }));
        // Before anything is picked, the form shows the default calling code.
        EXPECT_TRUE(labelShown(client, kBox, "+86")) << "the calling code starts at mainland China's";
    });
    journey.step("calling-code-picker", [&] {
        ASSERT_TRUE(clickText(client, "", "+86"));
        ASSERT_TRUE(until([&] { return client.visible(kBox + "/selectAreaCodeView"); }));
        // The list comes from the service.
        ASSERT_TRUE(until([&] { return labelShown(client, kBox, "韩国 (KR)"); }));
    });
    journey.step("calling-code-picked", [&] {
        ASSERT_TRUE(clickText(client, "", "韩国 (KR)"));
        // Picking an entry closes the picker, and only then is the form's label checked.
        ASSERT_TRUE(until([&] { return !client.visible(kBox + "/selectAreaCodeView"); }));
        EXPECT_TRUE(labelShown(client, kBox, "+82"));
        // The label showing +82 and no longer +86 means the calling code was replaced, not shown
        // beside the old one.
        EXPECT_FALSE(labelShown(client, kBox, "+86"));
    });
    journey.step("code-typed", [&] {
        ASSERT_TRUE(type(client, kBox + "/firstField", kLocalNumber));
        // deliveredCode fetches the code the service issued for this phone and purpose. An empty
        // string means none was found, and typing it would only fail later with a less useful
        // message.
        const QString code = deliveredCode(run.service, phone, "PHONE_LOGIN");
        ASSERT_FALSE(code.isEmpty());
        ASSERT_TRUE(type(client, kBox + "/secondNormalField", code));
    });
    journey.step("signed-in", [&] {
        ASSERT_TRUE(client.click(kBox + "/clickButton"));
        // If the window stays open, the form's error text goes into the failure message.
        ASSERT_TRUE(windowGone(client, kBox)) << client.text(kBox + "/errorMsgLabel").toStdString();
        // The account card's number label is what marks a signed-in account here.
        EXPECT_TRUE(cardShows(client, "Velmo号："));
    });
}

// The registration side of a guest's sign-in window: the phone form, its code and a password; the
// reward of the new account comes as the window closes.
TEST(SigninJourney, ADeviceGuestRegistersWithAPhone)
{
    // No calling code is picked in this journey, so the key uses 86, the form's default.
    const QString phone = QStringLiteral("86-") + kLocalNumber;
    AbroadGuest run;
    ASSERT_TRUE(run.start());
    e2e::Client& client = *run.client;
    Walk journey(client, QStringLiteral("register-phone"));

    journey.step("registration-side", [&] {
        ASSERT_TRUE(link(client, "//login"));
        ASSERT_TRUE(windowShown(client, kBox));
        // The bottom button switches the window from signing in to registering.
        ASSERT_TRUE(client.click(kBox + "/bottomBtn"));
        ASSERT_TRUE(until([&] { return client.visible(kBox + "/registControl"); }));
    });
    journey.step("phone-form", [&] {
        ASSERT_TRUE(clickText(client, "", "手机注册"));
        // The third field, the password, appears only once the phone registration form is shown,
        // so waiting for it waits for the whole form.
        ASSERT_TRUE(until([&] { return client.visible(kBox + "/thiredField"); }));
        ASSERT_TRUE(type(client, kBox + "/firstField", kLocalNumber));
        const QString code = deliveredCode(run.service, phone, "PHONE_REGISTRY");
        ASSERT_FALSE(code.isEmpty());
        ASSERT_TRUE(type(client, kBox + "/secondNormalField", code));
        ASSERT_TRUE(type(client, kBox + "/thiredField", "Phone0202"));
    });
    journey.step("reward", [&] {
        ASSERT_TRUE(client.click(kBox + "/clickButton"));
        ASSERT_TRUE(until([&] { return shown(client, "VLRewardView"); }))
            << client.text(kBox + "/errorMsgLabel").toStdString();
        // By the time the reward shows, the sign-in window must already be closed.
        EXPECT_FALSE(client.windows().contains(kBox));
    });
    journey.step("registered", [&] {
        ASSERT_TRUE(clickIn(client, "VLRewardView", "closeBtn"));
        ASSERT_TRUE(until([&] { return !shown(client, "VLRewardView"); }));
        EXPECT_TRUE(cardShows(client, "Velmo号："));
        // A nonzero id proves the service stored an account under this phone, not just that the
        // client looks signed in.
        EXPECT_NE(devservice::accountUserId(run.service.dataDir(), phone), 0);
    });
}

TEST(SigninJourney, AForgottenPasswordIsSetAnewThroughTheMailboxAndSignsIn)
{
    const QString account = QStringLiteral("forgot@velmo.test");
    // The new password differs from the seeded Forgot01, so signing in with it proves the reset
    // took effect.
    const QString newPassword = QStringLiteral("Forgot02");
    PreparedRun run;
    ASSERT_TRUE(run.start(false, [&](const e2e::Service& service) {
        return devservice::addAccount(service.dataDir(), account, QStringLiteral("Forgot01")) != 0;
    }));
    e2e::Client& client = *run.client;
    Walk journey(client, QStringLiteral("password-recovery"));
    // The recovery form is its own window, opened from the sign-in window, and its widget paths
    // use this name instead of kBox.
    const QString box = QStringLiteral("VLFindPwdPopBox");

    journey.step("recovery-window", [&] {
        ASSERT_TRUE(link(client, "//login"));
        ASSERT_TRUE(windowShown(client, kBox));
        ASSERT_TRUE(clickText(client, "", "忘记密码"));
        ASSERT_TRUE(windowShown(client, box));
    });
    journey.step("recovery-form", [&] {
        ASSERT_TRUE(type(client, box + "/firstField", account));
        const QString code = deliveredCode(run.service, account, "FORGET_PASSWORD");
        ASSERT_FALSE(code.isEmpty());
        ASSERT_TRUE(type(client, box + "/secondNormalField", code));
        ASSERT_TRUE(type(client, box + "/thiredField", newPassword));
        // The fourth field repeats the new password.
        ASSERT_TRUE(type(client, box + "/fourField", newPassword));
    });
    journey.step("password-reset", [&] {
        ASSERT_TRUE(client.click(box + "/clickButton"));
        ASSERT_TRUE(until([&] { return client.visible(box + "/successLabel"); }))
            << client.text(box + "/errorMsgLabel").toStdString();
    });
    journey.step("signed-in-with-the-new-password", [&] {
        // The recovery window is closed and awaited before signing in, so that sign-in works on a
        // window with nothing over it.
        ASSERT_TRUE(client.click(box + "/closeButton"));
        ASSERT_TRUE(windowGone(client, box));
        ASSERT_TRUE(signInByEmail(client, account, newPassword));
        EXPECT_TRUE(cardShows(client, "Velmo号："));
    });
}

// In mainland China an account of the newer numbering with no phone is asked for one as it signs
// in; the first run's anti-fraud notice comes before anything else.
TEST(SigninJourney, AMainlandAccountBindsAPhoneAsItSignsIn)
{
    const QString account = QStringLiteral("bind@velmo.test");
    const QString phone = QStringLiteral("86-") + kLocalNumber;
    // Set by the seed callback through the capture, then compared with the phone's owner at the
    // end.
    qint32 userId = 0;
    PreparedRun run;
    ASSERT_TRUE(run.start(true, [&](const e2e::Service& service) {
        QVariantMap state = devservice::readObjectFile(service.dataDir(), QStringLiteral("accounts.json"));
        // Raising the next id before addAccount gives the new account an id of 9400000 or more.
        // The callback's final check confirms it landed in that range, and the order of the write
        // and the add matters.
        state.insert("nextUserId", 9400000);
        // A failed write fails the start, so the account is never made with an id from the older
        // range.
        if (!devservice::writeObjectFile(service.dataDir(), QStringLiteral("accounts.json"), state))
            return false;
        userId = devservice::addAccount(service.dataDir(), account, QStringLiteral("Bind0101"));
        return userId >= 9400000;
    }));
    e2e::Client& client = *run.client;
    Walk journey(client, QStringLiteral("bind-phone"));

    // The notice comes first and has to be answered before the sign-in below can proceed.
    journey.step("anti-fraud", [&] { ASSERT_TRUE(until([&] { return client.visible("VLAntiFraudAlert"); })); });
    journey.step("bind-phone-window", [&] {
        ASSERT_TRUE(answerAntiFraud(client));
        ASSERT_TRUE(signInByEmail(client, account, "Bind0101"));
        // On failure, the names of all open windows show what appeared instead.
        ASSERT_TRUE(windowShown(client, "VLBindPhoneView")) << client.windows().join(' ').toStdString();
    });
    journey.step("phone-typed", [&] {
        ASSERT_TRUE(type(client, "VLBindPhoneView/firstField", kLocalNumber));
        // Binding a phone draws its code under the same purpose as registering one.
        const QString code = deliveredCode(run.service, phone, "PHONE_REGISTRY");
        ASSERT_FALSE(code.isEmpty());
        ASSERT_TRUE(type(client, "VLBindPhoneView/secondNormalField", code));
    });
    journey.step("phone-bound", [&] {
        ASSERT_TRUE(client.click("VLBindPhoneView/clickButton"));
        ASSERT_TRUE(windowGone(client, "VLBindPhoneView")) << client.text("VLBindPhoneView/errorMsgLabel").toStdString();
        // The phone maps to the seeded account's own id, so binding attached the phone to that
        // account and did not create a new one.
        EXPECT_EQ(devservice::accountUserId(run.service.dataDir(), phone), userId) << "the phone belongs to the account";
        EXPECT_TRUE(cardShows(client, "Velmo号："));
    });
}

}  // namespace
