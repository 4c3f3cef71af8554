// Line list, authority, configuration and prompt keys of the app cache.
#include "StoreTestSupport.h"

#include "core/model/JsonMappers.h"
#include "core/model/UpdateVersionInfo.h"
#include "core/model/WISDLineGroup.h"
#include "core/model/WISDServerLineInfo.h"
#include "core/store/CacheManager.h"
#include "platform/AppInfo.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

namespace {

// TearDown resets the clock source so that a test's fixed clock does not leak into later tests.
class CacheLinesTest : public ::testing::Test {
protected:
    void TearDown() override { platform::clock::setSource(nullptr); }

    // Builds a line on port 443 whose single zh_cn name equals its host; the os key is added only
    // for a non-null string.
    std::shared_ptr<WISDServerLineInfo> line(const QString& host, const QString& os = QString())
    {
        QVariantMap dict{{"host", host}, {"port", 443}, {"lineName", QVariantList{QVariantMap{{"language", "zh_cn"}, {"name", host}}}}};
        if (!os.isNull())
            dict.insert("os", os);
        return WISDServerLineInfo::dictToInfoWithDict(dict);
    }

    StoreFile file;
    // Declared after file, so it is built from a store that already exists.
    CacheManager cache{file.open()};
};

TEST_F(CacheLinesTest, FreshFileAnswersTheAbsentValues)
{
    EXPECT_EQ(cache.getAuthorityInfo(), QVariantMap());
    EXPECT_EQ(cache.getFreeAuthorityInfo(), QVariantMap());
    EXPECT_TRUE(cache.getTestSpeedResultList().isEmpty());
    EXPECT_EQ(cache.getLastUpdateServerLineInfoDate(), std::nullopt);
    EXPECT_EQ(cache.getLastSingeTestDate(), std::nullopt);
    EXPECT_FALSE(cache.getChangeLineAlert());
    EXPECT_FALSE(cache.getUpdateVersionStatus());
    EXPECT_EQ(cache.getUpdateVersionInfo(), nullptr);
    EXPECT_EQ(cache.getConnectLineList(), std::nullopt);
    EXPECT_EQ(cache.getProbeInfo(), std::nullopt);
    EXPECT_EQ(cache.getCF(), std::nullopt);
    EXPECT_EQ(cache.getCurrentYear(), std::nullopt);
    EXPECT_EQ(cache.getReqestIpInfoForKey("api.velmo.example"), std::nullopt);
    EXPECT_EQ(cache.getNumCount(), 0);
    EXPECT_EQ(cache.getConnectSuccessTimes(), 0);
    EXPECT_EQ(cache.getDisconnectSuccessTimes(), 0);
    EXPECT_EQ(cache.preference().getInfoArrayWithkey(CacheManager::kAllLineKey, WISDServerLineInfo::staticClass()),
              std::nullopt);
}

TEST_F(CacheLinesTest, AuthorityIsReadThroughTheMapper)
{
    ASSERT_TRUE(cache.setAuthorityInfo(QVariantMap{{"authKey", "k"}, {"x", 1}}));
    // Only authKey is kept, x is dropped, and packageName is added from the bundle identifier.
    EXPECT_EQ(cache.getAuthorityInfo(),
              (QVariantMap{{"authKey", "k"}, {"packageName", platform::app::bundleIdentifier()}}));
    ASSERT_TRUE(cache.setAuthorityInfo(std::nullopt));
    // Clearing stores an empty string under the key, and that reads back as an empty map.
    EXPECT_EQ(file.open().getStringWithKey("AuthorityInfo"), QString(""));
    EXPECT_EQ(cache.getAuthorityInfo(), QVariantMap());
    // A JSON array where an object belongs also reads as an empty map.
    ASSERT_TRUE(file.open().setString("[1,2]", "AuthorityInfo"));
    EXPECT_EQ(cache.getAuthorityInfo(), QVariantMap());

    ASSERT_TRUE(cache.setFreeAuthorityInfo(QVariantMap{{"token", "t"}}));
    EXPECT_EQ(cache.getFreeAuthorityInfo().value("token"), "t");
    // Free authority is kept under its own key and does not fill the regular one.
    EXPECT_TRUE(cache.getAuthorityInfo().isEmpty());
}

TEST_F(CacheLinesTest, LineListsAreWrittenByTheGivenClass)
{
    const auto group = std::make_shared<WISDLineGroup>();
    group->groupId = 2;
    group->lines = variantList(QList<std::shared_ptr<WISDServerLineInfo>>{line("a")});
    ASSERT_TRUE(cache.setInfoArray(variantList(QList<std::shared_ptr<WISDLineGroup>>{group}), CacheManager::kLineGroupsKey,
                                   WISDLineGroup::staticClass()));
    const auto groups = cache.preference().getInfoArrayWithkey(CacheManager::kLineGroupsKey, WISDLineGroup::staticClass());
    ASSERT_TRUE(groups.has_value());
    const auto readGroups = modelsOf<WISDLineGroup>(*groups);
    ASSERT_EQ(readGroups.size(), 1);
    EXPECT_EQ(readGroups[0]->groupId, 2);
    // Written through WISDLineGroup, a group keeps its id but not its nested lines.
    EXPECT_TRUE(readGroups[0]->lines.isEmpty());

    ASSERT_TRUE(cache.setInfoArray(variantList(QList<std::shared_ptr<WISDServerLineInfo>>{line("a"), line("b")}),
                                   CacheManager::kAllLineKey, WISDServerLineInfo::staticClass()));
    const QString stored = file.open().getStringWithKey("allLine").value_or(QString());
    // The stored JSON has a lineId field the input dictionaries never had, because it is written
    // through the line class.
    EXPECT_TRUE(stored.contains("\"lineId\"")) << qPrintable(stored);
    const auto all = cache.preference().getInfoArrayWithkey(CacheManager::kAllLineKey, WISDServerLineInfo::staticClass());
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all->size(), 2);

    ASSERT_TRUE(cache.setInfoArray({}, CacheManager::kAllLineKey, WISDServerLineInfo::staticClass()));
    // An empty list stores an empty string, which reads back as nullopt.
    EXPECT_EQ(file.open().getStringWithKey("allLine"), QString(""));
    EXPECT_EQ(cache.preference().getInfoArrayWithkey(CacheManager::kAllLineKey, WISDServerLineInfo::staticClass()),
              std::nullopt);
}

TEST_F(CacheLinesTest, SpeedResultsKeepOnlyThisPlatformsLines)
{
    const auto other = line("win");
    QVariantMap otherDict = WISDServerLineInfo::infoToDictWithInfo(other);
    // Marks this entry for another platform; the read below must drop it.
    otherDict.insert("os", "WIN");
    ASSERT_TRUE(cache.setTestSpeedResultList(variantList(QList<std::shared_ptr<WISDServerLineInfo>>{line("a"), line("b")})));
    auto read = modelsOf<WISDServerLineInfo>(cache.getTestSpeedResultList());
    ASSERT_EQ(read.size(), 2);
    EXPECT_EQ(read[1]->host, "b");

    ASSERT_TRUE(file.open().setString(QString::fromUtf8(json::write(QVariantList{WISDServerLineInfo::infoToDictWithInfo(line("a")), otherDict}, true)),
                                      "TestSpeedResultList"));
    read = modelsOf<WISDServerLineInfo>(cache.getTestSpeedResultList());
    ASSERT_EQ(read.size(), 1);
    EXPECT_EQ(read[0]->host, "a");

    ASSERT_TRUE(cache.setTestSpeedResultList({}));
    // Unlike setInfoArray, an empty speed list is stored as an empty JSON array.
    EXPECT_EQ(json::parse(file.open().getStringWithKey("TestSpeedResultList").value_or(QString()).toUtf8()),
              QVariant(QVariantList()));
    EXPECT_TRUE(cache.getTestSpeedResultList().isEmpty());
}

TEST_F(CacheLinesTest, DatedItemsStayFreshUntilTheirExpirySecond)
{
    const QDateTime storedAt(QDate(2026, 5, 10), QTime(10, 0, 0));
    QDateTime now = storedAt;
    // The lambda reads now by reference, so each assignment below moves the clock.
    platform::clock::setSource([&now] { return now; });
    const struct {
        const char* key;
        qint64 seconds;
        bool (CacheManager::*set)(const QString&);
        std::optional<QString> (CacheManager::*get)();
        const char* expiry;
    } cases[] = {
        {"LastUpdateServerLineInfoDate", CacheManager::kServerLineInfoExpirySeconds,
         &CacheManager::setLastUpdateServerLineInfoDate, &CacheManager::getLastUpdateServerLineInfoDate,
         "2026-05-11 10:00:00"},
        {"LastUpdateTestSpeedResultDate", CacheManager::kTestSpeedResultExpirySeconds,
         &CacheManager::setLastUpdateTestSpeedResultDate, &CacheManager::getLastUpdateTestSpeedResultDate,
         "2026-05-11 10:00:00"},
        {"SingeTest", CacheManager::kSingeTestExpirySeconds, &CacheManager::setLastSingeTest,
         &CacheManager::getLastSingeTestDate, "2026-05-10 16:00:00"},
        {"LastUpdateClientInfoDate", CacheManager::kClientInfoExpirySeconds, &CacheManager::setLastUpdateClientInfoDate,
         &CacheManager::getLastUpdateClientInfoDate, "2026-05-11 10:00:00"},
        {"LastUpdateCFDate", CacheManager::kCFExpirySeconds, &CacheManager::setLastUpdateCFDate,
         &CacheManager::getLastUpdateCFDate, "2026-05-11 10:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        now = storedAt;
        // The stored text is the current time plus the key's seconds: from 10:00 the single-test
        // key reads 16:00 the same day, and every other key reads 10:00 the next day.
        ASSERT_TRUE((cache.*c.set)(CacheManager::expiryText(c.seconds, platform::clock::now())));
        EXPECT_EQ(file.open().getStringWithKey(c.key), QString(c.expiry));
        const QString stored = (cache.*c.get)().value_or(QString());
        now = storedAt.addSecs(c.seconds - 1);
        EXPECT_FALSE(CacheManager::isExpired(stored, platform::clock::now()));
        now = storedAt.addSecs(c.seconds);
        // Still fresh at exactly the expiry second; it turns stale only one second later.
        EXPECT_FALSE(CacheManager::isExpired(stored, platform::clock::now()));
        now = storedAt.addSecs(c.seconds + 1);
        EXPECT_TRUE(CacheManager::isExpired(stored, platform::clock::now()));
    }
    ASSERT_TRUE(cache.setLastSingeTest(QString()));
    // An empty string is stored and read back as "", not as nullopt.
    EXPECT_EQ(cache.getLastSingeTestDate(), QString(""));
}

TEST_F(CacheLinesTest, ConfigurationVersionProbeAndHostAddresses)
{
    ASSERT_TRUE(cache.setUpdateVersionInfo(QVariantMap{{"status", -1}, {"clientVersion", "2.0.1"}, {"note", "n"}}));
    const auto version = cache.getUpdateVersionInfo();
    ASSERT_TRUE(version);
    EXPECT_EQ(version->status, -1);
    EXPECT_EQ(version->clientVersion, "2.0.1");
    ASSERT_TRUE(cache.setUpdateVersionStatus(true));
    // True is stored as the text "1".
    EXPECT_EQ(file.open().getStringWithKey("UpdateStatus"), QString("1"));
    EXPECT_TRUE(cache.getUpdateVersionStatus());

    ASSERT_TRUE(cache.setProbeWithDict(QVariantMap{{"taskList", QVariantList()}}));
    EXPECT_TRUE(cache.getProbeInfo()->contains("taskList"));
    ASSERT_TRUE(cache.setCF(QVariantMap{{"domain", "{}"}}));
    EXPECT_EQ(cache.getCF()->value("domain"), "{}");
    ASSERT_TRUE(cache.setCF(std::nullopt));
    // Clearing CF reads back as nullopt, unlike the authority keys.
    EXPECT_EQ(cache.getCF(), std::nullopt);

    ASSERT_TRUE(cache.setReqestIpInfo("203.0.113.9", "api.velmo.example"));
    // An empty address is stored and read back as "".
    ASSERT_TRUE(cache.setReqestIpInfo(QString(), "dns.velmo.example"));
    EXPECT_EQ(cache.getReqestIpInfoForKey("api.velmo.example"), QString("203.0.113.9"));
    EXPECT_EQ(cache.getReqestIpInfoForKey("dns.velmo.example"), QString(""));
    // Each address is stored under its host name itself.
    EXPECT_EQ(file.open().getStringWithKey("api.velmo.example"), QString("203.0.113.9"));

    const QVariantList entries{QVariantMap{{"ip", "h"}, {"port", 443}}};
    ASSERT_TRUE(cache.setConnectLineList(entries));
    EXPECT_EQ(cache.getConnectLineList(), entries);
}

TEST_F(CacheLinesTest, CountersAndRatePromptKeys)
{
    ASSERT_TRUE(cache.setNumCount(3));
    // Larger than 32 bits can hold, so it checks that the counter survives in 64-bit form.
    ASSERT_TRUE(cache.setConnectSuccessTimes(5000000000LL));
    ASSERT_TRUE(cache.setDisconnectSuccessTimes(2));
    ASSERT_TRUE(cache.setChangeLineAlert(true));
    ASSERT_TRUE(cache.setCurrentYearDict(QVariantMap{{"count", 1}, {"year", "2026"}}));
    // A second manager on the same file must read back every value written through the first.
    CacheManager next(file.open());
    EXPECT_EQ(next.getNumCount(), 3);
    EXPECT_EQ(next.getConnectSuccessTimes(), 5000000000LL);
    EXPECT_EQ(next.getDisconnectSuccessTimes(), 2);
    EXPECT_TRUE(next.getChangeLineAlert());
    EXPECT_EQ(next.getCurrentYear()->value("year"), "2026");
    EXPECT_EQ(file.open().getStringWithKey("NumCount"), QString("3"));
    EXPECT_EQ(file.open().getStringWithKey("ChangeLineAlert"), QString("1"));
    EXPECT_EQ(CacheManager::kOpenedGroupKey, "OpenedGroup");
    EXPECT_EQ(CacheManager::kNameMapKey, "NameMap");
    EXPECT_EQ(CacheManager::kLastFavorableCommentTimeKey, "KLastFavorableCommentTime");
}

}  // namespace
