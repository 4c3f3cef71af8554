/*
 * Builds one chooser row: a button holding a background view, with a mark icon, a name label, a
 * state icon and a check image laid over it. The constructor creates the parts, lets mouse presses
 * pass through them to the row, starts the state icon on its spinner and lays the row out at 300
 * by 40. Every resize and every change of the right inset runs layoutRow again. A click on the row
 * reaches btnClick, which runs the stored callback when one is set.
 */
#include "lines/MELineCell.h"

#include "lines/VLChooseLineActiveView.h"
#include "ui/LayerView.h"
#include "ui/UiStyle.h"
#include "ui/VLBaseView.h"
#include "ui/VLCustomLabel.h"

namespace {
constexpr int kLeftIVLeft = 18;
constexpr int kIconSide = 16;
constexpr int kNameGap = 16;
constexpr int kActiveRightInset = 48;
constexpr int kCheckSide = 18;
constexpr int kCheckRightInset = 6;

// Top offset that centres a part of the given height. A 40-high row and a 16-high icon give 12; an
// odd difference rounds toward zero.
int centredY(int rowHeight, int height) { return (rowHeight - height) / 2; }
}  // namespace

MELineCell::MELineCell(QWidget* parent) : VLCustomButton(parent)
{
    connect(this, &VLCustomButton::clicked, this, &MELineCell::btnClick);

    m_bgView = new VLBaseView(this);
    m_bgView->setBackgroundColor(Qt::transparent);

    m_leftIV = new ui::ImageView(m_bgView);
    m_midLb = new VLCustomLabel(m_bgView);
    m_midLb->setFont(ui::regularFont(13));
    m_midLb->setTextColor(Qt::white);
    m_midLb->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_midLb->setBackgroundColor(Qt::transparent);
    m_midActiveView = new VLChooseLineActiveView(m_bgView);
    m_rightIV = new ui::ImageView(m_bgView);
    m_rightIV->setBackgroundColor(Qt::transparent);
    m_rightIV->setImage(QStringLiteral("check"));
    // Presses anywhere on the row reach the row itself.
    for (QWidget* part : {static_cast<QWidget*>(m_leftIV), static_cast<QWidget*>(m_midLb),
                          static_cast<QWidget*>(m_midActiveView), static_cast<QWidget*>(m_rightIV)})
        part->setAttribute(Qt::WA_TransparentForMouseEvents);

    // Type 0 keeps the state icon on its running spinner until a signal level is set.
    m_midActiveView->setType(0);
    resize(300, 40);
    layoutRow();
}

void MELineCell::setIsSelected(bool selected)
{
    m_isSelected = selected;
    m_rightIV->setImage(selected ? QStringLiteral("checked") : QStringLiteral("check"));
}

void MELineCell::btnClick()
{
    if (m_btnClickCom) {
        // The callback is called through a copy, so it may replace or clear m_btnClickCom while it
        // runs without destroying the function being executed.
        const auto block = m_btnClickCom;
        block();
    }
}

void MELineCell::setBgViewRightInset(int inset)
{
    m_bgRightInset = inset;
    layoutRow();
}

void MELineCell::resizeEvent(QResizeEvent* event)
{
    VLCustomButton::resizeEvent(event);
    layoutRow();
}

void MELineCell::layoutRow()
{
    const int h = height();
    // The background is shortened by the inset but never below zero width; a 300-wide row with
    // inset 48 gives 252.
    m_bgView->setGeometry(0, 0, std::max(0, width() - m_bgRightInset), h);
    // Measured from the row's edges, as the row's parts are.
    const int w = width();
    m_leftIV->setGeometry(kLeftIVLeft, centredY(h, kIconSide), kIconSide, kIconSide);
    // The state icon's right edge sits 48 in from the row's right edge: at width 300 it spans x
    // 236 to 252.
    m_midActiveView->setGeometry(w - kActiveRightInset - kIconSide, centredY(h, kIconSide), kIconSide, kIconSide);
    m_rightIV->setGeometry(w - kCheckRightInset - kCheckSide, centredY(h, kCheckSide), kCheckSide, kCheckSide);
    const int nameLeft = kLeftIVLeft + kIconSide + kNameGap;
    // The name stops 12 short of the state icon, so the state icon must be placed first. At width
    // 300 the name runs from x 50 to 224, 174 wide.
    const int nameRight = m_midActiveView->x() - 12;
    // The label is at least 20 high, and taller when its font asks for more.
    const int nameHeight = std::max(20, m_midLb->sizeHint().height());
    m_midLb->setGeometry(nameLeft, centredY(h, nameHeight), std::max(0, nameRight - nameLeft), nameHeight);
}
