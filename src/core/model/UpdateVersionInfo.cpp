/*
 * Registers the version-check record with the model mapping; with no renamed keys and no custom
 * read or write, each field maps to the dictionary entry of the same name.
 */
#include "core/model/UpdateVersionInfo.h"

WIC_MODEL_DEFINE(UpdateVersionInfo, ModelClassBuilder<UpdateVersionInfo>("UpdateVersionInfo", WICBaseModel::staticClass())
                                        .field("status", &UpdateVersionInfo::status)
                                        .field("url", &UpdateVersionInfo::url)
                                        .field("clientVersion", &UpdateVersionInfo::clientVersion)
                                        .field("note", &UpdateVersionInfo::note))
