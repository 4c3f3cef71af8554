#pragma once
// Fonts, colours, images and small layout helpers shared by the kit's widgets.
#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>
#include <functional>

class QWidget;

namespace ui {

inline const QString kRegularFamily = QStringLiteral("PingFangSC-Regular");
inline const QString kSemiboldFamily = QStringLiteral("PingFangSC-Semibold");
inline const QString kFallbackFamily = QStringLiteral("Noto Sans CJK SC");

// A font of the given family and pixel size, falling back to Noto Sans CJK SC so that
// simplified Chinese shapes win on machines without the first family.
QFont font(const QString& family, int pixelSize);
inline QFont regularFont(int pixelSize) { return font(kRegularFamily, pixelSize); }
inline QFont semiboldFont(int pixelSize) { return font(kSemiboldFamily, pixelSize); }
// The platform's own font at the given size.
QFont systemFont(int pixelSize);

inline QColor rgb(int r, int g, int b, qreal alpha = 1.0)
{
    QColor c(r, g, b);
    c.setAlphaF(float(alpha));
    return c;
}
inline QColor white(qreal alpha) { return rgb(255, 255, 255, alpha); }
inline QColor black(qreal alpha) { return rgb(0, 0, 0, alpha); }

namespace palette {
inline QColor background() { return rgb(15, 19, 31); }
inline QColor mask() { return black(0.7); }
inline QColor boxTop() { return rgb(11, 29, 29); }
inline QColor boxBottom() { return rgb(20, 49, 45); }
inline QColor boxBorder() { return white(0.1); }
inline QColor primary() { return rgb(0, 217, 173); }
inline QColor secondary() { return rgb(163, 199, 195); }
inline QColor buttonText() { return rgb(11, 12, 16); }
inline QColor green() { return rgb(28, 186, 155); }
inline QColor hover() { return white(0.1); }
inline QColor lightGrey() { return rgb(227, 227, 227); }
// Unread markers.
inline QColor red() { return rgb(255, 69, 58); }
}  // namespace palette

// Resource path of the image "name" (":/images/name.svg" or ".png"); a null text when missing.
QString image(const QString& name);
// Resource path of the animation "name" (":/animations/name.json"); a null text when missing.
QString animation(const QString& name);

// Keeps child's geometry computed from its parent's rectangle, now and on every resize of the
// parent; the kit's stand-in for edge constraints.
void pin(QWidget* child, std::function<QRect(const QRect& parentRect)> geometry);
// Pins all four edges to the parent's.
void pinEdges(QWidget* child);

}  // namespace ui
