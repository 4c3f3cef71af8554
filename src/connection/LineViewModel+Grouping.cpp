// The grouping's effects on the view model: lists put in place, the choice re-linked to the new
// objects (or cleared when it vanished, with a disconnect while connected), the default choice.
#include "connection/LineViewModel.h"

#include "core/account/StatusViewModel.h"
#include "core/account/UserViewModel.h"
#include "core/store/WIShareData.h"
#include "platform/Dispatch.h"

namespace {

// The tunnel status at which the free-to-VIP auto-line switch below takes place.
constexpr qint32 kTunnelStopped = 3024;

bool sameGroup(const GroupPtr& a, const GroupPtr& b)
{
    // Groups match only when their ids match and both names are non-null and equal; a null name on
    // either side never matches.
    return a && b && a->groupId == b->groupId && !a->groupName.isNull() && !b->groupName.isNull()
           && a->groupName == b->groupName;
}

bool anyLineAllowsAuto(const WISDLineGroup& group)
{
    for (const LinePtr& line : modelsOf<WISDServerLineInfo>(group.lines))
        if (line->allowAuto != 0)
            return true;
    return false;
}

}  // namespace

void LineViewModel::sortGroups(const GroupList& groups)
{
    // With no lines there is nothing to group, so the previous groups and choice are kept.
    if (m_serverLines.isEmpty())
        return;
    GroupedLines grouped = LineGrouping::group(m_serverLines, groups);
    // The line list is published to share data before it is applied, as prepareReply does for a
    // fetched reply.
    m_shareData->setChinaLineArray(grouped.cnServerList);
    applyGrouping(std::move(grouped));
}

void LineViewModel::applyGrouping(GroupedLines grouped)
{
    // Expanded state comes from m_openedGroupDict, keyed by the decimal group id; groups missing
    // from the dict get 0.
    for (const GroupList* list : {&grouped.freeGroupsWithLines, &grouped.paidGroupsWithLines})
        for (const GroupPtr& g : *list)
            g->isSelected = m_openedGroupDict.value(QString::number(g->groupId)).toBool() ? 1 : 0;

    {
        // Taken because cnServerList() may read the list from other threads.
        std::lock_guard lock(m_listMutex);
        m_cnServerList = grouped.cnServerList;
    }
    m_freeGroup = std::move(grouped.freeGroup);
    m_vipGroup = std::move(grouped.vipGroup);
    m_superVipGroup = std::move(grouped.superVipGroup);
    m_vipGameGroup = std::move(grouped.vipGameGroup);
    m_superVipGameGroup = std::move(grouped.superVipGameGroup);
    m_cnNotVipAutoLine = grouped.cnNotVipAutoLine;
    m_cnVipAutoLine = grouped.cnVipAutoLine;
    m_allFreeLineList.clear();

    // Re-link the choice to the new list's objects.
    bool lineFound = false;
    bool groupFound = false;
    bool gameLineFound = false;
    const LinePtr current = m_currentLine;
    const LinePtr gameLine = m_currentGameLine;
    LinePtr newLine;
    LinePtr newGameLine;
    GroupPtr newGroup;
    const LineList& lines = grouped.cnServerList;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const LinePtr& line = lines.at(i);
        // The game line is looked for only among paid-area lines (index at or past paidLinesFrom);
        // when several lines match, the last one wins.
        if (i >= grouped.paidLinesFrom && gameLine && line->isSameToLineInfo(gameLine)) {
            newGameLine = line;
            gameLineFound = true;
        }
        if (current && line->isSameToLineInfo(current)) {
            newLine = line;
            lineFound = true;
        }
    }
    // Only paid-area groups with lines can be re-linked; a chosen free group is never found here.
    for (const GroupPtr& g : std::as_const(grouped.paidGroupsWithLines)) {
        if (sameGroup(g, m_currentGroup)) {
            newGroup = g;
            groupFound = true;
        }
    }
    // The setters run after the scan, so setCurrentLine strips auto-select info from the old line
    // object.
    if (lineFound)
        setCurrentLine(newLine);
    if (gameLineFound)
        setCurrentGameLine(newGameLine);
    if (groupFound)
        setCurrentGroup(newGroup);

    // An auto-select line of a pool that still exists stays, with the line copied into it.
    if (m_currentLine
        && (m_currentLine->isSameToLineInfo(m_cnNotVipAutoLine) || m_currentLine->isSameToLineInfo(m_cnVipAutoLine)))
        lineFound = true;

    // A VIP user's free auto-select line becomes the VIP one while the tunnel is stopped.
    if (m_userVM->inTheVipTime() && m_tunnel.getVPNStatus) {
        // vipAuto is captured now, so a later grouping does not change which line this answer
        // applies.
        m_tunnel.getVPNStatus([this, life = std::weak_ptr<bool>(m_life), vipAuto = m_cnVipAutoLine](qint32 status) {
            auto answer = [this, life, vipAuto, status] {
                // The answer is dropped once the view model is gone or the tunnel is not stopped.
                if (!life.lock() || status != kTunnelStopped)
                    return;
                if (m_currentLine && m_currentLine->autoSelect && m_currentLine->mode == 0)
                    setCurrentLine(vipAuto);
            };
            // The facade answers on the thread that learnt the status; the choice is the main thread's.
            if (platform::isMainThread())
                answer();
            else
                platform::dispatchMain(std::move(answer));
        });
    }

    // A group in which no line allows auto is dropped, even if it was just re-linked.
    if (m_currentGroup && !anyLineAllowsAuto(*m_currentGroup)) {
        setCurrentGroup(nullptr);
        groupFound = false;
    }

    // When neither the line nor the group survived, the choice is cleared, a connected tunnel is
    // disconnected and the stored expanded groups are forgotten.
    if (!lineFound && !groupFound) {
        setCurrentLine(nullptr);
        setCurrentGroup(nullptr);
        if (StatusViewModel::sharedBaseViewModel().vpnOpened() && m_tunnel.disconnect)
            m_tunnel.disconnect();
        m_openedGroupDict = QVariantMap();
        saveOpenedGroup();
    }

    // Default choice: the VIP auto line for a VIP user or when no free auto line exists; for
    // example, a non-VIP user with both auto lines gets cnNotVipAutoLine.
    if (!m_currentLine && !m_currentGroup)
        setCurrentLine(m_userVM->inTheVipTime() || !m_cnNotVipAutoLine ? m_cnVipAutoLine : m_cnNotVipAutoLine);

    // A game line not found among the paid lines is cleared.
    if (!gameLineFound)
        setCurrentGameLine(nullptr);
}

GroupPtr LineViewModel::queryGroupPrivilegeWithLineGroupId(qint32 groupId) const
{
    GroupPtr found;
    // Searches only the three areas, not the game groups; when ids repeat, the last match wins.
    for (const GroupList* list : {&m_freeGroup, &m_vipGroup, &m_superVipGroup})
        for (const GroupPtr& g : *list)
            if (g && g->groupId == groupId)
                found = g;
    return found;
}
