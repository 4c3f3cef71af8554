/*
 * Lays a full-size mask over a host window, with a centered picture card holding an upgrade button
 * and a close button beside the card. Each button copies its stored callback, removes the guide,
 * then runs the copy.
 */
#include "store/notices/VLVipGuideView.h"

#include "store/notices/VLSubscribeDetailsView.h"
#include "ui/LayerView.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomButton.h"

namespace {

// Centers the 390 by 424 card; for example, a 1280 by 800 host gives a top-left corner of (445,
// 188).
QRect cardRect(const QRect& r)
{
    return QRect((r.width() - VLVipGuideView::kCardWidth) / 2, (r.height() - VLVipGuideView::kCardHeight) / 2,
                 VLVipGuideView::kCardWidth, VLVipGuideView::kCardHeight);
}

}  // namespace

VLVipGuideView::VLVipGuideView(QWidget* parent)
    : VLMaskView(parent)
{
    setBackgroundColor(ui::palette::mask());
    setUI();
}

void VLVipGuideView::setUI()
{
    m_contentImageView = new ui::ImageView(this);
    m_contentImageView->setObjectName(QStringLiteral("contentImageView"));
    m_contentImageView->setImage(QStringLiteral("vip_guide_bg"));
    m_contentImageView->setCornerRadius(16);
    m_contentImageView->setBorder(1, ui::white(0.15));
    ui::pin(m_contentImageView, cardRect);

    m_topBtn = new VLCustomButton(m_contentImageView);
    m_topBtn->setObjectName(QStringLiteral("topBtn"));
    // Light gold on the left to gold on the right.
    m_topBtn->setGradient(ui::rgb(0xFD, 0xD2, 0xA1), ui::rgb(0xE8, 0xA4, 0x5D), QPointF(0, 0.5), QPointF(1, 0.5));
    m_topBtn->setCornerRadius(12);
    m_topBtn->setTitle(QStringLiteral("升级会员"));
    m_topBtn->setTitleFont(ui::semiboldFont(16));
    m_topBtn->setTextColor(ui::palette::buttonText());
    // Upgrade button position: x = (390 - 346) / 2 = 22, y = 424 - 35 - 48 = 341.
    m_topBtn->setGeometry((kCardWidth - 346) / 2, kCardHeight - 35 - 48, 346, 48);
    connect(m_topBtn, &VLCustomButton::clicked, this, [this] { topClick(); });

    m_closeBtn = new VLCustomButton(this);
    m_closeBtn->setObjectName(QStringLiteral("closeBtn"));
    m_closeBtn->setBackgroundColor(ui::white(0.1));
    m_closeBtn->setBorder(0.5, ui::white(0.1));
    m_closeBtn->setCornerRadius(16);
    m_closeBtn->setImage(QStringLiteral("alpha_close"));
    ui::pin(m_closeBtn, [](const QRect& r) {
        const QRect card = cardRect(r);
        // right() is the card's last pixel column, so adding 1 gives its edge. With the example
        // above, the close button sits at x 855, 20 pixels right of the card and aligned with its
        // top.
        return QRect(card.right() + 1 + 20, card.top(), 32, 32);
    });
    connect(m_closeBtn, &VLCustomButton::clicked, this, [this] { bottomClick(); });
}

void VLVipGuideView::show(QWidget* host)
{
    // With no host and no key window, the guide is never shown.
    QWidget* base = host ? host : VLSubscribeDetailsView::keyWindow();
    if (!base)
        return;
    setParent(base);
    ui::pinEdges(this);
    QWidget::show();
    raise();
}

void VLVipGuideView::topClick()
{
    // Copied before dismiss, so the callback runs from a local copy while the view is detached and
    // queued for deletion.
    const std::function<void()> block = m_upClick;
    dismiss();
    if (block)
        block();
}

void VLVipGuideView::bottomClick()
{
    const std::function<void()> block = m_downClick;
    dismiss();
    if (block)
        block();
}

void VLVipGuideView::dismiss()
{
    hide();
    setParent(nullptr);
    // Deletion waits for the event loop, so the click handler that called this still finishes.
    deleteLater();
}
