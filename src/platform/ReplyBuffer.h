#pragma once
// Replies are read as they arrive: Qt stops reading a reply's socket while a bound waits unread,
// so a sender faster than the reading thread waits in its socket, not in memory.
#include <QByteArray>
#include <QtGlobal>
#include <functional>
#include <optional>

class QNetworkReply;
class QObject;

namespace platform {

// Holds the reply to at most bytes unread. A request with a body starts after this first setting
// has gone nowhere, so it is made again once the request runs (connected with context as receiver).
void boundReadBuffer(QNetworkReply* reply, qint64 bytes, QObject* context);

// Collects the reply's body, at most cap bytes, holding at most unreadBytes unread. A
// Content-Length over the cap, or more bytes than the cap arriving, aborts the reply at once;
// finished then gets none. Otherwise finished gets the whole body once the reply is done. Runs on
// the reply's thread; finished is called exactly once, and may delete the reply.
void collectCapped(QNetworkReply* reply, qint64 cap, qint64 unreadBytes,
                   std::function<void(std::optional<QByteArray> body)> finished);

}  // namespace platform
