#pragma once
// Replies are read as they arrive: Qt stops reading a reply's socket while a bound waits unread,
// so a sender faster than the reading thread waits in its socket, not in memory.
#include <QtGlobal>

class QNetworkReply;
class QObject;

namespace platform {

// Holds the reply to at most bytes unread. A request with a body starts after this first setting
// has gone nowhere, so it is made again once the request runs (connected with context as receiver).
void boundReadBuffer(QNetworkReply* reply, qint64 bytes, QObject* context);

}  // namespace platform
