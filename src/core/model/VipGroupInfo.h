#pragma once
#include "core/model/WICBaseModel.h"

// One VIP membership of the signed-in user. The record holds seconds; every dictionary form,
// read or written, carries milliseconds.
class VipGroupInfo : public WICBaseModel {
    WIC_MODEL(VipGroupInfo)
public:
    qint64 groupId = 0;
    QString groupName;  // "vandrel_vip", "vandrel_svip" or a custom group
    qint64 start = 0;
    qint64 end = 0;
};
