/*
 * Builds the routing-mode panel: a title and one row per kRows entry, stacked down from
 * kFirstRowTop, with the row of the stored mode selected. Each row's click goes to cellClicked. It
 * weighs the live mode, the stored mode, the tunnel state and the rule check in
 * nohaveServerRuleUrl, sets a mode on the status view model, then runs the reopen block.
 * setSelectCell moves the check mark by marking the new row and clearing the previous one.
 */
#include "lines/VLSmartModeView.h"

#include "analytics/AnalyticsViewModel.h"
#include "connection/LineViewModel.h"
#include "connection/RuleManager.h"
#include "core/account/StatusViewModel.h"
#include "core/model/WISDLineGroup.h"
#include "core/store/CacheManager.h"
#include "core/util/CCLanguageManager.h"
#include "lines/VLSmartCell.h"
#include "platform/NotificationCenter.h"
#include "ui/LayerView.h"
#include "ui/UiStyle.h"
#include "ui/VLBaseView.h"
#include "ui/VLCustomAlert.h"
#include "ui/VLCustomLabel.h"

const QString VLSmartModeView::kTitle = QStringLiteral("加速模式");
const QString VLSmartModeView::kRuleFailedTip = QStringLiteral("获取应用模式规则失败，已为你切换到全局模式");
const QString VLSmartModeView::kRemoveViewAction = QStringLiteral("RemoveViewAction");

namespace {

struct RowSpec {
    qint32 mode;
    const char* icon;
    const char* title;
    const char* tip;
};

// Each mode constant becomes the row's index, and clicks report that index back to cellClicked as
// the wanted mode.
const RowSpec kRows[] = {
    {StatusViewModel::kModeApp, "speed_Intelligent_Icons", "应用模式", "仅针对国内APP及网页跳转回中国"},
    {StatusViewModel::kModeGlobal, "speed_global_Icons", "全局模式", "全部APP跳转回中国"},
};

}  // namespace

VLSmartModeView::VLSmartModeView(QWidget* parent)
    : VLHudPanel(parent), m_statusVM(StatusViewModel::sharedBaseViewModel())
{
    setUI();
}

void VLSmartModeView::setUI()
{
    m_bgView = new VLBaseView(this);
    m_bgView->setBackgroundColor(Qt::transparent);
    ui::pinEdges(m_bgView);

    m_titleLabel = new VLCustomLabel(m_bgView);
    m_titleLabel->setFont(ui::regularFont(14));
    m_titleLabel->setTextColor(Qt::white);
    m_titleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_titleLabel->setBackgroundColor(Qt::transparent);
    m_titleLabel->setText(kTitle);
    m_titleLabel->setGeometry(10, 12, 70, 22);

    updateSmartModeCell();
}

void VLSmartModeView::updateSmartModeCell()
{
    // The stored mode picks the first selected row; a stored mode with no row, such as game mode,
    // leaves every row unselected.
    const qint32 stored = CacheManager::sharedManager().getIsSmartMode();
    int index = 0;
    for (const RowSpec& spec : kRows) {
        auto* cell = new VLSmartCell(m_bgView);
        cell->setIndex(spec.mode);
        cell->setObjectName(QStringLiteral("modeRow%1").arg(spec.mode));
        cell->topImageView()->setImage(QString::fromLatin1(spec.icon));
        cell->titleLabel()->setText(QString::fromUtf8(spec.title));
        cell->titleLabel()->setLineHeight(18);
        cell->tipLabel()->setText(QString::fromUtf8(spec.tip));
        cell->tipLabel()->setLineHeight(16);
        // Rows step down by 76 + 20: the first at 64, the second at 160.
        const int top = kFirstRowTop + index * (kRowHeight + kRowGap);
        // The rect follows the panel's width, with a 16-pixel inset on each side.
        ui::pin(cell, [top](const QRect& r) { return QRect(kRowInset, top, r.width() - 2 * kRowInset, kRowHeight); });
        if (spec.mode == stored) {
            cell->setIsSelect(true);
            setSelectCell(cell);
        }
        // The block holds only a weak pointer, so a click arriving after the row is gone is
        // ignored.
        QPointer<VLSmartCell> weakCell(cell);
        cell->setClickBlock([this, weakCell](qint32 mode) {
            if (weakCell)
                cellClicked(weakCell, mode);
        });
        cell->show();
        m_cells.append(cell);
        ++index;
    }
}

// Rows already destroyed are skipped.
QList<VLSmartCell*> VLSmartModeView::cells() const
{
    QList<VLSmartCell*> out;
    for (const auto& cell : m_cells)
        if (cell)
            out.append(cell);
    return out;
}

void VLSmartModeView::cellClicked(VLSmartCell* cell, qint32 mode)
{
    // Clicking the mode that is already live changes nothing and does not run the reopen block.
    if (mode == m_statusVM.isSmart())
        return;
    const qint32 stored = CacheManager::sharedManager().getIsSmartMode();
    // Game mode, whether clicked or stored, is left alone: no mode is set and no block runs.
    if (mode == StatusViewModel::kModeGame || stored == StatusViewModel::kModeGame)
        return;
    // With the tunnel off, any mode is taken as it is.
    if (!m_statusVM.vpnOpened()) {
        m_statusVM.setIsSmart(mode);
        setSelectCell(cell);
    } else if (nohaveServerRuleUrl(mode)) {
        m_statusVM.setIsSmart(mode);
        setSelectCell(cell);
    } else {
        // A running tunnel cannot take app mode without its rules: it goes on in global mode.
        m_statusVM.setIsSmart(StatusViewModel::kModeGlobal);
    }
    // After every click that passed the guards, the fallback included, the home page's block runs;
    // it is copied before the call so it survives being replaced.
    if (m_reopenedConnect) {
        const auto block = m_reopenedConnect;
        block();
    }
}

void VLSmartModeView::setSelectCell(VLSmartCell* cell)
{
    // The new row is marked before the old one is cleared; passing the row already selected
    // replays its check animation and leaves it marked.
    if (cell)
        cell->setIsSelect(true);
    if (m_selectCell && m_selectCell != cell)
        m_selectCell->setIsSelect(false);
    m_selectCell = cell;
}

bool VLSmartModeView::nohaveServerRuleUrl(qint32 mode)
{
    // Only app mode needs a rule file; every other mode is accepted at once.
    if (mode != StatusViewModel::kModeApp)
        return true;
    LineViewModel& lineVM = LineViewModel::sharedBaseViewModel();
    LinePtr line = lineVM.currentLine();
    // With a current group, the group's first line stands in for it; an empty group gives a null
    // line, which is then checked as it is.
    if (const GroupPtr group = lineVM.currentGroup()) {
        const LineList lines = modelsOf<WISDServerLineInfo>(group->lines);
        line = lines.isEmpty() ? nullptr : lines.first();
    }
    if (lineVM.ruleManager().haveServerlineRuleWithLine(line, StatusViewModel::kModeApp))
        return true;
    // On failure the alert is parented to the panel's window, the message is recorded with
    // analytics, and false tells cellClicked to fall back to global mode.
    auto* alert = new VLCustomAlert(kRuleFailedTip, QStringLiteral(""), QStringLiteral(""),
                                    CCLanguageManager::shareInstance().localizedStringForKey(QStringLiteral("Ok")),
                                    window());
    AnalyticsViewModel::sharedBaseViewModel().recordClientServerWithMsg(kRuleFailedTip);
    alert->show();
    return false;
}

// Posting the action only asks for closing; whoever listens for it removes the panel.
void VLSmartModeView::doClick() { platform::NotificationCenter::defaultCenter().postNotification(kRemoveViewAction); }
