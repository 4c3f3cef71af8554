#pragma once
#include "core/model/WICBaseModel.h"

// A picture verification code.
class FFImageCodeInfo : public WICBaseModel {
    WIC_MODEL(FFImageCodeInfo)
public:
    QString key;      // sent back with the characters read from the picture
    QString picture;  // Base64 image data
};
