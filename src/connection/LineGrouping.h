#pragma once
// The part of the line grouping that depends only on a line list and a group list: the three
// areas with their groups, each group's lines, the privilege, area and rank of every line, the
// game groups and the two auto-select lines. It keeps no state and touches nothing shared, so a
// fetched list is grouped off the main thread into new objects; what depends on the user's choice
// (re-linking, default line, expanded groups) is applied afterwards on the main thread.
#include "core/model/WISDLineGroup.h"
#include "core/model/WISDServerLineInfo.h"

#include <QList>
#include <memory>

using LinePtr = std::shared_ptr<WISDServerLineInfo>;
using LineList = QList<LinePtr>;
using GroupPtr = std::shared_ptr<WISDLineGroup>;
using GroupList = QList<GroupPtr>;

struct GroupedLines {
    LineList serverLines;
    GroupList freeGroup;
    GroupList vipGroup;
    GroupList superVipGroup;
    GroupList vipGameGroup;
    GroupList superVipGameGroup;
    // Every line of every child group with lines: the free area's first, then the paid areas'.
    LineList cnServerList;
    // Lines of cnServerList from this index on belong to a paid area (game lines are found there).
    qsizetype paidLinesFrom = 0;
    // Child groups that received lines: free area, then paid areas (only these can be the chosen group).
    GroupList freeGroupsWithLines;
    GroupList paidGroupsWithLines;
    LinePtr cnNotVipAutoLine;
    LinePtr cnVipAutoLine;
};

class LineGrouping {
public:
    // Groups the lines; writes the group fields (lines, isRankFirst) and the line fields (privilege,
    // parentId, rank) of the objects it is given. Answers none-like (empty serverLines) for no lines.
    static GroupedLines group(const LineList& lines, const GroupList& groups);

    // A fresh auto-select line of the free (0) or VIP (1) pool.
    static LinePtr autoSelectLine(qint32 mode);
};
