/*
 * Registers NationPrefixInfo with the model builder, deriving from WICBaseModel, with one
 * dictionary key per member under the member's own name.
 */
#include "core/model/NationPrefixInfo.h"

// All keys except "rank" map to text members, so a numeric code or prefix in the reply must arrive
// as a string.
WIC_MODEL_DEFINE(NationPrefixInfo, ModelClassBuilder<NationPrefixInfo>("NationPrefixInfo", WICBaseModel::staticClass())
                                       .field("code", &NationPrefixInfo::code)
                                       .field("name", &NationPrefixInfo::name)
                                       .field("prefix", &NationPrefixInfo::prefix)
                                       .field("index", &NationPrefixInfo::index)
                                       .field("rank", &NationPrefixInfo::rank))
