/*
 * Builds the tab column from the two image lists. setSelectImageArray triggers initView, which
 * deletes every direct child widget; setItemView then creates one button per normal image, each
 * with an image view inside it. Each button carries a tag property holding its index and is
 * watched by the bar's event filter, which turns enter and leave events into setMoveIndex and
 * removeViewIndex. setSelectIndex finds each image view by its tag and gives it the selected or
 * normal name.
 */
#include "ui/VLSelectItem.h"

#include "ui/ClickGesture.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomButton.h"

#include <QEvent>

namespace {

constexpr const char* kTagProperty = "tag";
constexpr qreal kHoverRadius = 12;

}  // namespace

VLSelectItem::VLSelectItem(QWidget* parent) : ui::LayerView(parent) {}

void VLSelectItem::setSelectImageArray(const QStringList& images)
{
    m_selectImageArray = images;
    initView();
}

void VLSelectItem::initView()
{
    m_buttons.clear();
    const QList<QWidget*> rest = findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : rest)
        delete child;
    setItemView();
}

void VLSelectItem::setItemView()
{
    // The number of tabs follows the normal images, not the selected ones.
    for (qsizetype i = 0; i < m_imageArray.size(); ++i) {
        auto* button = new VLCustomButton(this);
        button->setProperty(kTagProperty, int(i));
        button->setBackgroundColor(Qt::transparent);
        new ui::ClickGesture(button, [this, i] { selectAction(i); });

        auto* image = new ui::ImageView(button);
        image->setProperty(kTagProperty, int(i + kImageTagOffset));
        // The image lets mouse events through, so the pointer's enter and leave events reach the
        // button.
        image->setAttribute(Qt::WA_TransparentForMouseEvents);

        // Tab 2 starts at 2 × (48 + 16) = 128.
        const int top = int(i) * (kItemSize + kItemSpacing);
        ui::pin(button, [top](const QRect&) { return QRect(0, top, kItemSize, kItemSize); });
        // Centred on the bar, top on the button's top.
        ui::pin(image, [](const QRect& r) { return QRect((r.width() - kItemSize) / 2, 0, kItemSize, kItemSize); });
        button->show();
        image->show();
        m_buttons.append(button);
        openMouseOverflowEvent(button);
    }
    // Reapplies the kept index, so a rebuild keeps the same tab selected.
    setSelectIndex(m_selectIndex);
}

VLCustomButton* VLSelectItem::itemButton(qint64 index) const
{
    // Out-of-range indexes, negative ones included, give null.
    return index >= 0 && index < m_buttons.size() ? m_buttons.at(index) : nullptr;
}

ui::ImageView* VLSelectItem::itemImageView(qint64 index) const
{
    VLCustomButton* button = itemButton(index);
    if (!button)
        return nullptr;
    const QList<ui::ImageView*> views = button->findChildren<ui::ImageView*>(Qt::FindDirectChildrenOnly);
    for (ui::ImageView* view : views)
        if (view->property(kTagProperty).toLongLong() == index + kImageTagOffset)
            return view;
    return nullptr;
}

void VLSelectItem::setSelectIndex(qint64 index)
{
    m_selectIndex = index;
    for (qsizetype i = 0; i < m_buttons.size(); ++i) {
        ui::ImageView* view = itemImageView(i);
        if (!view)
            continue;
        // Only the tab at the index shows its selected image; an index outside the tabs leaves
        // every tab normal.
        const QStringList& names = i == index ? m_selectImageArray : m_imageArray;
        view->setImage(names.value(i));
    }
}

void VLSelectItem::selectAction(qint64 index)
{
    setSelectIndex(index);
    if (m_segmentClick) {
        // Calls a copy, so the callback may replace m_segmentClick while it runs.
        const auto click = m_segmentClick;
        click(index);
    }
}

void VLSelectItem::openMouseOverflowEvent(VLCustomButton* button)
{
    // The button leaves enter and leave to the bar, which tints by the button's tag.
    button->installEventFilter(this);
}

bool VLSelectItem::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
        const QVariant tag = watched->property(kTagProperty);
        if (tag.isValid()) {
            if (event->type() == QEvent::Enter)
                setMoveIndex(tag.toLongLong());
            else
                removeViewIndex(tag.toLongLong());
        }
    }
    return ui::LayerView::eventFilter(watched, event);
}

void VLSelectItem::setMoveIndex(qint64 index)
{
    for (qsizetype i = 0; i < m_buttons.size(); ++i) {
        VLCustomButton* button = m_buttons.at(i);
        if (i != index) {
            button->setBackgroundColor(Qt::transparent);
        } else if (index != m_selectIndex) {
            button->setBackgroundColor(ui::palette::hover());
            button->setCornerRadius(kHoverRadius);
        }
    }
}

void VLSelectItem::removeViewIndex(qint64 index)
{
    if (VLCustomButton* button = itemButton(index))
        button->setBackgroundColor(Qt::transparent);
}
