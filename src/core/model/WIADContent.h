#pragma once
#include "core/model/WICBaseModel.h"

// One content of an ad slot.
class WIADContent : public WICBaseModel {
    WIC_MODEL(WIADContent)
public:
    QString code;
    QString name;
    QString url;
    QString iconUrl;
    QVariantList imgUrls;
    QString desc;
    QString properties;
    qint32 chance = 0;  // percent of draws
    qint32 allowClose = 0;
    qint32 rank = 0;
    QString positionId;  // the slot's id, set after mapping
};
