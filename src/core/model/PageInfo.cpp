/*
 * Registers the four paging integers with the model mapping, which converts PageInfo to and from
 * dictionaries by field name.
 */
#include "core/model/PageInfo.h"

WIC_MODEL_DEFINE(PageInfo, ModelClassBuilder<PageInfo>("PageInfo", WICBaseModel::staticClass())
                               .field("current", &PageInfo::current)
                               .field("total", &PageInfo::total)
                               .field("count", &PageInfo::count)
                               .field("pageSize", &PageInfo::pageSize))
