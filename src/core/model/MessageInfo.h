#pragma once
#include "core/model/WICBaseModel.h"

// One message of the message centre.
class MessageInfo : public WICBaseModel {
    WIC_MODEL(MessageInfo)
public:
    qint32 messageId = 0;
    qint32 read = 0;  // 0 unread
    QString title;
    QString content;
    QString url;
    QString createTime;  // local "yyyy-MM-dd HH:mm:ss"
};
