/*
 * Registers WISDLineGroup's fields for dictionary reading and writing. A custom writer strips the
 * line list before a group becomes a dictionary, while reading uses the plain field mapping.
 */
#include "core/model/WISDLineGroup.h"

namespace {

// A group's dictionary never carries its lines: the line list fills them again after reading.
QVariantMap writeGroup(const WICBaseModel& model)
{
    // A model of another class falls back to the plain group mapping, with no line stripping.
    const auto* group = dynamic_cast<const WISDLineGroup*>(&model);
    if (!group)
        return WISDLineGroup::staticClass().mapToDict(model);
    // Work on a copy so the caller's group keeps its lines; both the lines field and any "lines"
    // entry held in foreignValues are emptied before mapping.
    WISDLineGroup withoutLines(*group);
    withoutLines.lines.clear();
    withoutLines.foreignValues.remove(QStringLiteral("lines"));
    return WISDLineGroup::staticClass().mapToDict(withoutLines);
}

}  // namespace

WIC_MODEL_DEFINE(WISDLineGroup, ModelClassBuilder<WISDLineGroup>("WISDLineGroup", WISDBaseModel::staticClass())
                                    .field("groupId", &WISDLineGroup::groupId)
                                    .field("groupName", &WISDLineGroup::groupName)
                                    .field("iconUrl", &WISDLineGroup::iconUrl)
                                    .field("groupDesc", &WISDLineGroup::groupDesc)
                                    .field("lines", &WISDLineGroup::lines)
                                    .field("isSelected", &WISDLineGroup::isSelected)
                                    .field("privilege", &WISDLineGroup::privilege)
                                    .field("parentId", &WISDLineGroup::parentId)
                                    .field("isRankFirst", &WISDLineGroup::isRankFirst)
                                    .customWrite(writeGroup))
