#pragma once
// One clickable row of the line chooser, 40 or 56 points high: a mark icon, the line name, the
// line state icon and a check mark. Group rows stack one per line; every zone panel uses one as
// its header row.
#include "ui/VLCustomButton.h"

#include <QPointer>
#include <functional>

#include "lines/VLChooseLineActiveView.h"
#include "ui/VLBaseView.h"
#include "ui/VLCustomLabel.h"

class MELineCell : public VLCustomButton {
    Q_OBJECT
public:
    explicit MELineCell(QWidget* parent = nullptr);

    VLBaseView* bgView() const { return m_bgView; }
    ui::ImageView* leftIV() const { return m_leftIV; }
    VLCustomLabel* midLb() const { return m_midLb; }
    VLChooseLineActiveView* midActiveView() const { return m_midActiveView; }
    ui::ImageView* rightIV() const { return m_rightIV; }

    bool isSelected() const { return m_isSelected; }
    // Shows "checked" when selected, "check" when not.
    void setIsSelected(bool selected);
    // Runs btnClickCom when it is set.
    void btnClick();
    void setBtnClickCom(std::function<void()> block) { m_btnClickCom = std::move(block); }
    const std::function<void()>& btnClickCom() const { return m_btnClickCom; }
    // How far inside the row's right edge bgView ends (0 unless a zone header says otherwise).
    void setBgViewRightInset(int inset);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutRow();

    QPointer<VLBaseView> m_bgView;
    QPointer<ui::ImageView> m_leftIV;
    QPointer<VLCustomLabel> m_midLb;
    QPointer<VLChooseLineActiveView> m_midActiveView;
    QPointer<ui::ImageView> m_rightIV;
    bool m_isSelected = false;
    int m_bgRightInset = 0;
    std::function<void()> m_btnClickCom;
};
