/*
 * A QLabel whose text is laid out and painted by its own QTextLayout code instead of QLabel's, so
 * that a maximum line height can squeeze lines. Text changes go through showString, which puts the
 * shown string into QLabel and emits contentSizeChanged. layoutText is shared by sizeHint,
 * heightForWidth and paintEvent, so measuring and drawing agree. An optional cell raises the
 * drawing rectangle.
 */
#include "ui/VLCustomLabel.h"

#include "core/util/UIUtils.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <cmath>

QRectF VLCustomTextFieldCell::drawingRectForBounds(const QRectF& bounds) const
{
    // The y axis points down, so a negative offset moves the rectangle up.
    return bounds.translated(0, -3);
}

VLCustomLabel::VLCustomLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setFrameShape(QFrame::NoFrame);
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
}

VLCustomLabel::~VLCustomLabel() = default;

void VLCustomLabel::setText(const QString& text)
{
    m_text = UIUtils::isBlankString(QVariant(text)) ? QString(QLatin1String("")) : text;
    m_lineHeight = 0;
    showString(m_text);
}

void VLCustomLabel::setLineHeight(int points)
{
    // Zero or negative values turn the limit off.
    m_lineHeight = points > 0 ? points : 0;
    showString(m_text);
}

void VLCustomLabel::setCenterText()
{
    m_cell = std::make_unique<VLCustomTextFieldCell>();
    m_lineHeight = 0;
    setFont(QFont());
    setPalette(QPalette());
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    showString(QString());
}

void VLCustomLabel::showString(const QString& shown)
{
    // The shown string goes to QLabel, where layoutText reads it, while m_text keeps what text()
    // answers.
    QLabel::setText(shown);
    updateGeometry();
    update();
    emit contentSizeChanged();
}

void VLCustomLabel::setTextColor(const QColor& color)
{
    QPalette p = palette();
    p.setColor(QPalette::WindowText, color);
    // Both roles are set, but only WindowText is read by textColor and paintEvent.
    p.setColor(QPalette::Text, color);
    setPalette(p);
}

QColor VLCustomLabel::textColor() const { return palette().color(QPalette::WindowText); }

void VLCustomLabel::setBackgroundColor(const QColor& color)
{
    m_background = color;
    update();
}

void VLCustomLabel::setCornerRadius(qreal radius)
{
    m_radius = radius < 0 ? 0 : radius;
    update();
}

VLCustomLabel::Lines VLCustomLabel::layoutText(QTextLayout& layout, qreal width) const
{
    const QFontMetricsF fm(font());
    // Alignment is applied when drawing, line by line.
    QTextOption option(Qt::AlignLeft);
    // Wrapping needs a positive width, so a width of 0, as sizeHint passes, measures each line
    // unwrapped.
    option.setWrapMode(wordWrap() && width > 0 ? QTextOption::WordWrap : QTextOption::ManualWrap);
    layout.setTextOption(option);
    layout.setFont(font());
    // Line breaks in the text start new lines, as they do in a text field.
    QString shown = QLabel::text();
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    layout.setText(shown);
    Lines lines;
    const qreal natural = fm.height();
    // The limit can only shrink lines below the font height, never grow them.
    const qreal lineHeight = m_lineHeight > 0 ? std::min<qreal>(natural, m_lineHeight) : natural;
    layout.beginLayout();
    qreal y = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // Without wrapping, a line is given 1e6 points, so it breaks only at line separators.
        if (option.wrapMode() != QTextOption::ManualWrap)
            line.setLineWidth(width);
        else
            line.setLineWidth(1e6);
        // A shorter line keeps its glyphs centred in it. Glyphs of a fallback font (Chinese in a
        // Latin font) stand on the label font's baseline, not lower by their taller ascent, where
        // the label's bottom would cut them.
        line.setPosition(QPointF(0, y - (natural - lineHeight) / 2 - (line.ascent() - fm.ascent())));
        lines.width = std::max(lines.width, line.horizontalAdvance());
        // Example: with a font height of 17 and a limit of 14, each line is moved up 1.5 points
        // and the next starts 14 lower, so three lines measure 42.
        y += lineHeight;
    }
    layout.endLayout();
    // Empty text still measures one line high.
    lines.height = std::max(y, lineHeight);
    return lines;
}

QSize VLCustomLabel::sizeHint() const
{
    QTextLayout layout;
    const Lines lines = layoutText(layout, 0);
    const QMargins m = contentsMargins();
    return QSize(int(std::ceil(lines.width)) + m.left() + m.right(), int(std::ceil(lines.height)) + m.top() + m.bottom());
}

QSize VLCustomLabel::minimumSizeHint() const
{
    // A wrapping label may be squeezed to zero width, since heightForWidth then makes it taller.
    return wordWrap() ? QSize(0, sizeHint().height()) : sizeHint();
}

bool VLCustomLabel::hasHeightForWidth() const { return wordWrap(); }

int VLCustomLabel::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    QTextLayout layout;
    // At least 1 point is passed so wrapping stays on for very narrow widths.
    const Lines lines = layoutText(layout, std::max(1, width - m.left() - m.right()));
    return int(std::ceil(lines.height)) + m.top() + m.bottom();
}

void VLCustomLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    // setFont does not go through showString, so font changes are announced here.
    if (event->type() == QEvent::FontChange)
        emit contentSizeChanged();
}

void VLCustomLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // A transparent or unset background skips the fill; corners are antialiased only when rounded.
    if (m_background.isValid() && m_background.alpha() > 0) {
        painter.setRenderHint(QPainter::Antialiasing, m_radius > 0);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), m_radius, m_radius);
        painter.fillPath(shape, m_background);
    }
    // The background is drawn even for an empty label.
    if (QLabel::text().isEmpty())
        return;
    QRectF bounds = contentsRect();
    if (m_cell)
        bounds = m_cell->drawingRectForBounds(bounds);
    QTextLayout layout;
    const Lines lines = layoutText(layout, bounds.width());
    // Lines are laid out from x 0; place the block by the label's alignment.
    const Qt::Alignment a = alignment();
    qreal dy = bounds.top();
    if (a & Qt::AlignBottom)
        dy = bounds.bottom() + 1 - lines.height;
    else if (!(a & Qt::AlignTop))
        dy = bounds.top() + (bounds.height() - lines.height) / 2;
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setRenderHint(QPainter::TextAntialiasing);
    for (int i = 0; i < layout.lineCount(); ++i) {
        QTextLine line = layout.lineAt(i);
        qreal dx = bounds.left();
        const qreal lineWidth = line.horizontalAdvance();
        if (a & Qt::AlignHCenter)
            dx += (bounds.width() - lineWidth) / 2;
        else if (a & Qt::AlignRight)
            dx += bounds.width() - lineWidth;
        line.draw(&painter, QPointF(dx, dy));
    }
}
