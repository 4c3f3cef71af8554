// Logout, QR sign-in, registration, passwords, binding and deletion: what each reply leaves in
// the account service and the store, and the whole flows against the stand-in service.
#include "AccountFixture.h"

#include "core/model/JsonMappers.h"
#include "core/model/VipGroupInfo.h"
#include "core/net/ApiPathTable.h"

#include <QImage>

namespace {

using devservice::Reply;
// Taken once from ApiPathTable so that answer, recordPath and requestsTo below all name the same
// path strings.
const QString kLoginResult = ApiPathTable::kLoginResult;
const QString kBound = ApiPathTable::kBoundList;
const QString kRefresh = ApiPathTable::kUserRefresh;
const QString kLogout = ApiPathTable::kUserLogout;

// Fields of a signed-in reply. The token follows from the id, so 777 gives "tk-777", which the QR
// cases later compare with the stored token. The group is the common one, unlike the guest group
// that signedIn sets.
QVariantMap userFields(qint32 userId, const QString& account)
{
    return {{"userId", userId},
            {"token", QStringLiteral("tk-%1").arg(userId)},
            {"account", account},
            {"groupId", devservice::kCommonGroupId},
            {"groupName", "vandrel_common"}};
}

// A session set straight into the view model without any request. Its token follows the same
// "tk-<id>" rule as userFields. Its password "old-secret" is what the password cases expect to
// stay stored after a refused change.
std::shared_ptr<User> signedIn(qint32 userId, const QString& account)
{
    auto user = std::make_shared<User>();
    user->userId = userId;
    user->token = QStringLiteral("tk-%1").arg(userId);
    user->account = account;
    user->password = "old-secret";
    user->groupId = devservice::kGuestGroupId;
    user->groupName = "vandrel_guest";
    user->loginType = 4;
    user->isTourist = 1;
    user->isAutoEmail = 1;
    return user;
}

// One QR-code generation reply: calls counts completions so the wait can tell the reply has
// arrived, and status and fields keep what the last one carried.
struct QrCode {
    int calls = 0;
    int status = 0;
    QVariantMap fields;
};

class AccountChangesTest : public AccountFixture {
protected:
    // A fresh service (its own routes) and a clean session for each case of a table.
    void resetCase()
    {
        // The counters are zeroed after the restart and after clearing the user, so requestsTo,
        // events and userHeads count only what the case itself causes.
        startService();
        vm().setUser(nullptr);
        events.clear();
        requests.clear();
        userHeads = 0;
    }

    // Passes the outcome's completion to the call and spins until it has run at least once. On a
    // timeout the case fails but the outcome is still returned, with calls left at 0.
    StatusOutcome wait(const std::function<void(UserViewModel::Completion)>& call)
    {
        StatusOutcome o;
        call(o.completion());
        EXPECT_TRUE(testsupport::waitUntil([&] { return o.calls > 0; }));
        return o;
    }

    // Read from the cache, not the view model, so cases see what was persisted; 0 means no user is
    // stored.
    qint32 storedUserId() const
    {
        const auto stored = cache().getUser();
        return stored ? stored->userId : 0;
    }

    // Signs an account of the stand-in in through the account service.
    void signInAs(const QString& account, const QString& password)
    {
        // Zeroed first so that waitForUserHeads(2) counts only the head refreshes this sign-in
        // causes.
        userHeads = 0;
        const StatusOutcome o = wait([&](auto done) { vm().userLoginWithAccount(account, password, done); });
        // An ASSERT in a void helper returns only from signInAs, not from the test that called it.
        ASSERT_EQ(o.status, 1) << qPrintable(o.msg);
        waitForUserHeads(2);
    }
};

// ---- QR sign-in -------------------------------------------------------------------------------

TEST_F(AccountChangesTest, QrPollTakesANewUserOnlyFromAReplyThatNamesOne)
{
    // storedUserId 501 means the guest signed in before the poll was kept. followUps is checked
    // against both the bound-list and the refresh counts, which must be equal. afterLogin says
    // whether the post-login analytics event was posted.
    const struct Case {
        const char* what;
        std::function<void(AccountChangesTest&)> arrange;
        bool success;
        int status;
        QString msg;
        qint32 storedUserId;
        int followUps;  // bound-list queries and refreshes that followed
        bool afterLogin;
    } cases[] = {
        {"120: the code is no longer valid",
         [](AccountChangesTest& t) { t.answer(kLoginResult, Reply::error(120, "expired")); }, true, 120, "expired",
         501, 0, false},
        {"waiting for the phone",
         [](AccountChangesTest& t) { t.answer(kLoginResult, Reply::error(0, "waiting")); }, true, 0, "waiting", 501,
         0, false},
        {"1 with a user",
         [](AccountChangesTest& t) {
             // A confirmed reply with id and token: user 777 replaces 501, and exactly one
             // bound-list query and one refresh follow.
             t.answer(kLoginResult, Reply::ok(userFields(777, "qr@example.org")));
             t.answer(kBound, Reply::ok(QVariantMap{{"bound", QVariantList()}}));
             t.answer(kRefresh, Reply::ok(userFields(777, "qr@example.org")));
         },
         true, 1, "", 777, 1, false},
        {"1 with a user, refresh answering 2",
         [](AccountChangesTest& t) {
             // A failing bound list does not stop the sign-in. The refresh's status 2 and its
             // message are what the caller gets, and only this row expects the post-login event.
             t.answer(kLoginResult, Reply::ok(userFields(778, "qr@example.org")));
             t.answer(kBound, Reply::error(-1, "bound list down"));
             t.answer(kRefresh, Reply{2, "renewed", {}});
         },
         true, 2, "renewed", 778, 1, true},
        {"1 without fields", [](AccountChangesTest& t) { t.answer(kLoginResult, Reply{1, "confirmed", {}}); }, true,
         1, "confirmed", 501, 0, false},
        {"1 with a user id but no token",
         [](AccountChangesTest& t) {
             // Without a token the reply is not taken as a new user, so 501 stays even though
             // status 1 and its message still reach the caller.
             QVariantMap fields = userFields(779, "qr@example.org");
             fields.remove("token");
             t.answer(kLoginResult, Reply{1, "confirmed", fields});
         },
         true, 1, "confirmed", 501, 0, false},
        {"transport failure", [](AccountChangesTest& t) { t.pointAtNothing(); }, false, 0, "无网络", 501, 0, false},
    };
    // Each row starts from the same state: fresh routes, the tag "qr-tag" in the cache, and guest
    // 501 signed in.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetCase();
        cache().setTag("qr-tag");
        vm().setUser(signedIn(501, "g@guest.vandrel.cc"));
        c.arrange(*this);
        const StatusOutcome o = wait([](auto done) { vm().queryLoginResultsCompletion(done); });
        EXPECT_EQ(o.calls, 1);
        EXPECT_EQ(o.success, c.success);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.msg, c.msg);
        EXPECT_EQ(storedUserId(), c.storedUserId);
        // The view model and the cache must agree; for example, in the 777 row both hold 777.
        EXPECT_EQ(vm().user()->userId, c.storedUserId);
        EXPECT_EQ(requestsTo(kBound), c.followUps);
        EXPECT_EQ(requestsTo(kRefresh), c.followUps);
        EXPECT_EQ(events.contains("corvantisAnalyticsLoginUserVM"), c.afterLogin);
        // A replaced user also carries the reply's token, so 778 must be stored with "tk-778".
        if (c.storedUserId != 501) {
            EXPECT_EQ(cache().getUser()->token, QStringLiteral("tk-%1").arg(c.storedUserId));
        }
        // Skipped on a transport failure, where nothing reaches the service. Otherwise the first
        // recorded request is the poll, and it must send the tag taken from the cache.
        if (requestsTo(kLoginResult) > 0) {
            EXPECT_EQ(requests.first().second.value("tag"), QString("qr-tag"));
        }
    }
}

TEST_F(AccountChangesTest, QrSignInAgainstTheServiceFollowsThePhonesAnswer)
{
    // addAccount answers the new user id; a value of 0 or below means no account was made.
    const qint32 userId = devservice::addAccount(data.path(), "scan@example.org", "scan-secret");
    ASSERT_GT(userId, 0);
    // Asks for a QR code carrying the sign-in data as JSON, then spins until the completion has
    // run.
    auto generate = [&] {
        QrCode o;
        WINetworkClient::sharedWINetworkClient().generateQrcodeWithSource(
            "https://velmo.example/act/qrcodelogin.html?tag=${tag}",
            QString::fromUtf8(json::write(vm().getUserLoginData(), true)),
            [&](bool, int status, const std::optional<QString>&, const QVariant& fields) {
                o.status = status;
                o.fields = fields.toMap();
                ++o.calls;
            });
        EXPECT_TRUE(testsupport::waitUntil([&] { return o.calls > 0; }));
        return o;
    };

    const auto code = generate();
    ASSERT_EQ(code.status, 1);
    // The poll sends whatever tag is in the cache, so the one from the reply is stored there.
    const QString tag = code.fields.value("tag").toString();
    EXPECT_FALSE(tag.isEmpty());
    EXPECT_EQ(code.fields.value("expire").toInt(), 120000);
    QImage image;
    // The qrcode field is base64 text; loading it checks that it decodes to an image.
    EXPECT_TRUE(image.loadFromData(QByteArray::fromBase64(code.fields.value("qrcode").toString().toLatin1())));
    cache().setTag(tag);

    // Before the phone answers the user stays signed out; then the scanned account signs in.
    StatusOutcome o = wait([](auto done) { vm().queryLoginResultsCompletion(done); });
    // Until the code is confirmed the poll answers below 1. The user was never set in this test,
    // so it must still be null.
    EXPECT_LT(o.status, 1);
    EXPECT_EQ(vm().user(), nullptr);
    // Marks the tag as confirmed for userId in the service's data directory, as if the phone had
    // accepted it.
    ASSERT_TRUE(devservice::confirmQrcode(data.path(), tag, userId));
    o = wait([](auto done) { vm().queryLoginResultsCompletion(done); });
    EXPECT_EQ(o.status, 1);
    ASSERT_TRUE(vm().isLogin());
    EXPECT_EQ(vm().user()->userId, userId);
    EXPECT_EQ(storedUserId(), userId);
    // A code is good for one sign-in only.
    o = wait([](auto done) { vm().queryLoginResultsCompletion(done); });
    // The spent tag answers 120, as an expired code does, and the signed-in user stays stored.
    EXPECT_EQ(o.status, 120);
    EXPECT_EQ(storedUserId(), userId);

    // A second code that is refused on the phone side also answers 120 and leaves the earlier user
    // in place.
    const auto refused = generate();
    cache().setTag(refused.fields.value("tag").toString());
    ASSERT_TRUE(devservice::refuseQrcode(data.path(), refused.fields.value("tag").toString()));
    o = wait([](auto done) { vm().queryLoginResultsCompletion(done); });
    EXPECT_EQ(o.status, 120);
    EXPECT_EQ(storedUserId(), userId);
}

// ---- logout and deletion ----------------------------------------------------------------------

TEST_F(AccountChangesTest, LogoutClearsTheSessionBeforeTheReplyAndTheGuestFollows)
{
    // Nobody signed in: nothing at all.
    StatusOutcome none;
    // With no user, logout neither calls back, nor sends a request, nor announces anything. The
    // spin lets queued work run, so the zero counts mean something.
    vm().userLogoutCompletion(none.completion());
    testsupport::spin(std::chrono::milliseconds(100));
    EXPECT_EQ(none.calls, 0);
    EXPECT_EQ(userHeads, 0);
    EXPECT_EQ(requestsTo(kLogout), 0);

    const qint32 userId = devservice::addAccount(data.path(), "leaving@example.org", "leaving-secret");
    signInAs("leaving@example.org", "leaving-secret");
    // Authority info is stored so the test can see logout clear it.
    cache().setAuthorityInfo(QVariantMap{{"token", "authority"}});
    // The logout path answers ok and is recorded, so the request's userId can be checked later.
    recordPath(kLogout, [](const devservice::Request&) { return Reply::ok(); });
    // Zeroed after the sign-in so only the logout's own announcement is counted.
    userHeads = 0;
    bool userGoneAtHead = false;
    // The observer notes whether the user was already cleared when the head-refresh notification
    // fired.
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(
        UserViewModel::kRefershUserHeadNotification, nullptr,
        [&](const platform::Notification&) { userGoneAtHead = vm().user() == nullptr; });

    StatusOutcome o;
    // The completion starts a guest session, so isLogin turns true again later, but with another
    // id.
    vm().userLogoutCompletion([&](bool ok, int status, const QString& msg) {
        o.completion()(ok, status, msg);
        vm().doTouristLogin(nullptr);  // what the callers do
    });
    // Announced at once, with the user already gone; the reply has not arrived.
    EXPECT_EQ(userHeads, 1);
    EXPECT_TRUE(userGoneAtHead);
    EXPECT_EQ(o.calls, 0);
    EXPECT_EQ(vm().user(), nullptr);
    // The stored user under "user" is replaced by an empty string, not left as it was.
    EXPECT_EQ(cache().preference().getStringWithKey("user"), QString(""));
    EXPECT_TRUE(cache().getAuthorityInfo().isEmpty());
    // The bind list becomes an empty list, not an absent value.
    ASSERT_TRUE(vm().bindInfoArr().has_value());
    EXPECT_TRUE(vm().bindInfoArr()->isEmpty());
    // Removed before the guest's sign-in, whose own head refresh would otherwise overwrite
    // userGoneAtHead.
    platform::NotificationCenter::defaultCenter().removeObserver(token);

    ASSERT_TRUE(testsupport::waitUntil([&] { return o.calls > 0; }));
    EXPECT_EQ(o.status, 1);
    // The logout request carries the id of the account that was signed in.
    EXPECT_EQ(requests.value(0).second.value("userId").toInt(), userId);
    ASSERT_TRUE(testsupport::waitUntil([&] { return vm().isLogin(); }));
    EXPECT_NE(vm().user()->userId, userId);
    EXPECT_EQ(vm().user()->isTourist, 1);
}

TEST_F(AccountChangesTest, LogoutWithoutNetworkStillEndsTheSession)
{
    // A local session only; pointAtNothing makes every request fail in transport.
    vm().setUser(signedIn(42, "g@guest.vandrel.cc"));
    pointAtNothing();
    StatusOutcome o;
    vm().userLogoutCompletion(o.completion());
    // Cleared at once, even though the request will fail.
    EXPECT_EQ(vm().user(), nullptr);
    ASSERT_TRUE(testsupport::waitUntil([&] { return o.calls > 0; }));
    // The failure reaches the caller as false with status 0, and the session is not put back in
    // the store.
    EXPECT_FALSE(o.success);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(storedUserId(), 0);
}

TEST_F(AccountChangesTest, DeletionWithTheCodeSentToTheAccountClearsTheUser)
{
    const qint32 userId = devservice::addAccount(data.path(), "gone@example.org", "gone-secret");
    signInAs("gone@example.org", "gone-secret");

    // Asks for an account-removal code for an email account (type 4). The captcha id and
    // "validated" get past the captcha check.
    StatusOutcome o = wait([](auto done) {
        vm().getVerifyCodeWithAccount("gone@example.org", 4, "EMAIL_REMOVE", true, UserViewModel::captchaId(),
                                      "validated", done);
    });
    ASSERT_EQ(o.status, 1) << qPrintable(o.msg);
    // lastVerifyCode reads the code the service issued for the account; it must be six characters
    // long.
    const QString code = devservice::lastVerifyCode(data.path(), "gone@example.org");
    ASSERT_EQ(code.size(), 6);

    // A wrong code changes nothing.
    o = wait([](auto done) { vm().userCancelAccount("gone@example.org", 4, "000000x", done); });
    EXPECT_LT(o.status, 1);
    EXPECT_EQ(storedUserId(), userId);

    // The right code deletes the account: the session and the stored user are cleared, and the
    // service no longer maps the account to an id (0).
    o = wait([&](auto done) { vm().userCancelAccount("gone@example.org", 4, code, done); });
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(vm().user(), nullptr);
    EXPECT_EQ(cache().preference().getStringWithKey("user"), QString(""));
    EXPECT_EQ(devservice::accountUserId(data.path(), "gone@example.org"), 0);

    // After deletion the device can still start a fresh guest session.
    const StatusOutcome guest = touristLogin();
    EXPECT_EQ(guest.status, 1);
    EXPECT_TRUE(vm().isLogin());
    EXPECT_EQ(vm().user()->isTourist, 1);
}

// ---- passwords and registration ---------------------------------------------------------------

TEST_F(AccountChangesTest, PasswordChangeStoresTheNewPasswordOnlyWhenAccepted)
{
    // Only status 1 stores the new password. Status 2 is passed through to the caller but, like a
    // refusal, keeps "old-secret".
    const struct {
        const char* what;
        Reply reply;
        QString storedPassword;
    } cases[] = {
        {"accepted", Reply::ok(), "new-secret"},
        {"status 2", Reply{2, "try later", {}}, "old-secret"},
        {"refused", Reply::error(-2, "wrong password"), "old-secret"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        resetCase();
        vm().setUser(signedIn(61, "me@example.org"));
        answer(ApiPathTable::kUpdatePassword, c.reply);
        const StatusOutcome o =
            wait([](auto done) { vm().changePasswordWithOriginalPwd("old-secret", "new-secret", done); });
        EXPECT_EQ(o.status, c.reply.status);
        EXPECT_EQ(cache().getUser()->password, c.storedPassword);
        // The update request carries the session's id, its token "tk-61", and both the old and the
        // new password.
        const QVariantMap sent = requests.value(0).second;
        EXPECT_EQ(sent.value("userId").toInt(), 61);
        EXPECT_EQ(sent.value("token"), QString("tk-61"));
        EXPECT_EQ(sent.value("password"), QString("old-secret"));
        EXPECT_EQ(sent.value("newPassword"), QString("new-secret"));
    }
}

TEST_F(AccountChangesTest, PasswordRecoveryAndChangeAgainstTheService)
{
    devservice::addAccount(data.path(), "forgot@example.org", "first-secret");
    StatusOutcome o = wait([](auto done) {
        vm().forgetPasswordWithAccount("forgot@example.org", 4, true, UserViewModel::captchaId(), "validated", done);
    });
    ASSERT_EQ(o.status, 1) << qPrintable(o.msg);
    const QString code = devservice::lastVerifyCode(data.path(), "forgot@example.org");
    // The code from recovery sets the new password without a session.
    o = wait([&](auto done) {
        vm().forgetPwdChangePwdWithAccount("forgot@example.org", 4, code, "second-secret", done);
    });
    ASSERT_EQ(o.status, 1) << qPrintable(o.msg);
    // The code was used up.
    o = wait([&](auto done) { vm().forgetPwdChangePwdWithAccount("forgot@example.org", 4, code, "third", done); });
    EXPECT_LT(o.status, 1);

    // Signing in with "second-secret" shows that the reset took effect.
    signInAs("forgot@example.org", "second-secret");
    // A wrong original password is refused, and the view model keeps the password it had.
    o = wait([](auto done) { vm().changePasswordWithOriginalPwd("wrong", "x-secret", done); });
    EXPECT_LT(o.status, 1);
    EXPECT_EQ(vm().user()->password, "second-secret");
    o = wait([](auto done) { vm().changePasswordWithOriginalPwd("second-secret", "x-secret", done); });
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(cache().getUser()->password, "x-secret");
}

TEST_F(AccountChangesTest, RegistrationHandsBackAUserOnlyForAnAcceptedReply)
{
    // user says whether the completion hands back a user object. The -117 row (already registered
    // with this password) hands one back although its status is not 1.
    const struct {
        const char* what;
        std::function<void(AccountChangesTest&)> arrange;
        int status;
        bool user;
    } cases[] = {
        {"new account", [](AccountChangesTest&) {}, 1, true},
        {"registered already with this password", [](AccountChangesTest&) {}, -117, true},
        {"taken", [](AccountChangesTest& t) { t.answer(ApiPathTable::kUserRegist, Reply::error(-4, "taken")); }, -4,
         false},
        {"undecodable reply",
         [](AccountChangesTest& t) {
             // The body is not a reply envelope, so the client reports -1000 and no user.
             t.service->rawRoute(ApiPathTable::kUserRegist, [](const devservice::Request&) {
                 devservice::HttpResponse r;
                 r.body = "not an envelope";
                 return r;
             });
         },
         -1000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets fresh routes, so the taken or raw answer of an earlier row is gone.
        startService();
        c.arrange(*this);
        int calls = 0;
        int status = 0;
        std::shared_ptr<User> user;
        // A handed-back user holds only what was passed in (account and password), with id 0 and
        // an empty token, since no session exists yet.
        vm().userRegistWithAccount("new@example.org", "reg-secret",
                                   [&](bool, int s, const QString&, std::shared_ptr<User> u) {
                                       ++calls;
                                       status = s;
                                       user = u;
                                   });
        ASSERT_TRUE(testsupport::waitUntil([&] { return calls > 0; }));
        EXPECT_EQ(status, c.status);
        ASSERT_EQ(user != nullptr, c.user);
        if (user) {
            EXPECT_EQ(user->account, "new@example.org");
            EXPECT_EQ(user->password, "reg-secret");
            EXPECT_EQ(user->userId, 0);
            EXPECT_TRUE(user->token.isEmpty());
        }
        EXPECT_EQ(vm().user(), nullptr);  // registration does not sign in
    }
}

// ---- binding ----------------------------------------------------------------------------------

TEST_F(AccountChangesTest, GuestBindingARealEmailBecomesThatAccount)
{
    const StatusOutcome guest = touristLogin();
    ASSERT_EQ(guest.status, 1);
    const qint32 guestId = vm().user()->userId;
    // Waits for the guest sign-in's announcement, then zeroes the counter, so the bind's
    // announcement is counted on its own.
    waitForUserHeads(1);
    userHeads = 0;

    // A wrong guest password is refused and changes nothing.
    StatusOutcome o = wait([&](auto done) {
        // A wrong guest password is refused: the user stays a tourist and nothing is announced.
        vm().bindEmailWithOldAccount(vm().user()->emailAccount, "wrong", "bound@example.org", "bound-secret", 4, done);
    });
    EXPECT_LT(o.status, 1);
    EXPECT_EQ(cache().getUser()->isTourist, 1);
    EXPECT_EQ(userHeads, 0);

    // With the tourist password the bind is accepted and announced exactly once.
    o = wait([&](auto done) {
        vm().bindEmailWithOldAccount(vm().user()->emailAccount, vm().touristPassword(), "bound@example.org",
                                     "bound-secret", 4, done);
    });
    ASSERT_EQ(o.status, 1) << qPrintable(o.msg);
    EXPECT_EQ(userHeads, 1);
    // The stored user keeps the guest id but becomes a non-tourist email account with the bound
    // password and isAutoEmail cleared. The preferences remember the bound email and the id as
    // text.
    const auto stored = cache().getUser();
    EXPECT_EQ(stored->userId, guestId);
    EXPECT_EQ(stored->isTourist, 0);
    EXPECT_EQ(stored->loginType, 4);
    EXPECT_EQ(stored->account, "bound@example.org");
    EXPECT_EQ(stored->emailAccount, "bound@example.org");
    EXPECT_EQ(stored->password, "bound-secret");
    EXPECT_EQ(stored->isAutoEmail, 0);
    EXPECT_EQ(cache().preference().getStringWithKey("TouristBindEmail"), QString("bound@example.org"));
    EXPECT_EQ(cache().preference().getStringWithKey("TouristBindUserId"), QString::number(guestId));
    EXPECT_EQ(vm().touristBindEmail(), "bound@example.org");

    // The old device guest is no longer this account: logging out brings a fresh guest.
    StatusOutcome out;
    StatusOutcome freshGuest;
    // Logging out and starting a guest gives a new id, because the old guest id now belongs to the
    // bound account.
    vm().userLogoutCompletion([&](bool ok, int s, const QString& m) {
        out.completion()(ok, s, m);
        vm().doTouristLogin(freshGuest.completion());
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return freshGuest.calls > 0; }));
    ASSERT_TRUE(vm().isLogin());
    EXPECT_NE(vm().user()->userId, guestId);
    // Signing in to the bound account gives back the former guest id.
    signInAs("bound@example.org", "bound-secret");
    EXPECT_EQ(vm().user()->userId, guestId);
}

// Registration makes the device guest a common account whichever way it goes, and the device
// gets a fresh guest afterwards.
TEST_F(AccountChangesTest, RegistrationByPhoneOrEmailLeavesTheGuestGroup)
{
    // Binds an email to the current guest, using the tourist password as the old one.
    const auto byEmail = [&](const QString& account) {
        return wait([&](auto done) {
            vm().bindEmailWithOldAccount(vm().user()->emailAccount, vm().touristPassword(), account, "new-secret", 4, done);
        });
    };
    // Phone registration takes three steps: a PHONE_REGISTRY code for account type 3, a bind with
    // prefix and code, then a password change from the tourist password. It stops at the first
    // step that answers below 1 and returns that outcome.
    const auto byPhone = [&](const QString& account) {
        StatusOutcome o = wait([&](auto done) {
            vm().getVerifyCodeWithAccount(account, 3, "PHONE_REGISTRY", true, UserViewModel::captchaId(), "ok", done);
        });
        if (o.status < 1)
            return o;
        const QString code = devservice::lastVerifyCode(data.path(), account);
        o = wait([&](auto done) { vm().userBindWithAccountType(3, account, {{"prefix", "86"}, {"verifyCode", code}}, done); });
        if (o.status < 1)
            return o;
        return wait([&](auto done) { vm().changePasswordWithOriginalPwd(vm().touristPassword(), "new-secret", done); });
    };
    const struct {
        const char* account;
        std::function<StatusOutcome(const QString&)> regist;
    } ways[] = {{"registered@example.org", byEmail}, {"86-13900139000", byPhone}};
    // For each way: start a guest, register, and sign in to check that the id stayed and the group
    // became the common one. Then clear the session and start a guest again, expecting a new id.
    for (const auto& way : ways) {
        SCOPED_TRACE(way.account);
        ASSERT_EQ(touristLogin().status, 1);
        const qint32 guestId = vm().user()->userId;
        EXPECT_EQ(vm().user()->groupId, devservice::kGuestGroupId);
        const StatusOutcome o = way.regist(way.account);
        ASSERT_EQ(o.status, 1) << qPrintable(o.msg);

        signInAs(way.account, "new-secret");
        EXPECT_EQ(vm().user()->userId, guestId);
        EXPECT_EQ(vm().user()->groupId, devservice::kCommonGroupId);
        EXPECT_EQ(vm().user()->groupName, "vandrel_common");

        // setUser(nullptr) drops the session locally without a logout request, so touristLogin has
        // to ask the service again.
        vm().setUser(nullptr);
        ASSERT_EQ(touristLogin().status, 1);
        EXPECT_NE(vm().user()->userId, guestId) << "the device has a guest of its own again";
        vm().setUser(nullptr);
    }
}

TEST_F(AccountChangesTest, PhoneBindingNeedsTheCodeSentToThePhone)
{
    devservice::addAccount(data.path(), "phoneless@example.org", "p-secret");
    signInAs("phoneless@example.org", "p-secret");
    const QString phone = "86-13800138000";
    StatusOutcome o = wait([&](auto done) {
        vm().getVerifyCodeWithAccount(phone, 3, "PHONE_REGISTRY", true, UserViewModel::captchaId(), "ok", done);
    });
    ASSERT_EQ(o.status, 1) << qPrintable(o.msg);
    const QString code = devservice::lastVerifyCode(data.path(), phone);

    // A wrong code is refused before the right one is tried.
    o = wait([&](auto done) {
        vm().userBindWithAccountType(3, phone, {{"prefix", "86"}, {"verifyCode", "999999x"}}, done);
    });
    EXPECT_LT(o.status, 1);
    o = wait([&](auto done) { vm().userBindWithAccountType(3, phone, {{"prefix", "86"}, {"verifyCode", code}}, done); });
    ASSERT_EQ(o.status, 1) << qPrintable(o.msg);
    // Binding changes nothing locally; the bound list brings the phone in.
    EXPECT_TRUE(vm().user()->phone.isEmpty());
    // Querying the bound list is what fills in the phone.
    o = wait([](auto done) { vm().queryBindListWithcompletion(done); });
    EXPECT_EQ(vm().user()->phone, phone);
}

TEST_F(AccountChangesTest, BoundListOfAFormerSessionLeavesTheCurrentOneAlone)
{
    // The bound-list reply names a phone and an email that belong to user 601's session.
    resetCase();
    answer(kBound, Reply::ok(QVariantMap{{"bound", QVariantList{
                                                       QVariantMap{{"account", "86-13900139000"}, {"accountType", 3}},
                                                       QVariantMap{{"account", "former@example.org"}, {"accountType", 4}},
                                                   }}}));
    vm().setUser(signedIn(601, "a@guest.vandrel.cc"));
    StatusOutcome o;
    vm().queryBindListWithcompletion(o.completion());
    // The query is sent for 601, then 602 takes its place before the reply is handled.
    vm().setUser(signedIn(602, "b@guest.vandrel.cc"));  // the reply cannot land before the event loop runs
    ASSERT_TRUE(testsupport::waitUntil([&] { return o.calls > 0; }));
    // The caller's completion still runs exactly once.
    EXPECT_EQ(o.calls, 1);
    ASSERT_TRUE(vm().user());
    EXPECT_EQ(vm().user()->account, "b@guest.vandrel.cc");
    // Nothing from the reply lands on 602: its phone stays empty, isAutoEmail stays 1, the former
    // email is not in the bind list, and the stored user is unchanged.
    EXPECT_TRUE(vm().user()->phone.isEmpty());
    EXPECT_EQ(vm().user()->isAutoEmail, 1);
    if (const auto& bound = vm().bindInfoArr()) {
        for (const auto& entry : *bound)
            EXPECT_NE(entry->account, "former@example.org");
    }
    const auto stored = cache().getUser();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->account, "b@guest.vandrel.cc");
    EXPECT_TRUE(stored->phone.isEmpty());
}

// ---- lines the user may not use ---------------------------------------------------------------

TEST_F(AccountChangesTest, LineNoAuthIsRecordedOncePerMembership)
{
    QList<std::pair<QString, QVariantMap>> recorded;
    // The shared hook is filled so each LineNoAuth event can be captured with its description.
    CoreHooks::shared().recordEventWithEventId = [&](const QString& id, const QVariantMap& desc) {
        recorded.append({id, desc});
    };
    // With no user, nothing is recorded.
    vm().trackUserGroupInfo(5, "香港", "1.2.3.4");
    EXPECT_TRUE(recorded.isEmpty());  // no user

    auto user = signedIn(70, "vip@example.org");
    vm().setUser(user);
    // A user without vipGroups records nothing either.
    vm().trackUserGroupInfo(5, "香港", "1.2.3.4");
    EXPECT_TRUE(recorded.isEmpty());  // no memberships

    auto membership = [](qint64 id, const QString& name) {
        auto m = std::make_shared<VipGroupInfo>();
        m->groupId = id;
        m->groupName = name;
        return m;
    };
    // Three memberships, one with id 0 and no name. The test expects one event per membership, and
    // the empty entry is reported with the id and name of the entry before it.
    user->vipGroups = variantList(QList<std::shared_ptr<VipGroupInfo>>{
        membership(6000000001, "vandrel_vip"), membership(0, QString()), membership(9, "vandrel_svip")});
    vm().setUser(user);
    // The line-group id and the empty name and ip are copied into every event unchanged.
    vm().trackUserGroupInfo(6000000123, QString(), QString());
    ASSERT_EQ(recorded.size(), 3);
    const qint64 expectedIds[] = {6000000001, 6000000001, 9};
    const char* expectedNames[] = {"vandrel_vip", "vandrel_vip", "vandrel_svip"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(recorded[i].first, "LineNoAuth");
        const QVariantMap& desc = recorded[i].second;
        EXPECT_EQ(desc.value("user_group_id").toLongLong(), expectedIds[i]);
        EXPECT_EQ(desc.value("user_group_name").toString(), expectedNames[i]);
        EXPECT_EQ(desc.value("line_group_id").toLongLong(), 6000000123);
        EXPECT_EQ(desc.value("line_group_name"), QString(""));
        EXPECT_EQ(desc.value("ip"), QString(""));
    }
}

}  // namespace
