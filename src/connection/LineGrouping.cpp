/*
 * Sorts a flat line list into free, VIP and super-VIP areas, stamping each line with its group's
 * data. Top groups 1, 2 and 3 mark the areas, and their direct children receive lines by groupId.
 * The flat list holds free lines first, then both paid areas in the order their tops appeared.
 */
#include "connection/LineGrouping.h"

#include <QHash>
#include <optional>

namespace {

const QString kGameMark = QStringLiteral("游戏");

constexpr qint32 kFreeArea = 1;
constexpr qint32 kVipArea = 2;
constexpr qint32 kSuperVipArea = 3;

// Each line gets its group's privilege and area; paid areas also number their groups.
void fillGroup(const GroupPtr& group, const LineList& lines, std::optional<qint32> rank, GroupedLines& out)
{
    // The group's line list is replaced, not extended; the flat list's order is the order in which
    // groups are filled.
    QVariantList groupLines;
    groupLines.reserve(lines.size());
    for (const LinePtr& line : lines) {
        line->privilege = group->privilege;
        line->parentId = group->parentId;
        if (rank)
            line->rank = *rank;
        groupLines.append(QVariant::fromValue(ModelPtr(line)));
        out.cnServerList.append(line);
    }
    group->lines = std::move(groupLines);
}

}  // namespace

LinePtr LineGrouping::autoSelectLine(qint32 mode)
{
    auto line = std::make_shared<WISDServerLineInfo>();
    line->autoSelect = 1;
    line->abroad = 0;
    line->mode = mode;
    return line;
}

GroupedLines LineGrouping::group(const LineList& lines, const GroupList& groups)
{
    GroupedLines out;
    if (lines.isEmpty())
        return out;
    out.serverLines = lines;

    // Area top groups; the VIP and super-VIP tops are numbered in list order. A top id that comes
    // again lands behind the first one and is handled as a child group of that area.
    GroupList freeArea, vipArea, superVipArea;
    bool freeTop = false;
    qint32 topNumber = 0;
    for (const GroupPtr& g : groups) {
        if (!g || g->parentId != 0)
            continue;
        if (g->groupId == kFreeArea) {
            freeArea.append(g);
            freeTop = true;
        } else if (g->groupId == kVipArea) {
            // E.g. a super-VIP top listed before a VIP top gets 1 and the VIP top gets 2; children
            // copy their top's number below.
            g->isRankFirst = ++topNumber;
            vipArea.append(g);
        } else if (g->groupId == kSuperVipArea) {
            g->isRankFirst = ++topNumber;
            superVipArea.append(g);
        }
    }
    // Children of each area; an area without a top group takes none.
    for (const GroupPtr& g : groups) {
        if (!g)
            continue;
        if (!freeArea.isEmpty() && g->parentId == freeArea.first()->groupId)
            freeArea.append(g);
        if (!vipArea.isEmpty() && g->parentId == vipArea.first()->groupId) {
            g->isRankFirst = vipArea.first()->isRankFirst;
            vipArea.append(g);
        }
        if (!superVipArea.isEmpty() && g->parentId == superVipArea.first()->groupId) {
            g->isRankFirst = superVipArea.first()->isRankFirst;
            superVipArea.append(g);
        }
    }
    // The first entry of each area is its top group; dropping it leaves the children.
    for (GroupList* area : {&freeArea, &vipArea, &superVipArea})
        if (!area->isEmpty())
            area->removeFirst();

    QHash<qint32, LineList> linesByGroup;
    for (const LinePtr& line : lines)
        if (line)
            linesByGroup[line->groupId].append(line);

    for (const GroupPtr& g : std::as_const(freeArea)) {
        const auto it = linesByGroup.constFind(g->groupId);
        if (it == linesByGroup.cend() || it->isEmpty())
            continue;
        fillGroup(g, *it, std::nullopt, out);
        out.freeGroupsWithLines.append(g);
        if (it->first()->abroad == 0)
            out.freeGroup.append(g);
    }
    // The index in cnServerList where paid lines start, e.g. 4 when free groups filled four lines.
    out.paidLinesFrom = out.cnServerList.size();

    // The paid area whose top group came first in the list is ranked first.
    const qint32 superVipOrder = superVipArea.isEmpty() ? 2 : superVipArea.first()->isRankFirst;
    const qint32 vipOrder = vipArea.isEmpty() ? 0 : vipArea.first()->isRankFirst;
    const bool superVipFirst = superVipOrder < vipOrder;
    struct Area {
        const GroupList* children;
        GroupList* listed;
        GroupList* games;
    };
    const Area vip{&vipArea, &out.vipGroup, &out.vipGameGroup};
    const Area superVip{&superVipArea, &out.superVipGroup, &out.superVipGameGroup};
    const Area order[2] = {superVipFirst ? superVip : vip, superVipFirst ? vip : superVip};
    qint32 rank = 0;
    // Ranks run across both areas. The first area increments after use and the second before use,
    // so with two groups in the first area (0, 1), the second starts at 3.
    for (int a = 0; a < 2; ++a) {
        for (const GroupPtr& g : *order[a].children) {
            const auto it = linesByGroup.constFind(g->groupId);
            if (it == linesByGroup.cend() || it->isEmpty())
                continue;
            if (a == 1)
                ++rank;
            fillGroup(g, *it, rank, out);
            out.paidGroupsWithLines.append(g);
            if (it->first()->abroad == 0)
                (g->groupName.contains(kGameMark) ? order[a].games : order[a].listed)->append(g);
            if (a == 0)
                ++rank;
        }
    }

    // The paid automatic line needs a domestic non-game group in either paid area; game groups do
    // not count.
    if (freeTop && !out.freeGroup.isEmpty())
        out.cnNotVipAutoLine = autoSelectLine(0);
    if (!out.vipGroup.isEmpty() || !out.superVipGroup.isEmpty())
        out.cnVipAutoLine = autoSelectLine(1);
    return out;
}
