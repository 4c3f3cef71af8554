// The account service: sign-in answers and the state they leave, the after-login chain, the
// bound-account query, refresh and line reload, and the device guest across restarts.
#include "AccountFixture.h"

#include "core/model/VipGroupInfo.h"
#include "core/net/ApiPathTable.h"
#include "core/util/UIUtils.h"

#include <QFile>
#include <mutex>
#include <sys/stat.h>

namespace {

using devservice::Reply;
// Request paths used to script the test service and to count how often each was called.
const QString kLogin = ApiPathTable::kUserLogin;
const QString kGuest = ApiPathTable::kGuestSession;
const QString kBound = ApiPathTable::kBoundList;
const QString kRefresh = ApiPathTable::kUserRefresh;

// Builds a user record as the service returns it. vipEndTime and the VIP group's end are in
// milliseconds: 1700000000000 is read back as 1700000000.0 and end 1999 as 1.
QVariantMap userFields(qint32 userId, const QString& account, qint64 groupId = devservice::kGuestGroupId,
                       const QString& groupName = "vandrel_guest")
{
    return {{"userId", userId},     {"token", QStringLiteral("tk-%1").arg(userId)},
            {"account", account},   {"groupId", groupId},
            {"groupName", groupName}, {"vipEndTime", 1700000000000LL},
            {"vipGroups", QVariantList{QVariantMap{{"groupId", 9}, {"groupName", "vandrel_vip"}, {"end", 1999}}}}};
}

// Builds a signed-in record directly, without the service, with token tk-<id>, password pw and
// loginType 4.
std::shared_ptr<User> signedIn(qint32 userId, const QString& account, qint64 groupId, const QString& groupName)
{
    auto user = std::make_shared<User>();
    user->userId = userId;
    user->token = QStringLiteral("tk-%1").arg(userId);
    user->account = account;
    user->password = "pw";
    user->groupId = groupId;
    user->groupName = groupName;
    user->loginType = 4;
    return user;
}

// Events the after-login chain records, in the exact order the tests compare.
const QStringList kChain{"clearLine",         "getAuthorityInfo", "getServerLine",         "corvantisAnalyticsLoginUserVM",
                         "querySubscription", "recordABTestInfo", "cachedMessagesCleared", "clearMessageLists",
                         "updateAdTag"};

class UserViewModelTest : public AccountFixture {
protected:
    // Each case starts with no user, no remembered user or group id, freshly registered account
    // routes, the API host pointed at the test service, and empty event, request and announcement
    // records.
    void resetCase()
    {
        vm().setUser(nullptr);
        cache().preference().removeValueWithKey("LastUserId");
        cache().preference().removeValueWithKey("LastGroupId");
        devservice::registerAccountRoutes(*service);
        platform::settings::setOverride("hosts/api", service->baseUrl());
        events.clear();
        requests.clear();
        userHeads = 0;
    }
};

// ---- sign-in answers --------------------------------------------------------------------------

TEST_F(UserViewModelTest, SignInAnswersAndTheStateTheyLeave)
{
    const QString guestAccount = vm().touristAccount();
    const struct Case {
        const char* what;
        std::function<void(UserViewModelTest&)> arrange;
        bool success;
        int status;
        QString msg;
        qint32 storedUserId;  // 0: no user stored
        int guestSessions;
        int boundQueries;
        // Counts RefershUserHead announcements: a full sign-in announces once and its background
        // refresh once more, while a guest session announces once.
        int userHeadsAfter;  // announcements once everything has ended
    } cases[] = {
        {"success",
         [&](UserViewModelTest& t) {
             t.answer(kLogin, Reply::ok(userFields(501, guestAccount)));
             t.answer(kBound, Reply::ok(QVariantMap{{"bound", QVariantList()}}));
             t.answer(kRefresh, Reply::ok(userFields(501, guestAccount)));
         },
         true, 1, "", 501, 0, 1, 2},
        {"-3 leads to the guest session",
         [&](UserViewModelTest& t) {
             t.answer(kLogin, Reply::error(-3, "no such account"));
             t.answer(kGuest, Reply::ok(userFields(502, guestAccount)));
         },
         true, 1, "", 502, 1, 0, 1},
        {"-3 and a refused guest session",
         [&](UserViewModelTest& t) {
             t.answer(kLogin, Reply::error(-3, "no such account"));
             t.answer(kGuest, Reply::error(-3, "guest refused"));
         },
         true, -3, "guest refused", 0, 1, 0, 0},
        {"119 asks for the activation interstitial",
         [&](UserViewModelTest& t) {
             // 119 is not an error: the record is taken as a normal sign-in, and the activation ad
             // must be shown before the bound-account query.
             t.answer(kLogin, Reply{119, "activate", userFields(503, guestAccount)});
             t.answer(kBound, Reply::ok(QVariantMap{{"bound", QVariantList()}}));
             t.answer(kRefresh, Reply::ok(userFields(503, guestAccount)));
         },
         true, 1, "", 503, 0, 1, 2},
        {"success with a failed bound-account query",
         [&](UserViewModelTest& t) {
             t.answer(kLogin, Reply::ok(userFields(504, guestAccount)));
             t.answer(kBound, Reply::error(-2, "bound list down"));
             // A failing bound-account query does not change the sign-in result or the stored
             // record.
             t.answer(kRefresh, Reply::ok(userFields(504, guestAccount)));
         },
         true, 1, "", 504, 0, 1, 2},
        {"accepted without an account record",
         [&](UserViewModelTest& t) {
             // An accepted reply without a user record is handled like an unknown account and
             // falls back to the guest session.
             t.answer(kLogin, Reply::ok());
             t.answer(kGuest, Reply::ok(userFields(505, guestAccount)));
         },
         true, 1, "", 505, 1, 0, 1},
        {"transport failure", [](UserViewModelTest& t) { t.pointAtNothing(); }, false, 0, "无网络", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetCase();
        c.arrange(*this);
        const StatusOutcome o = touristLogin();
        EXPECT_EQ(o.calls, 1);
        EXPECT_EQ(o.success, c.success);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.msg, c.msg);
        // Waits for the late announcements so the request counts and stored user below are final.
        waitForUserHeads(c.userHeadsAfter);
        EXPECT_EQ(requestsTo(kGuest), c.guestSessions);
        EXPECT_EQ(requestsTo(kBound), c.boundQueries);

        const std::shared_ptr<User> stored = cache().getUser();
        if (c.storedUserId == 0) {
            EXPECT_EQ(stored, nullptr);
            EXPECT_EQ(cache().preference().getStringWithKey("user"), QString(""));
            EXPECT_FALSE(vm().isLogin());
            continue;
        }
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(stored->userId, c.storedUserId);
        EXPECT_EQ(stored->token, QStringLiteral("tk-%1").arg(c.storedUserId));
        // Every stored guest is a tourist with a generated e-mail, an empty e-mail account and the
        // guest group, whichever path created it.
        EXPECT_EQ(stored->isTourist, 1);
        EXPECT_EQ(stored->isAutoEmail, 1);
        EXPECT_EQ(stored->emailAccount, "");
        EXPECT_EQ(stored->groupId, devservice::kGuestGroupId);
        EXPECT_EQ(stored->vipEndTime, 1700000000.0);
        ASSERT_EQ(modelsOf<VipGroupInfo>(stored->vipGroups).size(), 1);
        EXPECT_EQ(modelsOf<VipGroupInfo>(stored->vipGroups)[0]->end, 1);
        EXPECT_TRUE(vm().isLogin());
        EXPECT_EQ(vm().user()->userId, c.storedUserId);
        // Only a direct sign-in sends the tourist password, so only then is it kept in the record.
        if (c.guestSessions == 0) {
            EXPECT_EQ(stored->password, vm().touristPassword());
        }
        // For 119, the activation ad event must appear before the bound-account query path in the
        // recorded events.
        if (QString(c.what).startsWith("119")) {
            const qsizetype ad = events.indexOf("showActivateAd");
            ASSERT_GE(ad, 0);
            EXPECT_LT(ad, events.indexOf(kBound));
        } else {
            EXPECT_FALSE(events.contains("showActivateAd"));
        }
    }
}

TEST_F(UserViewModelTest, FullSignInReportsItsOwnStatusAndBuildsTheRecordByLoginType)
{
    const struct {
        const char* what;
        QString account;
        qint32 loginType;
        QString emailAccount;
        QString password;
        QString phonePwd;
        qint8 isAutoEmail;
    } cases[] = {
        {"real e-mail", "me@example.org", 4, "me@example.org", "typed", QString(), 0},
        {"generated account", "x1@auto.vandrel.cc", 4, "", "482957", QString(), 1},
        {"phone code", "86-13800000000", 10, "", "482957", "typed", 1},
        {"phone password", "86-13800000000", 3, "", "482957", "typed", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        resetCase();
        // Bound-account query and refresh both fail, so the completion must report the sign-in
        // reply's own status and message.
        answer(kLogin, Reply{1, "welcome", userFields(600, c.account, devservice::kCommonGroupId, "vandrel_common")});
        answer(kBound, Reply::error(-1, "down"));
        answer(kRefresh, Reply::error(-1, "down"));
        StatusOutcome o;
        // Arguments are account, an empty union id, no extra data, the typed password, not a
        // tourist, the login type, an empty nickname and the completion.
        vm().userLoginWithAccountUnionIdExtraPasswordIsTouristLoginTypeNickNameCompletion(
            c.account, "", {}, "typed", false, c.loginType, "", o.completion());
        ASSERT_TRUE(testsupport::waitUntil([&] { return o.calls > 0; }));
        EXPECT_TRUE(o.success);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.msg, "welcome");
        // Two announcements arrive even though the refresh fails.
        waitForUserHeads(2);
        const auto user = cache().getUser();
        ASSERT_NE(user, nullptr);
        // A real e-mail keeps the typed password and fills emailAccount. A generated account and
        // both phone types store the tourist password instead, and the phone types keep the typed
        // password in phonePwd.
        EXPECT_EQ(user->loginType, c.loginType);
        EXPECT_EQ(user->emailAccount, c.emailAccount);
        EXPECT_EQ(user->password, c.password);
        EXPECT_EQ(user->phonePwd, c.phonePwd);
        EXPECT_EQ(user->isAutoEmail, c.isAutoEmail);
        EXPECT_EQ(user->isTourist, 0);
        EXPECT_EQ(requestsTo(kGuest), 0);
    }
}

// ---- after-login chain ------------------------------------------------------------------------

TEST_F(UserViewModelTest, AfterLoginChainRunsOncePerSignInInItsOrder)
{
    // Seeded messages give the chain's message-clearing steps something to clear.
    auto message = std::make_shared<MessageInfo>();
    message->messageId = 1;
    cache().setMessageListArray({message}, CacheManager::kSystemMsgKey);
    cache().setMessageListArray({message}, CacheManager::kPersonMsgKey);

    // First run: the guest account does not exist yet, so the guest session makes it.
    QStringList atCompletion;
    StatusOutcome first;
    // Records the events at the moment the caller is answered, to tell work done before the answer
    // from work done after it.
    vm().doTouristLogin([&](bool ok, int status, const QString& msg) {
        atCompletion = events;
        first.completion()(ok, status, msg);
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return first.calls > 0; }));
    EXPECT_EQ(first.status, 1);
    waitForUserHeads(1);
    // The guest session answers its caller first, then announces the user and runs the chain.
    EXPECT_TRUE(atCompletion.isEmpty());
    EXPECT_EQ(events, QStringList{"RefershUserHead"} + kChain);
    const qint32 guestId = vm().user()->userId;

    // Second run: a full sign-in of the same guest, then the refresh it starts.
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        vm().setUser(nullptr);
        cache().setMessageListArray({message}, CacheManager::kSystemMsgKey);
        events.clear();
        userHeads = 0;
        StatusOutcome o;
        vm().doTouristLogin([&](bool ok, int status, const QString& msg) {
            atCompletion = events;
            o.completion()(ok, status, msg);
        });
        ASSERT_TRUE(testsupport::waitUntil([&] { return o.calls > 0; }));
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(vm().user()->userId, guestId);
        // A full sign-in runs the announcement and the whole chain before answering the caller.
        EXPECT_EQ(atCompletion, QStringList{"RefershUserHead"} + kChain);
        waitForUserHeads(2);
        // The refresh reloads lines and authority only while the stored ids differ.
        const QStringList refreshPart = run == 1 ? QStringList{"clearLine", "getServerLine", "removeAuthInfo",
                                                               "getAuthorityInfo", "updateAdTag", "RefershUserHead"}
                                                 : QStringList{"updateAdTag", "RefershUserHead"};
        EXPECT_EQ(events, QStringList{"RefershUserHead"} + kChain + refreshPart);
    }
    EXPECT_EQ(cache().getLastUserId(), guestId);
    EXPECT_EQ(cache().longValue("LastGroupId"), devservice::kGuestGroupId);
    // The remembered group id is readable both as a number from the cache and as text from the
    // preference store.
    EXPECT_EQ(cache().preference().getStringWithKey("LastGroupId"), QString::number(devservice::kGuestGroupId));
}

TEST_F(UserViewModelTest, SignedInAlreadyAnswersAtOnceAndRefreshesInTheBackground)
{
    resetCase();
    answer(kRefresh, Reply::ok(userFields(7, "a@b.cn", devservice::kCommonGroupId, "vandrel_common")));
    vm().setUser(signedIn(7, "a@b.cn", devservice::kCommonGroupId, "vandrel_common"));
    StatusOutcome o;
    // A valid signed-in record is answered at once without any request; only the A/B step runs
    // before the answer.
    vm().doTouristLogin(o.completion());
    EXPECT_EQ(o.calls, 1);  // before any reply
    EXPECT_TRUE(o.success);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.msg, "");
    EXPECT_EQ(events, QStringList{"recordABTestInfo"});
    waitForUserHeads(1);
    // The one announcement comes from the background refresh; no sign-in request is made.
    EXPECT_EQ(requestsTo(kRefresh), 1);
    EXPECT_EQ(requestsTo(kLogin), 0);

    // A record without id or token is not signed in: the guest signs in.
    resetCase();
    // A record with an id but no token counts as signed out, so the guest signs in and replaces
    // it.
    auto noToken = signedIn(7, "a@b.cn", 1, "vandrel_common");
    noToken->token = QString();
    vm().setUser(noToken);
    answer(kLogin, Reply::ok(userFields(8, vm().touristAccount())));
    touristLogin();
    EXPECT_EQ(requestsTo(kLogin), 1);
    EXPECT_EQ(vm().user()->userId, 8);
    waitForUserHeads(2);
}

// ---- bound accounts ---------------------------------------------------------------------------

TEST_F(UserViewModelTest, BoundAccountsSetPhoneAndEmailOfTheUser)
{
    const struct {
        const char* what;
        QVariantList bound;
        QString account, emailAccount, phone;
        qint8 isAutoEmail;
    } cases[] = {
        {"service e-mail and phone",
         {QVariantMap{{"account", "x@bind.vandrel.cc"}, {"accountType", 4}},
          QVariantMap{{"account", "86-138"}, {"accountType", 3}}},
         "x@bind.vandrel.cc", "x@bind.vandrel.cc", "86-138", 0},
        {"phone only", {QVariantMap{{"account", "86-139"}, {"accountType", 3}}}, "guest@guest.vandrel.cc", "", "86-139", 0},
        {"real e-mail", {QVariantMap{{"account", "me@example.org"}, {"accountType", 4}}}, "me@example.org",
         "me@example.org", "", 0},
        {"nothing bound", {}, "guest@guest.vandrel.cc", "", "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        resetCase();
        auto user = signedIn(9, "guest@guest.vandrel.cc", devservice::kGuestGroupId, "vandrel_guest");
        user->emailAccount = "";
        user->phone = "";
        vm().setUser(user);
        answer(kBound, Reply::ok(QVariantMap{{"bound", c.bound}}));
        StatusOutcome o;
        vm().queryBindListWithcompletion(o.completion());
        ASSERT_TRUE(testsupport::waitUntil([&] { return o.calls > 0; }));
        EXPECT_EQ(o.status, 1);
        ASSERT_TRUE(vm().bindInfoArr().has_value());
        EXPECT_EQ(vm().bindInfoArr()->size(), c.bound.size());
        const auto stored = cache().getUser();
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(stored->account, c.account);
        EXPECT_EQ(stored->emailAccount, c.emailAccount);
        EXPECT_EQ(stored->phone, c.phone);
        EXPECT_EQ(stored->isAutoEmail, c.isAutoEmail);
        // The query carries the id and token of the signed-in user.
        const QVariantMap sent = requests.value(0).second;
        EXPECT_EQ(sent.value("userId").toInt(), 9);
        EXPECT_EQ(sent.value("token"), QString("tk-9"));
    }
}

// ---- refresh ----------------------------------------------------------------------------------

TEST_F(UserViewModelTest, RefreshReloadsLinesOnlyWhenTheAccountOrGroupChanged)
{
    resetCase();
    // The VIP group id does not fit in 32 bits, so it must survive as a 64-bit value through
    // reply, record and cache.
    const qint64 vipGroup = 5000000003;
    vm().setUser(signedIn(7, "me@example.org", devservice::kCommonGroupId, "vandrel_common"));
    cache().setLastUserId(7);
    cache().setLong("LastGroupId", devservice::kCommonGroupId);
    EXPECT_FALSE(vm().inTheVipTime());

    // The server reply names a different account; only group data may be taken from it.
    answer(kRefresh, Reply::ok(userFields(7, "server-side", vipGroup, "VANDREL_VIP")));
    StatusOutcome o;
    vm().refreshUser(o.completion());
    ASSERT_TRUE(testsupport::waitUntil([&] { return o.calls > 0; }));
    EXPECT_EQ(o.status, 1);
    // The group changed from common to VIP, so the refresh clears and reloads lines and authority
    // before the ad tag and announcement, and the new group id is remembered.
    EXPECT_EQ(events, (QStringList{kRefresh, "clearLine", "getServerLine", "removeAuthInfo", "getAuthorityInfo",
                                   "updateAdTag", "RefershUserHead"}));
    EXPECT_EQ(cache().longValue("LastGroupId"), vipGroup);
    const auto user = vm().user();
    EXPECT_EQ(user->groupId, vipGroup);
    EXPECT_TRUE(vm().inTheVipTime());
    // Credentials stay as the device knows them.
    EXPECT_EQ(user->account, "me@example.org");
    EXPECT_EQ(user->token, "tk-7");
    EXPECT_EQ(user->password, "pw");
    EXPECT_EQ(user->isAutoEmail, 0);
    EXPECT_EQ(cache().getUser()->groupId, vipGroup);

    // A failed refresh still compares, with the unchanged user: nothing to reload.
    events.clear();
    answer(kRefresh, Reply::error(-2, "down"));
    StatusOutcome failed;
    vm().refreshUser(failed.completion());
    ASSERT_TRUE(testsupport::waitUntil([&] { return failed.calls > 0; }));
    EXPECT_EQ(failed.status, -2);
    EXPECT_EQ(failed.msg, "down");
    EXPECT_EQ(events, (QStringList{kRefresh, "updateAdTag", "RefershUserHead"}));
    EXPECT_EQ(vm().user()->groupId, vipGroup);
}

TEST_F(UserViewModelTest, RefreshOfAReplacedUserDoesNotOverwriteItsSuccessor)
{
    resetCase();
    vm().setUser(signedIn(7, "old@example.org", devservice::kCommonGroupId, "vandrel_common"));
    // The refresh is started for user 7, and user 8 replaces 7 before the reply arrives.
    answer(kRefresh, Reply::ok(userFields(7, "old@example.org", 5000000003, "vandrel_vip")));
    StatusOutcome o;
    vm().userRefreshCompletion(o.completion());
    vm().setUser(signedIn(8, "new@example.org", devservice::kCommonGroupId, "vandrel_common"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return o.calls > 0; }));
    // The late reply for user 7 must not change user 8 in memory or in the cache.
    EXPECT_EQ(vm().user()->userId, 8);
    EXPECT_EQ(vm().user()->groupId, devservice::kCommonGroupId);
    EXPECT_EQ(cache().getUser()->account, "new@example.org");

    StatusOutcome signedOut;
    vm().setUser(nullptr);
    // With no user, the refresh answers at once with false and status 0.
    vm().userRefreshCompletion(signedOut.completion());
    EXPECT_EQ(signedOut.calls, 1);
    EXPECT_FALSE(signedOut.success);
    EXPECT_EQ(signedOut.status, 0);
}

// ---- signed-in tests and the guest ------------------------------------------------------------

TEST_F(UserViewModelTest, SignedInTestsAndGuestAccount)
{
    resetCase();
    EXPECT_FALSE(vm().isLogin());
    EXPECT_FALSE(vm().inTheVipTime());
    EXPECT_TRUE(vm().currentUserIsFree(vm().user()));
    // Common and guest groups are free whatever their letter case; every other group counts as
    // being in VIP time.
    for (const auto& [group, free] : {std::pair{"vandrel_common", true}, std::pair{"Vandrel_Common", true},
                                      std::pair{"VANDREL_GUEST", true}, std::pair{"vandrel_vip", false},
                                      std::pair{"vandrel_svip", false}, std::pair{"partner", false}}) {
        vm().setUser(signedIn(1, "a", 1, group));
        EXPECT_EQ(vm().currentUserIsFree(vm().user()), free) << group;
        EXPECT_EQ(vm().inTheVipTime(), !free) << group;
    }
    // A record with id 0 is not signed in even with a VIP group.
    auto noId = signedIn(0, "a", 1, "vandrel_vip");
    vm().setUser(noId);
    EXPECT_FALSE(vm().isLogin());

    // Guest-domain addresses, phone-style accounts and the empty string count as generated; a real
    // address and any non-string value do not.
    EXPECT_TRUE(vm().isAutoCreateEmail(QString("u@guest.vandrel.cc")));
    EXPECT_TRUE(vm().isAutoCreateEmail(QString("86-13800000000")));
    EXPECT_TRUE(vm().isAutoCreateEmail(QString("")));
    EXPECT_FALSE(vm().isAutoCreateEmail(QString("me@example.org")));
    EXPECT_FALSE(vm().isAutoCreateEmail(QVariant()));
    EXPECT_FALSE(vm().isAutoCreateEmail(QVariant(5)));

    const QString uuid = UIUtils::getUUID();
    // The guest account uses the device UUID, or the MAC address when the UUID is empty, under the
    // guest domain.
    EXPECT_EQ(vm().touristAccount(), (uuid.isEmpty() ? UIUtils::getMac() : uuid) + "@guest.vandrel.cc");
    EXPECT_EQ(vm().touristPassword(), "482957");
    // A settings override replaces the tourist password, and clearing it restores the one above.
    platform::settings::setOverride("account/touristPassword", "deployment-secret");
    EXPECT_EQ(vm().touristPassword(), "deployment-secret");
    platform::settings::setOverride("account/touristPassword", QVariant());
}

// The message handler may be called from any thread that logs, so the captured lines are guarded
// by a mutex.
std::mutex g_logMutex;
QStringList g_logLines;
void keepLogLine(QtMsgType, const QMessageLogContext&, const QString& line)
{
    std::lock_guard lock(g_logMutex);
    g_logLines << line;
}

TEST_F(UserViewModelTest, GuestIsTheSameAfterARestartOfBothProgramsAndSecretsStayPrivate)
{
    resetCase();
    const QtMessageHandler previous = qInstallMessageHandler(keepLogLine);
    const StatusOutcome first = touristLogin();
    EXPECT_EQ(first.status, 1);
    waitForUserHeads(1);
    ASSERT_TRUE(vm().isLogin());
    const qint32 guestId = vm().user()->userId;
    const QString token = vm().user()->token;
    // On first start the guest session creates the account named after the device.
    EXPECT_EQ(vm().user()->account, vm().touristAccount());

    // What the next start restores is the signed-in guest.
    const auto restored = cache().getUser();
    ASSERT_NE(restored, nullptr);
    // The record read back from the cache equals the one in memory, field by field.
    EXPECT_EQ(User::infoToDictWithInfo(restored.get()), User::infoToDictWithInfo(vm().user().get()));

    // The service restarts on the same data folder and still knows the session and the guest.
    service.reset();
    startService();
    StatusOutcome refreshed;
    vm().refreshUser(refreshed.completion());
    ASSERT_TRUE(testsupport::waitUntil([&] { return refreshed.calls > 0; }));
    EXPECT_EQ(refreshed.status, 1);
    EXPECT_EQ(vm().user()->userId, guestId);

    vm().setUser(nullptr);
    // Signing in again after signing out finds the same guest with a direct sign-in, so the
    // guest-session path appears once in the request log.
    const StatusOutcome again = touristLogin();
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(vm().user()->userId, guestId);
    QFile log(data.filePath("requests.jsonl"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll().count("/v4/user/guest/session.do"), 1);  // only the very first time
    // Four announcements: one from the guest session, one from the refresh, and two from the
    // second sign-in and its refresh.
    waitForUserHeads(4);
    qInstallMessageHandler(previous);

    // Owner-only files; no secret in the clear, and none in a log line.
    const QString password = vm().touristPassword();
    // Both the preference database and the service's account file must be readable and writable by
    // the owner only, and neither may hold either token or the tourist password as plain bytes.
    for (const QString& path : {cache().preference().dbPath(), data.filePath("accounts.json")}) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << qPrintable(path);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << qPrintable(path);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        EXPECT_FALSE(bytes.contains(token.toUtf8())) << qPrintable(path);
        // The second sign-in may have issued a new token, so the current one is checked as well as
        // the first.
        EXPECT_FALSE(bytes.contains(vm().user()->token.toUtf8())) << qPrintable(path);
        EXPECT_FALSE(bytes.contains(password.toUtf8())) << qPrintable(path);
    }
    // The lock keeps late log lines from other threads from changing the list while it is read.
    std::lock_guard lock(g_logMutex);
    for (const QString& line : g_logLines) {
        EXPECT_FALSE(line.contains(token)) << qPrintable(line);
        EXPECT_FALSE(line.contains(password)) << qPrintable(line);
    }
}

}  // namespace
