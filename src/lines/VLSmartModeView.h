#pragma once
// The routing-mode chooser: the home page's slide-in panel with two rows, app mode and global
// mode. A click stores the mode as the app-wide routing mode; app mode while the tunnel is on
// needs a routing-rule file for the current line, else the chooser falls back to global mode and
// says so. Every accepted click runs the home page's block, which refreshes its mode display and
// reconnects a running tunnel. Game mode has no row: while it is stored no row is selected and
// clicks are ignored.
//
// The home page makes one at start and keeps it. Main thread only.
#include "lines/VLHudPanel.h"
#include "lines/VLSmartCell.h"
#include "ui/VLBaseView.h"
#include "ui/VLCustomLabel.h"

#include <QList>
#include <QPointer>
#include <functional>

class StatusViewModel;

class VLSmartModeView : public VLHudPanel {
    Q_OBJECT
public:
    static const QString kTitle;           // "加速模式"
    static const QString kRuleFailedTip;   // "获取应用模式规则失败，已为你切换到全局模式"
    static const QString kRemoveViewAction;  // "RemoveViewAction"
    static constexpr int kRowHeight = 76;
    static constexpr int kFirstRowTop = 64;
    static constexpr int kRowGap = 20;
    static constexpr int kRowInset = 16;

    explicit VLSmartModeView(QWidget* parent = nullptr);

    void setReopenedConnect(std::function<void()> block) { m_reopenedConnect = std::move(block); }
    // Marks the row selected and the one before not.
    void setSelectCell(VLSmartCell* cell);
    // Whether the mode may be used now; false after the rule-failure alert was shown.
    bool nohaveServerRuleUrl(qint32 mode);
    // Posts "RemoveViewAction".
    void doClick();

    VLBaseView* bgView() const { return m_bgView; }
    VLCustomLabel* titleLabel() const { return m_titleLabel; }
    VLSmartCell* selectCell() const { return m_selectCell; }
    // The rows, top to bottom: app mode (1), global mode (0).
    QList<VLSmartCell*> cells() const;

private:
    void setUI();
    void updateSmartModeCell();
    void cellClicked(VLSmartCell* cell, qint32 mode);

    StatusViewModel& m_statusVM;
    QPointer<VLBaseView> m_bgView;
    QPointer<VLCustomLabel> m_titleLabel;
    QPointer<VLSmartCell> m_selectCell;
    QList<QPointer<VLSmartCell>> m_cells;
    std::function<void()> m_reopenedConnect;
};
