#pragma once
// Base of the home page's slide-in panels. The panels stand over the page like a dark frosted
// sheet; a widget cannot blur what lies behind it, so the panel paints a dark translucent fill
// under its rounded border instead.
#include "ui/UiStyle.h"

#include <QWidget>

class VLHudPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 420;
    static constexpr int kHeight = 546;
    static constexpr qreal kCornerRadius = 12;
    static QColor fillColor() { return ui::rgb(22, 26, 38, 0.94); }
    static QColor borderColor() { return ui::white(0.25); }

    explicit VLHudPanel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
