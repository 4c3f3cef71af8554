/*
 * Paints an ad picture scaled up or down to fit the view with its proportions kept, and centres
 * it. A view with no decoded picture paints as a plain image view. Both mouse handlers accept
 * their events, so a press is never passed on to the parent.
 */
#include "prompts/VLAdImageView.h"

#include <QMouseEvent>
#include <QPainter>

VLAdImageView::VLAdImageView(QWidget* parent) : ui::ImageView(parent) {}

void VLAdImageView::paintEvent(QPaintEvent* event)
{
    const QImage picture = decodedImage();
    // No decoded picture yet, so the image view's own painting runs instead.
    if (picture.isNull()) {
        ui::ImageView::paintEvent(event);
        return;
    }
    // Only the layer is painted here; the picture is drawn once, below, in its fitted frame.
    LayerView::paintEvent(event);
    // A 400x200 picture in a 300x300 view fits as 300x150 and is placed at y 75.
    const QSizeF target = QSizeF(picture.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    if (target.isEmpty())
        return;
    const QRectF box(QPointF((width() - target.width()) / 2, (height() - target.height()) / 2), target);
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(box, picture);
}

void VLAdImageView::mousePressEvent(QMouseEvent* event) { event->accept(); }
void VLAdImageView::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
