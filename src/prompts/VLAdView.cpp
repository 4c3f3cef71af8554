/*
 * Runs the ad image carousel. setImageInfo stores the list and clamps the index, and the timer
 * calls autoScroll to move it on, wrapping back to the first image. showImageUrl loads the image
 * at the current index. updateTimer starts the timer only for two or more images on a shown view,
 * and showEvent and hideEvent call it or stop it.
 */
#include "prompts/VLAdView.h"

#include "prompts/VLAdImageView.h"
#include "ui/ClickGesture.h"
#include "ui/SDBtnIV.h"
#include "ui/UiStyle.h"

#include <QMouseEvent>

VLAdView::VLAdView(const QStringList& imageUrls, const QString&, QWidget* parent) : ui::LayerView(parent)
{
    m_imageArray = imageUrls;
    m_contentImageView = new VLAdImageView(this);
    ui::pinEdges(m_contentImageView);
    // WithDescendants lets a click on the image view inside count as a click on the carousel.
    new ui::ClickGesture(this, [this] { clickAdEvent(); }, ui::ClickGesture::Scope::WithDescendants);
    setImageInfo(imageUrls);
}

void VLAdView::setImageInfo(const QStringList& imageUrls)
{
    m_imageArray = imageUrls;
    m_cycles = imageUrls.size() >= 2;
    if (imageUrls.isEmpty()) {
        m_timer.stop();
        return;
    }
    // This keeps the index in range when the list shrinks: index 4 of five images becomes 1 with a
    // new list of two.
    m_showCount = std::clamp(m_showCount, 0, int(imageUrls.size()) - 1);
    showImageUrl();
    updateTimer();
}

void VLAdView::autoScroll()
{
    if (m_imageArray.isEmpty())
        return;
    // With three images the index runs 0, 1, 2, 0.
    m_showCount = m_showCount >= m_imageArray.size() - 1 ? 0 : m_showCount + 1;
    showImageUrl();
}

void VLAdView::showImageUrl()
{
    // If the index falls outside the list, nothing is loaded.
    if (m_showCount < 0 || m_showCount >= m_imageArray.size())
        return;
    SDBtnIV::setImageWithURLStr(m_contentImageView, m_imageArray.at(m_showCount), QImage());
}

void VLAdView::clickAdEvent()
{
    if (m_clickCom) {
        // The callback is called through a copy, so it stays alive even if it replaces itself
        // through setClickCom while running.
        const auto clickCom = m_clickCom;
        clickCom(m_showCount);
    }
}

void VLAdView::updateTimer()
{
    if (m_cycles && isVisible()) {
        // An active timer is left alone, so a second show does not restart the 3.5 s count.
        if (!m_timer.isActive())
            m_timer.startRepeating(kScrollInterval, [this] { autoScroll(); });
    } else {
        m_timer.stop();
    }
}

void VLAdView::showEvent(QShowEvent* event)
{
    ui::LayerView::showEvent(event);
    updateTimer();
}

void VLAdView::hideEvent(QHideEvent* event)
{
    ui::LayerView::hideEvent(event);
    m_timer.stop();
}

void VLAdView::mousePressEvent(QMouseEvent* event) { event->accept(); }
void VLAdView::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
