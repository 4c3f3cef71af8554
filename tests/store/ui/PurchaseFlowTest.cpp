// The purchase flow on its own, through the real payment sheet and the in-process stand-in.
#include "../StoreFixture.h"

#include "platform/Timer.h"
#include "store/vip/VLPaymentView.h"
#include "store/service/CardViewModel.h"
#include "store/vip/VLVIPPurchase.h"
#include "store/vip/VLVIPView.h"

#include <QCoreApplication>
#include <QEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>

using namespace std::chrono_literals;

namespace {

// Builds a VLVIPPurchase on a plain window and turns every callback it makes into a short log
// string, so each test compares the exact order of events.
class PurchaseFlow : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        window.resize(800, 600);
        CoreHooks::shared().skipInAppWithUrl = [this](const QString& url) { log << "link " + url; };
        // The page callbacks log tips, the agreement shake, coupon requests and the user refresh.
        // The refresh flag is logged as "1" or "0".
        VLVIPPurchase::Page page;
        page.host = &window;
        page.showTips = [this](const QString& m) { log << "tip " + m; };
        page.shakeAgreement = [this] { log << "shake"; };
        page.requestCashCard = [this] { log << "coupons"; };
        page.refreshUserAndQuerySubscription = [this](bool after) { log << QStringLiteral("refresh %1").arg(after); };
        flow = std::make_unique<VLVIPPurchase>(page, *store);
        VLVIPPurchase::Events events;
        // The order code is reduced to "code" or "-" so generated codes compare. The remaining
        // fields are the category, unit price, goods id, name, count, status and message, in that
        // order.
        events.generateOrderDetail = [this](const QString& code, qint64 category, double unit, qint64 goods,
                                            const QString& name, qint32 count, qint32 status, const QString& msg) {
            log << QStringLiteral("GenerateOrderDetail %1 %2 %3 %4 %5 %6 %7 %8")
                       .arg(code.isEmpty() ? "-" : "code")
                       .arg(category)
                       .arg(unit)
                       .arg(goods)
                       .arg(name)
                       .arg(count)
                       .arg(status)
                       .arg(msg);
        };
        // Logs the discount, pay way, count, goods price, pay price and status. The last string is
        // ignored.
        events.generateOrder = [this](const QString& code, double discount, qint32 way, qint32 count, double goodsPrice,
                                      double payPrice, qint32 status, const QString&) {
            log << QStringLiteral("GenerateOrder %1 %2 %3 %4 %5 %6 %7")
                       .arg(code.isEmpty() ? "-" : "code")
                       .arg(discount)
                       .arg(way)
                       .arg(count)
                       .arg(goodsPrice)
                       .arg(payPrice)
                       .arg(status);
        };
        // The code is checked against the store's current order. The trade id is logged in
        // brackets so an empty one still shows.
        events.confirmPayment = [this](const QString& code, const QString& platform, double, qint32, qint32,
                                       double goodsPrice, double payPrice, qint32 status, const QString&,
                                       const QString& tradeId) {
            log << QStringLiteral("ConfirmPayment %1 %2 %3 %4 %5 [%6]")
                       .arg(code == store->currentOrder()->orderCode ? "code" : "?")
                       .arg(platform)
                       .arg(goodsPrice)
                       .arg(payPrice)
                       .arg(status)
                       .arg(tradeId);
        };
        flow->setEvents(events);
        flow->setRateAlert([this] { log << "rate"; });
        flow->setSaleRegistration([this](const QStringList&) { log << "sale"; });
    }
    // The flow was built on *store, so it is destroyed before the hook is cleared and the fixture
    // tears the store down.
    void TearDown() override
    {
        flow.reset();
        CoreHooks::shared().skipInAppWithUrl = nullptr;
        StoreFixture::TearDown();
    }

    // The plans of the stand-in's VIP and VIP subscription categories.
    std::shared_ptr<IAPGdsInfo> planOf(const QString& code)
    {
        // Categories and both plan lists are loaded only on the first call, while the VIP category
        // is still unset. A missing plan records a failure and returns nullptr, so callers assert
        // on the result.
        if (!store->vipCategory()) {
            loadCategories();
            for (const auto& category : {store->vipCategory(), store->vipSubScriptionCategory()}) {
                Outcome o;
                store->getGdListWithCategory(category, o.completion());
                wait(o);
            }
        }
        for (const auto& p : store->vipGoodsArray())
            if (p->goodsCode == code)
                return p;
        ADD_FAILURE() << "no plan " << code.toStdString();
        return nullptr;
    }
    // Writes the status into the service's data, then queries it again so the store's subscription
    // info reflects it before the next click.
    void subscriptionStatus(const QString& account, const QString& status)
    {
        ASSERT_TRUE(devservice::setSubscriptionStatus(data.path(), account, status));
        Outcome o;
        store->querySubscriptionCompletetion(o.completion());
        wait(o);
    }
    void waitForSheet()
    {
        // Waits for the sheet first, because the second wait dereferences it.
        ASSERT_TRUE(testsupport::waitUntil([&] { return flow->paymentView() != nullptr; }));
        ASSERT_TRUE(testsupport::waitUntil([&] { return flow->paymentView()->isPollTimerRunning(); }));
    }
    void closeSheet()
    {
        flow->paymentView()->closeBtnAction();
        // The closed sheet is removed through deferred deletion, so posted deletions are run
        // before checking that it is gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(flow->paymentView());
    }
    void pay(const QString& orderCode)
    {
        // Marks the order paid through the service's dev endpoint and requires HTTP 200.
        QNetworkAccessManager web;
        std::unique_ptr<QNetworkReply> reply(
            web.get(QNetworkRequest(QUrl(service.baseUrl() + "/dev/order/pay?orderCode=" + orderCode))));
        ASSERT_TRUE(testsupport::waitUntil([&] { return reply->isFinished(); }));
        ASSERT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    }

    // Host of the payment sheet. The sheet is expected to cover its whole rect.
    QWidget window;
    std::unique_ptr<VLVIPPurchase> flow;
    QStringList log;
};

}  // namespace

TEST_F(PurchaseFlow, RulesThatStopThePurchaseBeforeAnyOrder)
{
    auto month = planOf("vip_month");
    auto subscription = planOf("vip_month_subscription");
    ASSERT_TRUE(month && subscription);

    // Nobody signed in: the sign-in box; the unticked subscription shakes first.
    flow->doPayGdClick(month, false);
    flow->doPayGdClick(subscription, false);
    flow->doPayGdClick(subscription, true);
    EXPECT_EQ(log, (QStringList{"link //login", "shake", "link //login"}));

    // A running subscription on another platform blocks a second one, not a one-off plan.
    signIn("rules@example.org");
    // Both EFFECTIVE and GRACE_PERIOD block a second subscription with one tip and no order
    // request.
    for (const QString status : {"EFFECTIVE", "GRACE_PERIOD"}) {
        log.clear();
        subscriptionStatus("rules@example.org", status);
        flow->doPayGdClick(subscription, true);
        EXPECT_EQ(log, QStringList{"tip " + VLVIPPurchase::kOneSubscriptionTip}) << status.toStdString();
    }
    EXPECT_TRUE(requestsTo(kOrderPath).isEmpty());
    log.clear();
    // A one-off plan still goes through while a subscription is running, making the first order
    // request.
    flow->doPayGdClick(month, false);
    waitForSheet();
    EXPECT_EQ(requestsTo(kOrderPath).size(), 1);
    closeSheet();

    // Any other state lets the subscription through.
    subscriptionStatus("rules@example.org", "");
    flow->doPayGdClick(subscription, true);
    waitForSheet();
    EXPECT_EQ(requestsTo(kOrderPath).size(), 2);
    // The subscription sheet pays through the ALI_SUBSCRIPTION platform.
    EXPECT_EQ(flow->paymentView()->payPlatform(), "ALI_SUBSCRIPTION");
    closeSheet();

    // A running subscription through the App Store does not block either.
    service.route(kSubscriptionPath, [](const devservice::Request&) {
        return devservice::Reply::ok(QVariantMap{{"status", "EFFECTIVE"}, {"platform", "AppStore"},
                                                 {"productCode", "vip_month_subscription"}, {"hasAppleSubscribed", true}});
    });
    Outcome o;
    store->querySubscriptionCompletetion(o.completion());
    wait(o);
    ASSERT_TRUE(store->subscriptionInfo());
    EXPECT_EQ(store->subscriptionInfo()->status, "EFFECTIVE");
    flow->doPayGdClick(subscription, true);
    waitForSheet();
    EXPECT_EQ(requestsTo(kOrderPath).size(), 3);
}

TEST_F(PurchaseFlow, APaidOrderRunsTheSuccessStepsAndLaterClosesAskForARating)
{
    auto month = planOf("vip_month");
    ASSERT_TRUE(month);
    signIn("buyer@example.org");
    // The fake clock is advanced after paying, before waiting for the sheet to report success.
    platform::FakeClock clock;

    // An unpaid first sheet closes without a rating prompt.
    flow->doPayGdClick(month, false);
    waitForSheet();
    // The first order request carries no promotion, coupon id 0, CNY, an empty remark and no
    // delivery fields. It has one goods line for the plan with count 1.
    const QVariantMap sent = requestsTo(kOrderPath).value(0);
    EXPECT_EQ(sent.value("salesPromotion"), QVariant(false));
    EXPECT_EQ(sent.value("couponId").toLongLong(), 0);
    EXPECT_EQ(sent.value("currency").toString(), "CNY");
    EXPECT_EQ(sent.value("remark").toString(), "");
    EXPECT_FALSE(sent.contains("receivingAddrId"));
    EXPECT_FALSE(sent.contains("freightType"));
    const QVariantList lines = sent.value("goods").toList();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].toMap().value("goodsId").toLongLong(), month->goodsId);
    EXPECT_EQ(lines[0].toMap().value("count").toInt(), 1);
    EXPECT_TRUE(store->currentOrder()->isVipGoodsOrder);
    EXPECT_EQ(store->currentOrder()->subject, month->name);
    EXPECT_EQ(flow->paymentView()->parentWidget(), &window);
    EXPECT_EQ(flow->paymentView()->geometry(), window.rect());
    // Order 1011 in category 101 at 25 succeeds with status 1 and an empty message. The order
    // event shows discount 0 and pays the full 25.
    EXPECT_EQ(log, (QStringList{"GenerateOrderDetail code 101 25 1011 VIP月卡 1 1 ", "GenerateOrder code 0 0 1 25 25 1"}));
    log.clear();
    closeSheet();
    // Closing an unpaid sheet only asks for coupons, with no rating prompt.
    EXPECT_EQ(log, QStringList{"coupons"});

    // Paid: the payment event, the sale values, coupons and the refresh, once.
    log.clear();
    flow->doPayGdClick(month, false);
    waitForSheet();
    pay(store->currentOrder()->orderCode);
    clock.advance(5s);
    ASSERT_TRUE(testsupport::waitUntil([&] { return flow->paymentView()->isPayOrderScuess(); }));
    // The first two entries are the order events of this second purchase, so mid(2) skips them.
    EXPECT_EQ(log.mid(2), (QStringList{"ConfirmPayment code WEIXIN_QR_CODE 25 25 1 []", "sale", "coupons", "refresh 1"}));
    const QStringList sale = flow->saleData();
    ASSERT_EQ(sale.size(), 5);
    EXPECT_EQ(sale[0], month->discountPrice);
    EXPECT_EQ(sale[1], store->currentOrder()->orderCode);
    EXPECT_EQ(sale[2], "vip_month");
    EXPECT_EQ(sale[3], QString::number(users().user()->userId));
    log.clear();
    closeSheet();
    // Once an order was paid, the close asks for coupons and then for a rating.
    EXPECT_EQ(log, (QStringList{"coupons", "rate"}));

    // From then on every close asks.
    log.clear();
    flow->doPayGdClick(month, false);
    waitForSheet();
    closeSheet();
    EXPECT_EQ(log.mid(2), (QStringList{"coupons", "rate"}));
}

TEST_F(PurchaseFlow, ARefusedOrderShowsTheMessageAndStillSendsBothEvents)
{
    auto month = planOf("vip_month");
    ASSERT_TRUE(month);
    signIn("refused@example.org");
    // The order endpoint now refuses with code 0 and a message.
    service.route(kOrderPath, [](const devservice::Request&) { return devservice::Reply::error(0, "库存不足"); });
    flow->doPayGdClick(month, false);
    // The tip, the coupon request and both order events arrive asynchronously, so the test waits
    // for all four. The events carry status 0, no order code and a pay price of 0.
    ASSERT_TRUE(testsupport::waitUntil([&] { return log.size() >= 4; }));
    EXPECT_EQ(log, (QStringList{"tip 库存不足", "coupons", "GenerateOrderDetail - 101 25 1011 VIP月卡 1 0 库存不足",
                                "GenerateOrder - 0 0 1 25 0 0"}));
    EXPECT_FALSE(flow->paymentView());
}

TEST_F(PurchaseFlow, ThePayButtonOfTheVipPageBuysTheSelectedPlanWithItsCoupon)
{
    signIn("page@example.org");
    ASSERT_TRUE(devservice::setDiscountCoupons(data.path(), "page@example.org", 1, 8));
    // The stand-in's coupons name categories; the page's pick wants the plans they fit.
    QFile state(QDir(data.path()).filePath("store.json"));
    ASSERT_TRUE(state.open(QIODevice::ReadOnly));
    QVariantMap coupon;
    // Reads the service's stored state and keeps the last coupon that belongs to the signed-in
    // user.
    for (const QVariant& c : json::parse(state.readAll()).toMap().value("coupons").toList())
        if (c.toMap().value("userId").toLongLong() == users().user()->userId)
            coupon = c.toMap();
    ASSERT_FALSE(coupon.isEmpty());
    QVariantMap props = coupon.value("props").toMap();
    // Narrows the coupon to goods 1011 in category 101, the month plan seen in the order logs
    // above, so the page can attach it to that plan.
    props.insert("usableRange", QVariantList{QVariantMap{{"categoryId", 101}, {"goods", QVariantList{QVariantMap{{"goodsId", 1011}}}}}});
    coupon.insert("props", props);
    service.route("/v4/mall/coupons/cash/select.do", [coupon](const devservice::Request&) {
        return devservice::Reply::ok(QVariantMap{{"coupons", QVariantList{coupon}}});
    });
    CardViewModel cards(users(), *store);
    QWidget host;
    host.resize(800, 620);
    // The page is owned by host and shows the plans of category index 0.
    auto* page = new VLVIPView(&host, store.get(), &cards);
    page->setGeometry(0, 0, 640, 620);
    VLVIPPurchase* attached = VLVIPPurchase::attach(page);
    host.show();
    page->showVipView(0);
    VLGdItem* withCoupon = nullptr;
    // Takes the last tile that ended up with a cash coupon.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        for (VLGdItem* tile : page->btnArray())
            if (tile->gdInfo && tile->gdInfo->cashCard)
                withCoupon = tile;
        return withCoupon != nullptr;
    }));
    withCoupon->clickAction();
    ASSERT_EQ(page->currentSelectItem(), withCoupon);
    const auto plan = page->currentSelectItem()->gdInfo;

    // Emitting the pay button's signal starts the purchase for the selected tile.
    emit page->payClickBtn()->clicked();
    ASSERT_TRUE(testsupport::waitUntil([&] { return attached->paymentView() != nullptr; }));
    EXPECT_EQ(attached->paymentView()->parentWidget(), &host);
    EXPECT_EQ(attached->paymentView()->geometry(), host.rect());
    // The second price text shows the coupon's 8 as the discount.
    EXPECT_EQ(attached->paymentView()->priceTexts().value(1), "已优惠： ¥ 8");
    const QList<QVariantMap> sent = requestsTo(kOrderPath);
    ASSERT_EQ(sent.size(), 1);
    // The order request carries the selected coupon's id and the selected plan's goods id.
    EXPECT_EQ(sent[0].value("couponId").toLongLong(), plan->cashCard->cardId);
    EXPECT_EQ(sent[0].value("goods").toList().value(0).toMap().value("goodsId").toLongLong(), plan->goodsId);
}
