#pragma once
#include "core/model/WICBaseModel.h"

// Paging record of list requests and replies.
class PageInfo : public WICBaseModel {
    WIC_MODEL(PageInfo)
public:
    qint32 current = 0;
    qint32 total = 0;
    qint32 count = 0;
    qint32 pageSize = 0;
};
