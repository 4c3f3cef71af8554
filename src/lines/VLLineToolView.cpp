/*
 * Builds the header strip of the line chooser and runs its refresh spin. setUI creates the title,
 * the round refresh frame with its button and the speed-test area, then layoutBar places them, and
 * every resize repeats that layout. refreshClick starts a one-second QVariantAnimation whose
 * values reach a RotationEffect on the refresh button through setAngle. Each finished turn starts
 * another through animationDidStop until the line request's callback sets m_noResult and
 * removeRefreshAnimations stops the turn and zeroes the angle. The speed-test button forwards its
 * click to the block set with setBtmCellClick.
 */
#include "lines/VLLineToolView.h"

#include "connection/LineViewModel.h"
#include "ui/LayerView.h"
#include "ui/UiStyle.h"
#include "ui/VLBaseView.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"

#include <QDebug>
#include <QGraphicsEffect>
#include <QPainter>
#include <QVariantAnimation>
#include <numbers>

namespace {

// Draws its widget turned about the widget's centre.
class RotationEffect : public QGraphicsEffect {
public:
    using QGraphicsEffect::QGraphicsEffect;
    // Stores the angle in radians and calls update, so the effect is redrawn with the new turn.
    void setAngle(double radians)
    {
        m_radians = radians;
        update();
    }

protected:
    void draw(QPainter* painter) override
    {
        // At angle zero the source is drawn directly, with no offscreen pixmap.
        if (m_radians == 0) {
            drawSource(painter);
            return;
        }
        QPoint offset;
        // PadToEffectiveBoundingRect gives a pixmap covering the effect's bounding rect, and
        // offset receives where its top left sits in logical coordinates.
        const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::PadToEffectiveBoundingRect);
        // deviceIndependentSize divides out the device pixel ratio, so the centre stays in logical
        // units on high-DPI screens.
        const QPointF centre = QRectF(offset, pixmap.deviceIndependentSize()).center();
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        // Translating to the centre, rotating and translating back turns the pixmap about its
        // centre rather than about the painter's origin.
        painter->translate(centre);
        // QPainter::rotate takes degrees, so the radians are converted; for example π/2 becomes
        // 90.
        painter->rotate(m_radians * 180 / std::numbers::pi);
        painter->translate(-centre);
        painter->drawPixmap(offset, pixmap);
        painter->restore();
    }

private:
    double m_radians = 0;
};

// Strip geometry in pixels for layoutBar; the 20 px refresh button sits centred in its 28 px round
// frame, 4 px in from each side.
constexpr int kTitleTop = 16;
constexpr int kTitleLeft = 16;
constexpr int kTitleHeight = 28;
constexpr int kRoundSide = 28;
constexpr int kRefreshSide = 20;
constexpr QSize kSpeedSize(98, 28);

}  // namespace

VLLineToolView::VLLineToolView(QWidget* parent) : QWidget(parent) { setUI(); }

void VLLineToolView::setUI()
{
    m_topTitleLabel = new VLCustomLabel(this);
    m_topTitleLabel->setFont(ui::font(QStringLiteral("PingFangSC-Medium"), 20));
    m_topTitleLabel->setTextColor(Qt::white);
    m_topTitleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_topTitleLabel->setBackgroundColor(Qt::transparent);
    m_topTitleLabel->setText(QStringLiteral("线路"));
    m_topTitleLabel->setLineHeight(28);

    m_refreshFrame = new VLBaseView(this);
    m_refreshFrame->setBackgroundColor(ui::white(0.05));
    m_refreshFrame->setBorder(0.5, ui::white(0.1));
    m_refreshFrame->setCornerRadius(14);
    m_refreshFrame->setIsAddEventArea(true);

    m_refreshBtn = new VLCustomButton(m_refreshFrame);
    m_refreshBtn->setBackgroundColor(Qt::transparent);
    m_refreshBtn->setImage(QStringLiteral("line_refreshBtn"));
    // The button owns the effect, and setAngle finds it again through graphicsEffect.
    m_refreshBtn->setGraphicsEffect(new RotationEffect(m_refreshBtn));
    connect(m_refreshBtn, &VLCustomButton::clicked, this, &VLLineToolView::refreshClick);

    m_doSpeedView = new VLBaseView(this);
    m_doSpeedView->setBackgroundColor(ui::white(0.05));
    m_doSpeedView->setDefaultColor(ui::white(0.05));
    m_doSpeedView->setIsAddEventArea(true);
    m_doSpeedView->setCornerRadius(14);

    m_leftImageView = new ui::ImageView(m_doSpeedView);
    m_leftImageView->setImage(QStringLiteral("speed_test_icon"));
    m_speedTitleLabel = new VLCustomLabel(m_doSpeedView);
    m_speedTitleLabel->setFont(ui::regularFont(13));
    m_speedTitleLabel->setTextColor(ui::white(0.65));
    m_speedTitleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_speedTitleLabel->setBackgroundColor(Qt::transparent);
    m_speedTitleLabel->setText(QStringLiteral("测速选路"));
    m_speedTitleLabel->setLineHeight(20);
    // Created after the icon and title, so it lies above them; layoutBar sizes it over the whole
    // speed area, so a click anywhere there reaches it.
    m_startSpeedBtn = new VLCustomButton(m_doSpeedView);
    m_startSpeedBtn->setObjectName(QStringLiteral("startSpeedBtn"));
    connect(m_startSpeedBtn, &VLCustomButton::clicked, this, &VLLineToolView::doOpenSpeedViewAction);

    // Starting size only; layoutBar runs again on each resize.
    resize(420, 60);
    layoutBar();
}

// m_turn is a QPointer, so it reads null once the animation has deleted itself after stopping.
bool VLLineToolView::isRefreshing() const { return m_turn && m_turn->state() == QAbstractAnimation::Running; }

void VLLineToolView::refreshClick()
{
    // The icon turns about the button's centre; the first refresh fixes that frame.
    const QRectF frame = m_refreshBtn->geometry();
    if (m_orgFrame.x() == 0)
        m_orgFrame = frame;
    m_refreshBtn->setIsDisable(false);
    startRefreshAnimation();
    // Cleared before the request, so animationDidStop keeps chaining turns until the callback sets
    // it again.
    m_noResult = false;
    // The callback may arrive after this view is destroyed; the QPointer lets it return early.
    QPointer<VLLineToolView> self(this);
    LineViewModel::sharedBaseViewModel().getServerLineWithShouldRequest(true, nullptr, [self](bool, int, const QString&) {
        if (!self)
            return;
        // Set before the turn is stopped, so no later finished signal starts a new turn.
        self->m_noResult = true;
        self->removeRefreshAnimations();
        self->m_refreshBtn->setIsDisable(true);
    });
}

void VLLineToolView::startRefreshAnimation()
{
    // Any running turn is stopped first, so only one animation drives the angle.
    removeRefreshAnimations();
    auto* turn = new QVariantAnimation(this);
    // The angle runs from 2π down to 0, one full circle per kTurnMs (1000 ms); ending at 0 leaves
    // the icon upright between turns.
    turn->setStartValue(2 * std::numbers::pi_v<float>);
    turn->setEndValue(0.0f);
    turn->setDuration(kTurnMs);
    turn->setEasingCurve(QEasingCurve::Linear);
    connect(turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setAngle(v.toDouble()); });
    connect(turn, &QVariantAnimation::finished, this, &VLLineToolView::animationDidStop);
    m_turn = turn;
    // DeleteWhenStopped frees the animation after it finishes or is stopped, and m_turn then reads
    // null.
    turn->start(QAbstractAnimation::DeleteWhenStopped);
}

void VLLineToolView::animationDidStop()
{
    // Chains the turns: each finished turn starts the next until the refresh callback has set
    // m_noResult.
    if (!m_noResult)
        startRefreshAnimation();
}

void VLLineToolView::removeRefreshAnimations()
{
    if (QVariantAnimation* turn = m_turn) {
        m_turn = nullptr;
        // A stop by hand is not the end of a turn: the next one must not start.
        disconnect(turn, &QVariantAnimation::finished, this, nullptr);
        turn->stop();
    }
    // Puts the icon back upright whether or not a turn was running.
    setAngle(0);
}

void VLLineToolView::setAngle(double angle)
{
    m_angle = angle;
    // The static_cast relies on the button's effect being the RotationEffect installed in setUI.
    if (auto* effect = static_cast<RotationEffect*>(m_refreshBtn->graphicsEffect()))
        effect->setAngle(angle);
}

void VLLineToolView::doOpenSpeedViewAction()
{
    qInfo().noquote() << QStringLiteral("打开测速界面");
    // A copy of the block is called, so the block can replace m_btmCellClick while it runs without
    // destroying the function in use.
    if (m_btmCellClick) {
        const auto block = m_btmCellClick;
        block();
    }
}

void VLLineToolView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutBar();
}

void VLLineToolView::layoutBar()
{
    // The title is as wide as its text, and the refresh frame follows it 8 px to the right. Both
    // are centred on y = 30, which is 16 + 28 / 2.
    const int titleWidth = m_topTitleLabel->sizeHint().width();
    m_topTitleLabel->setGeometry(kTitleLeft, kTitleTop, titleWidth, kTitleHeight);
    const int centre = kTitleTop + kTitleHeight / 2;
    m_refreshFrame->setGeometry(kTitleLeft + titleWidth + 8, centre - kRoundSide / 2, kRoundSide, kRoundSide);
    m_refreshBtn->setGeometry((kRoundSide - kRefreshSide) / 2, (kRoundSide - kRefreshSide) / 2, kRefreshSide, kRefreshSide);
    // The speed area keeps a 12 px right margin; at the starting width of 420 it begins at x = 310
    // (420 − 12 − 98).
    m_doSpeedView->setGeometry(width() - 12 - kSpeedSize.width(), centre - kSpeedSize.height() / 2, kSpeedSize.width(),
                               kSpeedSize.height());
    // Inside the speed area, the 16 px icon sits at x = 12 and the title 2 px after it at x = 30,
    // both centred in the 28 px height.
    m_leftImageView->setGeometry(12, (kSpeedSize.height() - 16) / 2, 16, 16);
    m_speedTitleLabel->setGeometry(12 + 16 + 2, (kSpeedSize.height() - 20) / 2, m_speedTitleLabel->sizeHint().width(), 20);
    m_startSpeedBtn->setGeometry(QRect(QPoint(0, 0), kSpeedSize));
    // Raised so the transparent full-area button takes clicks ahead of the icon and label.
    m_startSpeedBtn->raise();
}
