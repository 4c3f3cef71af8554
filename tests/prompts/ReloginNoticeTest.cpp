// The forced re-login notice end to end: the stand-in service rejects a stale token, the account
// service raises the notice, and the tunnel that runs over the scripted extension double stops.
#include "PromptsTestSupport.h"
#include "TunnelProcessSupport.h"
#include "UiTestSupport.h"

#include "core/util/CCLanguageManager.h"
#include "devservice/AccountRoutes.h"
#include "support/TunnelLines.h"
#include "ui/VLCustomButton.h"
#include "ui/VLLoaddingView.h"

#include <QTest>
#include <memory>
#include <mutex>

using namespace promptstest;
using connectiontest::cache;
using testsupport::waitUntil;

namespace {

// Path whose request count the environment reports; tests compare counts before and after pressing
// a notice button to prove how many sign-ins were sent.
const QString kLogin = QStringLiteral("/v4/user/login.do");
// Expected notice message, which is also what the single AlertWords analytics event must carry.
const QString kExpired = QStringLiteral("登录信息失效咯，请重新登录账号吧");

// Records every status code the tunnel library reports; the mutex guards the list because count()
// is polled from the test while reports may arrive elsewhere.
class StatusRecorder : public INEDelegate {
public:
    void ineVpnStatusChanged(qint32 code, const QString&) override
    {
        std::lock_guard lock(m_mutex);
        m_codes.append(code);
    }
    // Returns how many times one code was reported, not whether it was the latest; waits use it to
    // demand exactly one report of a code.
    int count(qint32 code) const
    {
        std::lock_guard lock(m_mutex);
        return int(m_codes.count(code));
    }

private:
    mutable std::mutex m_mutex;
    QList<qint32> m_codes;
};

class ReloginNoticeTest : public PromptsFixtureOn<testsupport::TunnelDoubleFixture> {
protected:
    void SetUp() override
    {
        // The prompt fixture and its base run first so env and the window exist before the tunnel
        // library is set up on top of them.
        PromptsFixtureOn::SetUp();
        connectiontest::setUpTunnelLibrary(facade);
        facade.setIneDelegate(&tunnel);
        // Routes core's offline-alert hook to the manager's real notice, so a rejected reply
        // inside core raises the visible alert the tests inspect.
        CoreHooks::shared().offlineAlertViewWithMessage = [](const QString& message) {
            SkipBoxManager::offlineAlertViewWithMessage(message);
        };
        // A sign-in fetches the authority in the background: its late answer would store the
        // authority after the test has dropped it, or after the test's folder is gone.
        CoreHooks& hooks = CoreHooks::shared();
        // Wraps the existing fetch: the shared counter rises on each call and falls when its
        // answer arrives, so authorityFetchesAnswered() holds only while none is in flight. The
        // counter is captured by shared pointer, so a late answer still writes to live memory.
        hooks.getAuthorityInfo = [open = m_authorityFetches,
                                  fetch = hooks.getAuthorityInfo](CoreHooks::StatusCompletion completion) {
            ++*open;
            fetch([open, completion](bool success, int status, const QString& msg) {
                --*open;
                // The caller's completion may be empty; it is forwarded only when set.
                if (completion)
                    completion(success, status, msg);
            });
        };
    }
    void TearDown() override
    {
        // Checked before the base teardown drains the queue, so a notice a test left open is
        // reported here instead of being silently dismissed.
        EXPECT_FALSE(SkipBoxManager::isOfflineAlertShown()) << "every test answers its notice";
        // The tunnel is stopped and any loading overlay dismissed while the window still exists.
        connectiontest::stopTunnel(facade);
        VLLoaddingView::shareInstance().dismissLoading();
        PromptsFixtureOn::TearDown();
    }

    // Runs one sign-in request and blocks until its completion arrives, requiring status 1; the
    // service message is printed on failure.
    void signIn(const std::function<void(UserViewModel::Completion)>& request)
    {
        connectiontest::Outcome outcome;
        request(outcome.completion());
        ASSERT_TRUE(outcome.wait());
        ASSERT_EQ(outcome.status, 1) << outcome.msg.toStdString();
    }
    // Keeps the account but forgets the token the service knows.
    static void makeTokenStale()
    {
        // Copies the current user so the account fields stay; only the token changes. This needs a
        // signed-in user, since it dereferences user().
        auto user = std::make_shared<User>(*users().user());
        user->token = QStringLiteral("stale");
        users().setUser(user);
    }
    int stopsSeenByTheExtension() const
    {
        // Counts log lines that are exactly "stop"; a missing log reads as 0.
        QFile log(recordDir + "/events.log");
        return log.open(QIODevice::ReadOnly) ? int(log.readAll().split('\n').count("stop")) : 0;
    }
    VLCustomAlert* notice() const
    {
        const QList<VLCustomAlert*> all = alerts();
        // Yields the alert only when it is the sole visible one and carries the notice title, so a
        // non-null result also proves that no second alert is up.
        return all.size() == 1 && all[0]->title() == u"下线通知" ? all[0] : nullptr;
    }
    static void press(VLCustomButton* button) { QTest::mousePress(button, Qt::LeftButton); }
    // The overlay counts as gone once the shared loading view has no mask view.
    static bool loadingGone() { return VLLoaddingView::shareInstance().maskView() == nullptr; }
    static QString localized(const char* key)
    {
        return CCLanguageManager::shareInstance().localizedStringForKey(QString::fromLatin1(key));
    }

    bool authorityFetchesAnswered() const { return *m_authorityFetches == 0; }

    VIZAZA& facade = VIZAZA::sharedVIZAZA();
    StatusRecorder tunnel;

private:
    // Shared with the answers: one may land after the fixture is gone.
    std::shared_ptr<int> m_authorityFetches = std::make_shared<int>(0);
};

}  // namespace

TEST_F(ReloginNoticeTest, TwoRejectedRepliesRaiseOneNoticeAndCloseSignsTheGuestIn)
{
    signIn([](auto c) { users().doTouristLogin(c); });
    // A first refresh records the guest as the last user, as the window's refresh does: the
    // rejected refreshes below then start no authority fetch of their own.
    int refreshed = 0;
    // The wait covers both the callback and any authority fetch it started, so the counter is at 0
    // before the stale refreshes begin.
    users().refreshUser([&](bool, int, const QString&) { ++refreshed; });
    ASSERT_TRUE(waitUntil([&] { return refreshed == 1 && authorityFetchesAnswered(); }));
    facade.connectVpn({testsupport::tobrelLine()}, "TOBREL", {3031, 3042}, "8.8.8.8", "udp", false, true, true, false,
                      0, nullptr);
    // Waits up to 30 seconds for the tunnel to report 3022 exactly once before the token is
    // spoiled.
    ASSERT_TRUE(waitUntil([&] { return tunnel.count(3022) == 1; }, std::chrono::seconds(30)));
    // Seeds the authority so that the notice's dropping of it can be seen afterwards.
    cache().setAuthorityInfo(QVariantMap{{"k", "v"}});
    // Baseline count, so the later check demands exactly one extra login, for the guest.
    const int loginsBefore = env.requestsTo(kLogin);

    makeTokenStale();
    int answers = 0;
    // Two refreshes with the stale token; each answer counts only if its status is -5, yet only
    // one notice may appear.
    for (int i = 0; i < 2; ++i)
        users().refreshUser([&](bool, int status, const QString&) { answers += status == -5; });
    ASSERT_TRUE(waitUntil([&] { return answers == 2; }));

    ASSERT_NE(notice(), nullptr) << alertTitles().join(',').toStdString();
    EXPECT_EQ(notice()->msg(), kExpired);
    EXPECT_EQ(notice()->leftStr(), localized("Close"));
    EXPECT_EQ(notice()->rightStr(), localized("Loginagain"));
    EXPECT_TRUE(cache().getAuthorityInfo().isEmpty()) << "the line authority is dropped";
    const QList<QJsonObject> words = env.events("AlertWords");
    ASSERT_EQ(words.size(), 1);
    EXPECT_EQ(words[0].value("msg").toString(), kExpired);
    // The rejection also stops the tunnel: status 3024 once, and a single stop in the extension's
    // log.
    ASSERT_TRUE(waitUntil([&] { return tunnel.count(3024) == 1; }, std::chrono::seconds(30)));
    EXPECT_TRUE(waitUntil([&] { return stopsSeenByTheExtension() == 1; }));

    int heads = 0;
    // Counts head-refresh notifications, which the guest sign-in sends; the observer is removed at
    // the end of the test.
    const auto headToken = platform::NotificationCenter::defaultCenter().addObserver(
        UserViewModel::kRefershUserHeadNotification, nullptr, [&](const platform::Notification&) { ++heads; });
    // Cleared so that only refreshes caused by pressing Close are seen.
    env.refreshes.clear();
    // Close (the left button) clears the user at once, then a guest sign-in sends one more login
    // request.
    press(notice()->leftButton());
    EXPECT_FALSE(SkipBoxManager::isOfflineAlertShown());
    EXPECT_TRUE(alerts().isEmpty());
    EXPECT_FALSE(users().isLogin()) << "the stale user is cleared at once";
    ASSERT_TRUE(waitUntil([&] { return users().isLogin(); }));
    EXPECT_TRUE(users().user()->isTourist);
    EXPECT_EQ(env.requestsTo(kLogin), loginsBefore + 1);
    EXPECT_EQ(tunnel.count(3024), 1) << "one disconnect";
    // The guest sign-in's own work (the account's refresh after the sign-in, the line list and
    // the authority) ends before the test does: sent later, it would reach the next test's
    // service with the next test's account, whose token that service refuses.
    EXPECT_TRUE(waitUntil([&] { return heads >= 2 && !env.refreshes.isEmpty() && authorityFetchesAnswered(); }));
    platform::NotificationCenter::defaultCenter().removeObserver(headToken);
}

TEST_F(ReloginNoticeTest, LoginAgainWithAnSmsAccountOpensTheSignInWindow)
{
    // For a phone-code account, Login again sends no login request; it clears the user and asks
    // once for the sign-in window.
    users().setUser(account(UserViewModel::kLoginTypePhoneCode, false));
    SkipBoxManager::offlineAlertViewWithMessage(kExpired);
    ASSERT_NE(notice(), nullptr);

    press(notice()->rightButton());
    EXPECT_EQ(logins, 1);
    EXPECT_EQ(users().user(), nullptr);
    EXPECT_TRUE(waitUntil(loadingGone)) << "no overlay is left behind";
    EXPECT_EQ(env.requestsTo(kLogin), 0);
}

TEST_F(ReloginNoticeTest, LoginAgainRefusedShowsTheServiceMessageAndSignsOut)
{
    // The service holds a password different from the stored one, so the re-login is refused.
    ASSERT_NE(devservice::addAccount(env.data.path(), "mail@velmo.example", "right-pw"), 0);
    auto user = account(UserViewModel::kLoginTypeAccount, false);
    user->account = QStringLiteral("mail@velmo.example");
    user->password = QStringLiteral("old-pw");
    users().setUser(user);
    SkipBoxManager::offlineAlertViewWithMessage(kExpired);

    press(notice()->rightButton());
    // Checked right after the press, before the reply arrives.
    EXPECT_FALSE(loadingGone()) << "the overlay covers the window while signing in";
    ASSERT_TRUE(waitUntil([&] { return logins == 1; }));
    // The refusal shows the service's message as the only alert, clears the user and asks for the
    // sign-in window.
    EXPECT_EQ(alertTitles(), QStringList{"密码错误"});
    EXPECT_EQ(users().user(), nullptr);
    EXPECT_TRUE(waitUntil(loadingGone));
    EXPECT_EQ(env.requestsTo(kLogin), 1);
}

TEST_F(ReloginNoticeTest, LoginAgainAcceptedWithTheActivationStatusKeepsTheUser)
{
    ASSERT_NE(devservice::addAccount(env.data.path(), "mail@velmo.example", "right-pw"), 0);
    signIn([](auto c) { users().userLoginWithAccount("mail@velmo.example", "right-pw", c); });
    const std::shared_ptr<User> signedIn = users().user();
    // The service now accepts the sign-in with the status that also earns the interstitial.
    const QVariantMap fields{{"userId", signedIn->userId},     {"token", signedIn->token},
                             {"account", signedIn->account},   {"groupId", devservice::kCommonGroupId},
                             {"groupName", "vandrel_common"}};
    int accepted = 0;
    // From here on, every login answers kActivateAdStatus with the signed-in user's own fields,
    // and each call is counted.
    env.service.route(kLogin, [&](const devservice::Request&) {
        ++accepted;
        return devservice::Reply{UserViewModel::kActivateAdStatus, QStringLiteral(""), fields};
    });
    int activateAds = 0;
    CoreHooks::shared().showActivateAd = [&] { ++activateAds; };

    SkipBoxManager::offlineAlertViewWithMessage(kExpired);
    press(notice()->rightButton());
    // Acceptance with that status shows the success alert, calls showActivateAd once, keeps the
    // same user id and never asks for the sign-in window.
    ASSERT_TRUE(waitUntil([&] { return alertTitles() == QStringList{"登录成功"}; }));
    EXPECT_EQ(accepted, 1);
    EXPECT_EQ(activateAds, 1);
    ASSERT_TRUE(users().isLogin());
    EXPECT_EQ(users().user()->userId, signedIn->userId);
    EXPECT_EQ(logins, 0);
    EXPECT_TRUE(waitUntil(loadingGone));
}

TEST_F(ReloginNoticeTest, LogoutWithAStaleTokenRaisesNoNotice)
{
    signIn([](auto c) { users().doTouristLogin(c); });
    makeTokenStale();
    int status = 0;
    // Logout also gets -5 from the stale token, but that path raises neither a notice nor an
    // AlertWords event.
    users().userLogoutCompletion([&](bool, int s, const QString&) { status = s; });
    ASSERT_TRUE(waitUntil([&] { return status != 0; }));
    EXPECT_EQ(status, -5);
    EXPECT_TRUE(alerts().isEmpty());
    EXPECT_FALSE(SkipBoxManager::isOfflineAlertShown());
    EXPECT_TRUE(env.events("AlertWords").isEmpty());
}

TEST_F(ReloginNoticeTest, WithoutAWindowTheNextRejectedReplyAsksAgain)
{
    users().setUser(account(UserViewModel::kLoginTypePhoneCode, false));
    // With no window the notice cannot show: the flag stays clear, but the analytics event is
    // still recorded once.
    boxes().setMainWindowProvider([] { return nullptr; });
    SkipBoxManager::offlineAlertViewWithMessage(kExpired);
    EXPECT_FALSE(SkipBoxManager::isOfflineAlertShown()) << "a notice nobody sees must not block the next one";
    EXPECT_EQ(env.events("AlertWords").size(), 1);

    boxes().setMainWindowProvider([this] { return window.get(); });
    SkipBoxManager::offlineAlertViewWithMessage(kExpired);
    ASSERT_NE(notice(), nullptr);
    press(notice()->rightButton());
    EXPECT_EQ(logins, 1);
}

TEST_F(ReloginNoticeTest, LoginAgainSignsInWithTheStoredSecretOfTheLoginType)
{
    // Expected fields of the one login request sent for a login type.
    struct Case {
        const char* name;
        qint32 loginType;
        QString account;
        QString password;
        QVariantMap extra;
    };
    const std::vector<Case> cases = {
        {"e-mail", UserViewModel::kLoginTypeAccount, "mail@velmo.example", "mail-pw", {}},
        {"phone and password", UserViewModel::kLoginTypePhonePassword, "86-13800000000", "phone-pw",
         {{"prefix", "86"}, {"verifyCode", ""}}},
        {"unknown type", 0, "", "", {}},
    };
    QList<QVariantMap> sent;
    // Every login is refused with -2, so each case ends on the refusal path with logins at 1 and
    // an alert to dismiss.
    env.service.route(kLogin, [&](const devservice::Request& r) {
        sent << r.params;
        return devservice::Reply::error(-2, QStringLiteral("密码错误"));
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each user stores both the e-mail pair and the phone pair, and only loginType picks which
        // one is sent; for example, the phone-password type sends 86-13800000000 and phone-pw with
        // the extra prefix 86 and an empty verifyCode, while type 0 sends empty strings.
        auto user = account(c.loginType, false);
        user->account = QStringLiteral("mail@velmo.example");
        user->password = QStringLiteral("mail-pw");
        user->phone = QStringLiteral("86-13800000000");
        user->phonePwd = QStringLiteral("phone-pw");
        users().setUser(user);
        sent.clear();
        // Reset per case so that the wait observes this case's request for the sign-in window.
        logins = 0;
        SkipBoxManager::offlineAlertViewWithMessage(kExpired);
        press(notice()->rightButton());
        ASSERT_TRUE(waitUntil([&] { return logins == 1; }));
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(sent[0].value("account").toString(), c.account);
        EXPECT_EQ(sent[0].value("password").toString(), c.password);
        EXPECT_EQ(sent[0].value("loginType").toInt(), c.loginType);
        EXPECT_EQ(sent[0].value("extra").toMap(), c.extra);
        // The refusal alert is dismissed and events settled so that the next case's notice() finds
        // a single alert.
        for (VLCustomAlert* tip : alerts())
            tip->rightBtnClick();
        uitest::settle();
    }
}
