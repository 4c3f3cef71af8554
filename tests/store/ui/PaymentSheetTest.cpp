// The QR payment sheet against the in-process stand-in service, on test time.
#include "../StoreFixture.h"

#include "core/model/VLCardInfo.h"
#include "devservice/AnswerPlans.h"
#include "devservice/StateFiles.h"
#include "devservice/StoreRoutes.h"
#include "platform/Settings.h"
#include "platform/Timer.h"
#include "platform/UrlOpener.h"
#include "store/vip/VLGdItem.h"
#include "store/vip/VLGdStrip.h"
#include "store/vip/VLPaymentView.h"
#include "ui/LayerView.h"
#include "ui/VLCustomButton.h"

#include <QCoreApplication>
#include <QEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QUrlQuery>
#include <zbar.h>

using namespace std::chrono_literals;

namespace {

// The route the sheet calls for an order's pay data. Counting requests to it shows exactly what
// the sheet asked for.
const QString kPayOrderPath = QStringLiteral("/v4/pay/payOrder.do");

// Builds a plan for the sheet. goodsId 1031 gives 1031 / 10 == 103, which selects the subscription
// category; 1011 gives 101, which selects the plain VIP category. A fee above 0 attaches a cash
// coupon of that value; a fee of 0 or below leaves cashCard null.
std::shared_ptr<IAPGdsInfo> plan(qint64 goodsId, const QString& code, const QString& methods, const QString& price,
                                 double fee = 0)
{
    auto p = std::make_shared<IAPGdsInfo>();
    p->goodsId = goodsId;
    p->categoryId = goodsId / 10 == 103 ? devservice::kVipSubscriptionCategoryId : devservice::kVipCategoryId;
    p->goodsCode = code;
    p->name = QStringLiteral("VIP月卡");
    p->payPlatform = methods;
    p->discountPrice = price;
    if (fee > 0) {
        p->cashCard = std::make_shared<VLCardInfo>();
        p->cashCard->props = std::make_shared<VLCardProperty>();
        p->cashCard->props->fee = fee;
    }
    return p;
}

// Fixture for the payment sheet. sheet is a QPointer because closing deletes it later through a
// deferred delete. paid and closed count calls of the result and close callbacks.
class PaymentSheet : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        window.resize(800, 600);
    }
    void TearDown() override
    {
        // Deleting a null QPointer does nothing, so a sheet already closed and deleted is not
        // deleted twice. The URL opener is reset so a later test does not call this test's lambda.
        delete sheet;
        platform::setUrlOpener({});
        StoreFixture::TearDown();
    }

    // A signed-in account with one unpaid order of the month plan.
    void order(const QString& account)
    {
        signIn(account);
        auto line = std::make_shared<VLMakeOrderGdsInfo>();
        line->goodsId = 1011;
        line->categoryId = devservice::kVipCategoryId;
        line->count = 1;
        Outcome o;
        // Placing the order makes store->currentOrder() this order, whose orderCode the sheet
        // later sends.
        store->buyGoodsWithSalesPromotion(false, 0, 0, 0, "", {line}, "VIP月卡", o.completion());
        wait(o);
        ASSERT_EQ(o.status, 1) << qPrintable(o.msg);
    }

    void open(const std::shared_ptr<IAPGdsInfo>& p)
    {
        // The sheet fills the window and wires both callbacks before updatePayment, which sends
        // the first pay-order request.
        sheet = new VLPaymentView(store.get(), &window);
        sheet->setGeometry(window.rect());
        sheet->setResultCom([this] { ++paid; });
        sheet->setCloseClick([this] { ++closed; });
        sheet->show();
        sheet->updatePayment(p);
    }
    bool codeShown() const
    {
        // The code counts as shown only when a decoded image is present and the mask over it has
        // been hidden.
        return sheet && !sheet->codeImgView()->decodedImage().isNull() && sheet->imgMaskView()->isHidden();
    }
    // The code is up and the first poll has been answered.
    void waitForPolling()
    {
        ASSERT_TRUE(testsupport::waitUntil([&] { return codeShown(); }));
        // The check also accepts an order already paid, because a first poll that finds the order
        // paid does not leave the poll timer running.
        ASSERT_TRUE(testsupport::waitUntil([&] { return sheet->isPollTimerRunning() || sheet->isPayOrderScuess(); }));
    }
    // The close button; the sheet is gone once the event loop has run.
    void close()
    {
        // Holding a QPointer lets the check after the posted DeferredDelete events prove the sheet
        // was deleted, not just hidden and unparented.
        const QPointer<VLPaymentView> closing = sheet;
        closing->closeBtnAction();
        EXPECT_TRUE(closing->isHidden());
        EXPECT_FALSE(closing->parent());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(closing);
    }
    // Each poll is one request to the order list route, so requests there count polls. Requests
    // sent by drain are counted too.
    qsizetype polls() const { return requestsTo(kOrderListPath).size(); }
    // Every answer to requests sent before now has been delivered: a later request of the store
    // whose answer is held longer has come back.
    void drain(const QString& path, int heldMs)
    {
        // Holds the next answer on this route for heldMs, once. Because drain's own request is
        // held longer than the earlier 600 ms hold, the earlier answer has been delivered by the
        // time drain's answer arrives.
        ASSERT_TRUE(devservice::setAnswerPlan(data.path(), path, {{"holdMs", heldMs}, {"times", 1}}));
        Outcome o;
        // Sends the same kind of request the sheet made: a pay-order for the current order, or the
        // first order page.
        if (path == kPayOrderPath) {
            const auto current = store->currentOrder();
            store->pyOrderWithOrderId(current->orderId, current->orderCode, "ALI_QR_CODE", current->subject, "",
                                      o.fieldsCompletion());
        } else {
            store->getFirstPageOrdersCompletetion(o.ordersCompletion());
        }
        wait(o);
    }

    QWidget window;
    QPointer<VLPaymentView> sheet;
    int paid = 0;
    int closed = 0;
};

}  // namespace

// For each plan, checks which method is preselected, which tiles and card row show, the three
// price texts, and that exactly one pay-order request goes out carrying that platform and the
// current order code. For example, price 30 with fee 5 shows 5 off and 25 total, and fee 35 on
// price 25 is capped at 25 off, giving 0.
TEST_F(PaymentSheet, MethodsPricesAndWhatIsSent)
{
    struct Case {
        const char* name;
        std::shared_ptr<IAPGdsInfo> plan;
        QString platform;
        bool weChatTile, alipayTile, cardRow;
        QStringList prices;
    };
    const Case cases[] = {
        {"both methods", plan(1011, "vip_month", "WEIXIN_QR_CODE|ALI_QR_CODE", "30.00", 5), "WEIXIN_QR_CODE", true, true,
         true, {"原价：    ¥ 30", "已优惠： ¥ 5", "总计：   ¥ 25"}},
        {"Alipay only", plan(1011, "vip_month", "ALI_QR_CODE", "29.90"), "ALI_QR_CODE", false, true, true,
         {"原价：    ¥ 29.9", "已优惠： ¥ 0", "总计：   ¥ 29.9"}},
        {"WeChat only", plan(1011, "vip_month", "WEIXIN_QR_CODE", "29.99", 5.5), "WEIXIN_QR_CODE", true, false, true,
         {"原价：    ¥ 29.99", "已优惠： ¥ 6", "总计：   ¥ 24.49"}},
        {"subscription", plan(1031, "vip_month_subscription", "ALI_SUBSCRIPTION", "25.00"), "ALI_SUBSCRIPTION", true,
         true, false, {"原价：    ¥ 25", "已优惠： ¥ 0", "总计：   ¥ 25"}},
        // A coupon worth more than the price takes it to nothing, never below, as the tile shows it.
        {"coupon above the price", plan(1011, "vip_month", "WEIXIN_QR_CODE|ALI_QR_CODE", "25.00", 35),
         "WEIXIN_QR_CODE", true, true, true, {"原价：    ¥ 25", "已优惠： ¥ 25", "总计：   ¥ 0"}},
    };
    order("methods@example.org");
    platform::FakeClock clock;
    // Each case opens and closes its own sheet, so the pay-order count is measured from before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = requestsTo(kPayOrderPath).size();
        open(c.plan);
        EXPECT_EQ(sheet->payPlatform(), c.platform);
        EXPECT_EQ(!sheet->wxPayMethodView()->isHidden(), c.weChatTile);
        EXPECT_EQ(!sheet->aliPayMethodView()->isHidden(), c.alipayTile);
        EXPECT_EQ(!sheet->creditCardPayView()->isHidden(), c.cardRow);
        EXPECT_EQ(sheet->priceTexts(), c.prices);
        EXPECT_FALSE(sheet->imgMaskView()->isHidden());
        EXPECT_TRUE(sheet->refreshAnimationView()->isAnimationPlaying());
        ASSERT_TRUE(testsupport::waitUntil([&] { return codeShown(); }));
        EXPECT_FALSE(sheet->refreshAnimationView()->isAnimationPlaying());
        const QList<QVariantMap> sent = requestsTo(kPayOrderPath);
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_EQ(sent.last().value("payPlatform").toString(), c.platform);
        EXPECT_EQ(sent.last().value("orderCode").toString(), store->currentOrder()->orderCode);

        // Tapping the chosen method, or the WeChat tile of a subscription plan, asks nothing.
        sheet->doChangePaymentMethodAction(c.platform == "WEIXIN_QR_CODE" ? VLPaymentView::kWeChatTag
                                                                          : VLPaymentView::kAlipayTag);
        if (c.platform == "ALI_SUBSCRIPTION") {
            sheet->doChangePaymentMethodAction(VLPaymentView::kWeChatTag);
            // Only the subscription plan sends a JSON extra carrying the goods code and the
            // sign-after-pay flags; the other plans send an empty extra.
            const QVariantMap extra = json::parse(sent.last().value("extra").toString().toUtf8()).toMap();
            EXPECT_EQ(extra, (QVariantMap{{"productCode", "vip_month_subscription"},
                                          {"init", true},
                                          {"payThenSign", "1"},
                                          {"channel", "qrcode"}}));
            EXPECT_TRUE(sheet->tipImgView()->isHidden());
            sheet->wxPayMethodView()->mouseEntered();
            EXPECT_FALSE(sheet->tipImgView()->isHidden());
            sheet->wxPayMethodView()->mouseExited();
            EXPECT_TRUE(sheet->tipImgView()->isHidden());
        } else {
            EXPECT_TRUE(sent.last().value("extra").toString().isEmpty());
        }
        EXPECT_EQ(requestsTo(kPayOrderPath).size(), before + 1);
        close();
    }
    // Every case ended through the close button, so the close callback fired once per case.
    EXPECT_EQ(closed, int(std::size(cases)));
}

// The tile and the sheet both round the reduction to whole yuan, with halves going up: 5.5 gives
// 6, 4.5 gives 5, 10.49 gives 10. The total subtracts the unrounded fee: 30 - 5.5 = 24.5, 29.99 -
// 10.49 = 19.5. A fee above the price caps at the price, and a negative fee takes off 0.
TEST_F(PaymentSheet, TheTileAndTheSheetShowTheSameReduction)
{
    struct Case {
        const char* price;
        double fee;
        const char* reduction;  // whole yuan, on both
        const char* total;
    };
    const Case cases[] = {
        {"19.90", 30, "20", "0"},  // capped at a price with cents: the tile cut it to 19
        {"30.00", 5.5, "6", "24.5"},
        {"30.00", 4.5, "5", "25.5"},  // halves go up on both, not to the even neighbour
        {"29.99", 10.49, "10", "19.5"},
        {"25.00", -3, "0", "25"},  // a coupon worth less than nothing takes nothing
    };
    order("coupon@example.org");
    platform::FakeClock clock;
    for (const Case& c : cases) {
        const std::string what = std::string(c.price) + " fee " + std::to_string(c.fee);
        auto p = plan(1011, "vip_month", "WEIXIN_QR_CODE|ALI_QR_CODE", QLatin1String(c.price));
        p->cashCard = std::make_shared<VLCardInfo>();
        p->cashCard->props = std::make_shared<VLCardProperty>();
        p->cashCard->props->fee = c.fee;
        // The coupon's dest matches the plan's goods code, and one sku carries the same price;
        // fillTile reads both to work out the tile's reduction.
        p->cashCard->props->dest = p->goodsCode;
        auto sku = std::make_shared<VLMallSku>();
        sku->discountPrice = p->discountPrice;
        p->skues = {QVariant::fromValue(ModelPtr(sku))};

        VLGdItem tile;
        VLGdStrip::fillTile(tile, *p);
        EXPECT_EQ(tile.preferentialLabel()->text(), QStringLiteral("券已减¥") + QLatin1String(c.reduction)) << what;
        EXPECT_EQ(tile.plainPriceText(), QStringLiteral("¥") + QLatin1String(c.total)) << what;
        open(p);
        EXPECT_EQ(sheet->priceTexts().value(1), QStringLiteral("已优惠： ¥ ") + QLatin1String(c.reduction)) << what;
        EXPECT_EQ(sheet->priceTexts().value(2), QStringLiteral("总计：   ¥ ") + QLatin1String(c.total)) << what;
        ASSERT_TRUE(testsupport::waitUntil([&] { return codeShown(); }));
        close();
    }
}

// Switching to kAlipayTag stops the poll and expiry timers at once and sends a second pay-order
// request with ALI_QR_CODE. The expiry timer restarts when that answer arrives, and the selection
// marks move to the new tile.
TEST_F(PaymentSheet, SwitchingMethodAsksForNewPayData)
{
    order("switch@example.org");
    platform::FakeClock clock;
    open(plan(1011, "vip_month", "WEIXIN_QR_CODE|ALI_QR_CODE", "30.00"));
    waitForPolling();
    sheet->doChangePaymentMethodAction(VLPaymentView::kAlipayTag);
    EXPECT_EQ(sheet->payPlatform(), "ALI_QR_CODE");
    EXPECT_FALSE(sheet->isPollTimerRunning());
    EXPECT_FALSE(sheet->isExpiryTimerRunning());
    ASSERT_TRUE(testsupport::waitUntil([&] { return requestsTo(kPayOrderPath).size() == 2; }));
    EXPECT_EQ(requestsTo(kPayOrderPath).last().value("payPlatform").toString(), "ALI_QR_CODE");
    ASSERT_TRUE(testsupport::waitUntil([&] { return sheet->isExpiryTimerRunning(); }));
    EXPECT_FALSE(sheet->aliSelectImgView()->isHidden());
    EXPECT_TRUE(sheet->wxSelectImgView()->isHidden());
}

// The first poll asks for page 1 with pageSize 10. Each later poll comes exactly 5 s after the
// previous one: at 4999 ms none has been sent yet. The order is paid in the service's state file
// before poll 3, and poll 3 finds it.
TEST_F(PaymentSheet, PollsEveryFiveSecondsUntilTheOrderIsPaid)
{
    order("poll@example.org");
    platform::FakeClock clock;
    open(plan(1011, "vip_month", "WEIXIN_QR_CODE|ALI_QR_CODE", "30.00"));
    waitForPolling();
    ASSERT_EQ(polls(), 1);
    const QVariantMap first = requestsTo(kOrderListPath).first();
    EXPECT_EQ(first.value("page").toInt(), 1);
    EXPECT_EQ(first.value("pageSize").toInt(), 10);

    for (int poll = 2; poll <= 3; ++poll) {
        if (poll == 3) {
            // The phone pays between two polls; until then no poll finds the order paid.
            EXPECT_FALSE(sheet->isPayOrderScuess());
            // The last order in store.json is the one this test placed in order().
            const QVariantList orders = devservice::readObjectFile(data.path(), QStringLiteral("store.json")).value("orders").toList();
            ASSERT_FALSE(orders.isEmpty());
            ASSERT_TRUE(devservice::payOrder(data.path(), orders.last().toMap().value("orderId").toLongLong()));
        }
        clock.advance(4999ms);
        EXPECT_EQ(polls(), poll - 1);
        clock.advance(1ms);
        ASSERT_TRUE(testsupport::waitUntil([&] { return sheet->isPollTimerRunning() || sheet->isPayOrderScuess(); }));
        EXPECT_EQ(polls(), poll);
    }
    // Success fires the result callback once, hides the code, shows the result text and stops the
    // expiry timer.
    ASSERT_TRUE(sheet->isPayOrderScuess());
    EXPECT_EQ(paid, 1);
    EXPECT_TRUE(sheet->codeImgView()->isHidden());
    ASSERT_TRUE(sheet->payResultView());
    EXPECT_TRUE(sheet->payResultView()->findChild<VLCustomLabel*>("payResultText"));
    EXPECT_EQ(sheet->payResultView()->findChild<VLCustomLabel*>("payResultText")->text(), "支付成功");
    EXPECT_FALSE(sheet->isExpiryTimerRunning());

    // Paid: nothing more is asked, whatever happens on the sheet.
    sheet->doChangePaymentMethodAction(VLPaymentView::kAlipayTag);
    clock.advance(601s);
    EXPECT_EQ(polls(), 3);
    EXPECT_EQ(requestsTo(kPayOrderPath).size(), 1);
    EXPECT_EQ(paid, 1);
}

// While the order list keeps failing, the code expires at exactly 600 s; at 599 s there is still
// no failure text. Expiry shows the failure text and a refresh button. Clicking refresh clears the
// text, plays the animation and sends a new pay-order request. After two rounds the expiry timer
// is running again and nothing was paid.
TEST_F(PaymentSheet, TheCodeLapsesAfterTenMinutesAndRefreshes)
{
    order("lapse@example.org");
    // The order list fails: the poll goes on against the list held, which never shows it paid.
    service.route(kOrderListPath, [](const devservice::Request&) { return devservice::Reply::error(0, "busy"); });
    platform::FakeClock clock;
    open(plan(1011, "vip_month", "WEIXIN_QR_CODE|ALI_QR_CODE", "30.00"));
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        waitForPolling();
        clock.advance(599s);
        EXPECT_TRUE(sheet->failureText().isEmpty());
        clock.advance(1s);
        EXPECT_EQ(sheet->failureText(), "二维码已失效 请稍后重试");
        EXPECT_FALSE(sheet->imgMaskView()->isHidden());
        EXPECT_TRUE(sheet->refreshAnimationView()->isHidden());
        EXPECT_FALSE(sheet->isExpiryTimerRunning());
        ASSERT_TRUE(sheet->refreshButton());
        EXPECT_EQ(sheet->refreshButton()->title(), "点击刷新");
        emit sheet->refreshButton()->clicked();
        EXPECT_TRUE(sheet->failureText().isEmpty());
        EXPECT_TRUE(sheet->refreshAnimationView()->isAnimationPlaying());
        EXPECT_FALSE(sheet->refreshAnimationView()->isHidden());
        ASSERT_TRUE(testsupport::waitUntil([&] { return requestsTo(kPayOrderPath).size() == round + 1; }));
    }
    waitForPolling();
    EXPECT_TRUE(sheet->isExpiryTimerRunning());
    EXPECT_EQ(paid, 0);
}

TEST_F(PaymentSheet, FailedPayOrderRequestsOfferARefresh)
{
    struct Case {
        const char* name;
        bool stopService;
        QString text;
    };
    const Case cases[] = {{"no answer", true, "网络异常 请稍后重试"}, {"refused", false, "服务器正在赶来 请稍后重试"}};
    order("fail@example.org");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stopService) {
            // An address where nothing answers any more.
            auto other = std::make_unique<devservice::DevService>();
            ASSERT_TRUE(other->start(0, data.path()));
            const QString gone = other->baseUrl();
            other.reset();
            platform::settings::setOverride(QStringLiteral("hosts/api"), gone);
        } else {
            service.route(kPayOrderPath, [](const devservice::Request&) { return devservice::Reply::error(0, "忙"); });
        }
        open(plan(1011, "vip_month", "WEIXIN_QR_CODE|ALI_QR_CODE", "30.00"));
        // Allows up to 60 s, because a failed connection can take longer to report than an error
        // answer.
        ASSERT_TRUE(testsupport::waitUntil([&] { return !sheet->failureText().isEmpty(); }, 60s));
        EXPECT_EQ(sheet->failureText(), c.text);
        EXPECT_FALSE(sheet->imgMaskView()->isHidden());
        EXPECT_FALSE(sheet->isExpiryTimerRunning());
        EXPECT_FALSE(sheet->isPollTimerRunning());
        EXPECT_TRUE(sheet->refreshButton());
        // hosts/api is restored before the next case. The sheet is deleted directly, so the close
        // callback does not fire.
        platform::settings::setOverride(QStringLiteral("hosts/api"), service.baseUrl());
        delete sheet;
    }
}

TEST_F(PaymentSheet, AnswersAfterANewerRequestOrAfterTheCloseChangeNothing)
{
    order("late@example.org");
    platform::FakeClock clock;

    // The WeChat answer comes after the Alipay one that replaced it.
    ASSERT_TRUE(devservice::setAnswerPlan(data.path(), kPayOrderPath, {{"holdMs", 600}, {"times", 1}}));
    open(plan(1011, "vip_month", "WEIXIN_QR_CODE|ALI_QR_CODE", "30.00"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return requestsTo(kPayOrderPath).size() == 1; }));
    sheet->doChangePaymentMethodAction(VLPaymentView::kAlipayTag);
    waitForPolling();
    // drain's own pay-order request is held 1200 ms, so once it returns the 600 ms answer has been
    // delivered. There is still one poll, and the next comes 5 s later.
    drain(kPayOrderPath, 1200);
    EXPECT_EQ(polls(), 1);
    clock.advance(5s);
    ASSERT_TRUE(testsupport::waitUntil([&] { return sheet->isPollTimerRunning(); }));
    EXPECT_EQ(polls(), 2);

    // Closed while a poll is under way: its answer arms nothing.
    ASSERT_TRUE(devservice::setAnswerPlan(data.path(), kOrderListPath, {{"holdMs", 600}, {"times", 1}}));
    clock.advance(5s);
    ASSERT_TRUE(testsupport::waitUntil([&] { return polls() == 3; }));
    close();
    EXPECT_EQ(closed, 1);
    drain(kOrderListPath, 1200);
    // Taken after drain, because drain's own order list request adds to polls().
    const qsizetype seen = polls();
    clock.advance(20s);
    EXPECT_EQ(polls(), seen);
    EXPECT_EQ(paid, 0);

    // Closed while the first pay-order request is under way.
    ASSERT_TRUE(devservice::setAnswerPlan(data.path(), kPayOrderPath, {{"holdMs", 600}, {"times", 1}}));
    open(plan(1011, "vip_month", "WEIXIN_QR_CODE|ALI_QR_CODE", "30.00"));
    // The count reaches 4: the first request, the Alipay switch and drain make 3, and this open
    // makes the fourth.
    ASSERT_TRUE(testsupport::waitUntil([&] { return requestsTo(kPayOrderPath).size() == 4; }));
    close();
    drain(kPayOrderPath, 1200);
    clock.advance(20s);
    EXPECT_EQ(polls(), seen);
    EXPECT_EQ(closed, 2);
}

TEST_F(PaymentSheet, TheCodeDecodesToThePayDataWhichPaysTheOrder)
{
    order("decode@example.org");
    platform::FakeClock clock;
    open(plan(1011, "vip_month", "WEIXIN_QR_CODE|ALI_QR_CODE", "30.00"));
    waitForPolling();
    // Grabs the code view and converts it to 8-bit grey for zbar.
    const QImage grey = sheet->codeImgView()->grab().toImage().convertToFormat(QImage::Format_Grayscale8);
    zbar::ImageScanner scanner;
    scanner.set_config(zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 1);
    QByteArray pixels;
    // Copies row by row, width bytes each, because a QImage scanline may be padded; "Y800" expects
    // exactly one grey byte per pixel with no padding.
    for (int y = 0; y < grey.height(); ++y)
        pixels.append(reinterpret_cast<const char*>(grey.constScanLine(y)), grey.width());
    zbar::Image image(grey.width(), grey.height(), "Y800", pixels.constData(), pixels.size());
    ASSERT_GT(scanner.scan(image), 0);
    const QString payData = QString::fromStdString(image.symbol_begin()->get_data());
    // The decoded payload is the service's dev pay route with the current orderCode. Fetching it
    // pays the order, and the next poll 5 s later finds it paid.
    EXPECT_EQ(payData, service.baseUrl() + "/dev/order/pay?orderCode=" + store->currentOrder()->orderCode);

    QNetworkAccessManager web;
    std::unique_ptr<QNetworkReply> reply(web.get(QNetworkRequest(QUrl(payData))));
    ASSERT_TRUE(testsupport::waitUntil([&] { return reply->isFinished(); }));
    ASSERT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    clock.advance(5s);
    ASSERT_TRUE(testsupport::waitUntil([&] { return sheet->isPayOrderScuess(); }));
    EXPECT_EQ(paid, 1);
}

TEST_F(PaymentSheet, CardPaymentOpensTheVipWebPageWithEncodedValues)
{
    order("card@example.org");
    QList<QUrl> opened;
    platform::setUrlOpener([&](const QUrl& url) {
        opened << url;
        return true;
    });
    platform::settings::setOverride(QStringLiteral("hosts/vipWeb"), QStringLiteral("pay.example.org"));
    platform::FakeClock clock;
    open(plan(1011, "vip_month", "WEIXIN_QR_CODE|ALI_QR_CODE", "30.00"));
    waitForPolling();
    const QString token = users().user()->token;
    // The token contains '+', '&' and '=', so it arrives intact only if the sheet percent-encodes
    // it. The real token is restored right after the call, because the URL is built during the
    // call.
    users().user()->token = QStringLiteral("a+b&c=");
    sheet->doCreditCardPayAction();
    users().user()->token = token;
    platform::settings::setOverride(QStringLiteral("hosts/vipWeb"), QVariant());
    ASSERT_EQ(opened.size(), 1);
    const QUrl url = opened.first();
    // The host comes from the hosts/vipWeb override, and the URL also carries userId, goodsId and
    // lang=zh.
    EXPECT_EQ(url.scheme(), "https");
    EXPECT_EQ(url.host(), "pay.example.org");
    EXPECT_EQ(url.path(), "/act/payment.html");
    const QUrlQuery query(url.query(QUrl::FullyEncoded));
    EXPECT_EQ(query.queryItemValue("token", QUrl::FullyDecoded), "a+b&c=");
    EXPECT_EQ(query.queryItemValue("userId").toLongLong(), users().user()->userId);
    EXPECT_EQ(query.queryItemValue("goodsId"), "1011");
    EXPECT_EQ(query.queryItemValue("lang"), "zh");
    // The sheet stays and keeps polling.
    EXPECT_TRUE(sheet->isPollTimerRunning());
}
