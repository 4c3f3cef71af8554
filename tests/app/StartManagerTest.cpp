// The start-up requests against the stand-in service: their order when the configuration is
// slow, a lost sign-in, the first run's prompt boxes by region; and, through the store's and the
// prompt queue's slots, the plan lists, the grace-period notice, unseen coupons and the analytics
// login.
#include "AppTestSupport.h"
#include "app/AppHooks.h"
#include "app/StartManager.h"
#include "core/CoreHooks.h"
#include "core/account/ClientManagerViewModel.h"
#include "core/account/StatusViewModel.h"
#include "core/account/UserViewModel.h"
#include "core/model/VLGdInfo.h"
#include "core/store/CacheManager.h"
#include "devservice/AnswerPlans.h"
#include "devservice/DevService.h"
#include "devservice/UtilRoutes.h"
#include "platform/NotificationCenter.h"
#include "platform/Settings.h"
#include "platform/UserDefaults.h"

#include <QTemporaryDir>
#include <QWidget>
#include <memory>

using namespace std::chrono_literals;
using testsupport::waitUntil;

namespace {

const QString kConf = QStringLiteral("/v4/client/conf.do");
const QString kVersionCheck = QStringLiteral("/v4/client/versionCheck.do");
const QString kLogin = QStringLiteral("/v4/user/login.do");
const QString kGuestSession = QStringLiteral("/v4/user/guest/session.do");
const QString kIpQuery = QStringLiteral("/v4/utils/ip/query.do");

CacheManager& cache() { return CacheManager::sharedManager(); }
UserViewModel& users() { return UserViewModel::sharedBaseViewModel(); }

// The guest flag sets both isTourist and the group name; the token follows the id, so 41 gives
// "token-41".
std::shared_ptr<User> makeUser(qint32 id, bool guest)
{
    auto user = std::make_shared<User>();
    user->userId = id;
    user->token = QStringLiteral("token-%1").arg(id);
    user->isTourist = guest ? 1 : 0;
    user->groupName = guest ? QStringLiteral("vandrel_guest") : QStringLiteral("vandrel_common");
    return user;
}

class StartSequence : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The environment variable is taken away so the settings override decides the host;
        // TearDown restores it only if it was set, since qgetenv returns a null array when it is
        // absent.
        m_savedApiHost = qgetenv("VELMO_API_HOST");
        qunsetenv("VELMO_API_HOST");
        ASSERT_TRUE(data.isValid());
        ASSERT_TRUE(service.start(0, data.path()));
        platform::settings::setOverride("hosts/api", service.baseUrl());
        cache().preference().clearDB();
        users().setUser(nullptr);
        platform::UserDefaults::standard().removePersistentDomain();
        // Today's start is marked: the configuration service asks for no host addresses.
        StatusViewModel::sharedBaseViewModel().saveIsDayFirstStartApp(false);
        ClientManagerViewModel::sharedBaseViewModel();

        AppHooks& hooks = AppHooks::shared();
        // Boxes are appended in the order they are asked for, so tests compare the exact sequence.
        hooks.enqueue = [this](int box) { boxes << box; };
        // Each call records the requests made so far and whether a user existed at that moment.
        // The completion is dropped, so category replies never arrive unless a test replaces this
        // hook.
        hooks.getVIPGdsCategoryCompletetion = [this](AppHooks::StatusCompletion) {
            categoryCalls.append({requestPaths(), users().user() != nullptr});
        };
        // The returned tokens are kept so TearDown can remove these observers before the fixture
        // that the lambdas capture is gone.
        m_observer = platform::NotificationCenter::defaultCenter().addObserver(
            StartManager::kRefershAllLineNotification, nullptr,
            [this](const platform::Notification& n) { lineRefreshes << n.object.toMap(); });
        m_adObserver = platform::NotificationCenter::defaultCenter().addObserver(
            ClientManagerViewModel::kAgainLoadAdViewActionNotification, nullptr, [this](const auto&) { ++adTagPosts; });
    }

    void TearDown() override
    {
        platform::NotificationCenter::defaultCenter().removeObserver(m_observer);
        platform::NotificationCenter::defaultCenter().removeObserver(m_adObserver);
        // Let replies still under way land while the recorders can take them.
        testsupport::spin(50ms);
        // Assigning default-constructed hook sets removes every lambda that captures this fixture;
        // this happens after the spin so late replies still reach the recorders.
        AppHooks::shared() = AppHooks();
        CoreHooks::shared() = CoreHooks();
        users().setUser(nullptr);
        platform::settings::setOverride("hosts/api", QVariant());
        if (!m_savedApiHost.isNull())
            qputenv("VELMO_API_HOST", m_savedApiHost);
    }

    QStringList requestPaths() const { return apptest::requestPaths(data.path()); }

    // A run after the first: the flag is stored once a state object has been made over the cache.
    std::unique_ptr<StatusViewModel> laterRun()
    {
        // This temporary is built and dropped only for that side effect; the object made next
        // reads the stored flag.
        StatusViewModel{cache()};
        auto status = std::make_unique<StatusViewModel>(cache());
        EXPECT_FALSE(status->isFirstToApp());
        return status;
    }

    struct CategoryCall {
        QStringList pathsSoFar;
        bool signedIn;
    };

    apptest::AnalyticsRecorder analytics;
    QTemporaryDir data;
    devservice::DevService service;
    QList<int> boxes;
    QList<CategoryCall> categoryCalls;
    QList<QVariantMap> lineRefreshes;
    int adTagPosts = 0;

private:
    QByteArray m_savedApiHost;
    platform::NotificationCenter::Token m_observer = 0;
    platform::NotificationCenter::Token m_adObserver = 0;
};

TEST_F(StartSequence, SlowConfigurationTheSignInAndPlansWaitForItsFirstReply)
{
    // holdMs delays every configuration reply, so requests that wait for it are pushed behind the
    // slow answers.
    ASSERT_TRUE(devservice::setAnswerPlan(data.path(), kConf, {{"holdMs", 500}}));
    const auto status = laterRun();
    StartManager manager(ClientManagerViewModel::sharedBaseViewModel(), *status);
    manager.startRequest();

    // Waits until both a sign-in has succeeded and the update reminder has been queued, with up to
    // 60 s allowed.
    ASSERT_TRUE(waitUntil([&] { return users().isLogin() && boxes.contains(AppHooks::kUpdateReminderBox); }, 60s));
    const QStringList paths = requestPaths();
    // indexOf returns −1 when a path is absent, so the guest session's position is used when no
    // account login was made; if neither appears, signIn is −1 and the ASSERT prints the log.
    const qsizetype signIn = paths.indexOf(kLogin) >= 0 ? paths.indexOf(kLogin) : paths.indexOf(kGuestSession);
    ASSERT_GE(signIn, 0) << paths.join(' ').toStdString();
    const QStringList beforeSignIn = paths.mid(0, signIn);
    EXPECT_EQ(beforeSignIn.count(kConf), 2) << paths.join(' ').toStdString();
    EXPECT_TRUE(beforeSignIn.contains(kVersionCheck)) << paths.join(' ').toStdString();
    EXPECT_FALSE(paths.contains(kIpQuery)) << "a later run asks for no region";

    // The plan categories are asked for right after the sign-in starts, not after its reply.
    ASSERT_EQ(categoryCalls.size(), 1);
    // The category call saw no user yet but had already seen both configuration requests, so it
    // ran after the configuration and before the sign-in reply.
    EXPECT_FALSE(categoryCalls.first().signedIn);
    EXPECT_EQ(categoryCalls.first().pathsSoFar.count(kConf), 2);
    EXPECT_EQ(boxes, QList<int>{AppHooks::kUpdateReminderBox});
    EXPECT_TRUE(status->versionChecked());
    // A successful sign-in posts no refresh-all-line notification.
    EXPECT_TRUE(lineRefreshes.isEmpty());
}

TEST_F(StartSequence, ALostGuestSignInIsReportedAsNoNetwork)
{
    // Both sign-in routes drop their requests, so the guest sign-in fails without any reply.
    ASSERT_TRUE(devservice::setAnswerPlan(data.path(), kLogin, {{"drop", true}}));
    ASSERT_TRUE(devservice::setAnswerPlan(data.path(), kGuestSession, {{"drop", true}}));
    int subscriptionQueries = 0;
    // Counts subscription queries, to show that a failed sign-in never starts one.
    CoreHooks::shared().querySubscription = [&](CoreHooks::StatusCompletion) { ++subscriptionQueries; };
    const auto status = laterRun();
    StartManager manager(ClientManagerViewModel::sharedBaseViewModel(), *status);
    manager.startRequest();

    ASSERT_TRUE(waitUntil([&] { return !lineRefreshes.isEmpty(); }, 60s));
    // The first refresh notification carries status 0, the no-network message and success false.
    EXPECT_EQ(lineRefreshes.first(), (QVariantMap{{"status", 0}, {"msg", "无网络"}, {"success", false}}));
    EXPECT_EQ(subscriptionQueries, 0);
    EXPECT_GE(adTagPosts, 1) << "the ad tag is set after a failed sign-in too";
    EXPECT_FALSE(users().isLogin());
}

// On a first run the region decides the boxes: only cn with a mainland province gets the
// anti-fraud box before the reminder; Hong Kong and the us case get the reminder alone.
TEST_F(StartSequence, FirstRunAntiFraudNoticeOnlyForMainlandAddresses)
{
    struct Case {
        const char* nation;
        const char* province;
        QList<int> boxes;
    };
    const Case cases[] = {
        {"cn", "广东", {AppHooks::kAntiFraudBox, AppHooks::kUpdateReminderBox}},
        {"cn", "香港", {AppHooks::kUpdateReminderBox}},
        {"us", "California", {AppHooks::kUpdateReminderBox}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.province);
        // Store and user are cleared per case, so every case counts as a first run.
        cache().preference().clearDB();
        users().setUser(nullptr);
        boxes.clear();
        ASSERT_TRUE(devservice::setRegion(data.path(), c.nation, c.province));
        // A leftover key is written and synced; it must be gone right after startRequest returns,
        // before anything is waited for.
        platform::UserDefaults::standard().setObject("left.over", 1);
        platform::UserDefaults::standard().synchronize();

        StatusViewModel firstRun(cache());
        ASSERT_TRUE(firstRun.isFirstToApp());
        StartManager manager(ClientManagerViewModel::sharedBaseViewModel(), firstRun);
        manager.startRequest();
        EXPECT_FALSE(platform::UserDefaults::standard().objectForKey("left.over").isValid())
            << "the defaults are emptied before the region is asked";
        ASSERT_TRUE(waitUntil([&] { return boxes.contains(AppHooks::kUpdateReminderBox); }, 60s));
        EXPECT_EQ(boxes, c.boxes);
        EXPECT_LT(requestPaths().indexOf(kIpQuery), requestPaths().indexOf(kVersionCheck))
            << "the version check waits for the region";
        // Waiting for the sign-in keeps this case's replies from landing in the next case.
        ASSERT_TRUE(waitUntil([&] { return users().isLogin(); }, 60s));
    }
}

TEST_F(StartSequence, PlanListsOneAfterAnotherAndEmptyListsAreStoredEmpty)
{
    auto category = [](qint64 id) {
        auto c = std::make_shared<VLGdCategoryInfo>();
        c->categoryId = id;
        return c;
    };
    const std::array<AppHooks::CategoryPtr, 4> categories{category(1), category(2), category(3), category(4)};
    auto plan = std::make_shared<IAPGdsInfo>();
    plan->goodsId = 9;
    plan->goodsCode = QStringLiteral("vip.month");

    struct Case {
        const char* name;
        int categoryStatus;
        bool vipEmpty, svipEmpty;
        int listCalls;
        bool vipCacheKept, svipCacheKept;
    };
    // A refused category reply (status 0) asks for no lists and keeps both caches. Otherwise the
    // four lists are asked for in turn, and a cached list is removed when its goods array comes
    // back empty.
    const Case cases[] = {
        {"categories refused", 0, true, true, 0, true, true},
        {"only the SVIP list empty", 1, false, true, 4, true, false},
        {"both empty", 1, true, true, 4, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both caches are seeded in each case, so whether a list was kept or removed can be seen.
        ASSERT_TRUE(cache().saveVipList({plan}, "VIPList"));
        ASSERT_TRUE(cache().saveVipList({plan}, "SVIPList"));
        AppHooks& hooks = AppHooks::shared();
        // The category completion is called synchronously with the case's status.
        hooks.getVIPGdsCategoryCompletetion = [&](AppHooks::StatusCompletion done) { done(true, c.categoryStatus, ""); };
        hooks.vipCategory = [&] { return categories[0]; };
        hooks.sVipCategory = [&] { return categories[1]; };
        hooks.vipSubScriptionCategory = [&] { return categories[2]; };
        hooks.sVipSubScriptionCategory = [&] { return categories[3]; };
        QList<AppHooks::CategoryPtr> asked;
        // Holds the single outstanding list completion; the next list is only asked for once it
        // has been called.
        AppHooks::StatusCompletion pending;
        hooks.getGdListWithCategory = [&](const AppHooks::CategoryPtr& asking, AppHooks::StatusCompletion done) {
            asked << asking;
            pending = std::move(done);
        };
        AppHooks::GoodsList vipGoods = c.vipEmpty ? AppHooks::GoodsList() : AppHooks::GoodsList{plan};
        hooks.vipGoodsArray = [&] { return vipGoods; };
        hooks.sVipGoodsArray = [&] { return c.svipEmpty ? AppHooks::GoodsList() : AppHooks::GoodsList{plan}; };

        StartManager manager(ClientManagerViewModel::sharedBaseViewModel(), StatusViewModel::sharedBaseViewModel());
        manager.requestVipList();
        // Each list is asked for only when the one before has answered, whatever its answer.
        for (int i = 0; i < c.listCalls; ++i) {
            ASSERT_EQ(asked.size(), i + 1);
            EXPECT_EQ(asked.at(i), categories[std::size_t(i)]);
            // It is moved out and cleared before the call, because calling it may ask for the next
            // list at once and store a fresh completion in pending.
            auto done = std::move(pending);
            pending = nullptr;
            // Answers alternate: i 0 and 2 succeed with status 1, i 1 and 3 fail with −1; the
            // chain still reaches all four lists.
            done(i % 2 == 0, i % 2 == 0 ? 1 : -1, QString());
        }
        EXPECT_EQ(asked.size(), c.listCalls);
        EXPECT_EQ(cache().getVipListForKey("VIPList").has_value(), c.vipCacheKept);
        EXPECT_EQ(cache().getVipListForKey("SVIPList").has_value(), c.svipCacheKept);
    }
}

TEST_F(StartSequence, GracePeriodNoticeOnlyForAFailedRenewal)
{
    {
        bool done = false;
        users().doTouristLogin([&](bool, int, const QString&) { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done && users().isLogin(); }, 60s));
    }
    struct Case {
        const char* name;
        int status;
        QString subscription;
        int notices;
    };
    const Case cases[] = {
        {"grace period", 1, "GRACE_PERIOD", 1},
        {"renewing", 1, "ACTIVE", 0},
        {"no subscription", 1, "", 0},
        {"query refused", 0, "GRACE_PERIOD", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int notices = 0;
        std::vector<std::unique_ptr<QWidget>> made;
        // The subscription query answers synchronously; it counts as accepted only for status 1 or
        // above.
        CoreHooks::shared().querySubscription = [&](CoreHooks::StatusCompletion done) {
            if (done)
                done(c.status >= 1, c.status, QString());
        };
        AppHooks::shared().subscriptionInfoStatus = [&] { return c.subscription; };
        // The vector owns every notice made; a notice counts as shown when it is visible after
        // doUserLogin. Only an accepted query with GRACE_PERIOD shows one.
        AppHooks::shared().makeGracePeriodView = [&]() -> QWidget* {
            made.push_back(std::make_unique<QWidget>());
            return made.back().get();
        };
        // doUserLogin posts the ad-tag notification exactly once in every case, whether or not a
        // notice appears.
        adTagPosts = 0;
        StartManager manager(ClientManagerViewModel::sharedBaseViewModel(), StatusViewModel::sharedBaseViewModel());
        manager.doUserLogin();
        for (const auto& widget : made)
            notices += widget->isVisible() ? 1 : 0;
        EXPECT_EQ(notices, c.notices);
        EXPECT_EQ(adTagPosts, 1);
    }
}

TEST_F(StartSequence, UnseenCouponsOnlyForSignedInMembersAndOneAnalyticsLogin)
{
    const auto status = laterRun();
    // Marking the version as checked makes showNextBox queue the reminder at once, without a
    // versionCheck request; the last assertion on the request log relies on this.
    status->setVersionChecked(true);
    int couponChecks = 0;
    AppHooks::shared().showNotShowedCards = [&] { ++couponChecks; };
    struct Case {
        const char* name;
        std::shared_ptr<User> user;
        int couponChecks;
    };
    // Only a signed-in non-guest member triggers the unseen-coupon check; a guest or no user
    // triggers none.
    const Case cases[] = {
        {"nobody", nullptr, 0},
        {"device guest", makeUser(41, true), 0},
        {"member", makeUser(42, false), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        users().setUser(c.user);
        couponChecks = 0;
        boxes.clear();
        StartManager manager(ClientManagerViewModel::sharedBaseViewModel(), *status);
        manager.showNextBox();
        EXPECT_EQ(boxes, QList<int>{AppHooks::kUpdateReminderBox}) << "today's check ran: the box at once";
        EXPECT_EQ(couponChecks, c.couponChecks);
        if (c.user) {
            // For each signed-in user, the analytics login id becomes the user id as a string,
            // e.g. 42 gives "42".
            EXPECT_EQ(analytics.sdk->loginId(), QString::number(c.user->userId));
        }
    }
    EXPECT_FALSE(requestPaths().contains(kVersionCheck));

    // The same user again: the analytics login is already that user's, nothing is bound again.
    const qsizetype profiles = analytics.records("profile_set").size();
    // A temporary manager for the member left signed in by the loop (id 42); the profile_set
    // record count must not grow.
    StartManager(ClientManagerViewModel::sharedBaseViewModel(), *status).showNextBox();
    EXPECT_EQ(analytics.records("profile_set").size(), profiles);
}

}  // namespace
