#pragma once
#include "core/model/WICBaseModel.h"

// The newest client version as the version check reports it.
class UpdateVersionInfo : public WICBaseModel {
    WIC_MODEL(UpdateVersionInfo)
public:
    qint32 status = 0;  // -1 forced update, 1 optional update, else none
    QString url;
    QString clientVersion;
    QString note;
};
