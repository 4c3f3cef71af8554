#pragma once
#include "core/model/WICBaseModel.h"

// One entry of the calling-code list.
class NationPrefixInfo : public WICBaseModel {
    WIC_MODEL(NationPrefixInfo)
public:
    QString code;    // country code shown beside the name
    QString name;
    QString prefix;  // calling-code digits without "+"
    QString index;   // sort key; its first letter, upper-cased, is the section letter
    qint32 rank = 0;
};
