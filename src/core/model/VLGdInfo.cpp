/*
 * Registers the mall catalogue records with the model mapping and derives plan data on read.
 * Reading a VLGdInfo or IAPGdsInfo first maps fields plainly. computePlan then sorts the tags into
 * hot and normal lists, sets the four price bounds from the SKUs, sums their stock into count and
 * splits bigImageUrl into an array. Properties are read from renamed keys but written only as
 * propertyName and propertyValue. IAPGdsInfo takes every VLGdInfo field and adds its own.
 */
#include "core/model/VLGdInfo.h"

#include <algorithm>
#include <limits>

namespace {

// Prices compare as the 32-bit float value of their text; absent or not numeric counts as 0.
float priceValue(const QString& text)
{
    return float(model_detail::toDouble(text.isNull() ? QVariant() : QVariant(text)));
}

// Expects the plain mapping to have filled tags, skues and bigImageUrl. It overwrites every
// derived field, count included, whatever the dictionary held for them.
void computePlan(VLGdInfo& plan)
{
    QVariantList normal, hot;
    for (const auto& tag : modelsOf<VLMallTag>(plan.tags)) {
        // Tags of any other type end up in neither group and are dropped from tags.
        if (tag->type == 1)
            normal.append(QVariant::fromValue(ModelPtr(tag)));
        else if (tag->type == 2)
            hot.append(QVariant::fromValue(ModelPtr(tag)));
    }
    // An empty group leaves normalTags or hotTags as read, so a dictionary value survives when no
    // tag of that type exists.
    if (!normal.isEmpty())
        plan.normalTags = normal;
    if (!hot.isEmpty())
        plan.hotTags = hot;
    // Example: tag types [1, 2, 3, 2] give tags [2, 2, 1], each group in its read order.
    plan.tags = hot + normal;

    const auto skus = modelsOf<VLMallSku>(plan.skues);
    // All four bounds restart from null and then from the first SKU, so bounds sent in the
    // dictionary are never kept; with no SKUs they stay null.
    plan.oMaxPrice = plan.oMinPrice = plan.dMaxPrice = plan.dMinPrice = QString();
    if (!skus.isEmpty()) {
        plan.oMaxPrice = plan.oMinPrice = skus.first()->originalPrice;
        plan.dMaxPrice = plan.dMinPrice = skus.first()->discountPrice;
    }
    qint64 total = 0;
    for (const auto& sku : skus) {
        // Strict compares keep the earliest text among equal values: with SKUs priced "10" then
        // "10.0", both bounds stay "10". A null or non-numeric price counts as 0.
        if (priceValue(sku->originalPrice) > priceValue(plan.oMaxPrice))
            plan.oMaxPrice = sku->originalPrice;
        if (priceValue(plan.oMinPrice) > priceValue(sku->originalPrice))
            plan.oMinPrice = sku->originalPrice;
        if (priceValue(sku->discountPrice) > priceValue(plan.dMaxPrice))
            plan.dMaxPrice = sku->discountPrice;
        if (priceValue(plan.dMinPrice) > priceValue(sku->discountPrice))
            plan.dMinPrice = sku->discountPrice;
        total += sku->inventory;
    }
    // Stock is summed in 64 bits and clamped to count's range: two SKUs of 2147483647 give
    // 2147483647, not a wrapped negative.
    plan.count = qint32(std::clamp<qint64>(total, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()));

    // Any array read from the dictionary is replaced. A null bigImageUrl leaves it empty, an empty
    // non-null one gives one empty entry, and "a|b" gives two.
    plan.bigImageUrlArray.clear();
    if (!plan.bigImageUrl.isNull())
        for (const QString& url : plan.bigImageUrl.split(u'|'))
            plan.bigImageUrlArray.append(url);
}

// The plan computations serve the class and its plan-list subclass alike.
template <class T>
ModelPtr readPlan(const QVariant& dict)
{
    // T is VLGdInfo or IAPGdsInfo. The plain mapping of T runs first, and when it gives no model
    // (no dictionary, or an empty one) nothing is computed.
    auto plan = std::dynamic_pointer_cast<T>(T::staticClass().mapFromDict(dict));
    if (!plan)
        return nullptr;
    computePlan(*plan);
    return plan;
}

// Writes only the two keys a make-order goods line takes, leaving out id, type and the other
// fields. Null texts become empty strings, so both keys are present for every property.
QVariantMap writeProperty(const WICBaseModel& model)
{
    const auto* property = dynamic_cast<const VLGdsProperty*>(&model);
    // A model of another class gets an empty dictionary, which writeArray then drops.
    if (!property)
        return {};
    return {{QStringLiteral("propertyName"), property->name.isNull() ? QStringLiteral("") : property->name},
            {QStringLiteral("propertyValue"), property->value.isNull() ? QStringLiteral("") : property->value}};
}

}  // namespace

// Each registration binds fields under their own names; key and readKey attach JSON keys, and
// arrayOf names the element class of an array. In VLGdInfo both count and countInOrder are bound
// to "count", so both read its value, and count is then replaced by the SKU total. IAPGdsInfo
// declares no arrays, so the array lookups reach VLGdInfo's element classes. Its cardArr has no
// element class and keeps its values as they came.
WIC_MODEL_DEFINE(VLMallSku, ModelClassBuilder<VLMallSku>("VLMallSku", WICBaseModel::staticClass())
                                .field("skuId", &VLMallSku::skuId)
                                .field("propIds", &VLMallSku::propIds)
                                .field("inventory", &VLMallSku::inventory)
                                .field("originalPrice", &VLMallSku::originalPrice)
                                .field("discountPrice", &VLMallSku::discountPrice)
                                .field("remind", &VLMallSku::remind)
                                .key("skuId", "id"))

WIC_MODEL_DEFINE(VLMallTag, ModelClassBuilder<VLMallTag>("VLMallTag", WICBaseModel::staticClass())
                                .field("tagId", &VLMallTag::tagId)
                                .field("title", &VLMallTag::title)
                                .field("titleImageUrl", &VLMallTag::titleImageUrl)
                                .field("headImageUrl", &VLMallTag::headImageUrl)
                                .field("desc", &VLMallTag::desc)
                                .field("type", &VLMallTag::type)
                                .key("tagId", "id"))

WIC_MODEL_DEFINE(VLGdsProperty, ModelClassBuilder<VLGdsProperty>("VLGdsProperty", WICBaseModel::staticClass())
                                    .field("name", &VLGdsProperty::name)
                                    .field("showValue", &VLGdsProperty::showValue)
                                    .field("computeValue", &VLGdsProperty::computeValue)
                                    .field("selectValueArr", &VLGdsProperty::selectValueArr)
                                    .field("value", &VLGdsProperty::value)
                                    .field("selectId", &VLGdsProperty::selectId)
                                    .field("type", &VLGdsProperty::type)
                                    .field("propertyId", &VLGdsProperty::propertyId)
                                    .readKey("name", "propertyName")
                                    .readKey("type", "propertyType")
                                    .readKey("value", "propertyValue")
                                    .readKey("propertyId", "id")
                                    .customWrite(writeProperty))

WIC_MODEL_DEFINE(VLGdInfo, ModelClassBuilder<VLGdInfo>("VLGdInfo", WICBaseModel::staticClass())
                               .field("categoryId", &VLGdInfo::categoryId)
                               .field("categoryName", &VLGdInfo::categoryName)
                               .field("payPlatform", &VLGdInfo::payPlatform)
                               .field("goodsId", &VLGdInfo::goodsId)
                               .field("goodsCode", &VLGdInfo::goodsCode)
                               .field("name", &VLGdInfo::name)
                               .field("desc", &VLGdInfo::desc)
                               .field("descUrl", &VLGdInfo::descUrl)
                               .field("count", &VLGdInfo::count)
                               .field("imageUrl", &VLGdInfo::imageUrl)
                               .field("bigImageUrl", &VLGdInfo::bigImageUrl)
                               .field("bigImageUrlArray", &VLGdInfo::bigImageUrlArray)
                               .field("goodsLv", &VLGdInfo::goodsLv)
                               .field("originalPrice", &VLGdInfo::originalPrice)
                               .field("discountPrice", &VLGdInfo::discountPrice)
                               .field("sale", &VLGdInfo::sale)
                               .field("isVirtual", &VLGdInfo::isVirtual)
                               .field("rank", &VLGdInfo::rank)
                               .field("oMaxPrice", &VLGdInfo::oMaxPrice)
                               .field("oMinPrice", &VLGdInfo::oMinPrice)
                               .field("dMaxPrice", &VLGdInfo::dMaxPrice)
                               .field("dMinPrice", &VLGdInfo::dMinPrice)
                               .field("properties", &VLGdInfo::properties)
                               .field("skues", &VLGdInfo::skues)
                               .field("tags", &VLGdInfo::tags)
                               .field("normalTags", &VLGdInfo::normalTags)
                               .field("hotTags", &VLGdInfo::hotTags)
                               .field("detail", &VLGdInfo::detail)
                               .field("rootCategoryId", &VLGdInfo::rootCategoryId)
                               .field("avaiablePoint", &VLGdInfo::avaiablePoint)
                               .field("isRemark", &VLGdInfo::isRemark)
                               .field("remarkInfo", &VLGdInfo::remarkInfo)
                               .field("helpImageUrl", &VLGdInfo::helpImageUrl)
                               .field("tips", &VLGdInfo::tips)
                               .field("price", &VLGdInfo::price)
                               .field("remark", &VLGdInfo::remark)
                               .field("present", &VLGdInfo::present)
                               .field("salePrice", &VLGdInfo::salePrice)
                               .field("countInOrder", &VLGdInfo::countInOrder)
                               .field("skuId", &VLGdInfo::skuId)
                               .field("propIds", &VLGdInfo::propIds)
                               .key("isVirtual", "virtual")
                               .key("countInOrder", "count")
                               .arrayOf("properties", &VLGdsProperty::staticClass)
                               .arrayOf("skues", &VLMallSku::staticClass)
                               .arrayOf("tags", &VLMallTag::staticClass)
                               .customRead(readPlan<VLGdInfo>))

WIC_MODEL_DEFINE(IAPGdsInfo, ModelClassBuilder<IAPGdsInfo>("IAPGdsInfo", VLGdInfo::staticClass())
                                 .field("IAPPrice", &IAPGdsInfo::IAPPrice)
                                 .field("cardArr", &IAPGdsInfo::cardArr)
                                 .field("newTotalPrice", &IAPGdsInfo::newTotalPrice)
                                 .field("cashCard", &IAPGdsInfo::cashCard)
                                 .customRead(readPlan<IAPGdsInfo>))

WIC_MODEL_DEFINE(VLGdCategoryInfo,
                 ModelClassBuilder<VLGdCategoryInfo>("VLGdCategoryInfo", WICBaseModel::staticClass())
                     .field("categoryId", &VLGdCategoryInfo::categoryId)
                     .field("name", &VLGdCategoryInfo::name)
                     .field("imageUrl", &VLGdCategoryInfo::imageUrl)
                     .field("desc", &VLGdCategoryInfo::desc)
                     .field("subCategoryArray", &VLGdCategoryInfo::subCategoryArray)
                     .field("parentCategoryId", &VLGdCategoryInfo::parentCategoryId)
                     .field("rootCategoryId", &VLGdCategoryInfo::rootCategoryId)
                     .field("requested", &VLGdCategoryInfo::requested))
