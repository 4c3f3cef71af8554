#include "prompts/VLAntiFraudAlert.h"

#include "analytics/AnalyticsViewModel.h"
#include "core/CoreHooks.h"
#include "platform/SettingsTable.h"
#include "platform/Settings.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomButtonCell.h"

#include <QPainterPath>
#include <QRegion>
#include <QUrl>

namespace {

constexpr int kButtonHeight = 44;
constexpr int kButtonBottomGap = 21;
constexpr int kLeftButtonX = 20;
constexpr int kLeftButtonWidth = 129;
constexpr int kRightButtonWidth = 159;
constexpr int kButtonGap = 12;
constexpr qreal kRadius = 12;

QColor panelColor() { return ui::rgb(1, 66, 54); }

// Layer corners clip what is drawn inside them.
void clipCorners(QWidget* view, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(view->rect()), radius, radius);
    view->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void record(const std::optional<QString>& msg)
{
    AnalyticsViewModel::sharedBaseViewModel().recordAlertPopView(VLAntiFraudAlert::kTitle, msg);
}

}  // namespace

const QString VLAntiFraudAlert::kTitle = QStringLiteral("防诈宣传");
const QString VLAntiFraudAlert::kLearnTitle = QStringLiteral("学习反诈知识");
const QString VLAntiFraudAlert::kCloseTitle = QStringLiteral("我会注意防范");

VLAntiFraudAlert::VLAntiFraudAlert(QWidget* parent) : VLMaskView(parent)
{
    QWidget::hide();
    setObjectName(QStringLiteral("VLAntiFraudAlert"));
    setUI();
}

QString VLAntiFraudAlert::antiFraudPageUrl()
{
    QString host = platform::settings::text(platform::settings::Key::WebHost).trimmed();
    while (host.endsWith(QLatin1Char('/')))
        host.chop(1);
    QUrl url(host.contains(QLatin1String("://")) ? host : QStringLiteral("https://") + host);
    url.setScheme(QStringLiteral("https"));
    url.setPath(QStringLiteral("/warnofsc.html"));
    return url.toString();
}

void VLAntiFraudAlert::setUI()
{
    record(std::nullopt);
    setBackgroundColor(ui::palette::mask());

    m_bgView = new ui::LayerView(this);
    m_bgView->setBackgroundColor(panelColor());
    m_bgView->setCornerRadius(kRadius);
    m_bgView->resize(kPanelWidth, kPanelHeight);
    clipCorners(m_bgView, kRadius);
    ui::pin(m_bgView, [](const QRect& r) {
        return QRect((r.width() - kPanelWidth) / 2, (r.height() - kPanelHeight) / 2, kPanelWidth, kPanelHeight);
    });
    auto* art = new ui::ImageView(m_bgView);
    art->setImage(QStringLiteral("fanzha_bg"));
    ui::pinEdges(art);

    const int buttonTop = kPanelHeight - kButtonBottomGap - kButtonHeight;
    m_leftBtn = new VLCustomButtonCell(m_bgView);
    m_leftBtn->setObjectName(QStringLiteral("leftBtn"));
    m_leftBtn->setText(kLearnTitle);
    m_leftBtn->setImageName(QStringLiteral("fanzha_net_icon"));
    m_leftBtn->textColor(Qt::white, ui::regularFont(13));
    m_leftBtn->setBackgroundColor(ui::rgb(18, 82, 72));
    m_leftBtn->setGeometry(kLeftButtonX, buttonTop, kLeftButtonWidth, kButtonHeight);
    clipCorners(m_leftBtn, kRadius);
    connect(m_leftBtn, &VLCustomButtonCell::clicked, this, &VLAntiFraudAlert::leftBtnClick);

    m_rightBtn = new VLCustomButtonCell(m_bgView);
    m_rightBtn->setObjectName(QStringLiteral("rightBtn"));
    m_rightBtn->setText(kCloseTitle);
    m_rightBtn->textColor(panelColor(), ui::semiboldFont(14));
    m_rightBtn->setBackgroundColor(Qt::white);
    m_rightBtn->setGeometry(kLeftButtonX + kLeftButtonWidth + kButtonGap, buttonTop, kRightButtonWidth, kButtonHeight);
    clipCorners(m_rightBtn, kRadius);
    connect(m_rightBtn, &VLCustomButtonCell::clicked, this, &VLAntiFraudAlert::rightBtnClick);
}

void VLAntiFraudAlert::leftBtnClick()
{
    if (m_dismissed)
        return;
    if (m_leftHandle)
        m_leftHandle();
    CoreHooks::shared().skipInAppWithUrl(antiFraudPageUrl());
    record(kLearnTitle);
}

void VLAntiFraudAlert::rightBtnClick()
{
    if (m_dismissed)
        return;
    disMiss();
    if (m_rightHandle)
        m_rightHandle();
    record(kCloseTitle);
}

void VLAntiFraudAlert::disMiss()
{
    if (m_dismissed)
        return;
    m_dismissed = true;
    hide();
    deleteLater();
}

void VLAntiFraudAlert::showInView(QWidget* view)
{
    if (!view) {
        deleteLater();
        return;
    }
    setParent(view);
    ui::pinEdges(this);
    QWidget::show();
    raise();
}

namespace prompts {

void skipBoxAntiFraudView(QWidget* baseWindow, std::function<void()> clickAfterShowBox)
{
    if (!baseWindow) {
        if (clickAfterShowBox)
            clickAfterShowBox();
        return;
    }
    auto* notice = new VLAntiFraudAlert;
    notice->setRightHandle(std::move(clickAfterShowBox));
    notice->showInView(baseWindow);
}

}  // namespace prompts
