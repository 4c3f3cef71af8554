#pragma once
// One row of the calling-code picker: the name with its country code at the left, "+" and the
// calling code at the right. A click anywhere on the row hands the right-hand text on.
#include "ui/LayerView.h"

#include <QVariantMap>
#include <functional>

class VLCustomButton;
class VLCustomLabel;

class VLAreaCodeCell : public ui::LayerView {
    Q_OBJECT
public:
    explicit VLAreaCodeCell(QWidget* parent = nullptr);

    // {"name": "name (code)", "prefix": "+digits"}.
    void setContentInfo(const QVariantMap& info);
    void setBtnClick(std::function<void(const QString&)> block) { m_btnClick = std::move(block); }
    void btmBtnClick();

    VLCustomButton* cellBtnClick() const { return m_cellBtnClick; }
    VLCustomLabel* leftLabel() const { return m_leftLabel; }
    VLCustomLabel* rightLabel() const { return m_rightLabel; }

private:
    void setCellContent();

    VLCustomButton* m_cellBtnClick = nullptr;
    VLCustomLabel* m_leftLabel = nullptr;
    VLCustomLabel* m_rightLabel = nullptr;
    std::function<void(const QString&)> m_btnClick;
};
