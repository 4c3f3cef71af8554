/*
 * Paints only a rounded, translucent white knob and no track, and replaces QScrollBar's own mouse
 * handling. knobLength and knobRect map the range, page step and value onto the bar's length.
 * valueForKnobStart maps a knob position back to a value, so a drag keeps the grabbed point under
 * the pointer. With no range nothing is painted and presses are ignored.
 */
#include "ui/VLInvisibleTrackScroller.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

VLInvisibleTrackScroller::VLInvisibleTrackScroller(QWidget* parent) : VLInvisibleTrackScroller(Qt::Vertical, parent) {}

VLInvisibleTrackScroller::VLInvisibleTrackScroller(Qt::Orientation orientation, QWidget* parent)
    : QScrollBar(orientation, parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
}

double VLInvisibleTrackScroller::scrollerWidthForControlSize(int, int) { return 4; }

QSize VLInvisibleTrackScroller::sizeHint() const
{
    const int w = int(scrollerWidthForControlSize());
    return orientation() == Qt::Vertical ? QSize(w, 40) : QSize(40, w);
}

QSize VLInvisibleTrackScroller::minimumSizeHint() const { return sizeHint(); }

qreal VLInvisibleTrackScroller::length() const { return orientation() == Qt::Vertical ? height() : width(); }

qreal VLInvisibleTrackScroller::knobLength() const
{
    const qreal total = length();
    const qreal range = qreal(maximum()) - minimum();
    if (range <= 0)
        return total;
    const qreal page = std::max(1, pageStep());
    // The knob takes the page's share of the bar but never less than 16 points, or the whole bar
    // if that is shorter. A 200-point bar with range 900 and page 100 gives a knob of 20; with
    // range 9900 it gives only 2, raised to 16.
    return std::clamp(total * page / (range + page), std::min<qreal>(total, 16), total);
}

QRectF VLInvisibleTrackScroller::knobRect() const
{
    const qreal total = length();
    const qreal knob = knobLength();
    const qreal range = qreal(maximum()) - minimum();
    // The knob's start moves over the free length in proportion to the value: a knob of 20 on a
    // bar of 200 leaves 180, so value 450 of 0 to 900 starts it at 90.
    const qreal start = range > 0 ? (total - knob) * (qreal(value()) - minimum()) / range : 0;
    return orientation() == Qt::Vertical ? QRectF(0, start, width(), knob) : QRectF(start, 0, knob, height());
}

void VLInvisibleTrackScroller::paintEvent(QPaintEvent*)
{
    if (maximum() <= minimum())
        return;
    QPainter painter(this);
    drawKnob(painter);
}

void VLInvisibleTrackScroller::drawKnob(QPainter& painter) const
{
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(knobRect(), 2, 2);
    painter.fillPath(path, QColor(255, 255, 255, 102));
}

int VLInvisibleTrackScroller::valueForKnobStart(qreal start) const
{
    const qreal free = length() - knobLength();
    if (free <= 0)
        return minimum();
    // This is the inverse of knobRect: a start of 90 over a free 180 gives 0.5, rounded to 450 for
    // a range of 0 to 900. Starts past either end are clamped.
    const qreal f = std::clamp(start / free, 0.0, 1.0);
    return minimum() + int(std::lround(f * (qreal(maximum()) - minimum())));
}

void VLInvisibleTrackScroller::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || maximum() <= minimum()) {
        event->ignore();
        return;
    }
    const QRectF knob = knobRect();
    const qreal at = orientation() == Qt::Vertical ? event->position().y() : event->position().x();
    const qreal knobStart = orientation() == Qt::Vertical ? knob.top() : knob.left();
    if (knob.contains(event->position())) {
        m_dragging = true;
        m_grabOffset = at - knobStart;
        setSliderDown(true);
    } else {
        triggerAction(at < knobStart ? SliderPageStepSub : SliderPageStepAdd);
    }
    event->accept();
}

void VLInvisibleTrackScroller::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging) {
        event->ignore();
        return;
    }
    const qreal at = orientation() == Qt::Vertical ? event->position().y() : event->position().x();
    setSliderPosition(valueForKnobStart(at - m_grabOffset));
    event->accept();
}

void VLInvisibleTrackScroller::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_dragging) {
        m_dragging = false;
        setSliderDown(false);
    }
    event->accept();
}
