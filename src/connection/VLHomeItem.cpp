/*
 * Builds the card's views once in the constructor and moves them only through their pins, each a
 * rule from the card's rectangle to a child rectangle. A full-size button over the background
 * picture takes every click and passes it to the owner's handler, while the icons and labels above
 * it let mouse events through. Setting the title to the line title re-pins the icon and labels for
 * a larger icon, changes the background and shows the arrow; no call undoes it.
 */
#include "connection/VLHomeItem.h"

#include "ui/LayerView.h"
#include "ui/SDBtnIV.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"

#include <QPainter>

namespace {

const QString kLineTitle = QStringLiteral("当前线路");

constexpr int kIconLeft = 21;
constexpr int kModeIconSize = 18;
constexpr int kLineIconSize = 32;
constexpr int kBottomLabelWidth = 140;
constexpr int kBottomLabelHeight = 22;
constexpr int kBottomLabelInset = 19;
constexpr int kArrowSize = 16;
constexpr int kArrowRight = 20;

// Vertically centred near the left edge: on a card 80 high, an 18-pixel icon sits at y = (80 − 18)
// / 2 = 31.
QRect iconRect(const QRect& item, int side) { return QRect(kIconLeft, (item.height() - side) / 2, side, side); }

QRect bottomLabelRect(const QRect& item, int left)
{
    // Anchored to the bottom: on a card 80 high the label's top is 80 − 19 − 22 = 39.
    return QRect(left, item.height() - kBottomLabelInset - kBottomLabelHeight, kBottomLabelWidth, kBottomLabelHeight);
}

// The second line: a single line cut at its tail with an ellipsis when it does not fit.
class TailTruncatedLabel : public VLCustomLabel {
public:
    using VLCustomLabel::VLCustomLabel;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        const QRect box = contentsRect();
        const QFontMetrics metrics(font());
        // Text that fits is painted by the base label unchanged; only overlong text is drawn here,
        // elided at the right to the contents width.
        if (metrics.horizontalAdvance(text()) <= box.width()) {
            VLCustomLabel::paintEvent(event);
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setPen(textColor());
        painter.setFont(font());
        painter.drawText(box, int(alignment()), metrics.elidedText(text(), Qt::ElideRight, box.width()));
    }
};

VLCustomLabel* makeLabel(VLCustomLabel* label, const QFont& font, const QColor& colour)
{
    label->setFont(font);
    label->setTextColor(colour);
    label->setBackgroundColor(Qt::transparent);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Clicks anywhere on the card belong to its button.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

}  // namespace

VLHomeItem::VLHomeItem(QWidget* parent) : VLBaseView(parent)
{
    setIsAddEventArea(true);
    setBackgroundColor(Qt::transparent);
    setCornerRadius(12);

    m_bgImageView = new ui::ImageView(this);
    m_bgImageView->setImage(QStringLiteral("bg_mode_default"));
    m_bgImageView->setAttribute(Qt::WA_TransparentForMouseEvents);
    ui::pinEdges(m_bgImageView);

    m_clickBtn = new VLCustomButton(this);
    m_clickBtn->setObjectName(QStringLiteral("clickBtn"));
    connect(m_clickBtn, &VLCustomButton::clicked, this, &VLHomeItem::doClick);
    // The button covers the whole card and takes its clicks.
    ui::pinEdges(m_clickBtn);

    m_leftImageView = new ui::ImageView(this);
    // Views made after the button sit above it, so each passes the mouse through to keep the whole
    // card clickable.
    m_leftImageView->setAttribute(Qt::WA_TransparentForMouseEvents);
    ui::pin(m_leftImageView, [](const QRect& r) { return iconRect(r, kModeIconSize); });

    // Text starts 8 past the icon: 21 + 18 + 8 = 47.
    constexpr int kTextLeft = kIconLeft + kModeIconSize + 8;
    m_topLabel = makeLabel(new VLCustomLabel(this), ui::regularFont(14), Qt::white);
    m_topLabel->setObjectName(QStringLiteral("topLabel"));
    ui::pin(m_topLabel, [](const QRect& r) {
        const QRect icon = iconRect(r, kModeIconSize);
        constexpr int kHeight = 22;
        // Centred on the icon: a label 22 high over an icon 18 high starts 2 above the icon.
        return QRect(kTextLeft, icon.top() + (icon.height() - kHeight) / 2, 80, kHeight);
    });

    m_bottomLabel = makeLabel(new TailTruncatedLabel(this), ui::regularFont(13), ui::white(0.65));
    m_bottomLabel->setObjectName(QStringLiteral("bottomLabel"));
    ui::pin(m_bottomLabel, [](const QRect& r) { return bottomLabelRect(r, kTextLeft); });

    m_rightImageView = new ui::ImageView(this);
    m_rightImageView->setImage(QStringLiteral("right_arrow"));
    m_rightImageView->setAttribute(Qt::WA_TransparentForMouseEvents);
    ui::pin(m_rightImageView, [](const QRect& r) {
        return QRect(r.width() - kArrowRight - kArrowSize, (r.height() - kArrowSize) / 2, kArrowSize, kArrowSize);
    });
    // The arrow shows only on the line card.
    m_rightImageView->setHidden(true);
}

void VLHomeItem::setLeftImage(const QString& name)
{
    // Taking the icon over from any download still on its way.
    SDBtnIV::setImageWithImage(m_leftImageView, QImage());
    m_leftImageView->setImage(name);
}

void VLHomeItem::setLeftImgeUrl(const QString& address)
{
    SDBtnIV::setImageWithURLStrPlaceholderImageCompletion(m_leftImageView, address, QImage(), nullptr);
}

void VLHomeItem::setTopText(const QString& text)
{
    m_topLabel->setText(text);
    // Only this exact title converts the card; setting it again reapplies the same look, and any
    // other title leaves the current look in place.
    if (text == kLineTitle)
        applyLineLook();
}

void VLHomeItem::setBottomText(const QString& text) { m_bottomLabel->setText(text); }

void VLHomeItem::doClick()
{
    if (!m_btnClick)
        return;
    // A copy: the handler may replace itself.
    const auto click = m_btnClick;
    click();
}

void VLHomeItem::applyLineLook()
{
    m_bgImageView->setImage(QStringLiteral("bg_line_default"));
    ui::pin(m_leftImageView, [](const QRect& r) { return iconRect(r, kLineIconSize); });

    // The line card's text starts 21 + 32 + 20 = 73 in, past the larger icon.
    constexpr int kTextLeft = kIconLeft + kLineIconSize + 20;
    m_topLabel->setFont(ui::semiboldFont(14));
    // The title now has a fixed top of 15 instead of being centred on the icon.
    ui::pin(m_topLabel, [](const QRect&) { return QRect(kTextLeft, 15, 80, 25); });
    ui::pin(m_bottomLabel, [](const QRect& r) { return bottomLabelRect(r, kTextLeft); });
    m_rightImageView->setHidden(false);
}
