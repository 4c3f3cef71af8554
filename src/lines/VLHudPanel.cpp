/*
 * Paints panels as frosted glass. HudMaterial::paint first fills the shape opaque, then draws a
 * blurred copy of what lies behind the owner, then the tint over it. The copy comes from
 * renderBehind, which paints the owner's window chain level by level, and then goes through
 * blurred. It is reused until the owner moves on screen, changes size or the copy reaches 300 ms
 * of age. A widget inside a VLHudPanel reuses that panel's copy instead, and VLHudPanel paints its
 * rounded frame with its own material and a border.
 */
#include "lines/VLHudPanel.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace {

// Set while a copy of what lies behind a panel is being rendered: a panel painted into that copy
// shows its last copy instead of rendering the page again.
int g_renderingBehind = 0;

}  // namespace

QImage HudMaterial::renderBehind(QWidget* widget)
{
    const qreal ratio = widget->devicePixelRatioF();
    // The image is in device pixels: a 420 by 546 widget at ratio 2 gives 840 by 1092.
    QImage image((QSizeF(widget->size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    if (image.isNull())
        return image;

    QList<QWidget*> chain;
    // Collects the ancestors from the window down to widget, window first, and stops at the first
    // window so no other window is painted.
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        chain.prepend(w);
        if (w->isWindow())
            break;
    }
    // While the counter is raised, a panel painted into this copy skips taking its own copy, which
    // would otherwise call renderBehind again from inside it.
    ++g_renderingBehind;
    {
        QPainter painter(&image);
        for (qsizetype i = 0; i + 1 < chain.size(); ++i) {
            QWidget* level = chain.at(i);
            QWidget* next = chain.at(i + 1);
            // This offset puts widget's top-left at the image origin, so every level is drawn in
            // widget coordinates.
            const QPoint origin = -widget->mapTo(level, QPoint(0, 0));
            // A background as the screen has it: a window's always, another widget's only when it
            // fills its own.
            const auto background = [](const QWidget* w) {
                return w->isWindow() || w->autoFillBackground() ? QWidget::RenderFlags(QWidget::DrawWindowBackground)
                                                                : QWidget::RenderFlags();
            };
            level->render(&painter, origin, QRegion(), background(level));
            // Only children before next in child order are drawn: these are the siblings stacked
            // below the chain, not those above it.
            for (QObject* child : level->children()) {
                if (child == next)
                    break;
                auto* sibling = qobject_cast<QWidget*>(child);
                if (!sibling || sibling->isWindow() || !sibling->isVisible())
                    continue;
                const QRect at(origin + sibling->pos(), sibling->size());
                // Siblings that miss widget's area are not rendered.
                if (at.intersects(widget->rect()))
                    sibling->render(&painter, at.topLeft(), QRegion(), background(sibling) | QWidget::DrawChildren);
            }
        }
    }
    --g_renderingBehind;
    return image;
}

QImage HudMaterial::blurred(const QImage& image)
{
    if (image.isNull())
        return image;
    // Scaling down by 16 and back up with smooth filtering blurs the image; an 840-wide image
    // passes through 52 pixels. Each side keeps at least 1 pixel.
    const QSize small(std::max(1, image.width() / kBlurFactor), std::max(1, image.height() / kBlurFactor));
    QImage out = image.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                     .scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    out.setDevicePixelRatio(image.devicePixelRatio());
    return out;
}

void HudMaterial::paint(QPainter& painter, const QPainterPath& shape, const QColor& tint)
{
    QColor base = tint;
    // An opaque base under the copy keeps the result opaque even where the copy is transparent or
    // missing.
    base.setAlphaF(1);
    painter.fillPath(shape, base);
    // A page laid over a panel shows what the panel shows: the page behind both, not the panel's
    // own rows.
    const VLHudPanel* panel = nullptr;
    // Finds the nearest VLHudPanel ancestor inside the same window.
    for (QWidget* a = m_owner->parentWidget(); a && !panel && !a->isWindow(); a = a->parentWidget())
        panel = qobject_cast<const VLHudPanel*>(a);
    if (panel && !panel->material().backdrop().isNull()) {
        painter.save();
        painter.setClipPath(shape, Qt::IntersectClip);
        // The panel's copy is in panel coordinates; shifting it by the owner's offset within the
        // panel lines it up.
        painter.drawImage(QPointF(-m_owner->mapTo(panel, QPoint(0, 0))), panel->material().backdrop());
        painter.restore();
        painter.fillPath(shape, tint);
        return;
    }
    // Inside another panel's renderBehind no new copy is taken, and the old copy, if any, is drawn
    // as it is.
    if (g_renderingBehind == 0) {
        const QPoint at = m_owner->mapToGlobal(QPoint(0, 0));
        // The copy is taken again when there is none, when the owner moved on screen or changed
        // size, or when 300 ms have passed.
        const bool stale = m_backdrop.isNull() || at != m_at || m_backdrop.deviceIndependentSize().toSize() != m_owner->size() ||
                           !m_age.isValid() || m_age.elapsed() >= kRefreshMs;
        if (stale) {
            m_backdrop = blurred(renderBehind(m_owner));
            m_at = at;
            m_age.start();
        }
    }
    if (!m_backdrop.isNull()) {
        painter.save();
        painter.setClipPath(shape, Qt::IntersectClip);
        painter.drawImage(QPointF(0, 0), m_backdrop);
        painter.restore();
    }
    painter.fillPath(shape, tint);
}

VLHudPanel::VLHudPanel(QWidget* parent) : QWidget(parent)
{
    resize(kWidth, kHeight);
}

void VLHudPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 1-point border lies inside the bounds, on half-point coordinates so it stays sharp.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(frame, kCornerRadius, kCornerRadius);
    m_material.paint(painter, path, fillColor());
    painter.setPen(QPen(borderColor(), 1));
    painter.drawPath(path);
}
