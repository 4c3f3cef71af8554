/*
 * Registers MessageInfo with the model builder, deriving from WICBaseModel, so that each listed
 * dictionary key maps to the member of the same name.
 */
#include "core/model/MessageInfo.h"

// Keys match member names one for one; "read" is an integer flag, not a bool.
WIC_MODEL_DEFINE(MessageInfo, ModelClassBuilder<MessageInfo>("MessageInfo", WICBaseModel::staticClass())
                                  .field("messageId", &MessageInfo::messageId)
                                  .field("read", &MessageInfo::read)
                                  .field("title", &MessageInfo::title)
                                  .field("content", &MessageInfo::content)
                                  .field("url", &MessageInfo::url)
                                  .field("createTime", &MessageInfo::createTime))
