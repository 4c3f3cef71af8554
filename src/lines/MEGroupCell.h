#pragma once
// The row of one line group in the member area: a header with the group's icon, name, optional
// description and an arrow, which a click expands into one line row per line of the group,
// preceded by an automatic-choice row when the group allows automatic choice. The chooser fills
// it and hears from it through its blocks.
#include "ui/LayerView.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <functional>
#include <memory>

class LineViewModel;
#include "lines/MELineCell.h"
#include "ui/VLBaseView.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"

class WISDServerLineInfo;

class MEGroupCell : public ui::LayerView {
    Q_OBJECT
public:
    using LinePtr = std::shared_ptr<WISDServerLineInfo>;
    // Line id -> the state icon of its row.
    using ActiveViewDict = QHash<QString, QPointer<VLChooseLineActiveView>>;

    static constexpr int kRowHeight = 40;
    static const QString kAutoChoiceName;  // "线路组内自动选路"

    explicit MEGroupCell(QWidget* parent = nullptr);

    // ---- Fields the chooser fills ---------------------------------------------------------------
    const QList<LinePtr>& lines() const { return m_lines; }
    void setLines(const QList<LinePtr>& lines) { m_lines = lines; }
    qint32 groupId() const { return m_groupId; }
    void setGroupId(qint32 groupId) { m_groupId = groupId; }
    LinePtr currentLine() const { return m_currentLine.lock(); }
    void setCurrentLine(const LinePtr& line) { m_currentLine = line; }
    LineViewModel& lineVM() const { return *m_lineVM; }
    bool isSVIP() const { return m_isSVIP; }
    void setIsSVIP(bool svip) { m_isSVIP = svip; }
    bool isSelected() const { return m_isSelected; }
    void setIsSelected(bool selected) { m_isSelected = selected; }
    bool rightArrow() const { return m_rightArrow; }
    void setRightArrow(bool rightArrow);
    bool midBtmLbHidden() const { return m_midBtmLbHidden; }
    void setMidBtmLbHidden(bool hidden);
    const ActiveViewDict& activeViewDict() const { return m_activeViewDict; }

    // ---- Blocks ---------------------------------------------------------------------------------
    // A line row was clicked: its line (none for the automatic-choice row) and the row.
    void setBtmCellClick(std::function<void(const LinePtr& line, MELineCell* row)> block) { m_btmCellClick = std::move(block); }
    // A row was marked selected while the rows were built.
    void setFindSelectLine(std::function<void(MELineCell* row)> block) { m_findSelectLine = std::move(block); }
    // After every header click: 1 expanded, 0 collapsed.
    void setSelectViewBlock(std::function<void(int expanded)> block) { m_selectViewBlock = std::move(block); }
    void setShowActiveView(std::function<void(const ActiveViewDict&)> block) { m_showActiveView = std::move(block); }
    void setHideActiveView(std::function<void(const ActiveViewDict&)> block) { m_hideActiveView = std::move(block); }
    void setTopCellClick(std::function<void()> block) { m_topCellClick = std::move(block); }

    // ---- Parts ----------------------------------------------------------------------------------
    VLBaseView* bgView() const { return m_bgView; }
    VLCustomButton* topContainer() const { return m_topContainer; }
    ui::ImageView* groupIV() const { return m_groupIV; }
    VLCustomLabel* midTopLb() const { return m_midTopLb; }
    VLCustomLabel* midBtmLb() const { return m_midBtmLb; }
    ui::ImageView* rightArrowIV() const { return m_rightArrowIV; }
    QWidget* btmContainer() const { return m_btmContainer; }
    // The line rows shown now, top to bottom.
    QList<MELineCell*> rows() const;

    // ---- Operations -----------------------------------------------------------------------------
    void btnClick();
    void showLinesViewAnimated(bool animated);
    void hideLinesViewAnimated(bool animated);
    void setRightIVImage();
    void cellBtnClick();

    int headerHeight() const;
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int headerHeightForWidth(int width) const;
    void layoutCell();

    QList<LinePtr> m_lines;
    qint32 m_groupId = 0;
    std::weak_ptr<WISDServerLineInfo> m_currentLine;
    LineViewModel* m_lineVM;
    bool m_isSVIP = false;
    bool m_isSelected = false;
    bool m_rightArrow = false;
    bool m_midBtmLbHidden = false;
    ActiveViewDict m_activeViewDict;
    QList<QPointer<MELineCell>> m_rows;

    std::function<void(const LinePtr&, MELineCell*)> m_btmCellClick;
    std::function<void(MELineCell*)> m_findSelectLine;
    std::function<void(int)> m_selectViewBlock;
    std::function<void(const ActiveViewDict&)> m_showActiveView;
    std::function<void(const ActiveViewDict&)> m_hideActiveView;
    std::function<void()> m_topCellClick;

    QPointer<VLBaseView> m_bgView;
    QPointer<VLCustomButton> m_topContainer;
    QPointer<ui::ImageView> m_groupIV;
    QPointer<VLCustomLabel> m_midTopLb;
    QPointer<VLCustomLabel> m_midBtmLb;
    QPointer<ui::ImageView> m_rightArrowIV;
    QPointer<QWidget> m_btmContainer;
};
