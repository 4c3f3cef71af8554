/*
 * Scrolls a one-line text that is wider than the widget. layout() measures the text in the
 * widget's font, places two copies one text width plus the gap apart, and starts a linear
 * QVariantAnimation that shifts both copies left by that distance. When a pass finishes, layout()
 * starts the next one from shift 0, so the second copy ends exactly where the first began and the
 * loop looks seamless. Text, rate, gap and font changes all go through layout(), which discards
 * any running pass. Paint draws the copies into an offscreen image, then masks it with a
 * horizontal alpha gradient whose stops come from m_locations.
 */
#include "ui/MPScrollingTextField.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <climits>
#include <cmath>

MPScrollingTextField::MPScrollingTextField(QWidget* parent) : QWidget(parent) { setUp(); }

MPScrollingTextField::MPScrollingTextField(const QRect& frame, QWidget* parent) : QWidget(parent)
{
    setGeometry(frame);
    setUp();
}

void MPScrollingTextField::setUp()
{
    // The stops and frames set here are provisional; layout() overwrites them at once.
    setAttribute(Qt::WA_TranslucentBackground);
    m_textColor = palette().color(QPalette::WindowText);
    m_locations = {0, 0.05, 0.95, 1};
    m_firstFrame = m_secondFrame = QRectF(rect());
    m_secondHidden = true;
    layout();
}

void MPScrollingTextField::setStringValue(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    layout();
}

void MPScrollingTextField::setTextColor(const QColor& color)
{
    m_textColor = color;
    update();
}

bool MPScrollingTextField::setScrollingRate(double rate)
{
    // NaN fails the first test and infinity the second. An accepted rate restarts the pass from
    // shift 0.
    if (!(rate > 0) || !std::isfinite(rate))
        return false;
    m_rate = rate;
    layout();
    return true;
}

bool MPScrollingTextField::setScrollingOffset(double offset)
{
    // A negative gap is accepted and makes the copies overlap. At or below minus the text width,
    // startPass() finds nothing to scroll.
    if (!std::isfinite(offset))
        return false;
    m_offset = offset;
    layout();
    return true;
}

// Both copies move left by the running pass's shift.
QRectF MPScrollingTextField::firstLayerFrame() const { return m_firstFrame.translated(-m_shift, 0); }
QRectF MPScrollingTextField::secondLayerFrame() const { return m_secondFrame.translated(-m_shift, 0); }

void MPScrollingTextField::removeAnimations()
{
    if (m_pass) {
        QVariantAnimation* pass = m_pass;
        m_pass = nullptr;
        // Disconnected before stop() so the finished signal it may emit does not reach
        // passFinished(). deleteLater() is used because this also runs from passFinished(), inside
        // the animation's own signal.
        pass->disconnect(this);
        pass->stop();
        pass->deleteLater();
    }
    m_shift = 0;
}

void MPScrollingTextField::layout()
{
    m_stringWidth = m_text.isEmpty() ? 0 : QFontMetricsF(font()).horizontalAdvance(m_text);
    const QRectF bounds = rect();
    // Take a 120-wide field, a 200-wide text and a gap of 50: the copies span 0..200 and 250..450.
    if (m_stringWidth > bounds.width()) {
        m_locations = {0, 0, 0.95, 1};
        m_secondHidden = false;
        removeAnimations();
        m_firstFrame = QRectF(0, bounds.y(), m_stringWidth, bounds.height());
        m_secondFrame = QRectF(m_stringWidth + m_offset, bounds.y(), m_stringWidth, bounds.height());
        startPass();
    } else {
        m_locations = {0, 0, 1, 1};
        removeAnimations();
        // The pass that was cut short is over: a still text is not scrolling.
        m_scrolling = false;
        // A text that fits is centred in the whole widget with no fade and no second copy.
        m_firstFrame = m_secondFrame = bounds;
        m_secondHidden = true;
    }
    update();
}

void MPScrollingTextField::startPass()
{
    // With the numbers above, distance 250 at 20 points per second gives 12.5 s, so a duration of
    // 12500 ms.
    const double distance = m_stringWidth + m_offset;
    const double seconds = distance / m_rate;
    if (!(distance > 0) || !std::isfinite(seconds)) {
        // A gap that swallows the whole text leaves nothing to scroll.
        m_scrolling = false;
        m_passDuration = 0;
        return;
    }
    m_locations = {0, 0.05, 0.95, 1};
    m_scrolling = true;
    m_passDuration = seconds;
    auto* pass = new QVariantAnimation(this);
    pass->setStartValue(0.0);
    pass->setEndValue(distance);
    pass->setEasingCurve(QEasingCurve::Linear);
    // The clamp keeps a very slow rate from overflowing the int millisecond duration and keeps a
    // fast one at 1 ms or more.
    pass->setDuration(int(std::clamp(seconds * 1000.0, 1.0, double(INT_MAX))));
    connect(pass, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_shift = v.toDouble();
        update();
    });
    connect(pass, &QAbstractAnimation::finished, this, &MPScrollingTextField::passFinished);
    m_pass = pass;
    pass->start();
}

void MPScrollingTextField::passFinished()
{
    QVariantAnimation* pass = m_pass;
    // m_pass is a QPointer and reads null once the pass is deleted. A finished signal from a pass
    // already replaced is dropped.
    if (!pass || pass != sender())
        return;
    m_scrolling = false;
    m_locations = {0, 0, 0.95, 1};
    layout();
}

void MPScrollingTextField::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // While a pass runs the copies keep their frames; otherwise both are reset to the new rect
    // without the text being measured again.
    if (!m_scrolling)
        m_firstFrame = m_secondFrame = QRectF(rect());
    update();
}

void MPScrollingTextField::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The copies draw in the field's font, so a new font is measured again.
    if (event->type() == QEvent::FontChange)
        layout();
}

void MPScrollingTextField::paintEvent(QPaintEvent*)
{
    if (m_text.isEmpty() || width() <= 0 || height() <= 0)
        return;
    const qreal dpr = devicePixelRatioF();
    // The canvas is sized in device pixels so the text stays sharp under the mask.
    QImage canvas(QSize(int(std::ceil(width() * dpr)), int(std::ceil(height() * dpr))), QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(dpr);
    canvas.fill(Qt::transparent);
    {
        QPainter p(&canvas);
        p.setFont(font());
        p.setPen(m_textColor);
        p.setRenderHint(QPainter::TextAntialiasing);
        const int flags = Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip;
        p.drawText(firstLayerFrame(), flags, m_text);
        if (!m_secondHidden)
            p.drawText(secondLayerFrame(), flags, m_text);
        // The fade: opacity runs from left to right through the four stops.
        QLinearGradient fade(0, 0, width(), 0);
        // With the stops {0, 0.05, 0.95, 1} on a 200-wide field, text fades in over 0..10 and out
        // over 190..200. {0, 0, 1, 1} makes every stop opaque, and {0, 0, 0.95, 1} fades only the
        // right edge.
        const double l1 = m_locations.value(1), l2 = m_locations.value(2);
        fade.setColorAt(0, l1 > 0 ? QColor(0, 0, 0, 0) : QColor(0, 0, 0, 255));
        if (l1 > 0)
            fade.setColorAt(l1, QColor(0, 0, 0, 255));
        if (l2 < 1)
            fade.setColorAt(l2, QColor(0, 0, 0, 255));
        fade.setColorAt(1, l2 < 1 ? QColor(0, 0, 0, 0) : QColor(0, 0, 0, 255));
        // DestinationIn keeps each canvas pixel scaled by the gradient's alpha; the gradient's
        // colour is ignored.
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.fillRect(QRectF(rect()), fade);
    }
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), canvas);
}
