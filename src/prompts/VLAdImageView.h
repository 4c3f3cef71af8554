#pragma once
// The picture of an ad: a downloaded image scaled up or down to fit the view, proportions kept
// and centred. Presses are taken here so that the ad's click recogniser sees the release.
#include "ui/LayerView.h"

class VLAdImageView : public ui::ImageView {
    Q_OBJECT
public:
    explicit VLAdImageView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};
