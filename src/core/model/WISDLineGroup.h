#pragma once
// One group (area or sub-group) of the line list.
#include "core/model/WISDBaseModel.h"

class WISDLineGroup : public WISDBaseModel {
    WIC_MODEL(WISDLineGroup)
public:
    qint32 groupId = 0;
    QString groupName;
    QString iconUrl;
    QString groupDesc;
    QVariantList lines;  // ModelPtr of WISDServerLineInfo, filled by the line list; never stored
    qint8 isSelected = 0;
    qint32 privilege = 0;
    qint32 parentId = 0;
    qint32 isRankFirst = 0;
};
