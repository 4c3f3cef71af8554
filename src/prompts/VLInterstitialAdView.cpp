/*
 * Shows one ad content as an interstitial over a host view: a square image view that fetches the
 * content's first image and acts on a press, with a close button pinned to its right. The close
 * button appears only after setAllowClose(true). showInView reparents the interstitial to fill the
 * view. Pressing the image runs the top block and the close button runs the bottom block, each
 * only after dismiss, while m_dismissed makes any later click do nothing.
 */
#include "prompts/VLInterstitialAdView.h"

#include "core/model/WIADContent.h"
#include "prompts/VLAdImageView.h"
#include "ui/ClickGesture.h"
#include "ui/SDBtnIV.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomButton.h"

VLInterstitialAdView::VLInterstitialAdView(const std::shared_ptr<WIADContent>& content, const QSizeF& adSize,
                                           QWidget* parent)
    : VLMaskView(parent), m_adContent(content), m_adSize(adSize)
{
    const auto boxFrame = [](const QRect& r) {
        // In a 1000-wide view the box is (320, 70, 360, 360).
        return QRect((r.width() - kBoxSide) / 2, kBoxTop, kBoxSide, kBoxSide);
    };
    // The box is the image view itself: it fills the box and takes the presses.
    auto* box = new VLAdImageView(this);
    box->setObjectName(QStringLiteral("adContainer"));
    ui::pin(box, boxFrame);
    m_adContainer = box;
    m_contentImageView = box;
    new ui::ClickGesture(box, [this] { topBtnClick(); });

    m_closeBtn = new VLCustomButton(this);
    m_closeBtn->setObjectName(QStringLiteral("closeBtn"));
    m_closeBtn->setImage(QStringLiteral("closeBtn_img"));
    ui::pin(m_closeBtn, [boxFrame](const QRect& r) {
        const QRect b = boxFrame(r);
        // QRect::right is left + width - 1, hence the + 1: the button starts 15 past the box's
        // edge, at x 695 in a 1000-wide view.
        return QRect(b.right() + 1 + 15, b.top(), 32, 32);
    });
    connect(m_closeBtn, &VLCustomButton::clicked, this, [this] { btmBtnClick(); });
    m_closeBtn->hide();

    loadImage();
}

void VLInterstitialAdView::loadImage()
{
    // Only the first image address is used; with no content or no addresses an empty string is
    // passed with an empty image.
    const QString first = m_adContent && !m_adContent->imgUrls.isEmpty() ? m_adContent->imgUrls.first().toString() : QString();
    SDBtnIV::setImageWithURLStr(m_contentImageView, first, QImage());
}

void VLInterstitialAdView::setAllowClose(bool allowClose)
{
    m_allowClose = allowClose;
    m_closeBtn->setVisible(allowClose);
}

void VLInterstitialAdView::showInView(QWidget* view)
{
    if (!view)
        return;
    setParent(view);
    ui::pinEdges(this);
    show();
    raise();
}

void VLInterstitialAdView::topBtnClick()
{
    if (m_dismissed)
        return;
    dismiss();
    if (m_topBtnClickBlock) {
        // The block is copied before it runs, so it stays callable even if it replaces this view's
        // blocks.
        const auto block = m_topBtnClickBlock;
        block();
    }
}

void VLInterstitialAdView::btmBtnClick()
{
    if (m_dismissed)
        return;
    dismiss();
    if (m_btmBtnClickBlock) {
        const auto block = m_btmBtnClickBlock;
        block();
    }
}

void VLInterstitialAdView::dismiss()
{
    m_dismissed = true;
    hide();
    // Detaching takes the view out of its host at once; the delete itself waits for the event
    // loop.
    setParent(nullptr);
    deleteLater();
}
