/*
 * Builds the anti-fraud notice as a full-size mask over a centred panel with two buttons. The
 * panel paints its colour and its picture inside antialiased rounded corners. The left button
 * follows the anti-fraud web page and leaves the notice up. The right button dismisses the notice
 * and then runs the right handle. skipBoxAntiFraudView gives that right handle the queue's done
 * signal, so box 8 ends only through the right button or when there is no window.
 */
#include "prompts/VLAntiFraudAlert.h"

#include "analytics/AnalyticsViewModel.h"
#include "core/CoreHooks.h"
#include "platform/SettingsTable.h"
#include "platform/Settings.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomButtonCell.h"

#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QUrl>

namespace {

constexpr int kButtonHeight = 44;
constexpr int kButtonBottomGap = 21;
constexpr int kLeftButtonX = 20;
constexpr int kLeftButtonWidth = 129;
constexpr int kRightButtonWidth = 159;
constexpr int kButtonGap = 12;
constexpr qreal kRadius = 12;
constexpr qreal kLeftInteriorInset = 2;

QColor panelColor() { return ui::rgb(1, 66, 54); }

QPainterPath rounded(const QRectF& r, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

// The panel: its colour and the picture "fanzha_bg", both inside smooth rounded corners.
class Panel : public ui::LayerView {
public:
    explicit Panel(QWidget* parent) : ui::LayerView(parent) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        // The picture is painted off screen first, then used as a brush inside the rounded shape,
        // so its corners are clipped smoothly.
        QImage art(size(), QImage::Format_ARGB32_Premultiplied);
        art.fill(Qt::transparent);
        {
            QPainter p(&art);
            p.setRenderHint(QPainter::Antialiasing);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            const QString path = ui::image(QStringLiteral("fanzha_bg"));
            QSvgRenderer svg;
            QImage bitmap;
            QSizeF natural;
            // A path ending in ".svg" is rendered as vector art; any other path is loaded as a
            // bitmap. A path that fails to load draws nothing.
            if (path.endsWith(QLatin1String(".svg")) && svg.load(path))
                natural = svg.defaultSize();
            else if (!path.isNull() && bitmap.load(path))
                natural = bitmap.size();
            if (!natural.isEmpty()) {
                // Fitted and centred, as an image view shows it.
                QSizeF target = natural;
                // Pictures are only scaled down: a 200x100 picture in a 300x200 panel stays
                // 200x100 at (50,50), while a 600x200 picture shrinks to 300x100.
                if (target.width() > width() || target.height() > height())
                    target = natural.scaled(size(), Qt::KeepAspectRatio);
                const QRectF box(QPointF((width() - target.width()) / 2, (height() - target.height()) / 2), target);
                if (svg.isValid())
                    svg.render(&p, box);
                else
                    p.drawImage(box, bitmap);
            }
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPainterPath shape = rounded(QRectF(rect()), cornerRadius());
        painter.fillPath(shape, backgroundColor());
        // The picture is laid over the panel colour, and transparent parts of it show that colour.
        painter.fillPath(shape, QBrush(art));
    }
};

// A button of the notice: the kit's cell drawing over a rounded background of the button's own.
// The cell's fill sits inside that background, whose colour shows as its rim.
class RoundedButton : public VLCustomButtonCell {
public:
    RoundedButton(QWidget* parent, QColor layerColor, qreal interiorInset)
        : VLCustomButtonCell(parent), m_layerColor(layerColor), m_inset(interiorInset)
    {
    }
    QColor layerColor() const { return m_layerColor; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF r(rect());
        if (m_layerColor.isValid())
            painter.fillPath(rounded(r, kRadius), m_layerColor);
        if (backgroundColor().isValid())
            painter.fillPath(rounded(r.adjusted(m_inset, m_inset, -m_inset, -m_inset), kRadius - m_inset), backgroundColor());
        const QRectF image = standardImageFrame();
        if (!image.isNull())
            drawImage(&painter, image);
        if (!text().isEmpty())
            drawTitle(&painter, standardTitleFrame());
    }

private:
    QColor m_layerColor;
    qreal m_inset;
};

void record(const std::optional<QString>& msg)
{
    // Every record of this notice uses the same title; only the message differs.
    AnalyticsViewModel::sharedBaseViewModel().recordAlertPopView(VLAntiFraudAlert::kTitle, msg);
}

}  // namespace

const QString VLAntiFraudAlert::kTitle = QStringLiteral("防诈宣传");
const QString VLAntiFraudAlert::kLearnTitle = QStringLiteral("学习反诈知识");
const QString VLAntiFraudAlert::kCloseTitle = QStringLiteral("我会注意防范");

VLAntiFraudAlert::VLAntiFraudAlert(QWidget* parent) : VLMaskView(parent)
{
    // The notice stays hidden from construction until showInView places it.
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
    // The pop-up is recorded as soon as the notice is built, with no message.
    record(std::nullopt);
    setBackgroundColor(ui::palette::mask());

    m_bgView = new Panel(this);
    m_bgView->setObjectName(QStringLiteral("bgView"));
    m_bgView->setBackgroundColor(panelColor());
    m_bgView->setCornerRadius(kRadius);
    m_bgView->resize(kPanelWidth, kPanelHeight);
    // The panel is recentred whenever the mask is resized: x is (mask width minus kPanelWidth)
    // halved.
    ui::pin(m_bgView, [](const QRect& r) {
        return QRect((r.width() - kPanelWidth) / 2, (r.height() - kPanelHeight) / 2, kPanelWidth, kPanelHeight);
    });

    // Both buttons sit 21 pixels above the panel's bottom edge.
    const int buttonTop = kPanelHeight - kButtonBottomGap - kButtonHeight;
    m_leftBtn = new RoundedButton(m_bgView, ui::rgb(27, 85, 70), kLeftInteriorInset);
    m_leftBtn->setObjectName(QStringLiteral("leftBtn"));
    m_leftBtn->setText(kLearnTitle);
    m_leftBtn->setImageName(QStringLiteral("fanzha_net_icon"));
    m_leftBtn->textColor(Qt::white, ui::regularFont(13));
    m_leftBtn->setBackgroundColor(ui::rgb(18, 82, 72));
    m_leftBtn->setGeometry(kLeftButtonX, buttonTop, kLeftButtonWidth, kButtonHeight);
    connect(m_leftBtn, &VLCustomButtonCell::clicked, this, &VLAntiFraudAlert::leftBtnClick);

    m_rightBtn = new RoundedButton(m_bgView, QColor(), 0);
    m_rightBtn->setObjectName(QStringLiteral("rightBtn"));
    m_rightBtn->setText(kCloseTitle);
    m_rightBtn->textColor(panelColor(), ui::semiboldFont(14));
    m_rightBtn->setBackgroundColor(Qt::white);
    // The right button starts at x 161 (20 + 129 + 12) and ends at x 320.
    m_rightBtn->setGeometry(kLeftButtonX + kLeftButtonWidth + kButtonGap, buttonTop, kRightButtonWidth, kButtonHeight);
    connect(m_rightBtn, &VLCustomButtonCell::clicked, this, &VLAntiFraudAlert::rightBtnClick);
}

void VLAntiFraudAlert::leftBtnClick()
{
    // Once the notice is dismissed, clicks that arrive before deleteLater runs are ignored.
    if (m_dismissed)
        return;
    if (m_leftHandle)
        m_leftHandle();
    // The notice stays up after the link is followed; only the right button closes it.
    CoreHooks::shared().skipInAppWithUrl(antiFraudPageUrl());
    record(kLearnTitle);
}

void VLAntiFraudAlert::rightBtnClick()
{
    if (m_dismissed)
        return;
    // Dismissing comes before the handle, so the queue's next box never finds this notice still
    // shown.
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
    // The deletion is deferred, so the notice outlives the click handler that is still running.
    deleteLater();
}

void VLAntiFraudAlert::showInView(QWidget* view)
{
    if (!view) {
        // Without a view the notice is deleted unseen and its right handle never runs.
        deleteLater();
        return;
    }
    setParent(view);
    // Pinned to all edges, the mask covers the whole view and follows its size; raise puts it
    // above its siblings.
    ui::pinEdges(this);
    QWidget::show();
    raise();
}

namespace prompts {

void skipBoxAntiFraudView(QWidget* baseWindow, std::function<void()> clickAfterShowBox)
{
    if (!baseWindow) {
        // With no window the box counts as answered at once, so the queue moves on.
        if (clickAfterShowBox)
            clickAfterShowBox();
        return;
    }
    auto* notice = new VLAntiFraudAlert;
    // Only the right button ends the box in the queue.
    notice->setRightHandle(std::move(clickAfterShowBox));
    notice->showInView(baseWindow);
}

}  // namespace prompts
