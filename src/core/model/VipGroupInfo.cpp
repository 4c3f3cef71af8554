/*
 * Registers a VIP membership record whose start and end stay in seconds. The custom read divides
 * the dictionary's milliseconds by 1000 after the plain mapping. The custom write overwrites the
 * plain mapping's entries with clamped millisecond values.
 */
#include "core/model/VipGroupInfo.h"

#include <limits>

namespace {

// Seconds to milliseconds, held at the int64 limits rather than overflowing.
qint64 toMillis(qint64 seconds)
{
    // kMax is the largest second count whose product fits: 9223372036854775 s gives
    // 9223372036854775000 ms, and any larger count gives the int64 maximum.
    constexpr qint64 kMax = std::numeric_limits<qint64>::max() / 1000;
    if (seconds > kMax)
        return std::numeric_limits<qint64>::max();
    if (seconds < -kMax)
        return std::numeric_limits<qint64>::min();
    return seconds * 1000;
}

ModelPtr readGroup(const QVariant& dict)
{
    auto group = std::dynamic_pointer_cast<VipGroupInfo>(VipGroupInfo::staticClass().mapFromDict(dict));
    if (!group)
        return nullptr;
    // Integer division truncates toward zero, exactly, at any magnitude.
    group->start /= 1000;
    // Example: 1700000000999 ms reads as 1700000000 s, so the 999 ms are gone and a later write
    // sends 1700000000000.
    group->end /= 1000;
    return group;
}

QVariantMap writeGroup(const WICBaseModel& model)
{
    QVariantMap dict = VipGroupInfo::staticClass().mapToDict(model);
    const auto* group = dynamic_cast<const VipGroupInfo*>(&model);
    if (!group)
        return dict;
    dict.insert(QStringLiteral("start"), qlonglong(toMillis(group->start)));
    dict.insert(QStringLiteral("end"), qlonglong(toMillis(group->end)));
    return dict;
}

}  // namespace

WIC_MODEL_DEFINE(VipGroupInfo, ModelClassBuilder<VipGroupInfo>("VipGroupInfo", WICBaseModel::staticClass())
                                   .field("groupId", &VipGroupInfo::groupId)
                                   .field("groupName", &VipGroupInfo::groupName)
                                   .field("start", &VipGroupInfo::start)
                                   .field("end", &VipGroupInfo::end)
                                   .customRead(readGroup)
                                   .customWrite(writeGroup))
