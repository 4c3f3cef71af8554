#pragma once
// The signed-in account, also the stored form of the session (cache key "user").
#include "core/model/WICBaseModel.h"

class User : public WICBaseModel {
    WIC_MODEL(User)
public:
    QString token;
    QString emailAccount;  // empty when the account has no real e-mail address
    QString sinaNickName;
    QString phone;         // calling code, "-", number
    QString phonePwd;      // secret of a phone sign-in (login types 3 and 10)
    QString account;
    QString password;
    qint32 userId = 0;     // 0: no account
    qint32 loginType = 0;  // 3 phone and password, 4 account or e-mail and password, 10 phone and SMS code
    bool isVip = false;
    double vipStartTime = 0;  // seconds here, milliseconds in every dictionary
    double vipEndTime = 0;
    QString lastConnectionTime;
    qint32 currentExp = 0;
    qint32 nextExp = 0;
    qint32 lvMinExp = 0;
    qint64 groupId = 0;
    QString groupName;  // "vandrel_common", "vandrel_guest", "vandrel_vip", "vandrel_svip"
    qint8 isTourist = 0;
    qint8 isAutoEmail = 0;
    QVariantList vipGroups;  // ModelPtr of VipGroupInfo
    qint32 vipGroupType = 0;
};
