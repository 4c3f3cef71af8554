// Store, coupon, message and ad endpoints: plan categories and plans, orders and payment,
// currency, subscription, coupons and rewards, the message centre and ad slots.
#include "core/net/WINetworkClient.h"
#include "core/net/WIRequestParameters.h"

namespace {

using net_detail::OrderedParameters;
using net_detail::orEmpty;

// The pay-order path and its platform parameter are put together from pieces at run time.
QString payOrderPath()
{
    // Worked example: both arguments are "ay", so the result is "/v4/pay/pay" followed by
    // kPayOrderTail.
    return QStringLiteral("/v4/p%1/p%2%3")
        .arg(QStringLiteral("ay"), QStringLiteral("ay"), ApiPathTable::kPayOrderTail);
}

// Yields "payPlatform", the same key that pyVerifyWithUserId writes out directly.
QString payPlatformKey()
{
    return QStringLiteral("pa") + QStringLiteral("yPlat") + QStringLiteral("form");
}

}  // namespace

// These three store constants are defined here, outside the anonymous namespace, because they are
// class members.
const QString WINetworkClient::kStoreOs = QStringLiteral("MAC");
const QString WINetworkClient::kStoreEdition = QStringLiteral("MINOR");
const QString WINetworkClient::kStoreCurrency = QStringLiteral("CNY");

// ---- Plans --------------------------------------------------------------------------------------

void WINetworkClient::getGdsCategoryWithPage(qint32 page, qint32 pageSize, qint32 parentCategoryId,
                                             Completion completion)
{
    // The page and pageSize values are sent as given and parentCategoryId is always included, even
    // when zero.
    OrderedParameters p;
    p.number(QStringLiteral("page"), page)
        .number(QStringLiteral("pageSize"), pageSize)
        .text(QStringLiteral("time"), currentTimeStr())
        .number(QStringLiteral("parentCategoryId"), parentCategoryId);
    requestUrl(ApiPathTable::kGoodsCategoryList, p.params(), std::move(completion));
}

void WINetworkClient::getGdsListWithPage(qint32 page, qint32 pageSize, qint64 categoryId, Completion completion)
{
    // categoryId is 64-bit here, while the category query takes a 32-bit parent id.
    OrderedParameters p;
    p.number(QStringLiteral("page"), page)
        .number(QStringLiteral("pageSize"), pageSize)
        .text(QStringLiteral("time"), currentTimeStr())
        .number(QStringLiteral("categoryId"), categoryId)
        .text(QStringLiteral("os"), kStoreOs)
        .text(QStringLiteral("currency"), kStoreCurrency);
    requestUrl(ApiPathTable::kGoodsList, p.params(), std::move(completion));
}

// ---- Orders and payment -------------------------------------------------------------------------

void WINetworkClient::buyGoodsWithUserId(qint64 userId, const QString& token, bool salesPromotion, qint64 couponId,
                                         qint32 addressId, qint32 freightType, const QString& remark,
                                         const std::optional<QVariantList>& goods, Completion completion)
{
    // Every value here is sent: a missing one goes as its empty form, for the service to refuse.
    QVariantMap params{{QStringLiteral("userId"), userId},
                       {QStringLiteral("token"), orEmpty(token)},
                       {QStringLiteral("salesPromotion"), salesPromotion},
                       {QStringLiteral("couponId"), couponId},
                       {QStringLiteral("goods"), goods.value_or(QVariantList())},
                       {QStringLiteral("remark"), orEmpty(remark)},
                       {QStringLiteral("currency"), kStoreCurrency}};
    // A zero or negative addressId leaves the key out entirely; for example, addressId 0 sends no
    // receivingAddrId.
    if (addressId > 0)
        params.insert(QStringLiteral("receivingAddrId"), addressId);
    // freightType follows the same rule: only values above zero are sent.
    if (freightType > 0)
        params.insert(QStringLiteral("freightType"), freightType);
    requestUrl(ApiPathTable::kMallOrder, params, std::move(completion));
}

void WINetworkClient::pyOrderWithUserId(qint64 userId, const QString& token, qint64 orderId, const QString& orderCode,
                                        const QString& pyType, const QString& subject, const QString& extra,
                                        Completion completion)
{
    // pyType goes under the key built by payPlatformKey, and the request goes to the path built by
    // payOrderPath.
    OrderedParameters p;
    p.user(userId, token)
        .number(QStringLiteral("orderId"), orderId)
        .text(QStringLiteral("orderCode"), orderCode)
        .text(payPlatformKey(), pyType)
        .text(QStringLiteral("time"), currentTimeStr())
        .text(QStringLiteral("subject"), subject)
        .text(QStringLiteral("edition"), kStoreEdition)
        .text(QStringLiteral("extra"), extra);
    // The path is assembled on every call.
    requestUrl(payOrderPath(), p.params(), std::move(completion));
}

void WINetworkClient::pyVerifyWithUserId(qint64 userId, const QString& token, qint64 orderId, const QString& orderCode,
                                         const QString& payPlatform, const QVariant& verifyData, Completion completion)
{
    // verifyData is passed with value, so any QVariant shape (text, map or list) is sent as it
    // stands.
    OrderedParameters p;
    p.user(userId, token)
        .number(QStringLiteral("orderId"), orderId)
        .value(QStringLiteral("verifyData"), verifyData)
        .text(QStringLiteral("orderCode"), orderCode)
        .text(QStringLiteral("payPlatform"), payPlatform)
        .text(QStringLiteral("time"), currentTimeStr());
    requestUrl(ApiPathTable::kPayVerify, p.params(), std::move(completion));
}

void WINetworkClient::getCurrencyWithpayPlatforms(const QVariant& payPlatforms, Completion completion)
{
    OrderedParameters p;
    // payPlatforms goes through value, not array, so it need not be a list.
    p.value(QStringLiteral("payPlatform"), payPlatforms);
    requestUrl(ApiPathTable::kPayCurrency, p.params(), std::move(completion));
}

void WINetworkClient::getMallOrderListWithUserId(qint64 userId, const QString& token, qint32 page, qint32 pageSize,
                                                 Completion completion)
{
    // Paging goes with the session; the currency is always CNY.
    OrderedParameters p;
    p.user(userId, token)
        .number(QStringLiteral("page"), page)
        .number(QStringLiteral("pageSize"), pageSize)
        .text(QStringLiteral("time"), currentTimeStr())
        .text(QStringLiteral("currency"), kStoreCurrency);
    requestUrl(ApiPathTable::kOrderList, p.params(), std::move(completion));
}

void WINetworkClient::getMallOrderDetailWithUserId(qint64 userId, const QString& token, qint64 orderId,
                                                   Completion completion)
{
    // orderId is sent as a number, next to the time and currency.
    OrderedParameters p;
    p.user(userId, token)
        .number(QStringLiteral("orderId"), orderId)
        .text(QStringLiteral("time"), currentTimeStr())
        .text(QStringLiteral("currency"), kStoreCurrency);
    requestUrl(ApiPathTable::kOrderDetail, p.params(), std::move(completion));
}

void WINetworkClient::cancelMallOrderWithUserId(qint64 userId, const QString& token, qint64 orderId,
                                                const QString& reason, const QString& note, Completion completion)
{
    // reason and note are sent as text as given, even when empty.
    OrderedParameters p;
    p.user(userId, token)
        .number(QStringLiteral("orderId"), orderId)
        .text(QStringLiteral("time"), currentTimeStr())
        .text(QStringLiteral("reason"), reason)
        .text(QStringLiteral("note"), note);
    requestUrl(ApiPathTable::kOrderCancel, p.params(), std::move(completion));
}

// Sends only the user id and token.
void WINetworkClient::getUserOrderSubscriptionWithUserId(qint64 userId, const QString& token, Completion completion)
{
    OrderedParameters p;
    p.user(userId, token);
    requestUrl(ApiPathTable::kSubscriptionInfo, p.params(), std::move(completion));
}

// ---- Coupons and rewards ------------------------------------------------------------------------

void WINetworkClient::getMyCardListWithUserId(qint64 userId, const QString& token, qint32 couponStatus,
                                              qint32 couponType, qint32 page, qint32 pageSize, Completion completion)
{
    // Both filters and the paging are sent as numbers, with the currency last.
    OrderedParameters p;
    p.user(userId, token)
        .number(QStringLiteral("couponStatus"), couponStatus)
        .number(QStringLiteral("couponType"), couponType)
        .number(QStringLiteral("page"), page)
        .number(QStringLiteral("pageSize"), pageSize)
        .text(QStringLiteral("currency"), kStoreCurrency);
    requestUrl(ApiPathTable::kCouponList, p.params(), std::move(completion));
}

void WINetworkClient::giveCardWithUserId(qint64 userId, const QString& token, qint32 cardId, const QString& giveAccount,
                                         qint32 accountType, Completion completion)
{
    // cardId is sent under "couponId", and the receiving account under "give".
    OrderedParameters p;
    p.user(userId, token)
        .number(QStringLiteral("couponId"), cardId)
        .text(QStringLiteral("give"), giveAccount)
        .number(QStringLiteral("accountType"), accountType);
    requestUrl(ApiPathTable::kCouponGift, p.params(), std::move(completion));
}

void WINetworkClient::useCardWithUserId(qint64 userId, const QString& token, qint32 cardId, Completion completion)
{
    // The card id again goes under "couponId".
    OrderedParameters p;
    p.user(userId, token)
        .number(QStringLiteral("couponId"), cardId);
    requestUrl(ApiPathTable::kCouponConsume, p.params(), std::move(completion));
}

void WINetworkClient::selectOrderCashCardWithUserId(qint64 userId, const QString& token,
                                                    const std::optional<QVariantList>& goods, Completion completion)
{
    // goods is optional and is handed to array as it stands.
    OrderedParameters p;
    p.user(userId, token)
        .array(QStringLiteral("goods"), goods)
        .text(QStringLiteral("currency"), kStoreCurrency);
    requestUrl(ApiPathTable::kCashCouponSelect, p.params(), std::move(completion));
}

void WINetworkClient::queryRewardWithUserId(qint64 userId, const QString& token, qint32 rewardType,
                                            Completion completion)
{
    OrderedParameters p;
    // rewardType selects the kind of reward queried; the currency is always sent with it.
    p.user(userId, token)
        .number(QStringLiteral("rewardType"), rewardType)
        .text(QStringLiteral("currency"), kStoreCurrency);
    requestUrl(ApiPathTable::kQueryReward, p.params(), std::move(completion));
}

// ---- Messages and ads ---------------------------------------------------------------------------

void WINetworkClient::queryMessageUserId(qint64 userId, const QString& token, qint32 page, qint32 pageSize,
                                         qint32 type, Completion completion)
{
    OrderedParameters p;
    // The session is attached only when both the id is positive and the token is non-empty;
    // otherwise the query goes without user fields, for example userId 0 with any token.
    if (userId > 0 && !token.isEmpty())
        p.user(userId, token);
    p.number(QStringLiteral("page"), page)
        .number(QStringLiteral("pageSize"), pageSize)
        .number(QStringLiteral("type"), type)
        .text(QStringLiteral("os"), kStoreOs);
    requestUrl(ApiPathTable::kMessageQuery, p.params(), std::move(completion));
}

void WINetworkClient::notifyReadUserId(qint64 userId, const QString& token,
                                       const std::optional<QVariantList>& messageIds, Completion completion)
{
    OrderedParameters p;
    // messageIds is optional and goes through array.
    p.user(userId, token)
        .array(QStringLiteral("messageIds"), messageIds);
    requestUrl(ApiPathTable::kMessageUpdateStatus, p.params(), std::move(completion));
}

void WINetworkClient::getRecommendAppRequestWithUserId(qint64 userId, const QString& token,
                                                       const std::optional<QVariantList>& positions,
                                                       const std::optional<QVariantList>& tag, Completion completion)
{
    // Unlike the other store calls, this one sends userId as decimal text and the token as
    // separate text keys instead of through user.
    OrderedParameters p;
    // idfa and mac are always sent as empty text here.
    p.array(QStringLiteral("position"), positions)
        .text(QStringLiteral("time"), currentTimeStr())
        .text(QStringLiteral("userId"), QString::number(userId))
        .text(QStringLiteral("token"), orEmpty(token))
        .text(QStringLiteral("os"), kStoreOs)
        .text(QStringLiteral("edition"), kStoreEdition)
        .text(QStringLiteral("idfa"), QStringLiteral(""))
        .text(QStringLiteral("mac"), QStringLiteral(""))
        .array(QStringLiteral("tag"), tag);
    requestUrl(ApiPathTable::kAdDetail, p.params(), std::move(completion));
}
