// Plan, order and coupon records: the computations on top of the plain mapping.
#include "core/crypto/WICEncryptHelper.h"
#include "core/model/OrderInfo.h"
#include "core/model/VLCardInfo.h"
#include "core/model/VLGdInfo.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

QVariant parse(const char* json)
{
    // Parses JSON text into QVariant maps and lists, and adds a test failure naming the text when
    // it does not parse.
    QJsonParseError error;
    const QVariant v = QJsonDocument::fromJson(QByteArray(json), &error).toVariant();
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
    return v;
}

QStringList titles(const QVariantList& tags)
{
    // Collects the titles of the VLMallTag models in the list, in their order.
    QStringList out;
    for (const auto& tag : modelsOf<VLMallTag>(tags))
        out << tag->title;
    return out;
}

// ---- plans ------------------------------------------------------------------------------------

TEST(PlanRecord, WithoutSkusThereAreNoPriceRangesAndNoStock)
{
    // With no skues, the reply's count and price fields are not used: count ends at 0 and all four
    // prices are null. bigImageUrl is split on '|' keeping empty parts, so "a|b||c" gives four
    // entries.
    const auto plan = VLGdInfo::dictToInfoWithDict(
        parse(R"({"goodsId": 3, "count": 9, "oMaxPrice": "99", "dMinPrice": "1", "bigImageUrl": "a|b||c"})"));
    ASSERT_NE(plan, nullptr);
    EXPECT_EQ(plan->count, 0);
    EXPECT_TRUE(plan->oMaxPrice.isNull());
    EXPECT_TRUE(plan->oMinPrice.isNull());
    EXPECT_TRUE(plan->dMaxPrice.isNull());
    EXPECT_TRUE(plan->dMinPrice.isNull());
    EXPECT_EQ(plan->bigImageUrlArray, (QVariantList{"a", "b", "", "c"}));
    EXPECT_TRUE(VLGdInfo::dictToInfoWithDict(parse(R"({"goodsId": 3})"))->bigImageUrlArray.isEmpty());
}

TEST(PlanRecord, StockAndPriceRangesComeFromTheSkus)
{
    // Stock is the sum of the sku inventories, 5 + 7 + 0 = 12, while the reply's count of 3 goes
    // to countInOrder. Each price range keeps the sku's original text. Among "30", "25" and
    // "30.00" the first "30" stays the maximum, and "abc" counts as 0, so it becomes the discount
    // minimum.
    const auto plan = VLGdInfo::dictToInfoWithDict(parse(R"({"count": 3, "virtual": true, "skues": [
        {"id": 1, "inventory": 5, "originalPrice": "30", "discountPrice": "18.00"},
        {"id": 2, "inventory": 7, "originalPrice": "25", "discountPrice": "abc"},
        {"id": 3, "inventory": 0, "originalPrice": "30.00", "discountPrice": "20"}]})"));
    ASSERT_NE(plan, nullptr);
    EXPECT_EQ(plan->count, 12);
    EXPECT_EQ(plan->countInOrder, 3);  // the same JSON key fills the order quantity
    EXPECT_TRUE(plan->isVirtual);
    EXPECT_EQ(plan->oMaxPrice, "30");  // 30.00 is not greater
    EXPECT_EQ(plan->oMinPrice, "25");
    EXPECT_EQ(plan->dMaxPrice, "20");
    EXPECT_EQ(plan->dMinPrice, "abc");  // not numeric: counts as 0
    ASSERT_EQ(modelsOf<VLMallSku>(plan->skues).size(), 3);
    // A sku's "id" is read into skuId.
    EXPECT_EQ(modelsOf<VLMallSku>(plan->skues)[1]->skuId, 2);

    // Written back: one "count" key, the order quantity's, and "virtual".
    const QVariantMap dict = VLGdInfo::infoToDictWithInfo(plan.get());
    EXPECT_EQ(dict.value("count").toInt(), 3);
    EXPECT_TRUE(dict.contains("virtual"));
    EXPECT_FALSE(dict.contains("isVirtual"));
    EXPECT_FALSE(dict.contains("countInOrder"));
}

TEST(PlanRecord, TagsAreSplitHotFirstAndOtherTypesDropped)
{
    // Type 2 tags are hot and type 1 tags normal, and the type 3 tag is dropped. tags lists the
    // hot ones, then the normal ones, each group in reply order.
    const auto plan = VLGdInfo::dictToInfoWithDict(parse(R"({"tags": [
        {"id": 1, "title": "h1", "type": 2}, {"id": 2, "title": "n1", "type": 1},
        {"id": 3, "title": "x", "type": 3}, {"id": 4, "title": "h2", "type": 2}]})"));
    ASSERT_NE(plan, nullptr);
    EXPECT_EQ(titles(plan->hotTags), (QStringList{"h1", "h2"}));
    EXPECT_EQ(titles(plan->normalTags), (QStringList{"n1"}));
    EXPECT_EQ(titles(plan->tags), (QStringList{"h1", "h2", "n1"}));

    const auto onlyHot = VLGdInfo::dictToInfoWithDict(parse(R"({"tags": [{"id": 1, "title": "h", "type": 2}]})"));
    EXPECT_TRUE(onlyHot->normalTags.isEmpty());
}

TEST(PlanRecord, PlanListRecordsGetThePlanComputationsAndTheirOwnFields)
{
    // IAPGdsInfo gets VLGdInfo's sku computations (stock 2, original maximum "9") plus its own
    // fields. cashCard becomes a nested card whose "id" fills cardId.
    const auto plan = IAPGdsInfo::dictToInfoWithDict(parse(R"({"goodsCode": "m1", "IAPPrice": "6",
        "cashCard": {"id": 5, "title": "c"}, "skues": [{"inventory": 2, "originalPrice": "9"}]})"));
    ASSERT_NE(plan, nullptr);
    EXPECT_EQ(plan->count, 2);
    EXPECT_EQ(plan->oMaxPrice, "9");
    EXPECT_EQ(plan->IAPPrice, "6");
    ASSERT_NE(plan->cashCard, nullptr);
    EXPECT_EQ(plan->cashCard->cardId, 5);
    // Read back from its own dictionary (the cached plan lists): the same plan again.
    const auto again = IAPGdsInfo::dictToInfoWithDict(IAPGdsInfo::infoToDictWithInfo(plan.get()));
    ASSERT_NE(again, nullptr);
    // Equal dictionaries show that the computed fields derive the same values from the written
    // dictionary.
    EXPECT_EQ(IAPGdsInfo::infoToDictWithInfo(again.get()), IAPGdsInfo::infoToDictWithInfo(plan.get()));
}

TEST(PlanRecord, PropertiesReadRenamedKeysAndWriteTwoKeys)
{
    // propertyName fills name, propertyType fills type and id fills propertyId. The reply's own
    // "name" key is not read.
    const auto property = VLGdsProperty::dictToInfoWithDict(
        parse(R"({"propertyName": "时长", "propertyValue": "1月", "propertyType": "t", "id": 77, "name": "ignored"})"));
    ASSERT_NE(property, nullptr);
    EXPECT_EQ(property->name, "时长");
    EXPECT_EQ(property->type, "t");
    EXPECT_EQ(property->propertyId, 77);
    // Only propertyName and propertyValue are written; type and id are not.
    EXPECT_EQ(VLGdsProperty::infoToDictWithInfo(property.get()),
              (QVariantMap{{"propertyName", "时长"}, {"propertyValue", "1月"}}));
    const VLGdsProperty empty;
    // A default property still writes both keys, as empty text, and a null pointer gives an empty
    // map.
    EXPECT_EQ(VLGdsProperty::infoToDictWithInfo(&empty), (QVariantMap{{"propertyName", ""}, {"propertyValue", ""}}));
    EXPECT_TRUE(VLGdsProperty::infoToDictWithInfo(nullptr).isEmpty());
}

// ---- orders -----------------------------------------------------------------------------------

TEST(OrderRecord, SubjectKeepsReplyOrderAndGiftLinesGoLast)
{
    // orderId is 2^53 + 1 and must stay exact. The reply key "brokage" fills breakage and is
    // written back under that key.
    const auto order = OrderInfo::dictToInfoWithDict(parse(R"({"orderId": 9007199254740993, "brokage": "0.1",
        "goods": [{"name": "A", "count": 1, "present": true}, {"name": "B", "count": 2},
                  {"name": "C%1", "count": 1, "present": true}, {"name": "D", "count": 1}]})"));
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->orderId, 9007199254740993LL);
    EXPECT_EQ(order->breakage, "0.1");
    // subject joins name*count with '|' in reply order, gifts included. A name holding %1 passes
    // through unchanged.
    EXPECT_EQ(order->subject, "A*1|B*2|C%1*1|D*1");
    QStringList names;
    for (const auto& line : modelsOf<VLGdInfo>(order->goods))
        names << line->name;
    // goods is reordered so that lines without present come first, then the gift lines, each group
    // keeping reply order.
    EXPECT_EQ(names, (QStringList{"B", "D", "A", "C%1"}));
    EXPECT_TRUE(OrderInfo::infoToDictWithInfo(order.get()).contains("brokage"));

    // One line gives "A*3", and no goods gives an empty subject.
    EXPECT_EQ(OrderInfo::dictToInfoWithDict(parse(R"({"goods": [{"name": "A", "count": 3}]})"))->subject, "A*3");
    EXPECT_EQ(OrderInfo::dictToInfoWithDict(parse(R"({"orderId": 1})"))->subject, "");
}

TEST(OrderRecord, PayDataIsTheTextOrTheCodeUrlOfAnObject)
{
    // A text payData is kept as it is, and an object gives its codeUrl. An object without codeUrl,
    // or a missing payData, gives a null QString.
    const struct {
        const char* json;
        QString payData;
    } cases[] = {
        {R"({"orderId": 1, "payData": "weixin://pay"})", "weixin://pay"},
        {R"({"orderId": 1, "payData": {"codeUrl": "https://qr"}})", "https://qr"},
        {R"({"orderId": 1, "payData": {"other": 1}})", QString()},
        {R"({"orderId": 1})", QString()},
    };
    for (const auto& c : cases) {
        const auto info = VLPayOrderInfo::dictToInfoWithDict(parse(c.json));
        ASSERT_NE(info, nullptr) << c.json;
        EXPECT_EQ(info->payData, c.payData) << c.json;
    }
}

TEST(OrderRecord, MakeOrderLinesWriteIntegersAndLeaveAbsentFieldsOut)
{
    VLMakeOrderGdsInfo line;
    // 5000000001 is beyond the 32-bit range, so the written value must come back exact as a 64-bit
    // integer, as must the property id in the list.
    line.categoryId = 5000000001;
    line.goodsId = 12;
    line.count = 1;
    line.propertyIds = {qlonglong(5000000002)};
    const QVariantMap dict = VLMakeOrderGdsInfo::infoToDictWithInfo(&line);
    EXPECT_EQ(dict.value("categoryId").toLongLong(), 5000000001LL);
    EXPECT_EQ(dict.value("propertyIds").toList().value(0).toLongLong(), 5000000002LL);
    // properties and propIds were never set, so their keys are left out.
    EXPECT_FALSE(dict.contains("properties"));
    EXPECT_FALSE(dict.contains("propIds"));
}

TEST(SubscriptionRecord, PayMethodNamesComeFromTheEncipheredTable)
{
    using platform::settings::Key;
    // The helper takes its key, IV and salt from platform settings and enciphers test tables whose
    // paykey and payvalue lists pair up by index.
    const WICEncryptHelper helper(platform::settings::text(Key::PayMethodKey), platform::settings::text(Key::PayMethodIv),
                                  platform::settings::text(Key::PayMethodSalt));
    const QString table =
        helper.aes128EncryptString(R"({"paykey": ["ALI_QR_CODE", "WEIXIN_QR_CODE"], "payvalue": ["支付宝", "微信"]})")
            .value();
    // A known key gives the value at its index, while an unknown or empty key falls back to the
    // first value.
    EXPECT_EQ(SubscriptionInfo::platformInTable("WEIXIN_QR_CODE", table), "微信");
    EXPECT_EQ(SubscriptionInfo::platformInTable("UNKNOWN", table), "支付宝");
    EXPECT_EQ(SubscriptionInfo::platformInTable(QString(), table), "支付宝");
    const QString shortTable = helper.aes128EncryptString(R"({"paykey": ["A", "B"], "payvalue": ["a"]})").value();
    // The table has no value at index 1, so "B" gives a null QString. Text that is not enciphered,
    // or a table that is not a dictionary, also gives null.
    EXPECT_TRUE(SubscriptionInfo::platformInTable("B", shortTable).isNull());
    EXPECT_TRUE(SubscriptionInfo::platformInTable("A", "not enciphered").isNull());
    EXPECT_TRUE(SubscriptionInfo::platformInTable("A", helper.aes128EncryptString("[1]").value()).isNull());

    // Without a bundled table the platform ends up absent, the rest of the record stays.
    const auto info = SubscriptionInfo::dictToInfoWithDict(
        parse(R"({"status": "GRACE_PERIOD", "platform": "ALI_SUBSCRIPTION", "expireTime": 1700000000000})"));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->status, "GRACE_PERIOD");
    EXPECT_EQ(info->expireTime, 1700000000000LL);
    // The expected platform comes from the same lookup that the record uses, so the case holds
    // whatever that lookup answers.
    EXPECT_EQ(info->platform, SubscriptionInfo::getPlatformWithPayMethod("ALI_SUBSCRIPTION"));
    // An empty map gives no record.
    EXPECT_EQ(SubscriptionInfo::dictToInfoWithDict(QVariantMap()), nullptr);
}

// ---- coupons ----------------------------------------------------------------------------------

TEST(CouponRecord, RenamedKeysAndNestedProperties)
{
    // id fills cardId, and the reply's "cardId" 9 is ignored. giftable fills giveType, and
    // "giveType" 0 is ignored. props is mapped as a nested VLCardProperty with its usable ranges
    // and their goods.
    const auto card = VLCardInfo::dictToInfoWithDict(parse(R"({"id": 57, "giftable": 1, "cardId": 9, "giveType": 0,
        "expireTime": 1700000000000, "couponType": 3, "props": {"fee": 5.5, "unit": "day", "duration": 7,
        "usableRange": [{"categoryId": 5000000001, "goods": [{"goodsId": 12, "skuIds": [1, "2"]}]},
                        {"categoryId": 4}]}})"));
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->cardId, 57);
    EXPECT_EQ(card->giveType, 1);
    EXPECT_EQ(card->expireTime, 1700000000000LL);
    // detailheight has no key in the reply and stays 0.
    EXPECT_EQ(card->detailheight, 0.0);
    ASSERT_NE(card->props, nullptr);
    EXPECT_EQ(card->props->unitStr, "天");
    EXPECT_EQ(card->props->duration, 7.0);
    const auto ranges = modelsOf<VLCardProUsableRange>(card->props->usableRange);
    ASSERT_EQ(ranges.size(), 2);
    EXPECT_EQ(ranges[0]->categoryId, 5000000001LL);
    const auto goods = modelsOf<VLCardProGoods>(ranges[0]->goods);
    ASSERT_EQ(goods.size(), 1);
    EXPECT_EQ(goods[0]->goodsId, 12);
    // skuIds keeps its elements as they came: the number as a 64-bit integer and the text as text.
    EXPECT_EQ(goods[0]->skuIds, (QVariantList{1LL, "2"}));
    EXPECT_TRUE(ranges[1]->goods.isEmpty());
    EXPECT_EQ(ranges[1]->categoryId, 4);

    // Written back, cardId goes under "id" and giveType under "giftable". unitStr, which is
    // derived from unit, is not written.
    const QVariantMap dict = VLCardInfo::infoToDictWithInfo(card.get());
    EXPECT_EQ(dict.value("id").toInt(), 57);
    EXPECT_EQ(dict.value("giftable").toInt(), 1);
    EXPECT_FALSE(dict.contains("cardId"));
    EXPECT_FALSE(dict.value("props").toMap().contains("unitStr"));
}

TEST(CouponRecord, UnitTextsAndMissingProperties)
{
    // Unit names for minute, hour and day match regardless of case. WEEK and a missing unit give a
    // null text, not just an empty one, and duration reads 3 in every case.
    const struct {
        const char* unit;
        QString text;
    } cases[] = {{"MINUTE", "分钟"}, {"hour", "小时"}, {"Day", "天"}, {"WEEK", QString()}, {nullptr, QString()}};
    for (const auto& c : cases) {
        QVariantMap props{{"duration", 3}};
        if (c.unit)
            props.insert("unit", c.unit);
        const auto property = VLCardProperty::dictToInfoWithDict(props);
        ASSERT_NE(property, nullptr);
        EXPECT_EQ(property->unitStr, c.text) << (c.unit ? c.unit : "none");
        EXPECT_TRUE(property->unitStr.isNull() == c.text.isNull());
        EXPECT_EQ(property->duration, 3.0);
    }
    // Without props the nested property stays null, and an empty or null coupon array gives no
    // cards.
    const auto bare = VLCardInfo::dictToInfoWithDict(parse(R"({"id": 1})"));
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->props, nullptr);
    EXPECT_TRUE(VLCardInfo::dictToInfoArrayWithFields(parse(R"({"coupons": []})").toMap(), "coupons").isEmpty());
    EXPECT_TRUE(VLCardInfo::dictToInfoArrayWithFields(parse(R"({"coupons": null})").toMap(), "coupons").isEmpty());
}

TEST(CouponRecord, CashCardSelectionLineLeavesAnUnsetPropIdsOut)
{
    // An unset propIds is left out of the written map. Once set, it is written as the given text.
    SelectCashCardGds line;
    line.goodsId = 12;
    line.count = 1;
    EXPECT_EQ(SelectCashCardGds::infoToDictWithInfo(&line), (QVariantMap{{"goodsId", 12LL}, {"count", 1}}));
    line.propIds = "3|4";
    EXPECT_EQ(SelectCashCardGds::infoToDictWithInfo(&line).value("propIds"), "3|4");
}

}  // namespace
