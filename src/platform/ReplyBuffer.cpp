#include "platform/ReplyBuffer.h"

#include <QNetworkReply>
#include <QPointer>

namespace platform {

void boundReadBuffer(QNetworkReply* reply, qint64 bytes, QObject* context)
{
    reply->setReadBufferSize(bytes);
    const auto limitAgain = [reply = QPointer<QNetworkReply>(reply), bytes] {
        if (reply)
            reply->setReadBufferSize(bytes);
    };
    QObject::connect(reply, &QNetworkReply::socketStartedConnecting, context, limitAgain);
    QObject::connect(reply, &QNetworkReply::requestSent, context, limitAgain);
}

}  // namespace platform
