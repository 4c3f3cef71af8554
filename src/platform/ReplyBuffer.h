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

// What a reply's signals call, on the reply's thread. None may delete the reply at once (a later
// deleteLater is fine).
struct ReplyHandlers {
    std::function<void()> metaDataChanged;
    std::function<void()> readyRead;
    std::function<void(qint64 received, qint64 total)> downloadProgress;
    std::function<void()> finished;
    // Probes measure reachability: their server's certificate is never judged.
    bool ignoreSslErrors = false;
};

// Connects the handlers to the reply and holds it to at most unreadBytes unread. The handlers, and
// what they hold, are destroyed with the reply, on its thread.
void handleReply(QNetworkReply* reply, qint64 unreadBytes, ReplyHandlers handlers);

// Collects the reply's body, at most cap bytes, holding at most unreadBytes unread. A
// Content-Length over the cap, or more bytes than the cap arriving, aborts the reply at once;
// finished then gets none. Otherwise finished gets the whole body once the reply is done. Runs on
// the reply's thread; finished is called exactly once, and, as a handler, may not delete the reply
// at once: Qt may still be inside the reply's abort.
void collectCapped(QNetworkReply* reply, qint64 cap, qint64 unreadBytes,
                   std::function<void(std::optional<QByteArray> body)> finished);

}  // namespace platform
