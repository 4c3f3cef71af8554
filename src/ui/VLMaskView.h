#pragma once
// Base of every overlay prompt: swallows clicks and scrolling so nothing beneath reacts.
#include "ui/LayerView.h"

class VLMaskView : public ui::LayerView {
    Q_OBJECT
public:
    explicit VLMaskView(QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
};
