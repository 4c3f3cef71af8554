#pragma once
// The kit's horizontal tab strip: equal-width titled segments, one selected, with a marker under
// the selected title or, in the boxed look, a framed strip without a marker.
#include "ui/LayerView.h"

#include <QFont>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <optional>

class VLCustomButton;
class VLCustomLabel;

class VLCustomSegmentControl : public ui::LayerView {
    Q_OBJECT
    // Read by automatic click tracking.
    Q_PROPERTY(long selectIndex READ selectIndex)
    Q_PROPERTY(QStringList titleArray READ titleArray)
public:
    explicit VLCustomSegmentControl(QWidget* parent = nullptr);

    void setTitleArray(const QStringList& titles);
    QStringList titleArray() const { return m_titleArray; }
    void setSelectIndex(long index);
    long selectIndex() const { return m_selectIndex; }
    // An absent font (std::nullopt) changes nothing.
    void setTitleFont(const std::optional<QFont>& font);
    std::optional<QFont> titleFont() const { return m_titleFont; }
    void setUnSelectTitleFont(const std::optional<QFont>& font) { m_unSelectTitleFont = font; }
    std::optional<QFont> unSelectTitleFont() const { return m_unSelectTitleFont; }
    void setSelectColor(const QColor& color);
    QColor selectColor() const { return m_selectColor; }
    void setUnSelectColor(const QColor& color);
    QColor unSelectColor() const { return m_unSelectColor; }
    void setSelectTitleColor(const QColor& color);
    QColor selectTitleColor() const { return m_selectTitleColor; }
    void setUnSelectTitleColor(const QColor& color);
    QColor unSelectTitleColor() const { return m_unSelectTitleColor; }
    // Takes effect at the next setTitleArray.
    void setIsShowBgSelect(bool on) { m_isShowBgSelect = on; }
    bool isShowBgSelect() const { return m_isShowBgSelect; }
    void setIsChange(bool on) { m_isChange = on; }
    bool isChange() const { return m_isChange; }
    void setIsSmall(bool on) { m_isSmall = on; }
    bool isSmall() const { return m_isSmall; }
    void setSelectViewHeight(double height) { m_selectViewHeight = height; }
    double selectViewHeight() const { return m_selectViewHeight; }
    void setSegmentClick(std::function<void(long)> click) { m_segmentClick = std::move(click); }

    ui::LayerView* selectView() const { return m_selectView; }
    VLCustomLabel* leftLabel() const { return m_leftLabel; }
    VLCustomLabel* rightLabel() const { return m_rightLabel; }
    // The label and the button of segment i; null outside the titles.
    VLCustomLabel* labelAt(int index) const;
    VLCustomButton* buttonAt(int index) const;

    void selectAction(VLCustomButton* sender);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void applySelection();
    void layoutSegments();
    int tagOf(QObject* view) const;

    QStringList m_titleArray;
    long m_selectIndex = 0;
    QColor m_selectColor, m_unSelectColor, m_selectTitleColor, m_unSelectTitleColor;
    std::optional<QFont> m_titleFont, m_unSelectTitleFont;
    bool m_isShowBgSelect = false;
    bool m_isChange = false;
    bool m_isSmall = false;
    double m_selectViewHeight = 3;
    std::function<void(long)> m_segmentClick;

    QList<QPointer<VLCustomLabel>> m_labels;
    QList<QPointer<VLCustomButton>> m_buttons;
    QPointer<ui::LayerView> m_selectView;
    QPointer<VLCustomLabel> m_leftLabel, m_rightLabel;
    bool m_boxed = false;       // look of the latest build
    int m_markerAnchor = -1;    // label the marker is centred under; -1 before the first placement
    QSizeF m_markerSize;
};
