#pragma once
// The image carousel of an ad slot: one image per content, in the slot's order, the next one
// every 3.5 s, wrapping to the first. A click reports the index of the image on screen. The
// cycling timer belongs to the view and runs only while the view is shown, so a carousel that
// left its window neither ticks nor loads images.
#include "platform/Timer.h"
#include "ui/LayerView.h"

#include <QPointer>
#include <QStringList>
#include <functional>

#include "prompts/VLAdImageView.h"

class VLAdView : public ui::LayerView {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kScrollInterval{3500};

    // The placeholder name is not used: images load without one.
    VLAdView(const QStringList& imageUrls, const QString& placeholderImageName, QWidget* parent = nullptr);

    const QStringList& imageArray() const { return m_imageArray; }
    int showCount() const { return m_showCount; }
    VLAdImageView* contentImageView() const { return m_contentImageView; }
    // Whether the cycling timer runs now.
    bool isCycling() const { return m_timer.isActive(); }

    // Shows image showCount; two or more images cycle while the view is shown.
    void setImageInfo(const QStringList& imageUrls);
    void autoScroll();
    void showImageUrl();
    void clickAdEvent();
    void setClickCom(std::function<void(int index)> clickCom) { m_clickCom = std::move(clickCom); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void updateTimer();

    QStringList m_imageArray;
    int m_showCount = 0;
    QPointer<VLAdImageView> m_contentImageView;
    bool m_cycles = false;
    std::function<void(int)> m_clickCom;
    platform::Timer m_timer{this};
};
