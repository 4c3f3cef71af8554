/*
 * Checks WIShareData, which is given a function that opens its store and has no store until
 * setGroupId is called. Before that call it refuses the writes tried and answers none to the
 * reads. After it, lines, groups, users, auth info, numbers, flags and rule texts round-trip
 * through text rows, and raw rows written by hand show how malformed or foreign values are read. A
 * second fixture points the shared app cache's store at a scratch file, so the process-wide
 * WIShareData can be shown to use that same store instance.
 */
#include "StoreTestSupport.h"

#include "core/crypto/WICEncryptHelper.h"
#include "core/model/JsonMappers.h"
#include "core/store/CacheManager.h"
#include "core/store/WICKeyValueDao.h"
#include "core/store/WIShareData.h"

#include <gtest/gtest.h>

namespace {

using LinePtr = WIShareData::LinePtr;

// Builds a fully filled line so that a round trip can compare each field. newDelay is pingDelay +
// 3, so a ping of 42 gives the 45 checked below.
LinePtr makeLine(const QString& host, qint32 port, qint32 pingDelay)
{
    auto line = std::make_shared<WISDServerLineInfo>();
    line->host = host;
    line->port = port;
    line->cnName = QStringLiteral("香港 01");
    line->enName = QStringLiteral("Hong Kong 01");
    // lineName holds one name map per language.
    line->lineName = {QVariantMap{{"language", "zh_cn"}, {"name", QStringLiteral("香港 01")}},
                      QVariantMap{{"language", "en"}, {"name", QStringLiteral("Hong Kong 01")}}};
    line->pingDelay = pingDelay;
    line->newDelay = pingDelay + 3;
    line->speed = QStringLiteral("512");
    line->allowAuto = 2;
    line->groupId = 101;
    line->provider = QStringLiteral("TOBREL");
    return line;
}

class ShareDataTest : public ::testing::Test {
protected:
    StoreFile file;
    // The store is passed as a function, and preference() stays null until setGroupId, so
    // constructing share does not call it.
    WIShareData share{[this]() -> WICPreference& { return file.open(); }};

    // Reads a key's raw stored text straight from the file, outside WIShareData.
    std::optional<QString> stored(const QString& key) { return file.open().getStringWithKey(key); }
};

TEST_F(ShareDataTest, BeforeSetGroupIdEveryReadIsNoneAndEveryWriteIsRefused)
{
    EXPECT_EQ(share.preference(), nullptr);
    EXPECT_FALSE(share.setCurrentLine(makeLine("127.0.0.10", 8388, 40)));
    EXPECT_FALSE(share.setShareValue("x", "SomeKey"));
    EXPECT_FALSE(share.setVipAutoLines(4));
    EXPECT_FALSE(share.setAppConnect(true));
    EXPECT_FALSE(share.setAuthInfo(QVariantMap{{"token", "t"}}));
    EXPECT_FALSE(share.addRuleFileStrWithRuleUrlStr("app.conf", "[Rule]"));

    EXPECT_EQ(share.currentLine(), nullptr);
    EXPECT_EQ(share.currentGroup(), nullptr);
    EXPECT_EQ(share.user(), nullptr);
    EXPECT_FALSE(share.pingLineResultArr());
    EXPECT_FALSE(share.authInfo());
    EXPECT_FALSE(share.shareValueForKey("SomeKey"));
    EXPECT_FALSE(share.ruleFileStrWithRuleUrlStr("app.conf"));
    EXPECT_EQ(share.vipAutoLines(), 0);
    EXPECT_FALSE(share.appConnect());
    EXPECT_TRUE(share.allRuleFileUrl().isEmpty());

    // Nothing reached the file either.
    share.setGroupId("group.cc.holvane.major.targetvpn");
    for (const char* key : {"CurrentLine", "SomeKey", "autoConnectionLinesVip", "AppConnect", "AuthInfo", "app.conf"})
        EXPECT_FALSE(stored(key)) << key;
}

TEST_F(ShareDataTest, LinesGroupsAndUsersRoundTrip)
{
    share.setGroupId("group.cc.holvane.major.targetvpn");
    const LinePtr line = makeLine("127.0.0.11", 8388, 42);
    ASSERT_TRUE(share.setCurrentLine(line));
    const LinePtr back = share.currentLine();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->host, line->host);
    EXPECT_EQ(back->port, line->port);
    EXPECT_EQ(back->cnName, line->cnName);
    EXPECT_EQ(back->enName, line->enName);
    EXPECT_EQ(back->pingDelay, 42);
    EXPECT_EQ(back->newDelay, 45);
    EXPECT_EQ(back->speed, "512");
    EXPECT_EQ(back->allowAuto, 2);
    // The id comes back from the mapping rules, as for a line of the service's list.
    EXPECT_EQ(back->lineId(), WISDServerLineInfo::dictToInfoWithDict(WISDServerLineInfo::infoToDictWithInfo(line))->lineId());

    // The game line has a key of its own.
    ASSERT_TRUE(share.setCurrentGameLine(makeLine("127.0.0.12", 8389, 7)));
    // Setting the game line leaves CurrentLine as it was.
    EXPECT_EQ(share.currentLine()->host, "127.0.0.11");
    EXPECT_EQ(share.currentGameLine()->host, "127.0.0.12");

    // No line stores the empty text: the key stays and reads back as none.
    ASSERT_TRUE(share.setCurrentLine(nullptr));
    EXPECT_EQ(stored("CurrentLine"), QString(""));
    EXPECT_EQ(share.currentLine(), nullptr);

    auto group = std::make_shared<WISDLineGroup>();
    group->groupId = 202;
    group->groupName = QStringLiteral("日本");
    group->parentId = 2;
    group->privilege = 1;
    group->lines = variantList(QList<LinePtr>{line});
    ASSERT_TRUE(share.setCurrentGroup(group));
    // The group is stored without its lines, so the group read back has an empty lines list even
    // though one was set.
    EXPECT_FALSE(stored("CurrentGroup")->contains("lines"));
    const auto groupBack = share.currentGroup();
    ASSERT_NE(groupBack, nullptr);
    EXPECT_EQ(groupBack->groupId, 202);
    EXPECT_EQ(groupBack->groupName, QStringLiteral("日本"));
    EXPECT_EQ(groupBack->parentId, 2);
    EXPECT_TRUE(groupBack->lines.isEmpty());

    auto user = std::make_shared<WISDUserInfo>();
    // 5000000123 is beyond qint32, so userId must travel as a 64-bit value.
    user->userId = 5000000123;
    user->token = "tok";
    ASSERT_TRUE(share.setUser(user));
    EXPECT_EQ(share.user()->userId, 5000000123);
    EXPECT_EQ(share.user()->token, "tok");

    const QVariantMap auth{{"ip", "127.0.0.11"}, {"token", "tok"}, {"port", 8388}, {"authKey", "k"}};
    ASSERT_TRUE(share.setAuthInfo(auth));
    // The auth info comes back equal to the map written, int port included.
    EXPECT_EQ(share.authInfo(), auth);
}

TEST_F(ShareDataTest, LineArraysKeepEmptyListsAndSkipForeignElements)
{
    share.setGroupId("group.cc.holvane.major.targetvpn");
    // An empty line array is stored as a JSON array and reads back as a present, empty list,
    // unlike the plan list, which reads as none.
    ASSERT_TRUE(share.setChinaLineArray({}));
    EXPECT_EQ(WICArrayJsonMapper::jsonStringToArray(*stored("ChinaServerLineArray")), QVariant(QVariantList()));
    ASSERT_TRUE(share.chinaLineArray().has_value());
    EXPECT_TRUE(share.chinaLineArray()->isEmpty());

    // The null entry in the middle is dropped, and the two lines keep their order, so index 1 is
    // the 20 ms line.
    ASSERT_TRUE(share.setPingLineResultArr({makeLine("127.0.0.10", 1, 10), nullptr, makeLine("127.0.0.11", 2, 20)}));
    const auto pinged = share.pingLineResultArr();
    ASSERT_TRUE(pinged);
    ASSERT_EQ(pinged->size(), 2);
    EXPECT_EQ(pinged->at(1)->pingDelay, 20);

    // A stored element that is no line object, or a line of another platform, is skipped;
    // a text that is no JSON array reads as none.
    file.open().setString(R"([{"host":"127.0.0.13","port":3}, 7, "x", {"host":"127.0.0.14","os":"WIN"}])",
                          "ShowLineArray");
    const auto shown = share.showLinesArr();
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown->size(), 1);
    EXPECT_EQ(shown->at(0)->host, "127.0.0.13");
    // A JSON object where an array is expected makes the whole read none, not an empty list.
    file.open().setString("{\"host\":1}", "ShowLineArray");
    EXPECT_FALSE(share.showLinesArr());
    // Text that does not parse as JSON under CurrentLine reads as nullptr.
    file.open().setString("not json", "CurrentLine");
    EXPECT_EQ(share.currentLine(), nullptr);
}

TEST_F(ShareDataTest, NumbersFlagsAndTextsUseTheirTextForms)
{
    share.setGroupId("group.cc.holvane.major.targetvpn");
    EXPECT_EQ(share.vipAutoLines(), 0);  // nothing stored

    struct IntCase {
        bool (WIShareData::*set)(qint32);
        // Member-function pointers let one loop apply the same checks to every int key.
        qint32 (WIShareData::*get)();
        const char* key;
    };
    const IntCase ints[] = {
        {&WIShareData::setVipAutoLines, &WIShareData::vipAutoLines, "autoConnectionLinesVip"},
        {&WIShareData::setFreeAutoLines, &WIShareData::freeAutoLines, "autoConnectionLinesFree"},
        {&WIShareData::setLineSpeedCheckPeriod, &WIShareData::lineSpeedCheckPeriod, "lineSpeedCheckPeriod"},
        {&WIShareData::setAutoConnectionLinesGroup, &WIShareData::autoConnectionLinesGroup, "autoConnectionLinesGroup"},
        {&WIShareData::setAutoConnectionLinesFast, &WIShareData::autoConnectionLinesFast, "autoConnectionLinesFast"},
        {&WIShareData::setAutoChoseTestUnSelected, &WIShareData::autoChoseTestUnSelected, "autoChoseTestUnSelected"},
        {&WIShareData::setNumCount, &WIShareData::numCount, "numCount"},
        {&WIShareData::setSmartMode, &WIShareData::smartMode, "SmartMode"},
    };
    // For each key, the qint32 minimum is stored as "-2147483648" and read back. "12 lines" reads
    // as 12 from its leading number, and "many", which has none, reads 0.
    for (const IntCase& c : ints) {
        ASSERT_TRUE((share.*c.set)(-2147483647 - 1)) << c.key;
        EXPECT_EQ(stored(c.key), QString("-2147483648")) << c.key;
        EXPECT_EQ((share.*c.get)(), -2147483647 - 1) << c.key;
        file.open().setString("12 lines", c.key);
        EXPECT_EQ((share.*c.get)(), 12) << c.key;
        file.open().setString("many", c.key);
        EXPECT_EQ((share.*c.get)(), 0) << c.key;
    }

    struct FlagCase {
        bool (WIShareData::*set)(bool);
        bool (WIShareData::*get)();
        const char* key;
    };
    const FlagCase flags[] = {
        {&WIShareData::setAppConnect, &WIShareData::appConnect, "AppConnect"},
        {&WIShareData::setAppChangeLine, &WIShareData::appChangeLine, "AppChangeLine"},
        {&WIShareData::setAppDisconnect, &WIShareData::appDisconnect, "AppDisconnect"},
        {&WIShareData::setIsLogin, &WIShareData::isLogin, "IsLogin"},
    };
    // Each flag reads false while unset and stores "1" or "0". False is kept as a row rather than
    // by deleting the key.
    for (const FlagCase& c : flags) {
        EXPECT_FALSE((share.*c.get)()) << c.key;
        ASSERT_TRUE((share.*c.set)(true));
        EXPECT_EQ(stored(c.key), QString("1")) << c.key;
        EXPECT_TRUE((share.*c.get)()) << c.key;
        ASSERT_TRUE((share.*c.set)(false));
        EXPECT_EQ(stored(c.key), QString("0")) << c.key;
        EXPECT_FALSE((share.*c.get)()) << c.key;
    }

    // Plain text keys round-trip unchanged.
    ASSERT_TRUE(share.setOpenUdid("ABC"));
    EXPECT_EQ(share.openUdid(), QString("ABC"));
    ASSERT_TRUE(share.setElement_position("3,4"));
    EXPECT_EQ(share.element_position(), QString("3,4"));

    // No value deletes the key; no key is refused.
    ASSERT_TRUE(share.setShareValue(QString(), "OpenUdid"));
    // After the null value the OpenUdid row is gone, not merely empty.
    EXPECT_FALSE(stored("OpenUdid"));
    EXPECT_FALSE(share.setShareValue("v", QString()));
    EXPECT_FALSE(share.shareValueForKey(QString()));
}

TEST_F(ShareDataTest, RuleKeysAreListedPerAdditionAndSurviveARestart)
{
    share.setGroupId("group.cc.holvane.major.targetvpn");
    // The store pointer is kept so that a later check can show a second setGroupId does not reopen
    // the store.
    WICPreference* opened = share.preference();
    // Adding the same url twice lists it twice, because allRuleFileUrl records each addition
    // rather than each distinct url.
    ASSERT_TRUE(share.addRuleFileStrWithRuleUrlStr("app.conf", "[Rule]\nFINAL,DIRECT\n"));
    ASSERT_TRUE(share.addRuleFileStrWithRuleUrlStr("app.conf", "[Rule]\nFINAL,PROXY\n"));
    ASSERT_TRUE(share.addRuleFileStrWithRuleUrlStr("global.conf", "[Rule]\nFINAL,PROXY\n"));
    EXPECT_EQ(share.allRuleFileUrl(), QStringList({"app.conf", "app.conf", "global.conf"}));

    // An empty url or an empty text is refused, and the list stays at three entries.
    EXPECT_FALSE(share.addRuleFileStrWithRuleUrlStr("", "text"));
    EXPECT_FALSE(share.addRuleFileStrWithRuleUrlStr("empty.conf", ""));
    EXPECT_EQ(share.allRuleFileUrl().size(), 3);

    // One removal drops one occurrence, the first, and the stored AllRuleFileUrl row is rewritten
    // to match.
    share.removeRuleFileStrWithRuleUrlStr("app.conf");
    EXPECT_EQ(share.allRuleFileUrl(), QStringList({"app.conf", "global.conf"}));
    EXPECT_EQ(WICArrayJsonMapper::jsonStringToArray(*stored("AllRuleFileUrl")),
              QVariant(QVariantList{"app.conf", "global.conf"}));
    // The second removal takes the last app.conf entry, after which its text reads as none.
    share.removeRuleFileStrWithRuleUrlStr("app.conf");
    EXPECT_FALSE(share.ruleFileStrWithRuleUrlStr("app.conf"));

    // A second setGroupId keeps the open store and the list.
    share.setGroupId("another.group");
    EXPECT_EQ(share.groupId(), "another.group");
    EXPECT_EQ(share.preference(), opened);
    // Only global.conf remains after the two removals, even though the group id changed.
    EXPECT_EQ(share.allRuleFileUrl(), QStringList({"global.conf"}));

    // The next launch reads the list back.
    WIShareData relaunched([this]() -> WICPreference& { return file.open(); });
    relaunched.setGroupId("group.cc.holvane.major.targetvpn");
    EXPECT_EQ(relaunched.allRuleFileUrl(), QStringList({"global.conf"}));
}

TEST_F(ShareDataTest, EncryptedRuleTextsAreAnsweredDecrypted)
{
    share.setGroupId("group.cc.holvane.major.targetvpn");
    const QString plain = QStringLiteral("[Rule]\nDOMAIN-SUFFIX,velmo.example,DIRECT\nFINAL,PROXY\n");
    // The sealed text is made with the normal key set, and the reader decrypts it back to the same
    // plain text.
    const QString sealed = *WICEncryptHelper(WICKeySets::normal()).aes128EncryptString(plain);
    ASSERT_TRUE(share.addRuleFileStrWithRuleUrlStr("sealed.conf", sealed));
    ASSERT_TRUE(share.addRuleFileStrWithRuleUrlStr("plain.conf", plain));
    // Sealed text comes back as the plain rules and plain text passes through unchanged, while the
    // row itself keeps the sealed form.
    EXPECT_EQ(share.ruleFileStrWithRuleUrlStr("sealed.conf"), plain);
    EXPECT_EQ(share.ruleFileStrWithRuleUrlStr("plain.conf"), plain);
    EXPECT_EQ(stored("sealed.conf"), sealed);
}

// The shared cache keeps the file of the data root it was first made in, which an earlier test
// may have removed since: its store gets a file of this test's own, and its own back afterwards.
class SharedShareData : public ::testing::Test {
protected:
    // The shared store's DAO and path are saved before being pointed at this test's file, so that
    // TearDown can put them back.
    void SetUp() override
    {
        const WICKeySet keys = WICKeySets::normal();
        m_savedDao = store().keyValueDao();
        m_savedPath = store().dbPath();
        // The new DAO is built over this file with the normal key set's key, iv and salt, and then
        // the path is set to match.
        store().setKeyValueDao(std::make_shared<WICKeyValueDao>(keys.key, keys.iv, keys.salt, file.path));
        store().setDbPath(file.path);
    }
    void TearDown() override
    {
        // Restoring the saved DAO and path gives the shared store its own file back for later
        // tests.
        store().setKeyValueDao(m_savedDao);
        store().setDbPath(m_savedPath);
    }
    // Every call reaches the store through CacheManager's shared instance.
    static WICPreference& store() { return CacheManager::sharedManager().preference(); }

    StoreFile file;

private:
    std::shared_ptr<WICKeyValueDao> m_savedDao;
    QString m_savedPath;
};

TEST_F(SharedShareData, UsesTheAppCacheStoreInstance)
{
    WIShareData& share = WIShareData::sharedWIShareData();
    share.setGroupId("group.cc.holvane.major.targetvpn");
    CacheManager& cache = CacheManager::sharedManager();
    // The check compares addresses, so the shared WIShareData's store must be the very object the
    // shared cache exposes.
    ASSERT_EQ(share.preference(), &cache.preference());
    ASSERT_TRUE(share.setShareValue("shared", "ShareDataTestKey"));
    // A value written through WIShareData is visible as cache text, and removing it through
    // WIShareData clears it for the cache as well.
    EXPECT_EQ(cache.text("ShareDataTestKey"), QString("shared"));
    share.removeShareValueForKey("ShareDataTestKey");
    EXPECT_FALSE(cache.text("ShareDataTestKey"));
}

}  // namespace
