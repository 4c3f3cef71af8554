#pragma once
// Mall catalogue records: plans with their SKUs, tags and properties, the plan record of every
// plan list, and goods categories.
#include "core/model/VLCardInfo.h"

// One SKU of a plan.
class VLMallSku : public WICBaseModel {
    WIC_MODEL(VLMallSku)
public:
    qint64 skuId = 0;  // JSON "id"
    QString propIds;   // property ids joined by "|"
    qint32 inventory = 0;
    QString originalPrice;
    QString discountPrice;
    QVariant remind;
};

// A tag of a plan.
class VLMallTag : public WICBaseModel {
    WIC_MODEL(VLMallTag)
public:
    qint64 tagId = 0;  // JSON "id"
    QString title;
    QString titleImageUrl;
    QString headImageUrl;
    QString desc;
    qint32 type = 0;  // 1 normal, 2 hot
};

// A selectable property of a plan. Read with renamed keys; written as the two keys of a
// make-order goods line.
class VLGdsProperty : public WICBaseModel {
    WIC_MODEL(VLGdsProperty)
public:
    QString name;  // JSON "propertyName"
    QString showValue;
    QString computeValue;
    QVariantList selectValueArr;
    QString value;  // JSON "propertyValue"
    qint64 selectId = 0;
    QString type;           // JSON "propertyType"
    qint64 propertyId = 0;  // JSON "id"

    void setPropertyType(const QString& propertyType) { type = propertyType; }
};

// A plan (goods). Reading a dictionary also splits the tags, computes the price ranges from the
// SKUs and replaces count by the SKUs' total stock.
class VLGdInfo : public WICBaseModel {
    WIC_MODEL(VLGdInfo)
public:
    qint64 categoryId = 0;
    QString categoryName;
    QString payPlatform;
    qint64 goodsId = 0;
    QString goodsCode;
    QString name;
    QString desc;
    QString descUrl;
    qint32 count = 0;  // total stock of the SKUs
    QString imageUrl;
    QString bigImageUrl;  // addresses joined by "|"
    QVariantList bigImageUrlArray;
    qint32 goodsLv = 0;
    QString originalPrice;
    QString discountPrice;
    bool sale = false;
    bool isVirtual = false;  // JSON "virtual"
    qint32 rank = 0;
    QString oMaxPrice;
    QString oMinPrice;
    QString dMaxPrice;
    QString dMinPrice;
    QVariantList properties;  // ModelPtr of VLGdsProperty
    QVariantList skues;       // ModelPtr of VLMallSku
    QVariantList tags;        // ModelPtr of VLMallTag: hot tags, then normal tags
    QVariantList normalTags;
    QVariantList hotTags;
    QString detail;
    qint32 rootCategoryId = 0;
    qint32 avaiablePoint = 0;
    qint32 isRemark = 0;
    QString remarkInfo;
    QString helpImageUrl;
    QString tips;
    QString price;
    QString remark;
    bool present = false;  // in an order: the line is a free gift
    QString salePrice;
    qint32 countInOrder = 0;  // JSON "count": quantity of an order line
    qint32 skuId = 0;
    QString propIds;
};

// The plan record of every plan list, with its coupon state.
class IAPGdsInfo : public VLGdInfo {
    WIC_MODEL(IAPGdsInfo)
public:
    QString IAPPrice;
    QVariantList cardArr;  // VLCardInfo that fit this plan
    double newTotalPrice = 0;
    std::shared_ptr<VLCardInfo> cashCard;
};

// A goods category.
class VLGdCategoryInfo : public WICBaseModel {
    WIC_MODEL(VLGdCategoryInfo)
public:
    qint64 categoryId = 0;
    QString name;
    QString imageUrl;
    QString desc;
    QVariantList subCategoryArray;
    qint32 parentCategoryId = 0;
    qint32 rootCategoryId = 0;
    bool requested = false;
};
