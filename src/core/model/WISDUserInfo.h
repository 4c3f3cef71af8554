#pragma once
// The user record kept by the current-line state store.
#include "core/model/WISDBaseModel.h"

class WISDUserInfo : public WISDBaseModel {
    WIC_MODEL(WISDUserInfo)
public:
    QString token;
    QString emailAccount;
    QString sinaNickName;
    QString phone;
    QString account;
    QString password;
    qint64 userId = 0;
    qint32 loginType = 0;
    bool isVip = false;
    double vipStartTime = 0;
    double vipEndTime = 0;
    QString lastConnectionTime;
    qint32 currentExp = 0;
    qint32 nextExp = 0;
    qint32 lvMinExp = 0;
    qint8 isTourist = 0;
    qint64 groupId = 0;
    QString groupName;
    QVariantList vipGroups;  // elements left as they came
    qint32 vipGroupType = 0;
};
