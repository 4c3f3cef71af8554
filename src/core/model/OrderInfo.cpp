/*
 * Defines the store's order-side model classes and three custom readers. Each reader starts from
 * its class's generic mapFromDict result and then adjusts it: readOrder builds the subject and
 * moves gift lines after paid ones, readPayOrder flattens the nested payData dictionary to its
 * codeUrl text, and readSubscription replaces the platform code with a display name. That name
 * comes from the resource paydict.txt, decrypted with the pay-method key set from settings and
 * read as a JSON dictionary whose paykey and payvalue lists run in parallel.
 */
#include "core/model/OrderInfo.h"

#include "core/crypto/WICEncryptHelper.h"
#include "core/model/JsonMappers.h"
#include "platform/Resources.h"
#include "platform/Settings.h"

namespace {

ModelPtr readOrder(const QVariant& dict)
{
    // The cast yields null both when the mapping fails and when it gives another class, and either
    // way the reader returns null.
    auto order = std::dynamic_pointer_cast<OrderInfo>(OrderInfo::staticClass().mapFromDict(dict));
    if (!order)
        return nullptr;
    // Lines keep their reply order here; the subject below is built in that order, gifts included.
    const auto lines = modelsOf<VLGdInfo>(order->goods);
    QStringList parts;
    QVariantList paid, gifts;
    for (const auto& line : lines) {
        // Each part is the line's name, a star and its count; a line "Tea" with countInOrder 2
        // gives "Tea*2".
        parts.append(line->name + u'*' + QString::number(line->countInOrder));
        (line->present ? gifts : paid).append(QVariant::fromValue(ModelPtr(line)));
    }
    // For Tea×2 then Cup×1 marked present, the subject is "Tea*2|Cup*1" and goods becomes [Tea,
    // Cup], with the gift last.
    order->subject = parts.join(u'|');
    // Goods is rebuilt only from the lines modelsOf returned, paid ones first.
    order->goods = paid + gifts;
    return order;
}

ModelPtr readPayOrder(const QVariant& dict)
{
    auto info = std::dynamic_pointer_cast<VLPayOrderInfo>(VLPayOrderInfo::staticClass().mapFromDict(dict));
    if (!info)
        return nullptr;
    // The raw payData is read from the incoming dictionary, not from the mapped model, so its
    // nested shape is still visible.
    const QVariant payData = dict.toMap().value(QStringLiteral("payData"));
    // Only a nested dictionary is flattened; any other payData keeps whatever the generic mapping
    // gave.
    if (payData.typeId() == QMetaType::QVariantMap) {
        const QVariant codeUrl = payData.toMap().value(QStringLiteral("codeUrl"));
        // A codeUrl that is missing or not text leaves payData as a null string.
        info->payData = codeUrl.typeId() == QMetaType::QString ? codeUrl.toString() : QString();
        // The raw payData entry is dropped from foreignValues once its text has been taken out.
        info->foreignValues.remove(QStringLiteral("payData"));
    }
    return info;
}

ModelPtr readSubscription(const QVariant& dict)
{
    auto info = std::dynamic_pointer_cast<SubscriptionInfo>(SubscriptionInfo::staticClass().mapFromDict(dict));
    if (!info)
        return nullptr;
    // The mapped platform code is replaced by its display name, which is empty when the table
    // cannot be read.
    info->platform = SubscriptionInfo::getPlatformWithPayMethod(info->platform);
    info->foreignValues.remove(QStringLiteral("platform"));
    return info;
}

// The key set of the pay-method table; used for nothing else.
WICKeySet payMethodKeySet()
{
    using platform::settings::Key;
    using platform::settings::text;
    // Key, IV and salt all come from settings entries, in that order.
    return {text(Key::PayMethodKey), text(Key::PayMethodIv), text(Key::PayMethodSalt)};
}

}  // namespace

QString SubscriptionInfo::getPlatformWithPayMethod(const QString& payMethod)
{
    const QString path = platform::resources::pathForResource(QStringLiteral("paydict"), QStringLiteral("txt"));
    // A null path means the resource was not found, and no decryption is attempted.
    if (path.isNull())
        return {};
    // The resource bytes are decoded as UTF-8 before decryption.
    return platformInTable(payMethod, QString::fromUtf8(platform::resources::read(path)));
}

QString SubscriptionInfo::platformInTable(const QString& payMethod, const QString& encipheredTable)
{
    // A failed decryption gives none, and the result is then the empty text.
    const std::optional<QString> plain = WICEncryptHelper(payMethodKeySet()).aes128DecryptString(encipheredTable);
    if (!plain)
        return {};
    const std::optional<QVariantMap> table = WICDictJsonMapper::jsonStringToDict(*plain);
    if (!table)
        return {};
    // Keys and values are parallel lists: the position of the matching key picks the value.
    const QVariantList keys = table->value(QStringLiteral("paykey")).toList();
    const QVariantList values = table->value(QStringLiteral("payvalue")).toList();
    // Index 0 stays when payMethod is null or matches no key, so both fall back to the first
    // value; with keys ["a","b"] and values ["A","B"], "b" gives "B" and "c" gives "A".
    qsizetype index = 0;
    // An empty but non-null code is still searched, while a null code skips the search.
    if (!payMethod.isNull()) {
        for (qsizetype i = 0; i < keys.size(); ++i) {
            // Only text entries can match; the first equal key wins over later repeats.
            if (keys.at(i).typeId() == QMetaType::QString && keys.at(i).toString() == payMethod) {
                index = i;
                break;
            }
        }
    }
    // An empty values list, or a value that is not text at the chosen index, gives none.
    if (index >= values.size() || values.at(index).typeId() != QMetaType::QString)
        return {};
    return values.at(index).toString();
}

// The member breakage is read from and written to the dictionary key "brokage", goods elements are
// mapped as VLGdInfo models, and readOrder reshapes each order read.
WIC_MODEL_DEFINE(OrderInfo, ModelClassBuilder<OrderInfo>("OrderInfo", WICBaseModel::staticClass())
                                .field("orderId", &OrderInfo::orderId)
                                .field("orderCode", &OrderInfo::orderCode)
                                .field("orderStatus", &OrderInfo::orderStatus)
                                .field("orderStatusInfo", &OrderInfo::orderStatusInfo)
                                .field("orderLifeMillis", &OrderInfo::orderLifeMillis)
                                .field("salePrice", &OrderInfo::salePrice)
                                .field("makeTime", &OrderInfo::makeTime)
                                .field("updateTime", &OrderInfo::updateTime)
                                .field("goods", &OrderInfo::goods)
                                .field("count", &OrderInfo::count)
                                .field("avaiablePoint", &OrderInfo::avaiablePoint)
                                .field("payPlatform", &OrderInfo::payPlatform)
                                .field("creatTime", &OrderInfo::creatTime)
                                .field("breakage", &OrderInfo::breakage)
                                .field("subject", &OrderInfo::subject)
                                .field("isVipGoodsOrder", &OrderInfo::isVipGoodsOrder)
                                .field("preferential", &OrderInfo::preferential)
                                .field("discountPrice", &OrderInfo::discountPrice)
                                .field("realGoodsCount", &OrderInfo::realGoodsCount)
                                .key("breakage", "brokage")
                                .arrayOf("goods", &VLGdInfo::staticClass)
                                .customRead(readOrder))

WIC_MODEL_DEFINE(VLMakeOrderGdsInfo,
                 ModelClassBuilder<VLMakeOrderGdsInfo>("VLMakeOrderGdsInfo", WICBaseModel::staticClass())
                     .field("categoryId", &VLMakeOrderGdsInfo::categoryId)
                     .field("goodsId", &VLMakeOrderGdsInfo::goodsId)
                     .field("count", &VLMakeOrderGdsInfo::count)
                     .field("properties", &VLMakeOrderGdsInfo::properties)
                     .field("propertyIds", &VLMakeOrderGdsInfo::propertyIds)
                     .field("propIds", &VLMakeOrderGdsInfo::propIds))

WIC_MODEL_DEFINE(VLPayOrderInfo, ModelClassBuilder<VLPayOrderInfo>("VLPayOrderInfo", WICBaseModel::staticClass())
                                     .field("payPlatform", &VLPayOrderInfo::payPlatform)
                                     .field("orderId", &VLPayOrderInfo::orderId)
                                     .field("salePrice", &VLPayOrderInfo::salePrice)
                                     .field("brokage", &VLPayOrderInfo::brokage)
                                     .field("exchangeRate", &VLPayOrderInfo::exchangeRate)
                                     .field("currencyName", &VLPayOrderInfo::currencyName)
                                     .field("payData", &VLPayOrderInfo::payData)
                                     .customRead(readPayOrder))

WIC_MODEL_DEFINE(VLPayDataInfo, ModelClassBuilder<VLPayDataInfo>("VLPayDataInfo", WICBaseModel::staticClass())
                                    .field("codeUrl", &VLPayDataInfo::codeUrl))

WIC_MODEL_DEFINE(CurrencyInfo, ModelClassBuilder<CurrencyInfo>("CurrencyInfo", WICBaseModel::staticClass())
                                   .field("ratio", &CurrencyInfo::ratio)
                                   .field("extra", &CurrencyInfo::extra)
                                   .field("payPlatform", &CurrencyInfo::payPlatform)
                                   .field("note", &CurrencyInfo::note)
                                   .field("cnname", &CurrencyInfo::cnname))

WIC_MODEL_DEFINE(SubscriptionInfo, ModelClassBuilder<SubscriptionInfo>("SubscriptionInfo", WICBaseModel::staticClass())
                                       .field("hasAppleSubscribed", &SubscriptionInfo::hasAppleSubscribed)
                                       .field("status", &SubscriptionInfo::status)
                                       .field("productCode", &SubscriptionInfo::productCode)
                                       .field("platform", &SubscriptionInfo::platform)
                                       .field("renewalAmount", &SubscriptionInfo::renewalAmount)
                                       .field("expireTime", &SubscriptionInfo::expireTime)
                                       .field("nextPeriodProduct", &SubscriptionInfo::nextPeriodProduct)
                                       .customRead(readSubscription))
