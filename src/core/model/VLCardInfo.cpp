/*
 * Registers the coupon records with the model mapping. A property record's usableRange
 * dictionaries become VLCardProUsableRange models, and their goods dictionaries become
 * VLCardProGoods models. VLCardProperty has a custom read that fills unitStr after the plain
 * mapping. VLCardInfo binds cardId and giveType to the JSON keys id and giftable.
 */
#include "core/model/VLCardInfo.h"

namespace {

// unitStr is not a registered field, so no dictionary supplies or receives it, and it is
// recomputed on every read. A unit other than the three, or an absent one, leaves it empty.
ModelPtr readProperty(const QVariant& dict)
{
    auto property = std::dynamic_pointer_cast<VLCardProperty>(VLCardProperty::staticClass().mapFromDict(dict));
    if (!property)
        return nullptr;
    // Upper-casing first lets "day", "Day" and "DAY" all match.
    const QString unit = property->unit.toUpper();
    if (unit == u"MINUTE")
        property->unitStr = QStringLiteral("分钟");
    else if (unit == u"HOUR")
        property->unitStr = QStringLiteral("小时");
    else if (unit == u"DAY")
        property->unitStr = QStringLiteral("天");
    return property;
}

}  // namespace

// skuIds is registered without arrayOf, so readArray hands its list to the setter whole, with any
// dictionaries in it left as dictionaries.
WIC_MODEL_DEFINE(VLCardProGoods, ModelClassBuilder<VLCardProGoods>("VLCardProGoods", WICBaseModel::staticClass())
                                     .field("goodsId", &VLCardProGoods::goodsId)
                                     .field("skuIds", &VLCardProGoods::skuIds))

WIC_MODEL_DEFINE(VLCardProUsableRange,
                 ModelClassBuilder<VLCardProUsableRange>("VLCardProUsableRange", WICBaseModel::staticClass())
                     .field("categoryId", &VLCardProUsableRange::categoryId)
                     .field("goods", &VLCardProUsableRange::goods)
                     .arrayOf("goods", &VLCardProGoods::staticClass))

WIC_MODEL_DEFINE(VLCardProperty, ModelClassBuilder<VLCardProperty>("VLCardProperty", WICBaseModel::staticClass())
                                     .field("fee", &VLCardProperty::fee)
                                     .field("desc", &VLCardProperty::desc)
                                     .field("reachedPrice", &VLCardProperty::reachedPrice)
                                     .field("usableRange", &VLCardProperty::usableRange)
                                     .field("type", &VLCardProperty::type)
                                     .field("duration", &VLCardProperty::duration)
                                     .field("unit", &VLCardProperty::unit)
                                     .field("origin", &VLCardProperty::origin)
                                     .field("dest", &VLCardProperty::dest)
                                     .arrayOf("usableRange", &VLCardProUsableRange::staticClass)
                                     .customRead(readProperty))

WIC_MODEL_DEFINE(VLCardInfo, ModelClassBuilder<VLCardInfo>("VLCardInfo", WICBaseModel::staticClass())
                                 .field("cardId", &VLCardInfo::cardId)
                                 .field("title", &VLCardInfo::title)
                                 .field("giveType", &VLCardInfo::giveType)
                                 .field("expireTime", &VLCardInfo::expireTime)
                                 .field("startTime", &VLCardInfo::startTime)
                                 .field("source", &VLCardInfo::source)
                                 .field("sourceName", &VLCardInfo::sourceName)
                                 .field("props", &VLCardInfo::props)
                                 .field("couponType", &VLCardInfo::couponType)
                                 .field("detailheight", &VLCardInfo::detailheight)
                                 .key("cardId", "id")
                                 .key("giveType", "giftable"))

WIC_MODEL_DEFINE(SelectCashCardGds,
                 ModelClassBuilder<SelectCashCardGds>("SelectCashCardGds", WICBaseModel::staticClass())
                     .field("goodsId", &SelectCashCardGds::goodsId)
                     .field("propIds", &SelectCashCardGds::propIds)
                     .field("count", &SelectCashCardGds::count))
