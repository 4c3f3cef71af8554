/*
 * Runs the VIP purchase. A pay click is checked against the agreement tick, a running subscription
 * outside the App Store and the login. An order is then made for the plan's first SKU with its
 * coupon, and a positive answer opens a VLPaymentView over Page::host. The sheet's result callback
 * reports the payment, stores the five sale values, hands them to the sale registration and
 * refreshes coupons and the user. Its close callback refreshes coupons and asks for the rating
 * prompt once a sale was recorded. Every page and analytics call goes through Page, Events or a
 * setter, so tests can replace each step.
 */
#include "store/vip/VLVIPPurchase.h"

#include "analytics/AnalyticsViewModel.h"
#include "core/CoreHooks.h"
#include "core/account/ClientManagerViewModel.h"
#include "core/account/UserViewModel.h"
#include "core/model/OrderInfo.h"
#include "core/model/User.h"
#include "core/model/VLCardInfo.h"
#include "platform/Settings.h"
#include "platform/SettingsTable.h"
#include "store/service/VLGdViewModel.h"
#include "store/vip/VLPaymentView.h"
#include "store/vip/VLSalePage.h"
#include "store/vip/VLVIPView.h"
#include "ui/UiStyle.h"
#include "ui/VLLoaddingView.h"

const QString VLVIPPurchase::kOneSubscriptionTip = QStringLiteral("仅可订阅一种商品，请先取消原订阅后再来购买");
const QString VLVIPPurchase::kLoginLink = QStringLiteral("//login");

namespace {

// The plan's first SKU, or null when it has none or the first entry is not a VLMallSku.
std::shared_ptr<VLMallSku> firstSku(const IAPGdsInfo& plan)
{
    if (plan.skues.isEmpty())
        return nullptr;
    return std::dynamic_pointer_cast<VLMallSku>(plan.skues.first().value<ModelPtr>());
}

double number(const QString& text) { return text.toDouble(); }

// The platform field holds the pay method's display name, which for the App Store is not the
// key "AppStore" itself; either counts, so an App Store subscription never blocks a purchase here.
bool isAppStore(const QString& platform)
{
    if (platform == QLatin1String("AppStore"))
        return true;
    // An empty display name must not match, since an empty platform field would then count as App
    // Store.
    const QString shown = SubscriptionInfo::getPlatformWithPayMethod(QStringLiteral("AppStore"));
    return !shown.isEmpty() && platform == shown;
}

}  // namespace

VLVIPPurchase::Events VLVIPPurchase::Events::analytics()
{
    // The shared analytics is looked up at each event, not when the events are made.
    auto analytics = []() -> AnalyticsViewModel& { return AnalyticsViewModel::sharedBaseViewModel(); };
    Events events;
    events.generateOrderDetail = [analytics](const QString& orderCode, qint64 categoryId, double unitPrice,
                                             qint64 goodsId, const QString& goodsName, qint32 goodsQuantity,
                                             qint32 status, const QString& msg) {
        analytics().recordGenerateOrderDetailEventWithOrderCode(orderCode, categoryId, unitPrice, goodsId, goodsName,
                                                                goodsQuantity, status, msg);
    };
    events.generateOrder = [analytics](const QString& orderCode, double discountPrice, qint32 discountWay,
                                       qint32 goodsQuantity, double goodsPrice, double payPrice, qint32 status,
                                       const QString& msg) {
        analytics().recordGenerateOrderEventWithOrderCode(orderCode, discountPrice, discountWay, goodsQuantity,
                                                          goodsPrice, payPrice, status, msg);
    };
    events.confirmPayment = [analytics](const QString& orderCode, const QString& payPlatform, double discountPrice,
                                        qint32 discountWay, qint32 goodsQuantity, double goodsPrice, double payPrice,
                                        qint32 status, const QString& msg, const QString& platformOrderId) {
        analytics().recordConfirmPaymentEventWithOrderCode(orderCode, payPlatform, discountPrice, discountWay,
                                                           goodsQuantity, goodsPrice, payPrice, status, msg,
                                                           platformOrderId);
    };
    events.customizedClick = [analytics](const QString& orderCode) {
        analytics().recordEventWithEventId(QStringLiteral("CustomizedClick"),
                                           QVariantMap{{QStringLiteral("click_position"), QStringLiteral("affiliate")},
                                                       {QStringLiteral("click_content"), orderCode},
                                                       {QStringLiteral("click_page"), QStringLiteral("webview")}});
    };
    return events;
}

VLVIPPurchase::VLVIPPurchase(Page page, VLGdViewModel& gdVM, QObject* parent)
    : QObject(parent)
    , m_page(std::move(page))
    , m_gdVM(&gdVM)
    , m_events(Events::analytics())
{
    // The default rating prompt uses the host's window at the time of the close, or none without a
    // host.
    m_rateAlert = [this] {
        QWidget* window = m_page.host ? m_page.host->window() : nullptr;
        ClientManagerViewModel::sharedBaseViewModel().showTheRateAlertInViewController(window, false);
    };
    // Each paid order replaces the last sale page, so at most one is alive per flow, parented to
    // the flow.
    m_saleRegistration = [this](const QStringList& values) {
        delete m_salePage;
        m_salePage = new VLSalePage(values, [this] {
            // The customized click is recorded with the order current when the page has loaded, an
            // empty code when there is none.
            const auto order = m_gdVM->currentOrder();
            if (m_events.customizedClick)
                m_events.customizedClick(order ? order->orderCode : QString());
        }, this);
    };
}

VLVIPPurchase::~VLVIPPurchase() = default;

// The flow is parented to the page and dies with it; every page call goes through a QPointer, so a
// call after the page is gone does nothing.
VLVIPPurchase* VLVIPPurchase::attach(VLVIPView* page)
{
    Page p;
    QPointer<VLVIPView> view(page);
    p.host = page;
    p.showTips = [view](const QString& message) {
        if (view)
            view->showTips(message);
    };
    p.shakeAgreement = [view] {
        if (view)
            view->shakeView(view->agreementView());
    };
    p.requestCashCard = [view] {
        if (view)
            view->requestCashCard();
    };
    p.refreshUserAndQuerySubscription = [view](bool afterPayment) {
        if (view)
            view->refreshUserAndQuerySubscription(afterPayment);
    };
    // The flow's host starts as the page; each pay click below resets it to the window.
    auto* flow = new VLVIPPurchase(std::move(p), page->gdVM(), page);
    page->setPayHandler([flow, view](const VLVIPView::PayRequest& request) {
        // The sheet covers the whole window content, not only the page.
        flow->m_page.host = view ? view->window() : nullptr;
        flow->doPayGdClick(request.plan, request.isAgreement);
    });
    return flow;
}

bool VLVIPPurchase::isSubscriptionPlan(const IAPGdsInfo& plan)
{
    return plan.goodsCode.contains(QLatin1String("subscription"));
}

// Checks run in order: no plan, no agreement for a subscription plan, a running subscription, then
// login. The first that fails ends the click.
void VLVIPPurchase::doPayGdClick(const std::shared_ptr<IAPGdsInfo>& plan, bool isAgreement)
{
    if (!plan)
        return;
    if (isSubscriptionPlan(*plan)) {
        if (!isAgreement) {
            if (m_page.shakeAgreement)
                m_page.shakeAgreement();
            return;
        }
        const std::shared_ptr<SubscriptionInfo> running = m_gdVM->subscriptionInfo();
        // Only an EFFECTIVE or GRACE_PERIOD subscription blocks, and only when its platform is not
        // the App Store.
        if (running && (running->status == QLatin1String("EFFECTIVE") || running->status == QLatin1String("GRACE_PERIOD"))
            && !isAppStore(running->platform)) {
            if (m_page.showTips)
                m_page.showTips(kOneSubscriptionTip);
            return;
        }
    }
    UserViewModel& users = m_gdVM->userVM();
    const std::shared_ptr<User> user = users.user();
    // A tourist or a logged-out user goes to the login link instead of an order.
    if (users.isLogin() && user && !user->isTourist) {
        // Coupon id 0 when the plan carries no cash card.
        doBuyGdItem(plan, plan->cashCard ? plan->cashCard->cardId : 0);
        return;
    }
    CoreHooks::shared().skipInAppWithUrl(kLoginLink);
}

void VLVIPPurchase::doBuyGdItem(const std::shared_ptr<IAPGdsInfo>& plan, qint64 couponId)
{
    // One order line for one unit of the plan; property ids come from its first SKU when it has
    // one.
    auto line = std::make_shared<VLMakeOrderGdsInfo>();
    line->goodsId = plan->goodsId;
    line->categoryId = plan->categoryId;
    line->count = 1;
    if (const auto sku = firstSku(*plan)) {
        line->propertyIds = VLGdViewModel::matchPropertyIdsWithPropertyArray(plan->properties, sku);
        line->propIds = sku->propIds;
    }
    if (m_page.host)
        VLLoaddingView::shareInstance().showToastLoadingInView(m_page.host);
    QPointer<VLVIPPurchase> self(this);
    // The answer may come after the flow is gone; the QPointer drops it then.
    m_gdVM->buyGoodsWithSalesPromotion(false, couponId, 0, 0, QStringLiteral(""), {line}, plan->name,
                                       [self, plan](bool, int status, const QString& msg) {
                                           if (self)
                                               self->afterOrderAnswer(plan, status, msg);
                                       });
}

void VLVIPPurchase::afterOrderAnswer(const std::shared_ptr<IAPGdsInfo>& plan, int status, const QString& msg)
{
    VLLoaddingView::shareInstance().dismissLoading();
    // A status of 0 or below is a failed order. Its message, when any, is shown, and coupons are
    // asked for again.
    if (status <= 0) {
        if (!msg.isEmpty() && m_page.showTips)
            m_page.showTips(msg);
        if (m_page.requestCashCard)
            m_page.requestCashCard();
    } else {
        if (const auto order = m_gdVM->currentOrder()) {
            // The current order is marked as a VIP order named after the plan before the sheet
            // reads it.
            order->isVipGoodsOrder = true;
            order->subject = plan->name;
        }
        // Without a host the sheet is made parentless and is not pinned or shown here.
        auto* sheet = new VLPaymentView(m_gdVM, m_page.host);
        if (m_page.host) {
            ui::pinEdges(sheet);
            sheet->show();
            sheet->raise();
        }
        QPointer<VLVIPPurchase> self(this);
        // The sheet's callbacks hold only a QPointer to the flow, so a sheet that outlives it
        // calls nothing.
        sheet->setResultCom([self, plan, msg] {
            if (self)
                self->paid(plan, msg);
        });
        sheet->setCloseClick([self] {
            if (self)
                self->closed();
        });
        m_paymentView = sheet;
        // Callbacks are set before updatePayment, which asks for the first code at once.
        sheet->updatePayment(plan);
    }
    // The order events are recorded for both outcomes.
    recordOrderEvents(plan, status, msg);
}

void VLVIPPurchase::recordOrderEvents(const std::shared_ptr<IAPGdsInfo>& plan, int status, const QString& msg)
{
    const auto order = m_gdVM->currentOrder();
    const QString orderCode = order ? order->orderCode : QString();
    const auto sku = firstSku(*plan);
    const double unitPrice = sku ? number(sku->discountPrice) : 0;
    // Any status of 1 or more is recorded as 1, anything else as 0.
    const qint32 outcome = status >= 1 ? 1 : 0;
    if (m_events.generateOrderDetail)
        m_events.generateOrderDetail(orderCode, plan->categoryId, unitPrice, plan->goodsId, plan->name, 1, outcome, msg);
    if (m_events.generateOrder)
        m_events.generateOrder(orderCode, order ? number(order->preferential) : 0, 0, 1, unitPrice,
                               order ? number(order->salePrice) : 0, outcome, msg);
}

void VLVIPPurchase::paid(const std::shared_ptr<IAPGdsInfo>& plan, const QString& orderMsg)
{
    const auto order = m_gdVM->currentOrder();
    // The pay method as the sheet last held it, empty when the sheet is already gone.
    const QString platform = m_paymentView ? m_paymentView->payPlatform() : QString();
    if (m_events.confirmPayment) {
        const double preferential = order ? number(order->preferential) : 0;
        const double salePrice = order ? number(order->salePrice) : 0;
        // The goods price is rebuilt as sale price plus discount: sale 30 with preferential 5
        // reports 35 before the discount and 30 paid.
        m_events.confirmPayment(order ? order->orderCode : QString(), platform, preferential, 0, 1,
                                salePrice + preferential, salePrice, 1, orderMsg, QString());
    }
    const std::shared_ptr<User> user = m_gdVM->userVM().user();
    // The five values in the order VLSalePage expects: price, order code, plan code, user id, app
    // version. The user id is "0" without a user.
    m_saleData = {plan->discountPrice, order ? order->orderCode : QString(), plan->goodsCode,
                  QString::number(user ? user->userId : 0),
                  platform::settings::text(platform::settings::Key::AppShortVersion)};
    if (m_saleRegistration)
        m_saleRegistration(m_saleData);
    if (m_page.requestCashCard)
        m_page.requestCashCard();
    // True marks the refresh as one after a payment.
    if (m_page.refreshUserAndQuerySubscription)
        m_page.refreshUserAndQuerySubscription(true);
}

void VLVIPPurchase::closed()
{
    if (m_page.requestCashCard)
        m_page.requestCashCard();
    // m_saleData is filled only by paid(), so the rating prompt follows only a close after at
    // least one payment on this page.
    if (!m_saleData.isEmpty() && m_rateAlert)
        m_rateAlert();
}
