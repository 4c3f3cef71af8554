/*
 * Builds one routing-mode row and keeps its layout in step with its size: an icon on the left, a
 * title with a wrapping tip beneath it, and a check mark on the right whose animation shows
 * selection. The row takes clicks through a single gesture and hands its index to the owner's
 * click block. Its child parts let mouse events through, so no part can swallow a click. Every
 * resize recomputes all geometry from the current width and height.
 */
#include "lines/VLSmartCell.h"

#include "ui/ClickGesture.h"
#include "ui/LayerView.h"
#include "ui/LottieView.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomLabel.h"

namespace {
constexpr int kIconLeft = 12;
constexpr int kTitleGap = 12;
constexpr QSize kTitleSize{70, 22};
constexpr int kTipGap = 4;
constexpr int kTipRightInset = 50;
constexpr int kCheckRightInset = 12;
}  // namespace

VLSmartCell::VLSmartCell(QWidget* parent) : VLBaseView(parent)
{
    setIsAddEventArea(true);
    setDefaultColor(Qt::transparent);
    setCornerRadius(8);

    m_topImageView = new ui::ImageView(this);
    m_titleLabel = new VLCustomLabel(this);
    m_titleLabel->setFont(ui::regularFont(14));
    m_titleLabel->setTextColor(ui::white(0.95));
    m_titleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_titleLabel->setBackgroundColor(Qt::transparent);
    m_tipLabel = new VLCustomLabel(this);
    m_tipLabel->setFont(ui::regularFont(12));
    m_tipLabel->setTextColor(ui::white(0.65));
    m_tipLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_tipLabel->setBackgroundColor(Qt::transparent);
    m_tipLabel->setWordWrap(true);
    m_selectImageView = new ui::ImageView(this);
    m_animationView = new ui::LottieView(QStringLiteral("check"), m_selectImageView);
    m_animationView->setContentMode(ui::LottieView::ContentMode::AspectFit);
    m_animationView->setLoop(false);
    m_animationView->setProgress(0);
    // The parts ignore the mouse so that a press anywhere on the row, even over the icon or text,
    // reaches the row's own gesture.
    for (QWidget* part : {static_cast<QWidget*>(m_topImageView), static_cast<QWidget*>(m_titleLabel),
                          static_cast<QWidget*>(m_tipLabel), static_cast<QWidget*>(m_selectImageView)})
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The gesture only calls click(), which forwards m_index; until a block is set a click does
    // nothing.
    new ui::ClickGesture(this, [this] { click(); });
    // The default size matches the chooser's row height of 76; laying out now gives the parts
    // geometry before any resize event arrives.
    resize(388, 76);
    layoutCell();
}

void VLSmartCell::setIsSelect(bool select)
{
    m_isSelect = select;
    if (select) {
        const size_t total = m_animationView->totalFrames();
        // totalFrames is unsigned, so an animation with no frames would make total - 1 wrap to a
        // huge value; the guard plays frames 0..0 instead.
        m_animationView->playFromFrame(0, total > 0 ? total - 1 : 0, false);
    } else {
        m_animationView->setProgress(0);
    }
}

void VLSmartCell::click()
{
    if (m_clickBlock) {
        // The block is copied before the call so it stays alive even if the call replaces or
        // clears m_clickBlock.
        const auto block = m_clickBlock;
        block(m_index);
    }
}

void VLSmartCell::resizeEvent(QResizeEvent* event)
{
    VLBaseView::resizeEvent(event);
    layoutCell();
}

void VLSmartCell::layoutCell()
{
    // The icon is centred vertically: at height 76 it sits at (76 - 44) / 2 = 16.
    const int iconTop = (height() - kIconSide) / 2;
    m_topImageView->setGeometry(kIconLeft, iconTop, kIconSide, kIconSide);
    // The text column starts at 12 + 44 + 12 = 68.
    const int textLeft = kIconLeft + kIconSide + kTitleGap;
    m_titleLabel->setGeometry(QRect(QPoint(textLeft, iconTop), kTitleSize));
    // At width 388 the tip is 388 - 50 - 68 = 270 wide; the floor of 1 keeps the width positive in
    // very narrow rows.
    const int tipWidth = std::max(1, width() - kTipRightInset - textLeft);
    // The tip starts below the title: 16 + 22 + 4 = 42 at height 76.
    const int tipTop = iconTop + kTitleSize.height() + kTipGap;
    // The height comes from the label's wrapping, so a long tip gets as many lines as it needs.
    m_tipLabel->setGeometry(textLeft, tipTop, tipWidth, m_tipLabel->heightForWidth(tipWidth));
    // The check is centred at the right edge: x = 388 - 12 - 20 = 356, y = (76 - 20) / 2 = 28.
    m_selectImageView->setGeometry(width() - kCheckRightInset - kCheckSide, (height() - kCheckSide) / 2, kCheckSide,
                                   kCheckSide);
    // The animation is a child of the check image, so it fills that image from its own origin.
    m_animationView->setGeometry(0, 0, kCheckSide, kCheckSide);
}
