// The store, coupon, message and ad endpoints: what each operation sends, and the stand-in
// service's plans, orders, coupons, messages and ad slots behind them.
#include "ApiClientFixture.h"

#include "core/model/MessageInfo.h"
#include "core/model/OrderInfo.h"
#include "core/model/VLGdInfo.h"
#include "core/model/WIADPosition.h"
#include "devservice/AccountRoutes.h"
#include "devservice/StateFiles.h"
#include "devservice/StoreRoutes.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace {

using devservice::Reply;
using Call = std::function<void(WINetworkClient&, WINetworkClient::Completion)>;

// Wraps the value in a one-element list before writing it, so that bare scalars, maps and lists
// all come out as JSON text. Two values are then compared by that written form rather than by
// QVariant type, as when 7000000000001 is held as qlonglong on one side and as another numeric
// type on the other.
QByteArray js(const QVariant& value)
{
    return json::write(QVariantList{value}, false);
}

// Stands for "present, any value" in an expected parameter list.
const QVariant kAny = QVariant::fromValue(QStringLiteral("<any>"));

// Adds two things to the client fixture: helpers that run one client operation until its
// completion fires, and the id and token of the account signed in by signIn, which later calls
// reuse.
class StoreEndpointsTest : public ApiClientFixture {
protected:
    // Makes a fresh outcome, hands its completion to the operation and waits until that completion
    // has fired at least once. If the reply never arrives, the outcome is still returned with
    // calls at 0, and the caller's status checks fail on it.
    ApiOutcome call(const Call& c)
    {
        ApiOutcome o;
        c(client(), o.completion());
        // This is EXPECT rather than ASSERT because googletest's ASSERT macros can only be used in
        // functions returning void, and this one returns the outcome.
        EXPECT_TRUE(testsupport::waitUntil([&] { return o.calls > 0; }));
        return o;
    }

    // Signs an account of the stand-in in and keeps its id and token.
    void signIn(const QString& account, const QString& password)
    {
        // The empty strings, the empty braces and the 4 are passed exactly as the login operation
        // receives them here. The lambda captures account and password by reference, which is only
        // valid because call waits for the completion before returning.
        const ApiOutcome o = call([&](WINetworkClient& c, auto done) {
            c.userLoginWithAccount(account, QString(), {}, password, 4, QString(), done);
        });
        // An ASSERT inside a helper returns from the helper only. After a failed sign-in the test
        // keeps running with userId 0 and an empty token, and its later checks fail instead.
        ASSERT_EQ(o.status, 1) << qPrintable(o.msg.value_or(""));
        // Missing keys give 0 and an empty token, because QVariantMap::value returns a default
        // QVariant.
        userId = o.fields.toMap().value("userId").toLongLong();
        token = o.fields.toMap().value("token").toString();
    }

    // Passes the stored userId and token to every operation, so signIn must come first. Without
    // it, id 0 and an empty token are sent.
    ApiOutcome signedInCall(const std::function<void(WINetworkClient&, qint64, const QString&, WINetworkClient::Completion)>& c)
    {
        // Capturing c by reference is only valid because call does not return before the
        // completion has run.
        return call([&](WINetworkClient& client, auto done) { c(client, userId, token, done); });
    }

    // Yields an empty list when the key is missing or is not a list. Size checks on a bad reply
    // therefore fail, and indexing an empty result is guarded by ASSERTs in the tests.
    QVariantList listOf(const ApiOutcome& o, const char* key) const { return o.fields.toMap().value(key).toList(); }

    // Both stay at their defaults (0 and empty) until signIn succeeds.
    qint64 userId = 0;
    QString token;
};

// ---- what each operation sends ----------------------------------------------------------------

TEST_F(StoreEndpointsTest, EachOperationSendsItsParametersWithTheFixedValues)
{
    // A single order line shared by the order and cash-coupon cases. Those lambdas capture it with
    // [&], and the same list is used as the expected "goods" value.
    const QVariantList goods{QVariantMap{{"goodsId", 1011}, {"categoryId", 101}, {"count", 1}}};
    // The request path adds these to every request (time where the operation gave none).
    const QVariantMap common{{"lang", "zh-cn"}, {"nonce", kAny}, {"time", kAny}};
    // Each case pairs a route path with one client call and the full parameter map that call must
    // send. The exact key set is checked as well as the values, so an added or dropped parameter
    // fails just like a wrong value does.
    const struct Case {
        const char* what;
        QString path;
        Call call;
        QVariantMap expected;  // besides lang, nonce and time
    } cases[] = {
        {"categories", "/v4/mall/goodsCategory/list.do",
         [](auto& c, auto done) { c.getGdsCategoryWithPage(1, 100, 0, done); },
         {{"page", 1}, {"pageSize", 100}, {"time", kAny}, {"parentCategoryId", 0}}},
        {"plans", "/v4/mall/goods/list.do",
         [](auto& c, auto done) { c.getGdsListWithPage(1, 100, 6000000001, done); },
         {{"page", 1}, {"pageSize", 100}, {"time", kAny}, {"categoryId", 6000000001LL}, {"os", "MAC"}, {"currency", "CNY"}}},
        {"order without address or freight", "/v4/mall/order.do",
         [&](auto& c, auto done) { c.buyGoodsWithUserId(7, "tk", false, 0, 0, 0, "", goods, done); },
         {{"userId", 7}, {"token", "tk"}, {"salesPromotion", false}, {"couponId", 0}, {"goods", goods}, {"remark", ""},
          {"currency", "CNY"}}},
        {"order with address and freight", "/v4/mall/order.do",
         [&](auto& c, auto done) { c.buyGoodsWithUserId(7, "tk", true, 7000000000009, 3, 2, "note", goods, done); },
         {{"userId", 7}, {"token", "tk"}, {"salesPromotion", true}, {"couponId", 7000000000009LL}, {"goods", goods},
          {"remark", "note"}, {"receivingAddrId", 3}, {"freightType", 2}, {"currency", "CNY"}}},
        {"pay order", "/v4/pay/payOrder.do",
         [](auto& c, auto done) { c.pyOrderWithUserId(7, "tk", 7000000000001, "VO1", "WEIXIN_QR_CODE", "VIP月卡", "x", done); },
         {{"userId", 7}, {"token", "tk"}, {"orderId", 7000000000001LL}, {"orderCode", "VO1"},
          {"payPlatform", "WEIXIN_QR_CODE"}, {"time", kAny}, {"subject", "VIP月卡"}, {"edition", "MINOR"}, {"extra", "x"}}},
        {"pay order without a subject stops there", "/v4/pay/payOrder.do",
         [](auto& c, auto done) { c.pyOrderWithUserId(7, "tk", 1, "VO1", "ALI_QR_CODE", QString(), "x", done); },
         {{"userId", 7}, {"token", "tk"}, {"orderId", 1}, {"orderCode", "VO1"}, {"payPlatform", "ALI_QR_CODE"},
          {"time", kAny}}},
        {"pay verify", "/v4/pay/payVerify.do",
         [](auto& c, auto done) {
             // The verify data is a nested map. The expected entry holds the same nested map, so
             // it must arrive as an object, not flattened or turned into a string.
             c.pyVerifyWithUserId(7, "tk", 5, "VO5", "ALI_QR_CODE", QVariantMap{{"receipt", "r"}}, done);
         },
         {{"userId", 7}, {"token", "tk"}, {"orderId", 5}, {"verifyData", QVariantMap{{"receipt", "r"}}},
          {"orderCode", "VO5"}, {"payPlatform", "ALI_QR_CODE"}, {"time", kAny}}},
        {"currency", "/v4/pay/currency.do",
         [](auto& c, auto done) { c.getCurrencyWithpayPlatforms(QVariantList{"WEIXIN_QR_CODE", "ALI_QR_CODE"}, done); },
         {{"payPlatform", QVariantList{"WEIXIN_QR_CODE", "ALI_QR_CODE"}}}},
        {"orders", "/v4/mall/order/list.do", [](auto& c, auto done) { c.getMallOrderListWithUserId(7, "tk", 2, 10, done); },
         {{"userId", 7}, {"token", "tk"}, {"page", 2}, {"pageSize", 10}, {"time", kAny}, {"currency", "CNY"}}},
        {"order detail", "/v4/mall/order/detail.do",
         [](auto& c, auto done) { c.getMallOrderDetailWithUserId(7, "tk", 7000000000001, done); },
         {{"userId", 7}, {"token", "tk"}, {"orderId", 7000000000001LL}, {"time", kAny}, {"currency", "CNY"}}},
        {"cancel without a note", "/v4/mall/order/cancel.do",
         [](auto& c, auto done) { c.cancelMallOrderWithUserId(7, "tk", 9, "changed mind", QString(), done); },
         {{"userId", 7}, {"token", "tk"}, {"orderId", 9}, {"time", kAny}, {"reason", "changed mind"}}},
        {"cancel without a token", "/v4/mall/order/cancel.do",
         [](auto& c, auto done) { c.cancelMallOrderWithUserId(7, QString(), 9, "r", "n", done); }, {{"userId", 7}}},
        {"subscription", "/v4/mall/order/subscription/info.do",
         [](auto& c, auto done) { c.getUserOrderSubscriptionWithUserId(7, "tk", done); }, {{"userId", 7}, {"token", "tk"}}},
        {"coupons", "/v4/coupon/list.do",
         [](auto& c, auto done) { c.getMyCardListWithUserId(7, "tk", 0, 2, 1, 20, done); },
         {{"userId", 7}, {"token", "tk"}, {"couponStatus", 0}, {"couponType", 2}, {"page", 1}, {"pageSize", 20},
          {"currency", "CNY"}}},
        {"give a coupon", "/v4/coupon/gift.do",
         [](auto& c, auto done) { c.giveCardWithUserId(7, "tk", 301, "86-13800138000", 3, done); },
         {{"userId", 7}, {"token", "tk"}, {"couponId", 301}, {"give", "86-13800138000"}, {"accountType", 3}}},
        {"use a coupon", "/v4/coupon/consume.do", [](auto& c, auto done) { c.useCardWithUserId(7, "tk", 301, done); },
         {{"userId", 7}, {"token", "tk"}, {"couponId", 301}}},
        {"cash coupons", "/v4/mall/coupons/cash/select.do",
         [&](auto& c, auto done) { c.selectOrderCashCardWithUserId(7, "tk", goods, done); },
         {{"userId", 7}, {"token", "tk"}, {"goods", goods}, {"currency", "CNY"}}},
        {"cash coupons without goods", "/v4/mall/coupons/cash/select.do",
         [](auto& c, auto done) { c.selectOrderCashCardWithUserId(7, "tk", std::nullopt, done); },
         {{"userId", 7}, {"token", "tk"}}},
        {"rewards", "/v4/reward/queryReward.do", [](auto& c, auto done) { c.queryRewardWithUserId(7, "tk", 1, done); },
         {{"userId", 7}, {"token", "tk"}, {"rewardType", 1}, {"currency", "CNY"}}},
        {"messages of a user", "/v4/message/query.do",
         [](auto& c, auto done) { c.queryMessageUserId(7, "tk", 1, 20, 3, done); },
         {{"userId", 7}, {"token", "tk"}, {"page", 1}, {"pageSize", 20}, {"type", 3}, {"os", "MAC"}}},
        {"messages with user id 0", "/v4/message/query.do",
         [](auto& c, auto done) { c.queryMessageUserId(0, "tk", 1, 20, 1, done); },
         {{"page", 1}, {"pageSize", 20}, {"type", 1}, {"os", "MAC"}}},
        {"messages without a token", "/v4/message/query.do",
         [](auto& c, auto done) { c.queryMessageUserId(7, QString(), 2, 10, 1, done); },
         {{"page", 2}, {"pageSize", 10}, {"type", 1}, {"os", "MAC"}}},
        {"messages read", "/v4/message/updateStatus.do",
         [](auto& c, auto done) { c.notifyReadUserId(7, "tk", QVariantList{1001, 1002}, done); },
         {{"userId", 7}, {"token", "tk"}, {"messageIds", QVariantList{1001, 1002}}}},
        {"ads for nobody", "/v4/ad/adDetail.do",
         [](auto& c, auto done) {
             // With user id 0 and a null token, the ad request still sends userId as the string
             // "0" and token as an empty string. This differs from the message query, where id 0
             // leaves userId out entirely.
             c.getRecommendAppRequestWithUserId(0, QString(), QVariantList{"1500"}, QVariantList{"FreeUser"}, done);
         },
         {{"position", QVariantList{"1500"}}, {"time", kAny}, {"userId", "0"}, {"token", ""}, {"os", "MAC"},
          {"edition", "MINOR"}, {"idfa", ""}, {"mac", ""}, {"tag", QVariantList{"FreeUser"}}}},
        {"ads without positions", "/v4/ad/adDetail.do",
         [](auto& c, auto done) { c.getRecommendAppRequestWithUserId(7, "tk", std::nullopt, QVariantList{"x"}, done); },
         {}},
        {"ads without tags", "/v4/ad/adDetail.do",
         [](auto& c, auto done) { c.getRecommendAppRequestWithUserId(7, "tk", QVariantList{"600"}, std::nullopt, done); },
         {{"position", QVariantList{"600"}}, {"time", kAny}, {"userId", "7"}, {"token", "tk"}, {"os", "MAC"},
          {"edition", "MINOR"}, {"idfa", ""}, {"mac", ""}}},
    };
    // Both are shared with the route handler below and are written when the dev service receives
    // the request.
    QVariantMap got;
    int arrived = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Resetting on every case means a case whose request never arrives fails on arrived,
        // instead of being judged against the previous case's parameters.
        got.clear();
        arrived = 0;
        // Each case registers a handler for its own path. Several cases share a path, such as the
        // order and cancel routes. The handler records the request's parameters, counts arrivals
        // and answers ok, which the next check expects to come back as status 1.
        service.route(c.path, [&](const devservice::Request& r) {
            got = r.params;
            ++arrived;
            return Reply::ok();
        });
        const ApiOutcome o = call(c.call);
        EXPECT_EQ(o.status, 1);
        // Exactly one request per operation. A retry or a duplicate send would show up here as 2.
        ASSERT_EQ(arrived, 1);
        QVariantMap expected = c.expected;
        // QVariantMap::insert overwrites keys the two maps share, so a case's own "time" entry is
        // replaced by the common one, which is also kAny. For "ads without positions" the case map
        // is empty, so the request must carry only lang, nonce and time.
        expected.insert(common);
        // QMap keys come out sorted, so joining them compares the exact key sets. For "cancel
        // without a token" the expected text is "lang,nonce,time,userId": reason, note, orderId
        // and token must all be absent.
        EXPECT_EQ(got.keys().join(u','), expected.keys().join(u','));
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            // For kAny entries only their presence is checked, and the key comparison above
            // already covers that.
            if (it.value() == kAny)
                continue;
            EXPECT_EQ(js(got.value(it.key())), js(it.value())) << qPrintable(it.key());
        }
        // Whether supplied by the operation or added by the request path, every request's time
        // must be a 17-character string.
        EXPECT_EQ(got.value("time").toString().size(), 17);
    }
}

// ---- the stand-in behind them -----------------------------------------------------------------

TEST_F(StoreEndpointsTest, PlansComeInVipAndSvipCategories)
{
    // Parent category 0 asks for the top-level categories. The reply lists them under the key
    // "categorys", spelled that way.
    ApiOutcome o = call([](auto& c, auto done) { c.getGdsCategoryWithPage(1, 100, 0, done); });
    ASSERT_EQ(o.status, 1);
    const auto top = VLGdCategoryInfo::dictArrayToInfoArrayWithDictArray(o.fields.toMap().value("categorys"));
    ASSERT_FALSE(top.isEmpty());
    EXPECT_EQ(top.first()->name, "VandrelVIP");

    // The parent category id is narrowed to qint32 because that is the parameter type the call
    // takes here.
    o = call([&](auto& c, auto done) { c.getGdsCategoryWithPage(1, 100, qint32(top.first()->categoryId), done); });
    QStringList names;
    for (const auto& category : VLGdCategoryInfo::dictArrayToInfoArrayWithDictArray(o.fields.toMap().value("categorys")))
        names << category->name;
    // The comparison is against a QStringList, so the order of the children matters as well as
    // their names.
    EXPECT_EQ(names, (QStringList{"vip", "svip", "VIP_SUBSCRIPTION", "SVIP_SUBSCRIPTION"}));

    // Only three of the four child categories are queried. Each is expected to hold at least one
    // plan, and every plan must belong to the category it was listed under.
    for (qint64 category : {devservice::kVipCategoryId, devservice::kSvipCategoryId, devservice::kVipSubscriptionCategoryId}) {
        SCOPED_TRACE(category);
        o = call([&](auto& c, auto done) { c.getGdsListWithPage(1, 100, category, done); });
        const auto plans = IAPGdsInfo::dictArrayToInfoArrayWithDictArray(o.fields.toMap().value("goods"));
        ASSERT_FALSE(plans.isEmpty());
        for (const auto& plan : plans) {
            EXPECT_EQ(plan->categoryId, category);
            // Each plan must offer some QR-code payment platform or the subscription platform.
            EXPECT_TRUE(plan->payPlatform.contains("QR_CODE") || plan->payPlatform.contains("ALI_SUBSCRIPTION"));
            // Each plan carries exactly one SKU and a non-empty minimum price string.
            EXPECT_EQ(plan->skues.size(), 1);
            EXPECT_FALSE(plan->dMinPrice.isEmpty());
        }
        // Only in the subscription category does the first plan's goodsCode contain
        // "subscription". In the other two it must not.
        EXPECT_EQ(plans.first()->goodsCode.contains("subscription"), category == devservice::kVipSubscriptionCategoryId);
    }
}

TEST_F(StoreEndpointsTest, AnOrderIsPaidOnlyWhenItsQrAddressIsOpenedAndTheMembershipFollows)
{
    // Writes the account into the dev service's data directory. A positive return is the new
    // account's id.
    ASSERT_GT(devservice::addAccount(data.path(), "buyer@example.org", "buyer-secret"), 0);
    signIn("buyer@example.org", "buyer-secret");

    // The welcome coupons: the 5-yuan one fits a 25-yuan VIP month.
    ApiOutcome o = signedInCall([](auto& c, qint64 id, const QString& tk, auto done) {
        // These list arguments are reused later in the test, with the first one changed to 1, to
        // find the coupon once it has been spent.
        c.getMyCardListWithUserId(id, tk, 0, 2, 1, 20, done);
    });
    ASSERT_EQ(o.status, 1);
    const auto discounts = VLCardInfo::dictArrayToInfoArrayWithDictArray(o.fields.toMap().value("coupons"));
    ASSERT_EQ(discounts.size(), 2);
    // The reported total agrees with the two coupons returned on this page.
    EXPECT_EQ(o.fields.toMap().value("total").toInt(), 2);
    // The VIP month line, goodsId 1011, under the VIP category.
    const QVariantList line{QVariantMap{{"goodsId", 1011}, {"categoryId", devservice::kVipCategoryId}, {"count", 1}}};
    o = signedInCall([&](auto& c, qint64 id, const QString& tk, auto done) { c.selectOrderCashCardWithUserId(id, tk, line, done); });
    // Of the two welcome coupons, only one applies to this line. Its id is carried into the order.
    ASSERT_EQ(listOf(o, "coupons").size(), 1);
    const qint64 couponId = listOf(o, "coupons").first().toMap().value("id").toLongLong();

    o = signedInCall([&](auto& c, qint64 id, const QString& tk, auto done) {
        // No promotion, no address or freight, and no remark. Only the selected coupon changes the
        // price.
        c.buyGoodsWithUserId(id, tk, false, couponId, 0, 0, "", line, done);
    });
    ASSERT_EQ(o.status, 1) << qPrintable(o.msg.value_or(""));
    const auto order = OrderInfo::dictToInfoWithDict(o.fields);
    ASSERT_NE(order, nullptr);
    // The order id exceeds INT32_MAX. Any code that narrows order ids to 32 bits would lose it,
    // which is why orderId is handled as qint64 throughout.
    EXPECT_GT(order->orderId, qint64(INT32_MAX));
    EXPECT_EQ(order->orderStatus, devservice::kOrderUnpaid);
    // 25.00 for the month less the 5-yuan coupon gives 20.00, as a string.
    EXPECT_EQ(order->salePrice, "20.00");
    // The order reply does not echo the buyer's id.
    EXPECT_FALSE(o.fields.toMap().contains("userId"));

    // The codes of two orders are shown; the payer opens the first one's address only.
    o = signedInCall([&](auto& c, qint64 id, const QString& tk, auto done) {
        // A second order, for goodsId 1021 with no categoryId and no coupon. Its payment address
        // is shown but never opened.
        c.buyGoodsWithUserId(id, tk, false, 0, 0, 0, "", QVariantList{QVariantMap{{"goodsId", 1021}, {"count", 1}}}, done);
    });
    const auto unscanned = OrderInfo::dictToInfoWithDict(o.fields);
    ASSERT_NE(unscanned, nullptr);
    QString payData;
    // Asking for payment on both orders must return a payData address containing each order's
    // code. Only the first order's address is kept for the payer to open.
    for (const auto& shown : {order, unscanned}) {
        o = signedInCall([&](auto& c, qint64 id, const QString& tk, auto done) {
            c.pyOrderWithUserId(id, tk, shown->orderId, shown->orderCode, "WEIXIN_QR_CODE", shown->subject, "", done);
        });
        ASSERT_EQ(o.status, 1) << qPrintable(o.msg.value_or(""));
        EXPECT_TRUE(o.fields.toMap().value("payData").toString().contains(shown->orderCode));
        if (shown == order)
            payData = o.fields.toMap().value("payData").toString();
    }
    // Lists the first page of up to ten orders and maps each order id to its status. As a side
    // effect it overwrites o.
    const auto statuses = [&] {
        o = signedInCall([](auto& c, qint64 id, const QString& tk, auto done) { c.getMallOrderListWithUserId(id, tk, 1, 10, done); });
        QMap<qint64, int> out;
        for (const auto& listed : OrderInfo::dictArrayToInfoArrayWithDictArray(o.fields.toMap().value("orders")))
            out.insert(listed->orderId, listed->orderStatus);
        return out;
    };
    const QMap<qint64, int> unpaid{{order->orderId, devservice::kOrderUnpaid}, {unscanned->orderId, devservice::kOrderUnpaid}};
    // Five rounds of listing, plus the detail query below, must leave both orders unpaid. Querying
    // an order never pays it.
    for (int poll = 1; poll <= 5; ++poll) {
        SCOPED_TRACE(poll);
        EXPECT_EQ(statuses(), unpaid) << "polling pays nothing";
    }
    o = signedInCall([&](auto& c, qint64 id, const QString& tk, auto done) { c.getMallOrderDetailWithUserId(id, tk, unscanned->orderId, done); });
    EXPECT_EQ(o.fields.toMap().value("orderStatus").toInt(), devservice::kOrderUnpaid);
    // A separate network manager performs a plain GET of the first order's payData address, as a
    // payer opening the code would. Only this request marks that order paid.
    QNetworkAccessManager payer;
    // The unique_ptr owns the reply and deletes it when the test ends.
    std::unique_ptr<QNetworkReply> scan(payer.get(QNetworkRequest(QUrl(payData))));
    ASSERT_TRUE(testsupport::waitUntil([&] { return scan->isFinished(); }));
    EXPECT_EQ(scan->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    // Only the scanned order changed to paid. The other stays unpaid even though its code was also
    // shown.
    EXPECT_EQ(statuses(), (QMap<qint64, int>{{order->orderId, devservice::kOrderPaid}, {unscanned->orderId, devservice::kOrderUnpaid}}));
    o = signedInCall([](auto& c, qint64 id, const QString& tk, auto done) { c.getUserOrderSubscriptionWithUserId(id, tk, done); });
    // A one-off purchase leaves the subscription status at UNSUBSCRIBED.
    EXPECT_EQ(o.fields.toMap().value("status"), QString("UNSUBSCRIBED"));

    // The membership and the spent coupon.
    o = signedInCall([](auto& c, qint64 id, const QString& tk, auto done) { c.userRefreshWithUserId(qint32(id), tk, done); });
    EXPECT_EQ(o.fields.toMap().value("groupName"), QString("vandrel_vip"));
    // The paid VIP month gives exactly one membership group.
    EXPECT_EQ(listOf(o, "vipGroups").size(), 1);
    // With the first filter changed to 1, the list holds the coupon spent on the paid order,
    // identified by the same id.
    o = signedInCall([](auto& c, qint64 id, const QString& tk, auto done) { c.getMyCardListWithUserId(id, tk, 1, 2, 1, 20, done); });
    ASSERT_EQ(listOf(o, "coupons").size(), 1);
    EXPECT_EQ(listOf(o, "coupons").first().toMap().value("id").toLongLong(), couponId);

    // A second order: cancelled, it can be neither paid nor cancelled again.
    o = signedInCall([&](auto& c, qint64 id, const QString& tk, auto done) {
        c.buyGoodsWithUserId(id, tk, false, 0, 0, 0, "", QVariantList{QVariantMap{{"goodsId", 1021}, {"count", 1}}}, done);
    });
    // The id is read straight from the reply map rather than through OrderInfo.
    const qint64 second = o.fields.toMap().value("orderId").toLongLong();
    o = signedInCall([&](auto& c, qint64 id, const QString& tk, auto done) { c.cancelMallOrderWithUserId(id, tk, second, "r", "n", done); });
    EXPECT_EQ(o.status, 1);
    o = signedInCall([&](auto& c, qint64 id, const QString& tk, auto done) { c.cancelMallOrderWithUserId(id, tk, second, "r", "n", done); });
    // A second cancel of the same order is refused with a status below 1.
    EXPECT_LT(o.status, 1);
    // The dev service's direct payment helper also refuses the cancelled order, and its detail
    // stays cancelled.
    EXPECT_FALSE(devservice::payOrder(data.path(), second));
    o = signedInCall([&](auto& c, qint64 id, const QString& tk, auto done) { c.getMallOrderDetailWithUserId(id, tk, second, done); });
    EXPECT_EQ(o.fields.toMap().value("orderStatus").toInt(), devservice::kOrderCancelled);

    // A third one, paid through the payment service's side at once.
    o = signedInCall([&](auto& c, qint64 id, const QString& tk, auto done) {
        c.buyGoodsWithUserId(id, tk, false, 0, 0, 0, "", QVariantList{QVariantMap{{"goodsId", 1021}, {"count", 1}}}, done);
    });
    const qint64 third = o.fields.toMap().value("orderId").toLongLong();
    // Here the helper marks an unpaid order paid straight away, with no address opened.
    EXPECT_TRUE(devservice::payOrder(data.path(), third));
    o = signedInCall([&](auto& c, qint64 id, const QString& tk, auto done) { c.getMallOrderDetailWithUserId(id, tk, third, done); });
    EXPECT_EQ(o.fields.toMap().value("orderStatus").toInt(), devservice::kOrderPaid);
    o = signedInCall([](auto& c, qint64 id, const QString& tk, auto done) { c.userRefreshWithUserId(qint32(id), tk, done); });
    // After the 1021 order is paid, the group name changes and two membership groups are listed.
    EXPECT_EQ(o.fields.toMap().value("groupName"), QString("vandrel_svip"));
    EXPECT_EQ(listOf(o, "vipGroups").size(), 2);
}

TEST_F(StoreEndpointsTest, CouponsMessagesAndAds)
{
    ASSERT_GT(devservice::addAccount(data.path(), "giver@example.org", "g-secret"), 0);
    // The receiver's id is kept for the giving-by-number cases and for reading the store file.
    const qint32 receiver = devservice::addAccount(data.path(), "taker@example.org", "t-secret");
    signIn("giver@example.org", "g-secret");

    // The new-user reward is announced once.
    ApiOutcome o = signedInCall([](auto& c, qint64 id, const QString& tk, auto done) { c.queryRewardWithUserId(id, tk, 1, done); });
    EXPECT_EQ(listOf(o, "coupons").size(), 3);
    o = signedInCall([](auto& c, qint64 id, const QString& tk, auto done) { c.queryRewardWithUserId(id, tk, 1, done); });
    EXPECT_TRUE(listOf(o, "coupons").isEmpty());

    o = signedInCall([](auto& c, qint64 id, const QString& tk, auto done) { c.getMyCardListWithUserId(id, tk, 0, 2, 1, 20, done); });
    // The first coupon of the listed type becomes the gift.
    const qint32 gift = listOf(o, "coupons").first().toMap().value("id").toInt();
    // Giving to an account that does not exist fails. The gift must still be there for the next
    // call.
    o = signedInCall([&](auto& c, qint64 id, const QString& tk, auto done) { c.giveCardWithUserId(id, tk, gift, "nobody@example.org", 4, done); });
    EXPECT_LT(o.status, 1);
    o = signedInCall([&](auto& c, qint64 id, const QString& tk, auto done) { c.giveCardWithUserId(id, tk, gift, "taker@example.org", 4, done); });
    EXPECT_EQ(o.status, 1);
    // One coupon of this type is left with the giver after the gift.
    o = signedInCall([](auto& c, qint64 id, const QString& tk, auto done) { c.getMyCardListWithUserId(id, tk, 0, 2, 1, 20, done); });
    ASSERT_EQ(listOf(o, "coupons").size(), 1);

    // The receiver named by the Velmo number (the user id) instead, as the box invites.
    const qint32 second = listOf(o, "coupons").first().toMap().value("id").toInt();
    // With account type 0, four receivers are tried in order: an unknown number, 0, the receiver's
    // id with a trailing character, and then the exact id. Only the last succeeds. Because the
    // same coupon is given on that last try, the failed tries must not have consumed it.
    const struct {
        QString give;
        bool given;
    } byNumber[] = {{"99999999", false}, {"0", false}, {QString::number(receiver) + "x", false}, {QString::number(receiver), true}};
    for (const auto& c : byNumber) {
        SCOPED_TRACE(c.give.toStdString());
        // The client parameter is named cl so that it does not shadow the loop's case variable c.
        o = signedInCall([&](auto& cl, qint64 id, const QString& tk, auto done) { cl.giveCardWithUserId(id, tk, second, c.give, 0, done); });
        EXPECT_EQ(o.status == 1, c.given) << qPrintable(o.msg.value_or(""));
    }
    o = signedInCall([](auto& c, qint64 id, const QString& tk, auto done) { c.getMyCardListWithUserId(id, tk, 0, 2, 1, 20, done); });
    // Both coupons of this type have left the giver.
    EXPECT_TRUE(listOf(o, "coupons").isEmpty());
    int received = 0;
    // Reads store.json directly and counts coupons owned by the receiver. The bool comparison adds
    // 0 or 1 per coupon.
    for (const QVariant& coupon : devservice::readObjectFile(data.path(), "store.json").value("coupons").toList())
        received += coupon.toMap().value("userId").toInt() == receiver;
    EXPECT_EQ(received, 2) << "both went to the receiver";

    // An exchange coupon turns into membership time; a discount coupon cannot be used alone.
    o = signedInCall([](auto& c, qint64 id, const QString& tk, auto done) { c.getMyCardListWithUserId(id, tk, 0, 3, 1, 20, done); });
    const auto exchange = VLCardInfo::dictArrayToInfoArrayWithDictArray(o.fields.toMap().value("coupons"));
    ASSERT_EQ(exchange.size(), 1);
    EXPECT_EQ(exchange.first()->props->unit, "DAY");
    o = signedInCall([&](auto& c, qint64 id, const QString& tk, auto done) { c.useCardWithUserId(id, tk, exchange.first()->cardId, done); });
    EXPECT_EQ(o.status, 1);
    o = signedInCall([&](auto& c, qint64 id, const QString& tk, auto done) { c.useCardWithUserId(id, tk, exchange.first()->cardId, done); });
    // Using the exchange coupon a second time is refused.
    EXPECT_LT(o.status, 1);
    o = signedInCall([](auto& c, qint64 id, const QString& tk, auto done) { c.userRefreshWithUserId(qint32(id), tk, done); });
    // Using the exchange coupon once gave the account the VIP group name.
    EXPECT_EQ(o.fields.toMap().value("groupName"), QString("vandrel_vip"));

    // Messages: the system list for anybody, the personal one for the user.
    o = call([](auto& c, auto done) { c.queryMessageUserId(0, QString(), 1, 20, 1, done); });
    const auto system = MessageInfo::dictArrayToInfoArrayWithDictArray(o.fields.toMap().value("list"));
    EXPECT_EQ(system.size(), 3);
    // The personal list holds one message, starting unread at 0.
    o = signedInCall([](auto& c, qint64 id, const QString& tk, auto done) { c.queryMessageUserId(id, tk, 1, 20, 3, done); });
    const auto personal = MessageInfo::dictArrayToInfoArrayWithDictArray(o.fields.toMap().value("list"));
    ASSERT_EQ(personal.size(), 1);
    EXPECT_EQ(personal.first()->read, 0);
    o = signedInCall([&](auto& c, qint64 id, const QString& tk, auto done) {
        // Marks that message read by id. The re-query below reads the first entry, which is the
        // same message, since the list has only one.
        c.notifyReadUserId(id, tk, QVariantList{personal.first()->messageId}, done);
    });
    EXPECT_EQ(o.status, 1);
    o = signedInCall([](auto& c, qint64 id, const QString& tk, auto done) { c.queryMessageUserId(id, tk, 1, 20, 3, done); });
    EXPECT_EQ(listOf(o, "list").first().toMap().value("read").toInt(), 1);

    // Ad slots: the known ones, with contents whose chances fill the draw.
    o = call([](auto& c, auto done) {
        // Three positions are asked for. The unknown 9999 is dropped, and the two known slots come
        // back in the order they were requested.
        c.getRecommendAppRequestWithUserId(0, QString(), QVariantList{"1500", "9999", "4700"}, QVariantList{"FreeUser"}, done);
    });
    // The trailing underscore keeps the name clear of Qt's slots macro.
    const auto slots_ = WIADPosition::dictArrayToInfoArrayWithDictArray(o.fields.toMap().value("ad"));
    ASSERT_EQ(slots_.size(), 2);
    EXPECT_EQ(slots_[0]->positionId, "1500");
    EXPECT_EQ(slots_[1]->positionId, "4700");
    // Within each slot, the chances of its contents must add up to exactly 100.
    for (const auto& slot : slots_) {
        int chances = 0;
        for (const auto& content : modelsOf<WIADContent>(slot->info))
            chances += content->chance;
        EXPECT_EQ(chances, 100);
    }

    // A session that is not valid is signed out, with the forced re-login alert.
    o = call([&](auto& c, auto done) { c.getMallOrderListWithUserId(receiver, "not-a-token", 1, 10, done); });
    // The reply status is -5, and the fixture's alerts record exactly one message, the forced
    // re-login text.
    EXPECT_EQ(o.status, -5);
    EXPECT_EQ(alerts, QStringList{"登录信息失效咯，请重新登录账号吧"});
}

}  // namespace
