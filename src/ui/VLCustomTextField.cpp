/*
 * Draws a line edit's insertion point itself, in a fixed accent colour. A proxy style sets the
 * native caret width to zero. A timer toggles m_caretOn, and paintEvent draws a one-pixel line
 * over the base painting while the field is focused, editable and has no selection. Cursor moves
 * and text changes restart the blink, so the caret shows solid right after typing, and losing
 * focus stops it. The secure variant only switches echo to password.
 */
#include "ui/VLCustomTextField.h"

#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleHints>

namespace {

// Hides the line edit's own insertion point so that the field can draw it in its own colour.
class NoCaretStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        if (metric == PM_TextCursorWidth)
            return 0;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

}  // namespace

VLCustomTextField::VLCustomTextField(QWidget* parent) : QLineEdit(parent)
{
    auto* style = new NoCaretStyle;
    // setStyle does not take ownership, so parenting the style to the field deletes it with the
    // field.
    style->setParent(this);
    setStyle(style);
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    // Each timeout flips visibility, so half the flash time makes one on-off cycle last the whole
    // flash time: 1000 ms gives 500 ms ticks. With a flash time of 0, restartBlink never starts
    // the timer and the caret stays solid.
    m_blink.setInterval(flash > 0 ? flash / 2 : 500);
    connect(&m_blink, &QTimer::timeout, this, [this] {
        m_caretOn = !m_caretOn;
        update();
    });
    connect(this, &QLineEdit::cursorPositionChanged, this, &VLCustomTextField::restartBlink);
    connect(this, &QLineEdit::textChanged, this, &VLCustomTextField::restartBlink);
}

QColor VLCustomTextField::insertionPointColor() { return QColor(0, 217, 173); }

void VLCustomTextField::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    if (hasFocus() && !isReadOnly())
        m_caretColor = insertionPointColor();
    restartBlink();
}

void VLCustomTextField::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    m_blink.stop();
    m_caretOn = false;
    update();
}

void VLCustomTextField::restartBlink()
{
    if (!hasFocus())
        return;
    m_caretOn = true;
    if (QGuiApplication::styleHints()->cursorFlashTime() > 0)
        m_blink.start();
    update();
}

void VLCustomTextField::paintEvent(QPaintEvent* event)
{
    QLineEdit::paintEvent(event);
    if (!m_caretOn || !hasFocus() || isReadOnly() || hasSelectedText() || !m_caretColor.isValid())
        return;
    // The line edit's cursor rectangle reaches 5 points either side of the insertion point.
    const QRect r = cursorRect();
    QPainter painter(this);
    painter.fillRect(QRect(r.x() + r.width() / 2, r.y(), 1, r.height()), m_caretColor);
}

VLCustomSecureTextField::VLCustomSecureTextField(QWidget* parent) : VLCustomTextField(parent)
{
    setEchoMode(QLineEdit::Password);
}
