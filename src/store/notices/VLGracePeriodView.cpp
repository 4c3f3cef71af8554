/*
 * Shows a dimmed notice with an image, a title, an explanation naming the subscription's platform,
 * and one button that closes it. The platform comes from the caller or from the shared store
 * service's subscription info. The base window comes from the caller or is the key window at
 * construction. creatUI builds the centred panel and setContentView fills it; show reparents the
 * overlay over the base window, and disMiss deletes it.
 */
#include "store/notices/VLGracePeriodView.h"

#include "core/model/OrderInfo.h"
#include "store/notices/VLSubscribeDetailsView.h"
#include "store/service/VLGdViewModel.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"

#include <QLabel>
#include <QPainter>

namespace {

const QString kExplanation = QStringLiteral("为了能继续使用150+高速回国专线，请尽快更新你的%1信息");

// Empty when the shared service has no subscription info.
QString sharedPlatform()
{
    const std::shared_ptr<SubscriptionInfo> info = VLGdViewModel::sharedBaseViewModel().subscriptionInfo();
    return info ? info->platform : QString();
}

}  // namespace

VLGracePeriodView::VLGracePeriodView(QWidget* baseWindow)
    : VLGracePeriodView(baseWindow, sharedPlatform())
{
}

VLGracePeriodView::VLGracePeriodView(QWidget* baseWindow, const QString& platform)
    : QWidget(nullptr)
    , m_platform(platform)
    , m_baseWindow(baseWindow ? baseWindow : VLSubscribeDetailsView::keyWindow())
{
    creatUI();
}

void VLGracePeriodView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), ui::palette::mask());
}

void VLGracePeriodView::creatUI()
{
    // Deleting any previous panel lets creatUI rebuild from scratch; on the first call the pointer
    // is null and nothing is deleted.
    delete m_bgView;
    m_bgView = new ui::LayerView(this);
    m_bgView->setObjectName(QStringLiteral("bgView"));
    m_bgView->setGradient(ui::palette::boxTop(), ui::palette::boxBottom(), QPointF(0.5, 1), QPointF(0.5, 0));
    m_bgView->setCornerRadius(16);
    m_bgView->setBorder(1, ui::palette::boxBorder());
    // Keeps the panel centred; with an overlay 800 wide and 570 high, the panel sits at (237,
    // 125).
    ui::pin(m_bgView, [](const QRect& r) {
        return QRect((r.width() - kPanelWidth) / 2, (r.height() - kPanelHeight) / 2, kPanelWidth, kPanelHeight);
    });
    setContentView();
}

QString VLGracePeriodView::explanation(const QString& platform) { return kExplanation.arg(platform); }

QString VLGracePeriodView::explanationHtml(const QString& platform)
{
    const QString text = explanation(platform);
    // An empty name would match at position 0, so it is treated as absent and the whole text is
    // escaped with no highlight.
    const qsizetype at = platform.isEmpty() ? -1 : text.indexOf(platform);
    if (at < 0)
        return text.toHtmlEscaped();
    // Only the name is wrapped in a span. The text on either side is escaped separately, so markup
    // characters in the name or template show as plain text.
    return text.left(at).toHtmlEscaped() +
           QStringLiteral("<span style=\"font-family:'%1','%2'; font-weight:600; color:#00D9AD;\">%3</span>")
               .arg(ui::kSemiboldFamily, ui::kFallbackFamily, platform.toHtmlEscaped()) +
           text.mid(at + platform.size()).toHtmlEscaped();
}

void VLGracePeriodView::setContentView()
{
    m_topImageView = new ui::ImageView(m_bgView);
    m_topImageView->setImage(QStringLiteral("payment_failure"));
    m_topImageView->setGeometry((kPanelWidth - 100) / 2, 24, 100, 100);

    m_topLabel = new VLCustomLabel(m_bgView);
    m_topLabel->setObjectName(QStringLiteral("topLabel"));
    m_topLabel->setText(QStringLiteral("VIP续费中断啦"));
    m_topLabel->setFont(ui::semiboldFont(17));
    m_topLabel->setTextColor(ui::white(0.95));
    m_topLabel->setAlignment(Qt::AlignCenter);
    m_topLabel->setGeometry((kPanelWidth - 140) / 2, 24 + 100 + 13, 140, 40);

    m_tipLabel = new QLabel(m_bgView);
    m_tipLabel->setObjectName(QStringLiteral("tipLabel"));
    m_tipLabel->setTextFormat(Qt::RichText);
    m_tipLabel->setText(explanationHtml(m_platform));
    m_tipLabel->setFont(ui::regularFont(13));
    m_tipLabel->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.65); background: transparent;"));
    m_tipLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_tipLabel->setWordWrap(true);
    // Rows run down the 320-high panel: image 24 to 124, title 137 to 177, explanation 182 to 222,
    // button 246 to 286.
    const int tipTop = 24 + 100 + 13 + 40 + 5;
    m_tipLabel->setGeometry((kPanelWidth - 254) / 2, tipTop, 254, 40);

    m_updateBtn = new VLCustomButton(m_bgView);
    m_updateBtn->setObjectName(QStringLiteral("updateBtn"));
    m_updateBtn->setBackgroundColor(ui::palette::primary());
    m_updateBtn->setCornerRadius(4);
    m_updateBtn->setTitle(QStringLiteral("知道了"));
    m_updateBtn->setTitleFont(ui::semiboldFont(14));
    m_updateBtn->setTextColor(ui::palette::buttonText());
    m_updateBtn->setGeometry((kPanelWidth - 200) / 2, tipTop + 40 + 24, 200, 40);
    connect(m_updateBtn, &VLCustomButton::clicked, this, [this] { disMiss(); });
}

void VLGracePeriodView::layOver()
{
    if (!m_baseWindow)
        return;
    setParent(m_baseWindow);
    ui::pin(this, [](const QRect& r) { return QRect(0, 0, r.width(), kHeight); });
    raise();
}

void VLGracePeriodView::show()
{
    layOver();
    // With no base window, layOver leaves the view without a parent. Showing it then would open it
    // as a separate top-level window, so it stays hidden.
    if (!parentWidget())
        return;
    QWidget::show();
}

void VLGracePeriodView::disMiss()
{
    if (m_bgView)
        m_bgView->deleteLater();
    hide();
    setParent(nullptr);
    deleteLater();
}
