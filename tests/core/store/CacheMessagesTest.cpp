// The user record, message, ad slot, plan list, purchase and coupon keys of the app cache.
#include "StoreTestSupport.h"

#include "core/model/MessageInfo.h"
#include "core/model/NationPrefixInfo.h"
#include "core/model/User.h"
#include "core/model/VLGdInfo.h"
#include "core/model/VipGroupInfo.h"
#include "core/model/WIADPosition.h"
#include "core/store/CacheManager.h"
#include "platform/AppInfo.h"

#include <gtest/gtest.h>

namespace {

// raw() reads a key's stored text from the store file rather than through the cache's typed
// getters. Tests can then check the text form of a value as well as its round trip.
class CacheKeysTest : public ::testing::Test {
protected:
    std::optional<QString> raw(const QString& key) { return file.open().getStringWithKey(key); }

    // This is declared before cache so that it is built first, since the cache's initializer opens
    // it.
    StoreFile file;
    CacheManager cache{file.open()};
};

// Builds an ad slot with only its id and an optional name set, which is enough for the per-id
// position keys.
std::shared_ptr<WIADPosition> slot(const QString& id, const QString& name = {})
{
    auto p = std::make_shared<WIADPosition>();
    p->positionId = id;
    p->name = name;
    return p;
}

// Builds ad content that carries only its code, which, together with the slot id, decides the
// closed-content mark.
std::shared_ptr<WIADContent> content(const QString& code)
{
    auto c = std::make_shared<WIADContent>();
    c->code = code;
    return c;
}

TEST_F(CacheKeysTest, UserIsStoredAsItsDictionaryAndNoneKeepsAnEmptyRow)
{
    EXPECT_EQ(cache.getUser(), nullptr);
    auto user = std::make_shared<User>();
    // This groupId is 2^53 + 1, which cannot pass exactly through a double, so the user also
    // exercises the 64-bit integer path.
    user->userId = 42;
    user->token = "t";
    user->groupId = 9007199254740993LL;
    user->vipEndTime = 1700000000;
    auto group = std::make_shared<VipGroupInfo>();
    group->groupId = 1;
    group->end = 1700000000;
    user->vipGroups = variantList(QList<std::shared_ptr<VipGroupInfo>>{group});
    ASSERT_TRUE(cache.setUser(user));
    // The stored dictionary holds 1700000000000, a second count times 1000, yet both vipEndTime
    // and the group's end read back as 1700000000 seconds.
    EXPECT_TRUE(raw("user")->contains("1700000000000"));
    const auto back = cache.getUser();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->groupId, 9007199254740993LL);
    EXPECT_EQ(back->vipEndTime, 1700000000.0);
    ASSERT_EQ(modelsOf<VipGroupInfo>(back->vipGroups).size(), 1);
    EXPECT_EQ(modelsOf<VipGroupInfo>(back->vipGroups)[0]->end, 1700000000);

    // A null user leaves the row present with empty text, and that text reads back as nullptr.
    ASSERT_TRUE(cache.setUser(nullptr));
    EXPECT_EQ(raw("user"), QString(""));
    EXPECT_EQ(cache.getUser(), nullptr);
    ASSERT_TRUE(cache.setLastUser(user));
    EXPECT_EQ(cache.getLastUser()->userId, 42);
    // A JSON array stored where a dictionary is expected gives nullptr rather than a partly filled
    // user.
    file.open().setString("[1,2]", "user");
    EXPECT_EQ(cache.getUser(), nullptr);
}

TEST_F(CacheKeysTest, NationPrefixListsAreKeptPerLanguage)
{
    auto cn = std::make_shared<NationPrefixInfo>();
    cn->code = "CN";
    cn->prefix = "86";
    // The key carries the language, so a list saved for zh-Hans leaves the en key empty.
    const QString key = CacheManager::kNationPrefixArrKeyFormat.arg("zh-Hans");
    ASSERT_TRUE(cache.saveNationPrefixArray({cn}, key));
    const auto back = cache.getNationPrefixArrWithKey(key);
    ASSERT_EQ(back.size(), 1);
    EXPECT_EQ(back[0]->prefix, "86");
    EXPECT_TRUE(cache.getNationPrefixArrWithKey(CacheManager::kNationPrefixArrKeyFormat.arg("en")).isEmpty());
}

TEST_F(CacheKeysTest, MessageListsStoreAnEmptyArrayForNone)
{
    auto message = std::make_shared<MessageInfo>();
    message->messageId = 3;
    message->title = "t";
    // The list lands under the key text named by the constant, which is read back by its literal
    // name.
    ASSERT_TRUE(cache.setMessageListArray({message}, CacheManager::kSystemMsgKey));
    ASSERT_EQ(cache.getMessageListForKey("SystemMsg").size(), 1);
    EXPECT_EQ(cache.getMessageListForKey("SystemMsg")[0]->messageId, 3);
    // An empty list is written as a JSON array rather than as empty text, and it reads back as
    // empty. PersonMsg, which was never written, also reads as empty.
    ASSERT_TRUE(cache.setMessageListArray({}, CacheManager::kSystemMsgKey));
    // simplified() and removing spaces make the check ignore how the JSON is laid out.
    EXPECT_EQ(raw("SystemMsg")->simplified().remove(' '), "[]");
    EXPECT_TRUE(cache.getMessageListForKey("SystemMsg").isEmpty());
    EXPECT_TRUE(cache.getMessageListForKey("PersonMsg").isEmpty());

    EXPECT_EQ(cache.getReadMsgDictForKey("ReadMsgDict"), std::nullopt);
    // The caller passes the dictionary's key name, and a name never written reads as nullopt.
    ASSERT_TRUE(cache.setReadMsgDict(QVariantMap{{"messageInfo3userId0", 1}}, "ReadMsgDict"));
    EXPECT_EQ(cache.getReadMsgDictForKey("ReadMsgDict")->value("messageInfo3userId0").toInt(), 1);
}

TEST_F(CacheKeysTest, AdSlotsAnswerInTheOrderOfTheIdsAsked)
{
    // Each slot gets its own row, named LAST_POSITION followed by its id, rather than one shared
    // array.
    cache.setLastPositionArray({slot("600", "a"), slot("1500", "b")});
    EXPECT_TRUE(raw("LAST_POSITION600").has_value());
    // The answer follows the order of the ids asked, so 1500 comes before 600, and 700 is skipped
    // because it was never stored.
    const auto found = cache.getLastPositionArrayWithPositionIdArray({"1500", "700", "600"});
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->size(), 2);
    EXPECT_EQ(found->at(0)->positionId, "1500");
    EXPECT_EQ(found->at(0)->name, "b");
    EXPECT_EQ(found->at(1)->positionId, "600");
    // When none of the ids asked is stored, the answer is nullopt rather than an empty list.
    EXPECT_EQ(cache.getLastPositionArrayWithPositionIdArray({"700"}), std::nullopt);
    // Removal works per id: dropping 600 leaves the row for 1500 readable.
    cache.removeAllPositionArray({"600"});
    EXPECT_EQ(cache.getLastPositionArrayWithPositionIdArray({"600"}), std::nullopt);
    EXPECT_EQ(cache.getLastPositionArrayWithPositionIdArray({"1500"})->size(), 1);
}

TEST_F(CacheKeysTest, ClosedContentsArePerSlotAndCode)
{
    const auto a = content("c1"), b = content("c2");
    const auto s1 = slot("600"), s2 = slot("700");
    // A closed mark is keyed by both slot and content code. Closing c1 in slot 600 marks neither
    // c2 in 600 nor c1 in 700.
    EXPECT_FALSE(cache.getClosedAdContentWithAdContent(a, s1));
    cache.setClosedAdContentWithAdContent(a, s1);
    EXPECT_TRUE(cache.getClosedAdContentWithAdContent(a, s1));
    EXPECT_FALSE(cache.getClosedAdContentWithAdContent(b, s1));
    EXPECT_FALSE(cache.getClosedAdContentWithAdContent(a, s2));
    // Clearing by slot drops the mark recorded for that slot.
    cache.removeClosedInfoWithAdPosition(s1);
    EXPECT_FALSE(cache.getClosedAdContentWithAdContent(a, s1));
    // Removing where nothing was recorded stores nothing.
    cache.removeClosedInfoWithAdPosition(s2);
    // No CLOSED_ADCONTENT700 row appears, so clearing a slot with no marks writes nothing.
    EXPECT_EQ(raw("CLOSED_ADCONTENT700"), std::nullopt);
    // Null content answers false rather than failing.
    EXPECT_FALSE(cache.getClosedAdContentWithAdContent(nullptr, s1));
}

TEST_F(CacheKeysTest, PlanListsSkipEmptyPlansAndAnswerNoneWithoutPlans)
{
    // Saving an empty plan list writes [] yet reads back as nullopt, the same answer as a key
    // never written.
    ASSERT_TRUE(cache.saveVipList({}, CacheManager::kVIPListKey));
    EXPECT_EQ(raw("VIPList")->simplified().remove(' '), "[]");
    EXPECT_EQ(cache.getVipListForKey("VIPList"), std::nullopt);
    EXPECT_EQ(cache.getVipListForKey("SVIPList"), std::nullopt);

    // The plan's count comes from the inventory in its skues, and its hotTags come from the tags
    // entries, as the checks below show.
    const auto plan = IAPGdsInfo::dictToInfoWithDict(QVariantMap{
        {"goodsCode", "m1"},
        {"skues", QVariantList{QVariantMap{{"inventory", 4}, {"originalPrice", "30"}}}},
        {"tags", QVariantList{QVariantMap{{"title", "hot"}, {"type", 2}}}}});
    // The null entry does not survive the round trip, so exactly one plan comes back.
    ASSERT_TRUE(cache.saveVipList({plan, nullptr}, CacheManager::kSVIPListKey));
    const auto back = cache.getVipListForKey("SVIPList");
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->size(), 1);
    EXPECT_EQ(back->at(0)->goodsCode, "m1");
    EXPECT_EQ(back->at(0)->count, 4);
    EXPECT_EQ(modelsOf<VLMallTag>(back->at(0)->hotTags).size(), 1);
}

TEST_F(CacheKeysTest, TransactionsAreKeptOncePerIdAndOrder)
{
    EXPECT_EQ(cache.getTransactionList(), std::nullopt);
    // An orderId given once as an integer and once as a double of equal value counts as the same
    // entry, so the second write adds nothing.
    ASSERT_TRUE(cache.setTransactionList({{"transactionId", "t1"}, {"orderId", 5000000001LL}}));
    ASSERT_TRUE(cache.setTransactionList({{"transactionId", "t1"}, {"orderId", 5000000001.0}}));
    EXPECT_EQ(cache.getTransactionList()->size(), 1);
    // The same transactionId with a new orderId makes a new entry, because uniqueness rests on the
    // pair.
    ASSERT_TRUE(cache.setTransactionList({{"transactionId", "t1"}, {"orderId", 5000000002LL}}));
    EXPECT_EQ(cache.getTransactionList()->size(), 2);
    // Removing by transactionId drops a single entry, here the earlier 5000000001 one, and keeps
    // the later entry with the same id.
    cache.removeTransaction("t1");
    ASSERT_EQ(cache.getTransactionList()->size(), 1);
    EXPECT_EQ(cache.getTransactionList()->at(0).toMap().value("orderId").toLongLong(), 5000000002LL);
    // An unknown id leaves the list as it was.
    cache.removeTransaction("nope");
    EXPECT_EQ(cache.getTransactionList()->size(), 1);
}

TEST_F(CacheKeysTest, SmallPurchaseAndVersionKeys)
{
    // The key joins the user id and the order flag as decimal text, and 64-bit ids are included.
    EXPECT_EQ(CacheManager::reVerifyPayDataListKey(42, 1), "ReVerifyPayDataListUserId42VipOrder1");
    EXPECT_EQ(CacheManager::reVerifyPayDataListKey(5000000001LL, 0), "ReVerifyPayDataListUserId5000000001VipOrder0");
    ASSERT_TRUE(cache.setReVerifyPayDataList(QVariantList{"a"}, 42, 1));
    EXPECT_EQ(cache.getReVerifyPayDataListWithUserId(42, 1), (QVariantList{"a"}));
    // A different order flag makes a different key, so it reads as nullopt.
    EXPECT_EQ(cache.getReVerifyPayDataListWithUserId(42, 0), std::nullopt);

    // Only 1 stores "1", while 2 and 0 both store "0", so the getter is true for 1 alone.
    for (const auto& [flag, stored] : {std::pair{1, "1"}, std::pair{2, "0"}, std::pair{0, "0"}}) {
        ASSERT_TRUE(cache.setUserChooseExchangeTable(flag));
        EXPECT_EQ(raw("UserChooseDisCountTable"), QString(stored));
        EXPECT_EQ(cache.getUserChooseExchangetTable(), flag == 1);
    }
    EXPECT_EQ(cache.getLastGdShowType(), 0);
    ASSERT_TRUE(cache.setLastGdShowType(3));
    EXPECT_EQ(cache.getLastGdShowType(), 3);
    // The stored value is the app's short version at the moment of the call.
    ASSERT_TRUE(cache.setLastVersionFor("GuideShown"));
    EXPECT_EQ(cache.getLastVersionFor("GuideShown"), platform::app::shortVersion());
    EXPECT_EQ(cache.getIpaInfo(), std::nullopt);
    cache.setLastAdTagArray(QStringList{"vip", "paid"});
    EXPECT_EQ(cache.getLastAdTagArray(), (QStringList{"vip", "paid"}));
    // A JSON object stored under AllAdKey reads back as nullopt.
    file.open().setString("{\"a\":1}", "AllAdKey");
    EXPECT_EQ(cache.getAllAdKey(), std::nullopt);
}

TEST_F(CacheKeysTest, CouponsKeepTheirPropertiesAndRanges)
{
    EXPECT_TRUE(cache.getCardList().isEmpty());
    // The props map nests its own list of ranges, and the 64-bit categoryId inside must come back
    // exact.
    const auto card = VLCardInfo::dictToInfoWithDict(QVariantMap{
        {"id", 57},
        {"title", "券"},
        {"props", QVariantMap{{"fee", 5}, {"unit", "hour"},
                              {"usableRange", QVariantList{QVariantMap{{"categoryId", 5000000001LL}}}}}}});
    auto bare = std::make_shared<VLCardInfo>();
    bare->cardId = 58;
    // bare has no props, so the saved list mixes a card that has props with one that has none.
    ASSERT_TRUE(cache.setCardListArray({card, bare}));
    const auto back = cache.getCardList();
    ASSERT_EQ(back.size(), 2);
    EXPECT_EQ(back[0]->cardId, 57);
    ASSERT_NE(back[0]->props, nullptr);
    EXPECT_EQ(back[0]->props->fee, 5.0);
    // The stored unit "hour" comes back as its display text in unitStr rather than as the raw
    // value.
    EXPECT_EQ(back[0]->props->unitStr, "小时");
    EXPECT_EQ(modelsOf<VLCardProUsableRange>(back[0]->props->usableRange)[0]->categoryId, 5000000001LL);
    // A card saved without props reads back with props null, not an empty object.
    EXPECT_EQ(back[1]->props, nullptr);
}

}  // namespace
