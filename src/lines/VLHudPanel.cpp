#include "lines/VLHudPanel.h"

#include <QPainter>
#include <QPainterPath>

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
    painter.fillPath(path, fillColor());
    painter.setPen(QPen(borderColor(), 1));
    painter.drawPath(path);
}
