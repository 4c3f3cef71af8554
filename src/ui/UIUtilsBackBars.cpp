/*
 * Builds a page's back bar: a BackBar child of the host holding an SVG back icon and a
 * VLCustomLabel title. The icon and the title ignore the mouse, so every click inside the bar
 * reaches the bar itself. A release then invokes the target's "back" method by name. The two
 * public builders differ only in geometry, font, colour and line height.
 */
#include "ui/UIUtilsBackBars.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomLabel.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QSvgRenderer>
#include <QPainter>
#include <QPointer>

namespace {

constexpr int kBackLabelTag = 100001;

// Stands for the click gesture: a release inside the bar asks the target to go back.
class BackBar : public QWidget {
public:
    BackBar(QWidget* parent, QWidget* target) : QWidget(parent), m_target(target) { setCursor(Qt::PointingHandCursor); }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // A press elsewhere followed by a release inside the bar still counts. The QPointer turns
        // a deleted target into a no-op.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_target)
            QMetaObject::invokeMethod(m_target, "back");
    }

private:
    QPointer<QWidget> m_target;
};

QPixmap backIcon(QSize size)
{
    // The pixmap is always drawn at twice its size: a 12x19 icon becomes 24x38 pixels, painted in
    // logical coordinates.
    QPixmap pixmap(size * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(ui::image(QStringLiteral("back_icon")));
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return pixmap;
}

struct BarLayout {
    QRect bar, icon, label;
    QFont font;
    QColor color;
    int lineHeight;
};

QWidget* buildBackBar(QWidget* host, QWidget* target, const QString& title, const BarLayout& l)
{
    auto* bar = new BackBar(host, target);
    bar->setGeometry(l.bar);
    auto* icon = new QLabel(bar);
    icon->setGeometry(l.icon);
    icon->setPixmap(backIcon(l.icon.size()));
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* label = new VLCustomLabel(bar);
    // The tag is set both as a property and as the object name "tag100001", so pages can find the
    // label either way.
    label->setProperty("tag", kBackLabelTag);
    label->setObjectName(QStringLiteral("tag%1").arg(kBackLabelTag));
    label->setGeometry(l.label);
    label->setFont(l.font);
    label->setTextColor(l.color);
    label->setBackgroundColor(Qt::transparent);
    label->setText(title);
    // 0 leaves the label's own line height.
    if (l.lineHeight > 0)
        label->setLineHeight(l.lineHeight);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    bar->show();
    return bar;
}

}  // namespace

QWidget* ui::UIUtils::setBackViewToView(QWidget* viewController, const QString& title)
{
    if (!viewController)
        return nullptr;
    // The label's x comes from icon.right() = 23, so 23 + 1 + 14 = 38. At y -5 its top 5 pixels
    // fall outside the bar and are clipped.
    const QRect icon(12, 1, 12, 19);  // 1.5 points from the top, rounded to whole pixels
    return buildBackBar(viewController, viewController, title,
                        {QRect(0, 55, 150, 22), icon, QRect(icon.right() + 1 + 14, -5, 100, 22),
                         ui::regularFont(16), ui::rgb(234, 235, 236), 0});
}

QWidget* ui::UIUtils::setBackToView(QWidget* view, const QString& title, double fontSize)
{
    if (!view)
        return nullptr;
    const QRect icon(0, 4, 16, 16);
    return buildBackBar(view, view, title,
                        {QRect(20, 16, 100, 24), icon, QRect(icon.right() + 1, 0, 80, 24),
                         ui::regularFont(int(fontSize)), ui::white(0.95), 24});
}
