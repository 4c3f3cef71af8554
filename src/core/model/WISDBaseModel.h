#pragma once
#include "core/model/WICBaseModel.h"

// Common base of the line, group and line-user records.
class WISDBaseModel : public WICBaseModel {
    WIC_MODEL(WISDBaseModel)
};
