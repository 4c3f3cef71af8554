#pragma once
#include "core/model/WICBaseModel.h"

// One account bound to the user ("bound" array of the bound-list reply).
class BindAccountInfo : public WICBaseModel {
    WIC_MODEL(BindAccountInfo)
public:
    QString account;          // phone (calling code, "-", number) or e-mail address
    qint32 accountType = 0;   // 3 phone, 4 e-mail
    QString nickname;
};
