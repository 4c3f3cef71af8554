#pragma once
// The main window's column of page tabs: one 48 by 48 image button per page, stacked from the
// top 16 points apart, the selected tab showing its selected image. A click (press and release)
// selects the tab and tells the owner; the owner can move the selection itself without being
// told. The pointer over a tab other than the selected one tints it.
#include "ui/LayerView.h"

#include <QStringList>
#include <functional>

class VLCustomButton;

class VLSelectItem : public ui::LayerView {
    Q_OBJECT
public:
    static constexpr int kItemSize = 48;
    static constexpr int kItemSpacing = 16;
    static constexpr int kImageTagOffset = 100;

    explicit VLSelectItem(QWidget* parent = nullptr);

    // Stores the normal images; builds nothing.
    void setImageArray(const QStringList& images) { m_imageArray = images; }
    QStringList imageArray() const { return m_imageArray; }
    // Stores the selected images and rebuilds the tabs, so set the normal images first.
    void setSelectImageArray(const QStringList& images);
    QStringList selectImageArray() const { return m_selectImageArray; }
    void setSegmentClick(std::function<void(qint64)> click) { m_segmentClick = std::move(click); }

    qint64 selectIndex() const { return m_selectIndex; }
    // Shows each tab's image for the index; calls nothing.
    void setSelectIndex(qint64 index);

    // Tab i's button (tag i) and its image view (tag i + 100); null when there is no such tab.
    VLCustomButton* itemButton(qint64 index) const;
    ui::ImageView* itemImageView(qint64 index) const;

    // Pointer over and off a tab.
    void setMoveIndex(qint64 index);
    void removeViewIndex(qint64 index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void initView();
    void setItemView();
    void selectAction(qint64 index);
    void openMouseOverflowEvent(VLCustomButton* button);

    QStringList m_imageArray;
    QStringList m_selectImageArray;
    std::function<void(qint64)> m_segmentClick;
    qint64 m_selectIndex = 0;
    QList<VLCustomButton*> m_buttons;
};
