/*
 * Describes FFImageCodeInfo to the model layer, with fields key and picture under WICBaseModel.
 */
#include "core/model/FFImageCodeInfo.h"

WIC_MODEL_DEFINE(FFImageCodeInfo, ModelClassBuilder<FFImageCodeInfo>("FFImageCodeInfo", WICBaseModel::staticClass())
                                      .field("key", &FFImageCodeInfo::key)
                                      .field("picture", &FFImageCodeInfo::picture))
