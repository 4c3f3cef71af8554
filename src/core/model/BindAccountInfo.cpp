/*
 * Describes BindAccountInfo to the model layer as a WICBaseModel child whose three members are
 * listed under the names account, accountType and nickname.
 */
#include "core/model/BindAccountInfo.h"

WIC_MODEL_DEFINE(BindAccountInfo, ModelClassBuilder<BindAccountInfo>("BindAccountInfo", WICBaseModel::staticClass())
                                      .field("account", &BindAccountInfo::account)
                                      .field("accountType", &BindAccountInfo::accountType)
                                      .field("nickname", &BindAccountInfo::nickname))
