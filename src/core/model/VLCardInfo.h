#pragma once
// Coupon records: the coupon, its properties, the plan categories and goods it fits, and the
// goods line of the cash-coupon selection request.
#include "core/model/WICBaseModel.h"

// One plan (goods) a coupon fits.
class VLCardProGoods : public WICBaseModel {
    WIC_MODEL(VLCardProGoods)
public:
    qint64 goodsId = 0;
    QVariantList skuIds;  // JSON values as they came
};

// A plan category a coupon may be used in, with the goods of it that fit.
class VLCardProUsableRange : public WICBaseModel {
    WIC_MODEL(VLCardProUsableRange)
public:
    qint64 categoryId = 0;
    QVariantList goods;  // ModelPtr of VLCardProGoods
};

class VLCardProperty : public WICBaseModel {
    WIC_MODEL(VLCardProperty)
public:
    double fee = 0;  // discount coupons: amount off, in yuan
    QString desc;
    double reachedPrice = 0;
    QVariantList usableRange;  // ModelPtr of VLCardProUsableRange
    QString type;
    double duration = 0;  // exchange coupons: membership time, counted in unit
    QString unit;         // "MINUTE", "HOUR" or "DAY", any letter case
    QString origin;       // goods code
    QString dest;         // goods code
    // Display text of unit, computed when read from a dictionary; not part of the dictionary.
    QString unitStr;
};

class VLCardInfo : public WICBaseModel {
    WIC_MODEL(VLCardInfo)
public:
    qint32 cardId = 0;    // JSON "id"
    QString title;
    qint32 giveType = 0;  // JSON "giftable"; non-zero: may be given to another account
    qint64 expireTime = 0;  // milliseconds since 1970
    qint64 startTime = 0;
    qint32 source = 0;
    QString sourceName;
    std::shared_ptr<VLCardProperty> props;
    qint32 couponType = 0;  // 2 discount coupon, 3 exchange coupon
    double detailheight = 0;
};

// One goods line of the cash-coupon selection request.
class SelectCashCardGds : public WICBaseModel {
    WIC_MODEL(SelectCashCardGds)
public:
    qint64 goodsId = 0;
    QString propIds;  // left out of the dictionary while unset
    qint32 count = 0;
};
