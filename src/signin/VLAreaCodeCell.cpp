/*
 * Builds one picker row: a button pinned to the row's edges for its look, a name label at the left
 * and a prefix label at the right. Every child ignores the mouse, so a click gesture on the row
 * itself takes each click and calls btmBtnClick. That passes the right label's text to the
 * callback given to setBtnClick.
 */
#include "signin/VLAreaCodeCell.h"

#include "ui/ClickGesture.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"

VLAreaCodeCell::VLAreaCodeCell(QWidget* parent) : ui::LayerView(parent)
{
    setBackgroundColor(Qt::transparent);
    setCellContent();
}

void VLAreaCodeCell::setCellContent()
{
    // The button only paints the row; the row itself takes the click, labels included.
    m_cellBtnClick = new VLCustomButton(this);
    m_cellBtnClick->setAttribute(Qt::WA_TransparentForMouseEvents);
    ui::pinEdges(m_cellBtnClick);

    const auto label = [this](Qt::Alignment alignment) {
        auto* l = new VLCustomLabel(this);
        l->setFont(ui::regularFont(13));
        l->setTextColor(Qt::white);
        l->setBackgroundColor(Qt::transparent);
        l->setAlignment(alignment | Qt::AlignVCenter);
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        return l;
    };
    m_leftLabel = label(Qt::AlignLeft);
    // The left label is 200 wide from x 0; the right one is 80 wide and ends 20 before the right
    // edge.
    ui::pin(m_leftLabel, [](const QRect& r) { return QRect(0, (r.height() - 20) / 2, 200, 20); });
    m_rightLabel = label(Qt::AlignRight);
    ui::pin(m_rightLabel, [](const QRect& r) { return QRect(r.width() - 20 - 80, (r.height() - 20) / 2, 80, 20); });
    setCursor(Qt::PointingHandCursor);
    new ui::ClickGesture(this, [this] { btmBtnClick(); });
}

void VLAreaCodeCell::setContentInfo(const QVariantMap& info)
{
    m_leftLabel->setText(info.value(QStringLiteral("name")).toString());
    m_rightLabel->setText(info.value(QStringLiteral("prefix")).toString());
}

void VLAreaCodeCell::btmBtnClick()
{
    // With no callback set a click does nothing; otherwise it gets the prefix text, such as
    // "+digits".
    if (m_btnClick)
        m_btnClick(m_rightLabel->text());
}
