/*
 * Draws a twelve-spoke spinner and drives it with one looping animation that exists only while the
 * spinner is animating and visible. startAnimation and stopAnimation record the wanted state. Show
 * and hide events start or drop the animation to match it, so a hidden spinner spends no frames.
 * The animation's value runs 0 to 12 once a second, and paintEvent uses the resulting phase to
 * pick the brightest spoke.
 */
#include "lines/VLSpinnerView.h"

#include <QPainter>
#include <QVariantAnimation>

namespace {
constexpr int kSpokes = 12;
}

VLSpinnerView::VLSpinnerView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void VLSpinnerView::startAnimation()
{
    m_animating = true;
    // The animation starts only if the spinner is visible now; otherwise showEvent starts it later
    // from m_animating.
    runTurn(isVisible());
}

void VLSpinnerView::stopAnimation()
{
    m_animating = false;
    runTurn(false);
    // Resetting the phase and repainting makes a stopped spinner draw its even rest state at once.
    m_phase = 0;
    update();
}

bool VLSpinnerView::isAnimating() const { return m_animating; }

bool VLSpinnerView::isTurning() const { return m_turn && m_turn->state() == QAbstractAnimation::Running; }

void VLSpinnerView::runTurn(bool run)
{
    if (!run) {
        // A stopped turn deletes itself later; it is let go of now.
        if (QVariantAnimation* turn = m_turn) {
            m_turn = nullptr;
            turn->stop();
        }
        return;
    }
    // An existing animation means the spinner is already turning, so no second one is made.
    if (m_turn)
        return;
    auto* turn = new QVariantAnimation(this);
    turn->setStartValue(0);
    // The end value 12 wraps to phase 0 through the modulo below, so the loop has no visible jump.
    turn->setEndValue(kSpokes);
    turn->setDuration(1000);
    turn->setLoopCount(-1);
    connect(turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const int phase = value.toInt() % kSpokes;
        // Repainting only when the phase changes keeps drawing to about twelve frames a second.
        if (phase != m_phase) {
            m_phase = phase;
            update();
        }
    });
    m_turn = turn;
    // The animation frees itself once stopped, so runTurn(false) only needs to stop it and drop
    // the pointer.
    turn->start(QAbstractAnimation::DeleteWhenStopped);
}

void VLSpinnerView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A spinner that was animating while hidden resumes turning when it is shown again.
    runTurn(m_animating);
}

void VLSpinnerView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    runTurn(false);
}

void VLSpinnerView::setColor(const QColor& color)
{
    m_color = color;
    update();
}

void VLSpinnerView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(width(), height());
    painter.translate(width() / 2.0, height() / 2.0);
    // The pen is one twelfth of the shorter side, at least 1: a 24-pixel spinner has 2-pixel
    // spokes.
    QPen pen(m_color, std::max<qreal>(1.0, side / 12));
    pen.setCapStyle(Qt::RoundCap);
    for (int i = 0; i < kSpokes; ++i) {
        // The spoke at the phase is the brightest; the others fade behind it.
        const int behind = (m_phase - i + kSpokes) % kSpokes;
        QColor c = m_color;
        c.setAlphaF(float(isAnimating() ? 1.0 - 0.75 * behind / kSpokes : 0.5));
        pen.setColor(c);
        painter.setPen(pen);
        painter.save();
        // Each spoke is turned a further 30 degrees and runs from 22% to 42% of the shorter side
        // out from the centre.
        painter.rotate(360.0 * i / kSpokes);
        painter.drawLine(QPointF(0, -side * 0.22), QPointF(0, -side * 0.42));
        painter.restore();
    }
}
