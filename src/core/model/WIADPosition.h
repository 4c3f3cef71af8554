#pragma once
#include "core/model/WIADContent.h"

// One ad slot with its contents.
class WIADPosition : public WICBaseModel {
    WIC_MODEL(WIADPosition)
public:
    QString positionId;  // JSON key "position"
    quint64 type = 0;
    QString name;
    double width = 0;
    double height = 0;
    QVariantList info;  // ModelPtr of WIADContent
};
