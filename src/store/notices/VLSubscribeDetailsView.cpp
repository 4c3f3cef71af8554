/*
 * Shows a centered subscription-details panel inside a full-width dimmed overlay laid on a base
 * window. The constructor fixes the base window and builds the empty rounded panel. setContentView
 * then fills the panel with a title, label and value rows, and a confirm button, and show attaches
 * the overlay to the base window. The last row's value opens the management link, and the confirm
 * button tears down both the panel and the overlay. Each setContentView call adds a fresh set of
 * child widgets to the panel.
 */
#include "store/notices/VLSubscribeDetailsView.h"

#include "core/CoreHooks.h"
#include "core/util/CCLanguageManager.h"
#include "core/util/DateStringMapper.h"
#include "core/util/StringUtil.h"
#include "platform/SettingsTable.h"
#include "platform/Settings.h"
#include "store/service/VLGdViewModel.h"
#include "ui/ClickGesture.h"
#include "ui/LayerView.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"

#include <QApplication>
#include <QPainter>

namespace {

// Panel size, centered in the overlay; for example, a 1280-wide, 570-high overlay puts its
// top-left corner at (477, 92).
constexpr int kPanelWidth = 326;
constexpr int kPanelHeight = 385;
// Rows are 250 wide, inset (326 - 250) / 2 = 38 from the left, and stacked 44 apart starting at y
// 68.
constexpr int kRowWidth = 250;
constexpr int kRowHeight = 44;

// Linear search for the first non-null plan whose goods code equals code; returns null when none
// matches.
std::shared_ptr<IAPGdsInfo> planFor(const VLSubscribeDetailsView::PlanList& plans, const QString& code)
{
    for (const auto& plan : plans)
        if (plan && plan->goodsCode == code)
            return plan;
    return nullptr;
}

}  // namespace

VLSubscribeDetailsView::VLSubscribeDetailsView(QWidget* baseWindow)
    : QWidget(nullptr)
    , m_baseWindow(baseWindow ? baseWindow : keyWindow())
{
    // The overlay's look comes only from the mask fill in paintEvent.
    setAttribute(Qt::WA_StyledBackground, false);
    creatUI();
}

QWidget* VLSubscribeDetailsView::keyWindow()
{
    // The active window wins; otherwise the first visible top-level window in the application's
    // list, or null when none is visible.
    if (QWidget* active = QApplication::activeWindow())
        return active;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->isWindow())
            return top;
    return nullptr;
}

void VLSubscribeDetailsView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), ui::palette::mask());
}

void VLSubscribeDetailsView::creatUI()
{
    // Deletes any earlier panel, with all its rows, before building a new one; deleting a null
    // QPointer does nothing.
    delete m_bgView;
    m_bgView = new ui::LayerView(this);
    m_bgView->setGradient(ui::palette::boxTop(), ui::palette::boxBottom(), QPointF(0.5, 1), QPointF(0.5, 0));
    m_bgView->setCornerRadius(16);
    m_bgView->setBorder(1, ui::palette::boxBorder());
    // Keeps the 326 by 385 panel centered whenever the overlay resizes.
    ui::pin(m_bgView, [](const QRect& r) {
        return QRect((r.width() - kPanelWidth) / 2, (r.height() - kPanelHeight) / 2, kPanelWidth, kPanelHeight);
    });
}

void VLSubscribeDetailsView::show()
{
    if (!m_baseWindow)
        return;
    // Reparenting hides a widget in Qt, so show must follow it; raise then puts the overlay above
    // the base window's other children.
    setParent(m_baseWindow);
    ui::pin(this, [](const QRect& r) { return QRect(0, 0, r.width(), kHeight); });
    QWidget::show();
    raise();
}

void VLSubscribeDetailsView::setContentView()
{
    VLGdViewModel& store = VLGdViewModel::sharedBaseViewModel();
    setContentView(store.subscriptionInfo(), store.vipGoodsArray(), store.sVipGoodsArray());
}

void VLSubscribeDetailsView::setContentView(const std::shared_ptr<const SubscriptionInfo>& info,
                                            const PlanList& vipPlans, const PlanList& sVipPlans)
{
    const SubscriptionInfo empty;
    const SubscriptionInfo& sub = info ? *info : empty;
    // The product that renews next is preferred over the current one whenever it is set.
    const QString productCode = sub.nextPeriodProduct.isEmpty() ? sub.productCode : sub.nextPeriodProduct;
    const QString code = StringUtil::changebackGoodsCode(productCode);
    // VIP plans are searched before super-VIP plans, and the first match wins.
    std::shared_ptr<IAPGdsInfo> plan = planFor(vipPlans, code);
    if (!plan)
        plan = planFor(sVipPlans, code);

    QString product;
    QString amount;
    if (plan) {
        product = plan->name;
        float price = 0;
        if (!plan->skues.isEmpty())
            if (auto sku = plan->skues.first().value<ModelPtr>(); auto mall = std::dynamic_pointer_cast<VLMallSku>(sku))
                price = mall->discountPrice.toFloat();
        amount = QStringLiteral("¥ %1").arg(StringUtil::decimalPrice(QString::asprintf("%.2f", double(price))));
    }
    // expireTime is divided by 1000, so it is taken as milliseconds; for example, 1700000000000
    // becomes 1700000000 seconds. A failed conversion leaves the value empty.
    const QString expiry =
        DateStringMapper::dateToString(QDateTime::fromSecsSinceEpoch(sub.expireTime / 1000), QStringLiteral("yyyy-MM-dd"))
            .value_or(QString());

    QList<std::pair<QString, QString>> rows;
    // The product and amount rows appear only together; without a matching plan, only two rows are
    // shown.
    if (!product.isEmpty() && !amount.isEmpty()) {
        rows.append({QStringLiteral("当前续费产品"), product});
        rows.append({QStringLiteral("下次续费金额"), amount});
    }
    rows.append({QStringLiteral("当前订阅到期时间"), expiry});
    rows.append({QStringLiteral("订阅平台"), sub.platform});

    auto* title = new VLCustomLabel(m_bgView);
    title->setObjectName(QStringLiteral("title"));
    title->setText(QStringLiteral("订阅详情"));
    title->setFont(ui::semiboldFont(15));
    title->setTextColor(ui::white(0.95));
    title->setAlignment(Qt::AlignCenter);
    // Centered title: x = (326 - 150) / 2 = 88.
    title->setGeometry((kPanelWidth - 150) / 2, 24, 150, 21);

    const int rowLeft = (kPanelWidth - kRowWidth) / 2;
    for (int i = 0; i < rows.size(); ++i) {
        auto* row = new QWidget(m_bgView);
        row->setObjectName(QStringLiteral("row"));
        row->setGeometry(rowLeft, 68 + i * kRowHeight, kRowWidth, kRowHeight);
        auto* name = new VLCustomLabel(row);
        name->setObjectName(QStringLiteral("rowTitle"));
        name->setText(rows[i].first);
        name->setFont(ui::regularFont(13));
        name->setTextColor(ui::white(0.95));
        name->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        name->setGeometry(0, (kRowHeight - 25) / 2, 104, 25);
        auto* content = new VLCustomLabel(row);
        content->setObjectName(QStringLiteral("rowContent"));
        content->setText(rows[i].second);
        content->setFont(ui::regularFont(13));
        content->setTextColor(ui::white(0.65));
        content->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        content->setGeometry(kRowWidth - 150, (kRowHeight - 25) / 2, 150, 25);
        // Every row but the last gets a bottom separator; the last row's value becomes the
        // clickable management label.
        if (i + 1 < rows.size()) {
            auto* line = new ui::LayerView(row);
            line->setObjectName(QStringLiteral("separator"));
            line->setBackgroundColor(ui::white(0.15));
            line->setGeometry(0, kRowHeight - 1, kRowWidth, 1);
        } else {
            m_managementLabel = content;
            content->setCursor(Qt::PointingHandCursor);
            new ui::ClickGesture(content, [this] { doClick(); });
        }
    }

    auto* ok = new VLCustomButton(m_bgView);
    ok->setObjectName(QStringLiteral("confirm"));
    ok->setBackgroundColor(ui::palette::primary());
    ok->setCornerRadius(8);
    ok->setTitle(CCLanguageManager::shareInstance().localizedStringForKey(QStringLiteral("Ok")));
    ok->setTitleFont(ui::semiboldFont(14));
    ok->setTextColor(ui::palette::buttonText());
    // The confirm button sits 24 above the panel bottom: y = 385 - 24 - 40 = 321, and it is 254
    // wide.
    ok->setGeometry(36, kPanelHeight - 24 - 40, kPanelWidth - 72, 40);
    connect(ok, &VLCustomButton::clicked, this, [this] { disMiss(); });
    // Qt does not automatically show children added after their parent was shown, so each one is
    // shown here.
    for (QWidget* w : m_bgView->findChildren<QWidget*>())
        w->show();
}

void VLSubscribeDetailsView::doClick()
{
    // Opens the management host taken from settings through the in-app link router.
    CoreHooks::shared().skipInAppWithUrl(platform::settings::text(platform::settings::Key::SubscriptionManageHost));
}

void VLSubscribeDetailsView::disMiss()
{
    // The panel is released separately; the overlay is then detached and deleted once control
    // returns to the event loop.
    if (m_bgView)
        m_bgView->deleteLater();
    hide();
    setParent(nullptr);
    deleteLater();
}
