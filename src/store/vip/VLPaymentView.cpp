/*
 * Shows a payment sheet over a mask: WeChat and Alipay method tiles, three price lines, a QR code
 * area with a loading mask, a credit-card link, and failure or success views in the code area.
 * updatePayment picks a method and the price texts for a plan, then doPayOrderAction asks the view
 * model for a pay order. When the code arrives, a lifetime timer starts and checkOrderAction polls
 * the first page of orders until the current order is paid. Each request increments m_generation
 * so callbacks of older requests drop themselves; m_closed and m_isPayOrderScuess stop new
 * requests.
 */
#include "store/vip/VLPaymentView.h"

#include "core/account/UserViewModel.h"
#include "core/model/JsonMappers.h"
#include "core/model/OrderInfo.h"
#include "core/model/User.h"
#include "core/model/VLCardInfo.h"
#include "core/util/StringUtil.h"
#include "core/util/UIUtils.h"
#include "platform/Clock.h"
#include "platform/Settings.h"
#include "platform/SettingsTable.h"
#include "platform/UrlOpener.h"
#include "store/service/VLGdViewModel.h"
#include "store/vip/VLGdStrip.h"
#include "ui/LayerView.h"
#include "ui/LottieView.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"

#include <algorithm>
#include <QLabel>
#include <QUrl>
#include <QtDebug>

// Platform strings sent with the order request and matched against the plan's payPlatform text;
// the subscription one is set only for subscription plans.
const QString VLPaymentView::kWeChatPlatform = QStringLiteral("WEIXIN_QR_CODE");
const QString VLPaymentView::kAlipayPlatform = QStringLiteral("ALI_QR_CODE");
const QString VLPaymentView::kSubscriptionPlatform = QStringLiteral("ALI_SUBSCRIPTION");

namespace {

constexpr int kPanelWidth = 480;
constexpr int kPanelHeight = 278;
constexpr int kTileWidth = 100;
constexpr int kTileHeight = 36;
constexpr int kTileGap = 13;
constexpr int kCodeArea = 156;
constexpr int kLeft = 24;
constexpr int kTilesTop = 64;
// 300 with the values above, so the code area's right edge sits 24 in from the panel's right edge.
constexpr int kCodeLeft = kPanelWidth - 24 - kCodeArea;
constexpr int kCodeTop = 56;

QColor selectedBorder() { return ui::rgb(255, 207, 159); }

// A price line: the caption dimmed, the amount as it is.
QString priceHtml(const QString& caption, const QString& rest, bool totalCaption)
{
    // The total's caption takes the regular font at 14px instead of the dim colour. Both parts are
    // escaped, and spaces in the amount become &nbsp; so the gaps between caption, ¥ and number
    // survive rich text, which would collapse them.
    const QString style = totalCaption ? QStringLiteral("font-family:'%1','%2'; font-size:14px;")
                                             .arg(ui::kRegularFamily, ui::kFallbackFamily)
                                       : QStringLiteral("color:rgba(255,255,255,0.65);");
    return QStringLiteral("<span style=\"%1\">%2</span>%3")
        .arg(style, caption.toHtmlEscaped(), rest.toHtmlEscaped().replace(QLatin1Char(' '), QStringLiteral("&nbsp;")));
}

}  // namespace

VLPaymentView::VLPaymentView(VLGdViewModel* gdVM, QWidget* parent)
    : VLMaskView(parent)
    , m_gdVM(gdVM ? gdVM : &VLGdViewModel::sharedBaseViewModel())
{
    setObjectName(QStringLiteral("VLPaymentView"));
    setBackgroundColor(ui::palette::mask());
    setBorder(1, ui::white(0.1));
    setContentView();
}

VLPaymentView::~VLPaymentView() = default;

// Decided from the plan's goods code alone; false before any plan is set.
bool VLPaymentView::isSubscriptionPlan() const
{
    return m_currentGdInfo && m_currentGdInfo->goodsCode.contains(QLatin1String("subscription"));
}

void VLPaymentView::setContentView()
{
    m_contentView = new ui::LayerView(this);
    m_contentView->setObjectName(QStringLiteral("contentView"));
    m_contentView->setBackgroundColor(ui::rgb(32, 35, 42));
    m_contentView->setCornerRadius(16);
    // Keeps the panel centred: in an 800×600 mask it sits at (160, 161).
    ui::pin(m_contentView, [](const QRect& r) {
        return QRect((r.width() - kPanelWidth) / 2, (r.height() - kPanelHeight) / 2, kPanelWidth, kPanelHeight);
    });

    m_viewTitleLabel = new VLCustomLabel(m_contentView);
    m_viewTitleLabel->setText(QStringLiteral("支付方式"));
    m_viewTitleLabel->setFont(ui::semiboldFont(19));
    m_viewTitleLabel->setTextColor(Qt::white);
    m_viewTitleLabel->setGeometry(kLeft, 20, 200, 27);

    m_closeBtn = new VLCustomButton(m_contentView);
    m_closeBtn->setObjectName(QStringLiteral("closeBtn"));
    m_closeBtn->setImage(QStringLiteral("alpha_close"));
    m_closeBtn->setGeometry(kPanelWidth - 16 - 24, 16, 24, 24);
    connect(m_closeBtn, &VLCustomButton::clicked, this, [this] { closeBtnAction(); });

    // The two tiles sit side by side at x 24 and 137.
    m_wxPayMethodView = creatPayMethod(true);
    m_wxPayMethodView->setGeometry(kLeft, kTilesTop, kTileWidth, kTileHeight);
    m_aliPayMethodView = creatPayMethod(false);
    m_aliPayMethodView->setGeometry(kLeft + kTileWidth + kTileGap, kTilesTop, kTileWidth, kTileHeight);

    auto priceLine = [this](int top) {
        auto* label = new QLabel(m_contentView);
        label->setTextFormat(Qt::RichText);
        label->setFont(ui::regularFont(14));
        label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
        label->setGeometry(kLeft, top, 220, 20);
        return label;
    };
    // The three lines sit at y 124, 152 and 180, below the tiles.
    m_originalPriceLabel = priceLine(kTilesTop + kTileHeight + 24);
    m_discountPriceLabel = priceLine(kTilesTop + kTileHeight + 52);
    m_totalPriceLabel = priceLine(kTilesTop + kTileHeight + 80);
    m_originalPriceLabel->setObjectName(QStringLiteral("originalPriceLabel"));
    m_discountPriceLabel->setObjectName(QStringLiteral("discountPriceLabel"));
    m_totalPriceLabel->setObjectName(QStringLiteral("totalPriceLabel"));

    m_creditCardPayView = new QWidget(m_contentView);
    m_creditCardPayView->setObjectName(QStringLiteral("creditCardPayView"));
    // Bottom row at y 234, hidden until updatePayment shows it for a plan that is not a
    // subscription.
    m_creditCardPayView->setGeometry(kLeft, kPanelHeight - 24 - 20, 180, 20);
    auto* cardIcon = new ui::ImageView(m_creditCardPayView);
    cardIcon->setImage(QStringLiteral("credit_card_icon"));
    cardIcon->setGeometry(0, 2, 16, 16);
    auto* cardText = new VLCustomLabel(m_creditCardPayView);
    cardText->setText(QStringLiteral("使用信用卡支付"));
    cardText->setFont(ui::regularFont(13));
    cardText->setTextColor(ui::white(0.65));
    cardText->setGeometry(22, 0, 110, 20);
    auto* arrow = new ui::ImageView(m_creditCardPayView);
    arrow->setImage(QStringLiteral("sub_arrow"));
    arrow->setGeometry(134, 4, 12, 12);
    auto* cardButton = new VLCustomButton(m_creditCardPayView);
    cardButton->setObjectName(QStringLiteral("creditCardButton"));
    cardButton->setGeometry(0, 0, 180, 20);
    connect(cardButton, &VLCustomButton::clicked, this, [this] { doCreditCardPayAction(); });
    m_creditCardPayView->hide();

    m_codeImgView = new ui::ImageView(m_contentView);
    m_codeImgView->setObjectName(QStringLiteral("codeImgView"));
    m_codeImgView->setGeometry(kCodeLeft, kCodeTop, kCodeArea, kCodeArea);

    m_tipLabel = new VLCustomLabel(m_contentView);
    m_tipLabel->setText(QStringLiteral("支付过程中请勿关闭此页面"));
    m_tipLabel->setFont(ui::regularFont(12));
    m_tipLabel->setTextColor(ui::white(0.65));
    m_tipLabel->setAlignment(Qt::AlignCenter);
    m_tipLabel->setGeometry(kCodeLeft - 12, kCodeTop + kCodeArea + 10, kCodeArea + 24, 18);

    // A child of the code area, so hiding the area hides it as well.
    m_imgMaskView = new ui::LayerView(m_codeImgView);
    m_imgMaskView->setObjectName(QStringLiteral("imgMaskView"));
    m_imgMaskView->setBackgroundColor(ui::rgb(20, 20, 24, 0.9));
    ui::pinEdges(m_imgMaskView);
    m_refreshAnimationView = new ui::LottieView(QStringLiteral("loading_green"), m_imgMaskView);
    m_refreshAnimationView->setLoop(true);
    // The loading animation stays centred in the mask, and so in the code area.
    ui::pin(m_refreshAnimationView, [](const QRect& r) { return QRect((r.width() - 28) / 2, (r.height() - 28) / 2, 28, 28); });
    m_imgMaskView->hide();

    // Tip picture just under the WeChat tile, hidden until mouseIsEntered shows it.
    auto* tip = new ui::ImageView(m_contentView);
    tip->setObjectName(QStringLiteral("tipImgView"));
    tip->setImage(QStringLiteral("disable_wx_tipBg"));
    tip->setGeometry(kLeft - 21, kTilesTop + kTileHeight + 2, 142, 38);
    auto* tipText = new VLCustomLabel(tip);
    tipText->setText(QStringLiteral("此商品不支持微信支付"));
    tipText->setFont(ui::regularFont(12));
    tipText->setTextColor(Qt::white);
    tipText->setAlignment(Qt::AlignCenter);
    tipText->setGeometry(0, 6, 142, 32);
    m_tipImgView = tip;
    tip->hide();
}

VLBaseView* VLPaymentView::creatPayMethod(bool isWeChat)
{
    // Builds one method tile. The button covering the whole tile is created last, so it lies above
    // the icon and name and receives the clicks, passing the tile's tag.
    auto* tile = new VLBaseView(m_contentView);
    tile->setObjectName(isWeChat ? QStringLiteral("wxPayMethodView") : QStringLiteral("aliPayMethodView"));
    tile->setBackgroundColor(ui::white(0.05));
    tile->setCornerRadius(4);

    auto* icon = new ui::ImageView(tile);
    icon->setImage(isWeChat ? QStringLiteral("wx_pay_icon") : QStringLiteral("ali_pay_icon"));
    icon->setGeometry(20, 9, 18, 18);
    auto* name = new VLCustomLabel(tile);
    name->setText(isWeChat ? QStringLiteral("微信") : QStringLiteral("支付宝"));
    name->setFont(ui::regularFont(14));
    name->setTextColor(Qt::white);
    name->setGeometry(44, 8, 50, 20);
    auto* check = new ui::ImageView(tile);
    check->setImage(QStringLiteral("select_paymethod_icon"));
    check->setGeometry(kTileWidth - 16, kTileHeight - 16, 16, 16);
    check->hide();

    auto* button = new VLCustomButton(tile);
    button->setObjectName(QStringLiteral("methodButton"));
    button->setGeometry(0, 0, kTileWidth, kTileHeight);
    const int tag = isWeChat ? kWeChatTag : kAlipayTag;
    connect(button, &VLCustomButton::clicked, this, [this, tag] { doChangePaymentMethodAction(tag); });

    // The parts are kept per method so the select and disable code can restyle them later.
    if (isWeChat) {
        m_wxPayIconImgView = icon;
        m_wxPayMethodLabel = name;
        m_wxSelectImgView = check;
    } else {
        m_aliPayIconImgView = icon;
        m_aliPayMethodLabel = name;
        m_aliSelectImgView = check;
    }
    return tile;
}

void VLPaymentView::updatePayment(const std::shared_ptr<IAPGdsInfo>& plan)
{
    m_currentGdInfo = plan;
    // A one-off plan prefers WeChat, subject to the platforms it lists. A subscription goes
    // through Alipay: the WeChat tile is greyed out and given this view as delegate, and the
    // platform is set to the subscription one after updatePayMethodAliUI set it to Alipay, so this
    // order matters.
    if (!isSubscriptionPlan()) {
        setSelectPayMethod(true);
        m_creditCardPayView->show();
    } else {
        updatePayMethodAliUI();
        m_wxPayIconImgView->setImage(QStringLiteral("wx_disablepay_icon"));
        m_wxPayMethodLabel->setTextColor(ui::white(0.2));
        m_creditCardPayView->hide();
        m_wxPayMethodView->setIsAddEventArea(true);
        m_wxPayMethodView->setDelegate(this);
        m_wxPayMethodView->setDefaultColor(ui::white(0.05));
        m_payPlatform = kSubscriptionPlatform;
    }

    // Uses the plan's own discountPrice; without a plan the price is 0.
    const float price = plan ? plan->discountPrice.toFloat() : 0.0f;
    double fee = 0;
    if (plan && plan->cashCard && plan->cashCard->props)
        fee = plan->cashCard->props->fee;
    // The same reduction as the plan's tile shows.
    const VLGdStrip::CouponPrice cut = VLGdStrip::couponPrice(price, fee);
    // Example: price 30 with fee 5.5 gives reduction 5.5, reductionYuan (550 + 50) / 100 = 6 and
    // total 24.5, so the reduction line shows whole yuan while the total keeps its cents.
    const QString full = StringUtil::decimalPrice(QString::asprintf("%.2f", double(price)));
    const QString reduction = QString::number(cut.reductionYuan);
    const QString total = StringUtil::decimalPrice(QString::asprintf("%.2f", cut.total));
    // Each text starts with exactly its caption, because setPriceLabelColor splits the texts by
    // caption length.
    m_priceTexts = {QStringLiteral("原价：    ¥ ") + full, QStringLiteral("已优惠： ¥ ") + reduction,
                    QStringLiteral("总计：   ¥ ") + total};
    setPriceLabelColor();
    // Requests a code for the method just chosen.
    doPayOrderAction();
}

void VLPaymentView::setPriceLabelColor()
{
    static const QString captions[] = {QStringLiteral("原价："), QStringLiteral("已优惠："), QStringLiteral("总计：")};
    QLabel* labels[] = {m_originalPriceLabel, m_discountPriceLabel, m_totalPriceLabel};
    for (int i = 0; i < 3; ++i) {
        const QString& text = m_priceTexts.value(i);
        // mid() cuts the caption off by its length, so "原价：    ¥ 30" leaves "    ¥ 30" as the
        // amount part.
        labels[i]->setText(priceHtml(captions[i], text.mid(captions[i].size()), i == 2));
    }
}

QStringList VLPaymentView::priceTexts() const { return m_priceTexts; }

void VLPaymentView::setSelectPayMethod(bool preferWeChat)
{
    // The preference is applied first, then the plan's listed platforms may override it.
    if (preferWeChat && !isSubscriptionPlan())
        updatePayMethodWxUI();
    else
        updatePayMethodAliUI();
    const QString methods = m_currentGdInfo ? m_currentGdInfo->payPlatform : QString();
    const bool hasWeChat = methods.contains(kWeChatPlatform);
    const bool hasAlipay = methods.contains(kAlipayPlatform);
    // With exactly one platform listed, the other tile is hidden and the listed one selected; with
    // both or neither, the preference stands.
    if (hasAlipay && !hasWeChat) {
        m_wxPayMethodView->hide();
        updatePayMethodAliUI();
    } else if (hasWeChat && !hasAlipay) {
        m_aliPayMethodView->hide();
        updatePayMethodWxUI();
    }
}

void VLPaymentView::updatePayMethodWxUI()
{
    // Outlines and checks this tile, clears the other one, and sets the platform the next order
    // request sends.
    m_wxPayMethodView->setBorder(1, selectedBorder());
    m_wxSelectImgView->show();
    m_aliPayMethodView->setBorder(0, QColor());
    m_aliSelectImgView->hide();
    m_payPlatform = kWeChatPlatform;
}

void VLPaymentView::updatePayMethodAliUI()
{
    m_aliPayMethodView->setBorder(1, selectedBorder());
    m_aliSelectImgView->show();
    m_wxPayMethodView->setBorder(0, QColor());
    m_wxSelectImgView->hide();
    m_payPlatform = kAlipayPlatform;
}

void VLPaymentView::doChangePaymentMethodAction(int tag)
{
    // A tap on the method already in use does nothing. In a subscription neither tap does
    // anything, because WeChat is refused and the platform is the subscription one. Each real
    // switch asks for a new code.
    if (tag == kWeChatTag) {
        if (m_payPlatform != kWeChatPlatform && !isSubscriptionPlan()) {
            setSelectPayMethod(true);
            doPayOrderAction();
        }
    } else if (tag == kAlipayTag) {
        if (m_payPlatform != kAlipayPlatform && m_payPlatform != kSubscriptionPlatform) {
            setSelectPayMethod(false);
            doPayOrderAction();
        }
    }
}

void VLPaymentView::doPayOrderAction()
{
    // Stops the running expiry and order polling first, so the old code's timers cannot fire
    // against the new request.
    cancelQueryExpire();
    if (m_isPayOrderScuess || m_closed)
        return;
    removeFailView();
    // Nothing shown yet: the animation covers the empty code area. Over a shown code the mask
    // stays hidden and the old code stays until the new one arrives.
    if (m_codeImgView->decodedImage().isNull())
        m_imgMaskView->show();
    m_refreshAnimationView->show();
    m_refreshAnimationView->play();

    QString extra;
    // Subscriptions send extra sign-up fields as a JSON string; other plans send an empty extra.
    if (isSubscriptionPlan())
        extra = WICDictJsonMapper::dictToJsonString(QVariantMap{{QStringLiteral("productCode"), m_currentGdInfo->goodsCode},
                                                                {QStringLiteral("init"), true},
                                                                {QStringLiteral("payThenSign"), QStringLiteral("1")},
                                                                {QStringLiteral("channel"), QStringLiteral("qrcode")}});
    const auto order = m_gdVM->currentOrder();
    // The generation lets this callback and any polling started from it drop themselves once a
    // newer request has begun; the QPointer drops them once the view is gone.
    const quint64 generation = ++m_generation;
    QPointer<VLPaymentView> self(this);
    m_gdVM->pyOrderWithOrderId(
        order ? order->orderId : 0, order ? order->orderCode : QString(), m_payPlatform,
        order ? order->subject : QString(), extra,
        [self, generation](bool success, int status, const QString&, const QVariant& fields) {
            if (!self || !self->isCurrent(generation))
                return;
            // Fields decide success: the QR code is drawn from payData (empty when parsing gives
            // no info), the mask is removed, and expiry and polling start. Without fields, a
            // status of 0 or below shows the failure view, worded by whether the request reached
            // the service; a positive status changes nothing here.
            if (fields.isValid()) {
                const auto info = VLPayOrderInfo::dictToInfoWithDict(fields);
                self->m_codeImgView->setBackgroundColor(Qt::white);
                self->m_codeImgView->setDecodedImage(
                    UIUtils::generateQRCodeWithString(info ? info->payData : QString(), kCodeImageSize));
                self->m_imgMaskView->hide();
                self->m_refreshAnimationView->stop();
                self->startQueryExpire();
                self->checkOrderAction();
            } else if (status <= 0) {
                self->failureView(false, success);
            }
        });
}

void VLPaymentView::startQueryExpire()
{
    // Single-shot: once the code's lifetime has passed, the code area shows the expired failure
    // and polling stops.
    m_gcdTimer.startOnce(kCodeLifetime, [this] {
        qInfo().noquote() << QStringLiteral("⏰ 10分钟到了");
        failureView(true, true);
        cancelQueryExpire();
    });
}

void VLPaymentView::cancelQueryExpire()
{
    // Stops both the expiry and the polling timer; runs before every new request, on payment and
    // on close.
    m_gcdTimer.stop();
    cancelQueryOrder();
}

void VLPaymentView::cancelQueryOrder() { m_checkTimer.stop(); }

void VLPaymentView::checkOrderAction()
{
    // The start time lets the next poll begin about one period after this one began.
    const qint64 started = platform::clock::nowMSecs();
    const quint64 generation = m_generation;
    QPointer<VLPaymentView> self(this);
    m_gdVM->getFirstPageOrdersCompletetion([self, generation, started](bool, int, const QString&, bool) {
        if (!self || !self->isCurrent(generation))
            return;
        const auto order = self->m_gdVM->currentOrder();
        bool paid = false;
        if (order)
            for (const auto& entry : self->m_gdVM->orderArray())
                if (entry && entry->orderId == order->orderId) {
                    paid = entry->orderStatus == 2 || entry->orderStatus == 3;
                    if (paid)
                        break;
                }
        if (paid) {
            // Ignores a second report of payment.
            if (self->m_isPayOrderScuess)
                return;
            self->m_isPayOrderScuess = true;
            // Timers stop before the result is shown, so no expiry can replace it.
            self->cancelQueryExpire();
            self->showPayResultView();
            if (self->m_resultCom)
                self->m_resultCom();
            return;
        }
        // Example: with a 3 s period and a request taking 1.2 s, wait is 1.8 and the timer gets
        // int(1.8) = 1 s. A request longer than the period polls again at once.
        const double wait = kPollPeriodSeconds - double(platform::clock::nowMSecs() - started) / 1000.0;
        if (wait <= 0)
            self->checkOrderAction();
        else
            self->startQueryOrder(int(wait));
    });
}

void VLPaymentView::startQueryOrder(int seconds)
{
    // Single-shot, so each poll arms at most the next one.
    m_checkTimer.startOnce(std::chrono::seconds(seconds), [this] { checkOrderAction(); });
}

void VLPaymentView::removeFailView()
{
    // Hidden at once but deleted later, because this can run inside a click on the fail view's own
    // refresh button.
    if (m_failView) {
        m_failView->hide();
        m_failView->deleteLater();
    }
    m_failView = nullptr;
}

void VLPaymentView::failureView(bool lapsed, bool requestReachedService)
{
    // Shows the mask over the code and raises it, with a fresh fail view; the earlier one is
    // removed first, so at most one exists.
    m_codeImgView->setBackgroundColor(Qt::white);
    m_refreshAnimationView->stop();
    m_refreshAnimationView->hide();
    m_imgMaskView->show();
    m_imgMaskView->raise();
    removeFailView();

    auto* view = new QWidget(m_imgMaskView);
    view->setObjectName(QStringLiteral("failView"));
    ui::pinEdges(view);
    auto* text = new VLCustomLabel(view);
    text->setObjectName(QStringLiteral("failText"));
    // Expiry takes precedence; otherwise whether the request reached the service picks the
    // wording.
    text->setText(lapsed                  ? QStringLiteral("二维码已失效 请稍后重试")
                  : !requestReachedService ? QStringLiteral("网络异常 请稍后重试")
                                           : QStringLiteral("服务器正在赶来 请稍后重试"));
    text->setFont(ui::systemFont(13));
    text->setTextColor(Qt::white);
    text->setAlignment(Qt::AlignCenter);
    ui::pin(text, [](const QRect& r) { return QRect(0, r.height() / 2 - 40, r.width(), 20); });
    auto* refresh = new VLCustomButton(view);
    refresh->setObjectName(QStringLiteral("refreshButton"));
    refresh->setBackgroundColor(ui::palette::green());
    refresh->setCornerRadius(2);
    refresh->setTitle(QStringLiteral("点击刷新"));
    refresh->setTitleFont(ui::systemFont(15));
    refresh->setTextColor(ui::rgb(16, 16, 16));
    ui::pin(refresh, [](const QRect& r) { return QRect((r.width() - 111) / 2, r.height() / 2 - 8, 111, 36); });
    auto* icon = new ui::ImageView(refresh);
    icon->setImage(QStringLiteral("refresh_black"));
    icon->setGeometry(8, 10, 16, 16);
    // Refresh removes this view and asks for a new code.
    connect(refresh, &VLCustomButton::clicked, this, [this] { refreshQrcode(); });
    view->show();
    m_failView = view;
}

QString VLPaymentView::failureText() const
{
    if (!m_failView)
        return {};
    // Looked up by object name, so the names set in failureView must stay as they are.
    auto* text = m_failView->findChild<VLCustomLabel*>(QStringLiteral("failText"));
    return text ? text->text() : QString();
}

VLCustomButton* VLPaymentView::refreshButton() const
{
    return m_failView ? m_failView->findChild<VLCustomButton*>(QStringLiteral("refreshButton")) : nullptr;
}

void VLPaymentView::refreshQrcode()
{
    // Shows the mask and animation itself: once a code has been shown the image is not null, and
    // doPayOrderAction would leave the mask hidden.
    removeFailView();
    m_imgMaskView->show();
    m_refreshAnimationView->show();
    m_refreshAnimationView->play();
    doPayOrderAction();
}

void VLPaymentView::showPayResultView()
{
    // Hiding the code area also hides the mask and fail view, its children. The result takes the
    // same spot, 108 high, with the picture centred at x 45.
    m_codeImgView->hide();
    auto* result = new QWidget(m_contentView);
    result->setObjectName(QStringLiteral("payResultView"));
    result->setGeometry(kCodeLeft, kCodeTop, kCodeArea, 66 + 17 + 25);
    auto* picture = new ui::ImageView(result);
    picture->setImage(QStringLiteral("loginSuccess"));
    picture->setGeometry((kCodeArea - 66) / 2, 0, 66, 66);
    auto* text = new VLCustomLabel(result);
    text->setObjectName(QStringLiteral("payResultText"));
    text->setText(QStringLiteral("支付成功"));
    text->setFont(ui::semiboldFont(18));
    text->setTextColor(Qt::white);
    text->setAlignment(Qt::AlignCenter);
    text->setGeometry((kCodeArea - 80) / 2, 66 + 17, 80, 25);
    result->show();
    m_payResultView = result;
}

void VLPaymentView::doCreditCardPayAction()
{
    // Without a user, id 0 and an empty token are sent; each value is percent-encoded before it
    // enters the query.
    const std::shared_ptr<User> user = m_gdVM->userVM().user();
    auto encoded = [](const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); };
    const QString query = QStringLiteral("userId=%1&token=%2&goodsId=%3&lang=zh")
                              .arg(encoded(QString::number(user ? user->userId : 0)), encoded(user ? user->token : QString()),
                                   encoded(QString::number(m_currentGdInfo ? m_currentGdInfo->goodsId : 0)));
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(platform::settings::text(platform::settings::Key::VipWebHost));
    url.setPath(QStringLiteral("/act/payment.html"));
    url.setQuery(query, QUrl::StrictMode);
    // Opens nothing when the configured host is empty or the URL is invalid.
    if (url.isValid() && !url.host().isEmpty())
        platform::openURL(url);
}

// Shows the tip picture under the WeChat tile while entered is true.
void VLPaymentView::mouseIsEntered(bool entered) { m_tipImgView->setVisible(entered); }

void VLPaymentView::closeBtnAction()
{
    // Runs only once; later clicks return here.
    if (m_closed)
        return;
    // The close callback runs before the timers stop and the view is detached. Once deleteLater
    // completes, the QPointers in pending callbacks are null, so their results are dropped.
    if (m_closeClick)
        m_closeClick();
    cancelQueryExpire();
    m_closed = true;
    hide();
    setParent(nullptr);
    deleteLater();
}
