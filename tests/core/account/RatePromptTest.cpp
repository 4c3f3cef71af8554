// The rate card's waiting rules over a clock the test moves, the card's three choices, and the
// ad audience tag.
#include "../store/StoreTestSupport.h"

#include "core/CoreHooks.h"
#include "core/account/ClientManagerViewModel.h"
#include "core/account/StatusViewModel.h"
#include "core/account/UserViewModel.h"
#include "core/model/OrderInfo.h"
#include "core/util/CCLanguageManager.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Tests when the client manager view model shows the rate card, what each of the card's three
// choices stores and opens, and how the ad audience tag is chosen. The fixture drives time through
// a settable clock field and points the shared status view model at a cache backed by a scratch
// store. It replaces the UI hooks, so a shown card only raises cardsShown and hands over its good,
// complain and close callbacks; tests call these as if the user tapped. Recorded pop views, in-app
// links and opened URLs are compared afterwards; PopView holds one recorded title and optional
// message. AdTagTest adds a sign-in helper, fake order lists and a counter for the ad reload
// notification.
struct PopView {
    QString title;
    std::optional<QString> msg;
    bool operator==(const PopView&) const = default;
};

class RatePromptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // User defaults are reloaded here and again in TearDown, so each test starts from the
        // stored defaults.
        platform::UserDefaults::standard().reload();
        platform::clock::setSource([this] { return now; });
        StatusViewModel& status = StatusViewModel::sharedBaseViewModel();
        // The shared status view model is pointed at this test's cache. The old cache pointer is
        // kept so TearDown can put it back.
        m_savedStatusCache = &status.cacheM();
        status.setCacheM(cache);
        status.saveIsDayFirstStartApp(false);  // no name pre-resolution from the view model
        vm = std::make_unique<ClientManagerViewModel>(cache, share);

        CoreHooks& h = CoreHooks::shared();
        // A shown card only raises cardsShown and hands over its three choice callbacks. Calling
        // good, complain or close later acts as that choice.
        h.showEvaluationGuide = [this](std::function<void()> g, std::function<void()> c, std::function<void()> x) {
            ++cardsShown;
            good = std::move(g);
            complain = std::move(c);
            close = std::move(x);
        };
        h.recordAlertPopView = [this](const QString& title, const std::optional<QString>& msg) {
            popViews.append({title, msg});
        };
        h.skipInAppWithUrl = [this](const QString& url) { inAppLinks << url; };
        // Both openers record the URL and report success, so tests can see what would have opened.
        ClientManagerViewModel::setUrlOpener([this](const QUrl& url) {
            opened << url;
            return true;
        });
        ClientManagerViewModel::setReviewPageOpener([this](const QUrl& url) {
            opened << url;
            return true;
        });
    }

    void TearDown() override
    {
        // Assigning a default-built CoreHooks clears every hook set in SetUp or in a test.
        CoreHooks::shared() = CoreHooks();
        ClientManagerViewModel::setUrlOpener(nullptr);
        ClientManagerViewModel::setReviewPageOpener(nullptr);
        platform::settings::setOverride("hosts/reviewPage", QVariant());
        StatusViewModel::sharedBaseViewModel().setCacheM(*m_savedStatusCache);
        platform::clock::setSource({});
        platform::UserDefaults::standard().reload();
    }

    std::optional<QString> stored(const QString& key) { return cache.preference().getStringWithKey(key); }
    void store(const QString& key, const QString& value) { cache.preference().setString(value, key); }
    // The time text for a moment the given number of seconds before now, in the form the cache
    // stores.
    QString timeAgo(qint64 seconds) const { return CacheManager::timeText(now.addSecs(-seconds)); }

    // Shows the card if the rules allow and closes it again without a choice that would be stored.
    bool ruleShowsCard(bool isConnectVpn)
    {
        const int before = cardsShown;
        vm->showTheRateAlertInViewController(nullptr, isConnectVpn);
        return cardsShown > before;
    }

    // Members are built in declaration order, so the store file is opened under the scoped home
    // before cache and share use it.
    testsupport::ScopedHome home;
    StoreFile file;
    CacheManager cache{file.open()};
    WIShareData share{[this]() -> WICPreference& { return file.open(); }};
    std::unique_ptr<ClientManagerViewModel> vm;
    // The starting time the clock source reads: 2024-05-01 13:04:05.
    QDateTime now{QDate(2024, 5, 1), QTime(13, 4, 5)};

    int cardsShown = 0;
    std::function<void()> good, complain, close;
    QList<PopView> popViews;
    QStringList inAppLinks;
    QList<QUrl> opened;

private:
    CacheManager* m_savedStatusCache = nullptr;
};

TEST_F(RatePromptTest, ConnectDaysCountOnlyConsecutiveDays)
{
    struct Step {
        int dayOffset;
        int hour;
        const char* count;
    };
    const Step steps[] = {
        {0, 9, "1"},   // first ever connect
        {1, 8, "2"},   // the next day
        {1, 22, "2"},  // again the same day
        {2, 0, "3"},
        {4, 12, "1"},  // a day was skipped
    };
    // The count crosses a year end. Offsets 0, 1 and 2 are Dec 30, Dec 31 and Jan 1, counted 1, 2
    // and 3. A second connect on Dec 31 keeps 2. Offset 4, Jan 3, follows a skipped Jan 2 and
    // resets to 1.
    const QDate start(2024, 12, 30);
    for (const Step& s : steps) {
        now = QDateTime(start.addDays(s.dayOffset), QTime(s.hour, 0));
        vm->setConnectedTime();
        EXPECT_EQ(stored(CacheManager::kConnectDayNumKey), QString(s.count)) << now.toString(Qt::ISODate).toStdString();
        // Every connect also stores its own time as the last connected time.
        EXPECT_EQ(stored(CacheManager::kConnectedTimeKey), CacheManager::timeText(now));
    }
}

TEST_F(RatePromptTest, WaitsAfterTheLastChoice)
{
    struct Case {
        const char* choice;  // nullptr: never chosen
        qint64 daysAgo;
        bool shown;
    };
    const Case cases[] = {
        {"2", 6, false}, {"2", 8, true},  // closed: 7 days
        {"1", 59, false}, {"1", 61, true},  // good review: 60 days
        {"3", 0, true}, {nullptr, 0, true},  // anything else: no wait
    };
    for (const Case& c : cases) {
        // The choice is removed first so the none case doesn't read the previous case's choice.
        cache.preference().removeValueWithKey(CacheManager::kFavorableClickKey);
        if (c.choice)
            store(CacheManager::kFavorableClickKey, c.choice);
        // The choice time is set in every case, so the none and 3 cases show that only choices 1
        // and 2 start a wait.
        store(CacheManager::kLastFavorableCommentTimeKey, timeAgo(c.daysAgo * 86400));
        EXPECT_EQ(ruleShowsCard(false), c.shown) << (c.choice ? c.choice : "none") << " " << c.daysAgo << " days ago";
    }
}

TEST_F(RatePromptTest, AfterAConnectTheCardWaitsHalfAnHourUnlessTheDayCountFits)
{
    struct Case {
        qint64 connectedSecondsAgo;  // -1: never connected
        const char* dayNum;
        bool shown;
    };
    // With a connect 600 seconds ago the card still shows on day counts 2, 5 and 8, but not on 4.
    // On day 3 it waits until the connect is 1800 seconds old: 1799 gives no card. With no connect
    // stored, the card shows at once.
    const Case cases[] = {
        {600, "5", true},  {600, "4", false}, {600, "2", true}, {600, "8", true},
        {1799, "3", false}, {1800, "3", true}, {-1, "4", true},
    };
    for (const Case& c : cases) {
        // The connect time is removed first so the never-connected case doesn't read an earlier
        // case's time.
        cache.preference().removeValueWithKey(CacheManager::kConnectedTimeKey);
        if (c.connectedSecondsAgo >= 0)
            store(CacheManager::kConnectedTimeKey, timeAgo(c.connectedSecondsAgo));
        store(CacheManager::kConnectDayNumKey, c.dayNum);
        EXPECT_EQ(ruleShowsCard(true), c.shown) << c.connectedSecondsAgo << " s, day " << c.dayNum;
    }
}

TEST_F(RatePromptTest, GoodReviewOpensTheReviewPageCountsTheYearAndWaitsSixtyDays)
{
    platform::settings::setOverride("hosts/reviewPage", "https://review.velmo.example/app");
    vm->showTheRateAlert(nullptr);
    ASSERT_EQ(cardsShown, 1);
    // Showing the card records one pop view with the card's title and no message.
    EXPECT_EQ(popViews, (QList<PopView>{{"好评引导", std::nullopt}}));

    // The good choice records a second pop view with that button's localized text and opens the
    // configured review page. It stores choice 1 with the current time and leaves the
    // Appstorescore object with count 2.
    good();
    const QString buttonText = CCLanguageManager::shareInstance().localizedStringForKey("FavorableCommentBtn");
    EXPECT_FALSE(buttonText.isEmpty());
    EXPECT_EQ(popViews.last(), (PopView{"好评引导", buttonText}));
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://review.velmo.example/app")});
    EXPECT_EQ(stored(CacheManager::kFavorableClickKey), QString("1"));
    EXPECT_EQ(stored(CacheManager::kLastFavorableCommentTimeKey), CacheManager::timeText(now));
    EXPECT_EQ(cache.object("Appstorescore")->value("count").toInt(), 2);

    // Thirty days later still falls within the sixty-day wait after choice 1.
    now = now.addDays(30);
    EXPECT_FALSE(ruleShowsCard(false));
}

TEST_F(RatePromptTest, ClosingWaitsAWeekAndComplainingKeepsTheStoredChoice)
{
    vm->showTheRateAlert(nullptr);
    // Closing stores choice 2 and records no pop view beyond the card's own.
    close();
    EXPECT_EQ(stored(CacheManager::kFavorableClickKey), QString("2"));
    EXPECT_EQ(popViews.size(), 1) << "closing records no click";

    // Eight days is past the week that closing waits.
    now = now.addDays(8);
    ASSERT_TRUE(ruleShowsCard(false));
    // The closing time is kept to show that complaining leaves it unchanged.
    const QString closedAt = *stored(CacheManager::kLastFavorableCommentTimeKey);

    // Without the service page switch the complaint goes to the support e-mail ...
    complain();
    EXPECT_EQ(popViews.last().msg, CCLanguageManager::shareInstance().localizedStringForKey("PokingFunBtn"));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].scheme(), "mailto");
    EXPECT_TRUE(inAppLinks.isEmpty());
    // ... with it, to the in-app service page.
    auto info = std::make_shared<ClientInfo>();
    // With the customer service switch on, the complaint goes in-app to //service, and no further
    // URL is opened.
    info->clientSet = QSet<QString>{"mine.customer.service"};
    vm->setClientInfo(info);
    complain();
    EXPECT_EQ(inAppLinks, QStringList{"//service"});
    EXPECT_EQ(opened.size(), 1);

    EXPECT_EQ(stored(CacheManager::kFavorableClickKey), QString("2"));
    EXPECT_EQ(stored(CacheManager::kLastFavorableCommentTimeKey), closedAt);
}

TEST_F(RatePromptTest, ThreeGoodReviewsAYearAtMostAndNoReviewPageByDefault)
{
    // showTheRateAlert skips the waiting rules, so three good choices in a row give three cards.
    // With no review page configured, none of them opens a URL.
    for (int i = 0; i < 3; ++i) {
        vm->showTheRateAlert(nullptr);
        good();
    }
    EXPECT_EQ(cardsShown, 3);
    EXPECT_TRUE(opened.isEmpty()) << "no review page is set";
    popViews.clear();
    // A fourth call in the same year shows no card and records no pop view.
    vm->showTheRateAlert(nullptr);
    EXPECT_EQ(cardsShown, 3);
    EXPECT_TRUE(popViews.isEmpty());

    // In 2025 the allowance starts again.
    now = QDateTime(QDate(2025, 1, 2), QTime(10, 0));
    vm->showTheRateAlert(nullptr);
    EXPECT_EQ(cardsShown, 4) << "a new year has a new allowance";
}

TEST_F(RatePromptTest, OnlyAWebPageIsOpenedForReview)
{
    // A file URL, a script URL and text that isn't a URL are each refused.
    for (const char* page : {"file:///etc/passwd", "javascript:alert(1)", "not a url"}) {
        platform::settings::setOverride("hosts/reviewPage", page);
        ClientManagerViewModel::requestReview();
    }
    EXPECT_TRUE(opened.isEmpty());
}

// ---- Ad audience tag ---------------------------------------------------------------------------

class AdTagTest : public RatePromptTest {
protected:
    void SetUp() override
    {
        RatePromptTest::SetUp();
        // The shared cache keeps the file of the first data root this process used.
        platform::paths::ensureDir(QFileInfo(CacheManager::sharedManager().preference().dbPath()).absolutePath());
        // Counts each ad reload notification and checks that it carries no object and no user
        // info.
        m_token = platform::NotificationCenter::defaultCenter().addObserver(
            ClientManagerViewModel::kAgainLoadAdViewActionNotification, nullptr,
            [this](const platform::Notification& n) {
                ++reloads;
                EXPECT_FALSE(n.object.isValid());
                EXPECT_TRUE(n.userInfo.isEmpty());
            });
    }
    void TearDown() override
    {
        platform::NotificationCenter::defaultCenter().removeObserver(m_token);
        // The shared user view model is cleared so a signed-in user doesn't carry over into later
        // tests.
        UserViewModel::sharedBaseViewModel().setUser(nullptr);
        RatePromptTest::TearDown();
    }

    // Signs a user in on the shared user view model with the given group name, which the tag is
    // derived from.
    static void signIn(const QString& groupName)
    {
        auto user = std::make_shared<User>();
        user->userId = 1234;
        user->token = "t";
        user->groupName = groupName;
        UserViewModel::sharedBaseViewModel().setUser(user);
    }

    // Builds held orders that differ only in orderStatus.
    static CoreHooks::OrderList orders(std::initializer_list<qint32> statuses)
    {
        CoreHooks::OrderList list;
        for (qint32 s : statuses) {
            list.append(std::make_shared<OrderInfo>());
            list.last()->orderStatus = s;
        }
        return list;
    }

    static QStringList tag() { return StatusViewModel::sharedBaseViewModel().tag(); }

    int reloads = 0;

private:
    platform::NotificationCenter::Token m_token = 0;
};

TEST_F(AdTagTest, TagFollowsVipTimeAndPaidOrders)
{
    struct Case {
        const char* name;
        const char* group;  // nullptr: nobody signed in
        bool requestSucceeds;
        std::initializer_list<qint32> held;
        const char* tag;
    };
    // Without a user, or in a group whose name lacks vip, the tag is FreeUser and no order request
    // runs. For a vip or svip group one first-page order request runs. Held orders with status 2
    // or 3 give OrderVipUser; orders with only 0, 1 or 4, or a failed request, give
    // NoOrderVipUser.
    const Case cases[] = {
        {"no user", nullptr, true, {3}, "FreeUser"},
        {"free group", "vandrel_common", true, {2}, "FreeUser"},
        {"vip with a paid order", "vandrel_vip", true, {1, 3}, "OrderVipUser"},
        {"svip with status 2", "vandrel_svip", true, {2}, "OrderVipUser"},
        {"vip without one", "vandrel_vip", true, {0, 1, 4}, "NoOrderVipUser"},
        {"vip whose request fails", "vandrel_vip", false, {}, "NoOrderVipUser"},
    };
    for (const Case& c : cases) {
        if (c.group)
            signIn(c.group);
        else
            UserViewModel::sharedBaseViewModel().setUser(nullptr);
        const CoreHooks::OrderList held = orders(c.held);
        int requests = 0;
        // orderArray returns the case's held orders. getFirstPageOrders answers at once with the
        // case's success and status 1 or 0.
        CoreHooks::shared().orderArray = [held] { return held; };
        CoreHooks::shared().getFirstPageOrders = [&, ok = c.requestSucceeds](CoreHooks::OrdersCompletion done) {
            ++requests;
            done(ok, ok ? 1 : 0, QString(), false);
        };
        const int before = reloads;
        vm->updateAdTag();
        EXPECT_EQ(tag(), QStringList{c.tag}) << c.name;
        // Every update posts the reload notification exactly once, whichever tag results.
        EXPECT_EQ(reloads, before + 1) << c.name;
        // One request for groups whose name contains vip, none otherwise.
        EXPECT_EQ(requests, c.group && QString(c.group).contains("vip") ? 1 : 0) << c.name;
    }
}

TEST_F(AdTagTest, WithoutAStoreTheHeldOrdersDecideAtOnce)
{
    signIn("vandrel_vip");
    // Uses the shared client manager view model with neither order hook set, and still reaches
    // NoOrderVipUser at once with one reload.
    ClientManagerViewModel::sharedBaseViewModel().updateAdTag();
    EXPECT_EQ(tag(), QStringList{"NoOrderVipUser"});
    EXPECT_EQ(reloads, 1);
}

}  // namespace
