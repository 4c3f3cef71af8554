#pragma once
// Order-side records of the store: a mall order, a make-order line, the pay-order answer, a
// currency entry and the user's auto-renew subscription.
#include "core/model/VLGdInfo.h"

// A mall order. Reading a dictionary builds the subject from the lines and puts gift lines last.
class OrderInfo : public WICBaseModel {
    WIC_MODEL(OrderInfo)
public:
    qint64 orderId = 0;
    QString orderCode;
    qint32 orderStatus = 0;  // 2 and 3: paid
    QString orderStatusInfo;
    qint64 orderLifeMillis = 0;
    QString salePrice;
    qint64 makeTime = 0;
    qint64 updateTime = 0;
    QVariantList goods;  // ModelPtr of VLGdInfo: lines that are not gifts, then gifts
    qint32 count = 0;
    qint32 avaiablePoint = 0;
    QString payPlatform;
    qint64 creatTime = 0;
    QString breakage;  // JSON "brokage"
    QString subject;   // "name*count" of each line, joined by "|"
    bool isVipGoodsOrder = false;
    QString preferential;
    QString discountPrice;
    qint32 realGoodsCount = 0;
};

// One line of a make-order request.
class VLMakeOrderGdsInfo : public WICBaseModel {
    WIC_MODEL(VLMakeOrderGdsInfo)
public:
    qint64 categoryId = 0;
    qint64 goodsId = 0;
    qint32 count = 0;
    QVariantList properties;   // VLGdsProperty, written as their two-key dictionaries
    QVariantList propertyIds;  // int64 ids
    QString propIds;
};

// The answer of the pay-order request.
class VLPayOrderInfo : public WICBaseModel {
    WIC_MODEL(VLPayOrderInfo)
public:
    QString payPlatform;
    qint64 orderId = 0;
    QString salePrice;
    QString brokage;
    QString exchangeRate;
    QString currencyName;
    QString payData;  // the text to show as a QR code
};

class VLPayDataInfo : public WICBaseModel {
    WIC_MODEL(VLPayDataInfo)
public:
    QString codeUrl;
};

// A currency and pay-platform entry.
class CurrencyInfo : public WICBaseModel {
    WIC_MODEL(CurrencyInfo)
public:
    QString ratio;
    QString extra;
    QString payPlatform;
    QString note;
    QString cnname;
};

// The user's auto-renew subscription. Reading a dictionary turns the pay-method code in platform
// into its display name.
class SubscriptionInfo : public WICBaseModel {
    WIC_MODEL(SubscriptionInfo)
public:
    bool hasAppleSubscribed = false;
    QString status;  // "EFFECTIVE", "GRACE_PERIOD", ...
    QString productCode;
    QString platform;
    QString renewalAmount;
    qint64 expireTime = 0;  // milliseconds since 1970
    QString nextPeriodProduct;

    // Display name of a pay-method code from the enciphered table resource "paydict.txt"; a code
    // that is not in the table, or none, gives the table's first name. None without a usable table.
    static QString getPlatformWithPayMethod(const QString& payMethod);
    // The same over a given enciphered table text.
    static QString platformInTable(const QString& payMethod, const QString& encipheredTable);
};
