/*
 * Accepts every mouse, wheel and context-menu event it receives. This stops Qt passing them on to
 * the parent widget, so views beneath the mask do not react.
 */
#include "ui/VLMaskView.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QWheelEvent>

VLMaskView::VLMaskView(QWidget* parent) : ui::LayerView(parent) {}

void VLMaskView::mousePressEvent(QMouseEvent* event) { event->accept(); }
void VLMaskView::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void VLMaskView::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
void VLMaskView::mouseMoveEvent(QMouseEvent* event) { event->accept(); }
void VLMaskView::wheelEvent(QWheelEvent* event) { event->accept(); }
void VLMaskView::contextMenuEvent(QContextMenuEvent* event) { event->accept(); }
