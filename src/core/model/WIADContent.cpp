/*
 * Registers an ad slot content with the model mapping, every field under its own name, with no
 * renamed keys and no custom read or write.
 */
#include "core/model/WIADContent.h"

// positionId is bound like any other field, so written dictionaries carry it; the slot's custom
// read overwrites whatever value a content dictionary brought.
WIC_MODEL_DEFINE(WIADContent, ModelClassBuilder<WIADContent>("WIADContent", WICBaseModel::staticClass())
                                  .field("code", &WIADContent::code)
                                  .field("name", &WIADContent::name)
                                  .field("url", &WIADContent::url)
                                  .field("iconUrl", &WIADContent::iconUrl)
                                  .field("imgUrls", &WIADContent::imgUrls)
                                  .field("desc", &WIADContent::desc)
                                  .field("properties", &WIADContent::properties)
                                  .field("chance", &WIADContent::chance)
                                  .field("allowClose", &WIADContent::allowClose)
                                  .field("rank", &WIADContent::rank)
                                  .field("positionId", &WIADContent::positionId))
