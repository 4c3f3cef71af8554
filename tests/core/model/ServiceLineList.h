/*
 * Builds a line-list dictionary in the service's shape for tests, holding a "groups" list and a
 * "lines" list. Each area adds its top-level group with parentId 0, then one child per region
 * whose id is the area id times 100 plus the region's index plus one, so the ids run 101–104,
 * 201–204 and 301–304. Lines are dealt round-robin over those twelve leaf ids, and each line's
 * region, area and number are recovered from its group id and its index. The current time is read
 * once, so every line shares one updateTime and the output differs between runs.
 */
#pragma once
// A line-list "fields" object as the service sends it: free, VIP and super-VIP areas with regional
// sub-groups and lineCount lines spread over them. Every 50th line is for another platform, every
// 7th names the MAC platform; rule URLs point at baseUrl.
#include <QDateTime>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <iterator>

namespace servicelines {

namespace detail {

struct Region {
    const char* code;
    const char* cn;
    const char* en;
    const char* tw;
};

constexpr Region kRegions[] = {
    {"hk", "香港", "Hong Kong", "香港"},
    {"jp", "日本", "Japan", "日本"},
    {"us", "美国", "United States", "美國"},
    {"sg", "新加坡", "Singapore", "新加坡"},
};

struct Area {
    int groupId;
    const char* name;
    int privilege;
    int rankFirst;
};

constexpr Area kAreas[] = {
    {1, "免费线路", 0, 0},
    {2, "VIP线路", 1, 1},
    {3, "超级VIP线路", 2, 2},
};

// iconUrl is built from baseUrl and the group id, groupDesc repeats the name, and isSelected is
// always 0.
inline QVariantMap group(int groupId, const QString& name, int privilege, int parentId, int rankFirst, const QString& baseUrl)
{
    return {{"groupId", groupId},
            {"groupName", name},
            {"iconUrl", baseUrl + QStringLiteral("/icons/group-%1.png").arg(groupId)},
            {"groupDesc", name},
            {"isSelected", 0},
            {"privilege", privilege},
            {"parentId", parentId},
            {"isRankFirst", rankFirst}};
}

inline QVariantList names(const Region& region, int number)
{
    // The number is padded to two digits, so 3 gives " 03", and the same suffix goes on the region
    // name in each language.
    const QString n = QStringLiteral(" %1").arg(number, 2, 10, QLatin1Char('0'));
    return {QVariantMap{{"language", "zh_cn"}, {"name", QString::fromUtf8(region.cn) + n}},
            QVariantMap{{"language", "en"}, {"name", QString::fromUtf8(region.en) + n}},
            QVariantMap{{"language", "zh_tw"}, {"name", QString::fromUtf8(region.tw) + n}}};
}

}  // namespace detail

inline QVariantMap lineListFields(int lineCount, const QString& baseUrl)
{
    QVariantList groups;
    QList<int> leafGroups;
    for (const detail::Area& area : detail::kAreas) {
        groups.append(detail::group(area.groupId, QString::fromUtf8(area.name), area.privilege, 0, area.rankFirst, baseUrl));
        for (int r = 0; r < int(std::size(detail::kRegions)); ++r) {
            const int id = area.groupId * 100 + r + 1;
            groups.append(detail::group(id, QString::fromUtf8(detail::kRegions[r].cn), area.privilege, area.groupId, 0, baseUrl));
            leafGroups.append(id);
        }
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QVariantList lines;
    lines.reserve(lineCount);
    for (int i = 0; i < lineCount; ++i) {
        // Example: i = 13 picks leafGroups[1] = 102, so the region index is 1, the area is 1 and
        // the number is 13 / 12 + 1 = 2.
        const int groupId = leafGroups.at(i % leafGroups.size());
        const detail::Region& region = detail::kRegions[(groupId % 100) - 1];
        const int area = groupId / 100;
        const int number = i / int(leafGroups.size()) + 1;
        QVariantMap line{{"host", QStringLiteral("%1-%2-%3.lines.velmo.example").arg(QLatin1String(region.code)).arg(area).arg(number)},
                         {"port", 443 + i % 3},
                         {"provider", "TOBREL"},
                         {"lineName", detail::names(region, number)},
                         {"desc", QStringLiteral("%1 %2").arg(QString::fromUtf8(region.cn)).arg(number)},
                         {"groupId", groupId},
                         {"mode", area == 1 ? 0 : 1},
                         {"abroad", 1},
                         {"delay", i % 20},
                         {"signal", 1 + i % 3},
                         {"auto", i % 10 == 0 ? 2 : 1},
                         {"rank", i % 5},
                         {"weight", 1.0 + (i % 4) * 0.5},
                         {"stick", 0},
                         {"status", 1},
                         {"updateTime", now},
                         {"ruleUrl", baseUrl + QStringLiteral("/rules/app.conf")},
                         {"defaultRuleUrl", baseUrl + QStringLiteral("/rules/global.conf")}};
        // The WIN test comes first, so an index that meets both rules, such as 349, gets "WIN".
        // Lines that meet neither rule carry no os key.
        if (i % 50 == 49)
            line.insert("os", "WIN");
        else if (i % 7 == 6)
            line.insert("os", "mac");
        lines.append(line);
    }
    return {{"lines", lines}, {"groups", groups}};
}

}  // namespace servicelines
