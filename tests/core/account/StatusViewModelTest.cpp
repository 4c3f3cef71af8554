/*
 * Checks StatusViewModel against a real CacheManager and the shared UserDefaults, with a clock the
 * test sets. launch() builds a new view model on the same cache to stand in for a restart, so any
 * value that survives must come from storage, not from the instance. Daily counters live in one
 * defaults dictionary keyed by date, which the tests read directly. Moving now across midnight or
 * into a new year shows which values reset. SetUp installs the clock before any view model is
 * built, and TearDown undoes the clock, the version override and the defaults so no case leaks
 * into the next.
 */
#include "../store/StoreTestSupport.h"

#include "core/account/StatusViewModel.h"
#include "core/store/CacheManager.h"
#include "platform/Clock.h"
#include "platform/Settings.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// A fresh defaults file, a fresh store and a clock the test moves.
class StatusViewModelTest : public ::testing::Test {
protected:
    // Reloading first makes each case start from the defaults as stored, and the clock lambda
    // reads the member now, so assigning now later moves time for every view model at once.
    void SetUp() override
    {
        platform::UserDefaults::standard().reload();
        platform::clock::setSource([this] { return now; });
    }

    // An empty source removes the test clock; clearing the shortVersion override undoes the one
    // set by the version test.
    void TearDown() override
    {
        platform::clock::setSource({});
        platform::settings::setOverride("app/shortVersion", QVariant());
        platform::UserDefaults::standard().reload();
    }

    // Each call gives a new instance over the same cache, so a temporary that is destroyed at once
    // is enough to write or read persisted values.
    std::unique_ptr<StatusViewModel> launch() { return std::make_unique<StatusViewModel>(cache); }

    // Reads the raw date-keyed dictionary the counters are kept in, bypassing the view model.
    QVariantMap todayStatusDict() const
    {
        return platform::UserDefaults::standard().objectForKey(StatusViewModel::kTodayStatusDictKey).toMap();
    }

    void nextDay() { now = now.addDays(1); }

    testsupport::ScopedHome home;
    StoreFile file;
    // Members are built in declaration order, so file must stay above cache, which opens it.
    CacheManager cache{file.open()};
    // 23:10 on 30 December: one hour reaches the next day, and two nextDay calls reach a new year.
    QDateTime now{QDate(2024, 12, 30), QTime(23, 10)};
};

TEST_F(StatusViewModelTest, FirstLaunchStartsInAppModeAndLaterLaunchesKeepTheStoredMode)
{
    {
        // The first launch writes the first-open and smart-mode cache entries checked below; the
        // setters then persist game mode, login data and tab index for the second launch.
        auto status = launch();
        EXPECT_TRUE(status->isFirstToApp());
        EXPECT_EQ(status->isSmart(), StatusViewModel::kModeApp);
        EXPECT_FALSE(status->vpnOpened());
        EXPECT_EQ(cache.text("FirstOpenApp"), QString("0"));
        EXPECT_EQ(cache.text("isSmartMode"), QString("1"));
        status->setIsSmart(StatusViewModel::kModeGame);
        status->setLoginDic(QVariantMap{{"email", "a@b.example"}, {"selectPot", 1}});
        status->setLineSelectIndex(1);
    }
    // A second instance on the same cache sees the stored mode and no longer counts as the first
    // launch.
    auto status = launch();
    EXPECT_FALSE(status->isFirstToApp());
    EXPECT_EQ(status->isSmart(), StatusViewModel::kModeGame);
    EXPECT_EQ(status->loginDic()->value("email"), "a@b.example");
    EXPECT_EQ(status->lineSelectIndex(), 1);
}

TEST_F(StatusViewModelTest, TabIndexIsKeptWithoutAKeyAndCutToEightBits)
{
    launch()->setLineSelectIndex(2);
    // The cache entry read here has an empty name, which is where this index is found.
    EXPECT_EQ(cache.text(""), QString("2"));
    EXPECT_EQ(launch()->lineSelectIndex(), 2);
    // 0x1FF keeps only its low byte 0xFF, which reads back as a signed 8-bit -1.
    launch()->setLineSelectIndex(0x1FF);  // 8 bits of it: -1
    EXPECT_EQ(launch()->lineSelectIndex(), -1);
}

TEST_F(StatusViewModelTest, DailyCountersCountUpAndOnlyTodaySurvives)
{
    // Each counter getter also counts: two calls return 1 then 2, while verifyCodeCount only reads
    // and saveVerifyCodeCount adds.
    auto status = launch();
    EXPECT_EQ(status->currentDayFirstStartApp(), 1);
    EXPECT_EQ(status->currentDayFirstStartApp(), 2);
    EXPECT_EQ(status->currentDayOpenVpn(), 1);
    EXPECT_EQ(status->connectSuccessCount(), 1);
    EXPECT_EQ(status->connectSuccessCount(), 2);
    EXPECT_EQ(status->verifyCodeCount(), 0);
    status->saveVerifyCodeCount();
    EXPECT_EQ(status->verifyCodeCount(), 1);
    EXPECT_EQ(todayStatusDict().keys(), QStringList{"2024-12-30"});
    const QVariantMap today = todayStatusDict().value("2024-12-30").toMap();
    EXPECT_EQ(today.value("StartAppCount").toInt(), 2);
    EXPECT_EQ(today.value("FirstStartVpnCount").toInt(), 1);
    EXPECT_EQ(today.value("ConnectedVPNCount").toInt(), 2);

    // The counters live in the defaults file, not in the instance.
    platform::UserDefaults::standard().reload();
    // After a reload from disk a new instance continues at 3, so the count was written through,
    // not held in memory.
    EXPECT_EQ(launch()->currentDayFirstStartApp(), 3);

    // On 31 December the same instance starts every counter again, and only the new date key is
    // left in the dictionary.
    nextDay();
    EXPECT_EQ(status->connectSuccessCount(), 1);
    EXPECT_EQ(status->currentDayFirstStartApp(), 1);
    EXPECT_EQ(status->verifyCodeCount(), 0);
    EXPECT_EQ(todayStatusDict().keys(), QStringList{"2024-12-31"});

    // Midnight passing while a count is taken: the new day starts from nothing.
    now = QDateTime(now.date(), QTime(23, 59, 59, 999));
    int readings = 0;
    // The first clock reading is 23:59:59.999 and every later one is 00:00:00.000 on 1 January. 31
    // December already holds a connect count of 1, so a 2 under the new day would mean the old
    // day's count was carried across midnight.
    platform::clock::setSource([&] { return ++readings == 1 ? now : now.addMSecs(1); });
    status->connectSuccessCount();
    // Keeps the clock past midnight for whatever reads it after the count.
    platform::clock::setSource([this] { return now.addMSecs(1); });
    EXPECT_NE(todayStatusDict().value("2025-01-01").toMap().value("ConnectedVPNCount").toInt(), 2);
}

TEST_F(StatusViewModelTest, ClearingConnectsOnANewDayDropsTheOlderDays)
{
    auto status = launch();
    status->connectSuccessCount();
    status->currentDayOpenVpn();
    nextDay();
    // Clearing on a new day rewrites the whole dictionary: the previous day's connect and open-VPN
    // counts go, and today holds only ConnectedVPNCount 0.
    status->clearConnectSuccessCount();
    const QVariantMap dict = todayStatusDict();
    EXPECT_EQ(dict.keys(), QStringList{"2024-12-31"});
    EXPECT_EQ(dict.value("2024-12-31").toMap(), (QVariantMap{{"ConnectedVPNCount", 0}}));
    EXPECT_EQ(status->connectSuccessCount(), 1);
}

TEST_F(StatusViewModelTest, DayMarkAndVersionCheckHoldUntilTheDateChanges)
{
    auto status = launch();
    // The getter reports true only after the mark is saved as false, and saving true leaves the
    // day dictionary empty.
    EXPECT_FALSE(status->isDayFirstStartApp());
    status->saveIsDayFirstStartApp(true);
    EXPECT_FALSE(status->isDayFirstStartApp());
    EXPECT_TRUE(todayStatusDict().isEmpty());
    status->saveIsDayFirstStartApp(false);
    EXPECT_TRUE(status->isDayFirstStartApp());

    EXPECT_FALSE(status->versionChecked());
    status->setVersionChecked(true);
    EXPECT_TRUE(status->versionChecked());
    // 23:10 plus one hour is 00:10 on the next day, so both the day mark and the version check
    // lapse.
    now = now.addSecs(60 * 60);  // past midnight
    EXPECT_FALSE(status->isDayFirstStartApp());
    EXPECT_FALSE(status->versionChecked());
}

TEST_F(StatusViewModelTest, VersionTestsCompareNumbersPartByPart)
{
    // The running version is 2.1.9. Stored 2.1.10 must count as newer, which a text comparison
    // would get wrong since "1" sorts before "9".
    platform::settings::setOverride("app/shortVersion", "2.1.9");
    auto status = launch();
    // With no update info stored yet, neither an optional nor a forced update is reported.
    EXPECT_FALSE(status->isHaveNewVersionNoEnforce());
    EXPECT_FALSE(status->enforceHaveNewVersion());

    struct Case {
        const char* stored;
        int status;
        bool optional;
        bool forced;
    };
    // status 1 means an optional update and -1 a forced one, and only when the stored version is
    // higher; 0, an equal version and a lower one report neither.
    const Case cases[] = {
        {"2.1.10", 1, true, false}, {"2.1.10", -1, false, true}, {"2.1.10", 0, false, false},
        {"2.1.9", 1, false, false}, {"2.1.9", -1, false, false}, {"2.1.8", -1, false, false},
        {"10.0", 1, true, false},   {"2.2", -1, false, true},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(cache.setUpdateVersionInfo(QVariantMap{{"clientVersion", c.stored}, {"status", c.status}}));
        EXPECT_EQ(status->isHaveNewVersionNoEnforce(), c.optional) << c.stored << " " << c.status;
        EXPECT_EQ(status->enforceHaveNewVersion(), c.forced) << c.stored << " " << c.status;
    }
}

TEST_F(StatusViewModelTest, ReviewRequestIsLimitedToThreePerCalendarYear)
{
    auto status = launch();
    // Each true argument counts the request. The first three in 2024 are allowed and the fourth is
    // refused.
    const bool answers[] = {status->isShowAppstoreScore(true), status->isShowAppstoreScore(true),
                            status->isShowAppstoreScore(true), status->isShowAppstoreScore(true)};
    EXPECT_TRUE(answers[0]);
    EXPECT_TRUE(answers[1]);
    EXPECT_TRUE(answers[2]);
    EXPECT_FALSE(answers[3]);
    // After four counting calls, the refused fourth included, the stored count is 5.
    EXPECT_EQ(cache.getCurrentYear(), (QVariantMap{{"count", 5}, {"year", "2024"}}));

    nextDay();  // 2024-12-31
    // Asking without counting on 31 December is still refused because the year is used up.
    EXPECT_FALSE(status->isShowAppstoreScore(false));
    nextDay();  // a new year
    EXPECT_TRUE(status->isShowAppstoreScore(true));
    // One counting call in 2025 starts a new year record with count 2.
    EXPECT_EQ(cache.getCurrentYear(), (QVariantMap{{"count", 2}, {"year", "2025"}}));

    // Asking without counting never uses the year up.
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(status->isShowAppstoreScore(false));
    EXPECT_EQ(cache.getCurrentYear()->value("count").toInt(), 2);
}

TEST_F(StatusViewModelTest, ClearUserDefaultsRemovesTheWholeDomain)
{
    auto status = launch();
    status->currentDayFirstStartApp();
    // An unrelated key is written and synchronised so the test can show the clear removes more
    // than the view model's own keys.
    platform::UserDefaults::standard().setObject("SomeOtherKey", "v");
    platform::UserDefaults::standard().synchronize();
    status->clearUserDefaults();
    EXPECT_FALSE(platform::UserDefaults::standard().objectForKey(StatusViewModel::kTodayStatusDictKey).isValid());
    EXPECT_FALSE(platform::UserDefaults::standard().objectForKey("SomeOtherKey").isValid());
    // The key is still absent after reloading from disk, so the removal was persisted; the next
    // counter read starts again at 1.
    platform::UserDefaults::standard().reload();
    EXPECT_FALSE(platform::UserDefaults::standard().objectForKey("SomeOtherKey").isValid());
    EXPECT_EQ(status->currentDayFirstStartApp(), 1);
}

}  // namespace
