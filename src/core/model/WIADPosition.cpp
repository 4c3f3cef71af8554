/*
 * Registers an ad slot whose info array becomes WIADContent models, then stamps each content with
 * the slot's id after the plain mapping.
 */
#include "core/model/WIADPosition.h"

namespace {

// Every content learns which slot it came from.
ModelPtr readPosition(const QVariant& dict)
{
    auto position = std::dynamic_pointer_cast<WIADPosition>(WIADPosition::staticClass().mapFromDict(dict));
    if (!position)
        return nullptr;
    // A slot dictionary without a position key leaves positionId null, and every content gets that
    // null id.
    for (const auto& content : modelsOf<WIADContent>(position->info))
        content->positionId = position->positionId;
    return position;
}

}  // namespace

// positionId is bound to the JSON key position; info elements that give no content model are
// dropped by readArray.
WIC_MODEL_DEFINE(WIADPosition, ModelClassBuilder<WIADPosition>("WIADPosition", WICBaseModel::staticClass())
                                   .field("positionId", &WIADPosition::positionId)
                                   .field("type", &WIADPosition::type)
                                   .field("name", &WIADPosition::name)
                                   .field("width", &WIADPosition::width)
                                   .field("height", &WIADPosition::height)
                                   .field("info", &WIADPosition::info)
                                   .key("positionId", "position")
                                   .arrayOf("info", &WIADContent::staticClass)
                                   .customRead(readPosition))
