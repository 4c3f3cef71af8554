#include "CorvantisAnalyticsSDK/ZAReplyLimit.h"

#include "platform/Settings.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <memory>
#include <utility>
#include <vector>

namespace zareply {

namespace {

struct Collected {
    QByteArray body;
    bool overCap = false;
    bool reported = false;
    std::vector<QMetaObject::Connection> handlers;
};

}  // namespace

qint64 capFromSettings(platform::settings::Key key)
{
    return platform::settings::limit(key);
}

void collect(QNetworkReply* reply, qint64 cap, std::function<void(std::optional<QByteArray> body)> finished)
{
    auto state = std::make_shared<Collected>();
    // Qt stops reading from the socket while this much waits unread, so its own buffer stays
    // bounded too; without a bound a fast endless body never even signals readyRead, as it only
    // does once the main thread has caught up with the network thread. A request with a body
    // starts later, after the first setting has gone nowhere: it is repeated once the request runs.
    reply->setReadBufferSize(cap + 1);
    auto limitAgain = [reply, cap] { reply->setReadBufferSize(cap + 1); };
    state->handlers.push_back(QObject::connect(reply, &QNetworkReply::socketStartedConnecting, reply, limitAgain));
    state->handlers.push_back(QObject::connect(reply, &QNetworkReply::requestSent, reply, limitAgain));

    auto giveUp = [reply, state] {
        state->overCap = true;
        state->body = QByteArray();
        reply->abort();  // emits finished at once
    };
    auto take = [reply, state, cap, giveUp] {
        while (!state->overCap && reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(cap - state->body.size() + 1);
            if (chunk.isEmpty())
                break;
            state->body += chunk;
            if (state->body.size() > cap)
                giveUp();
        }
    };
    state->handlers.push_back(QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, state, cap, giveUp] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        bool ok = false;
        const qint64 announced = length.toLongLong(&ok);
        if (!state->overCap && length.isValid() && ok && announced > cap)
            giveUp();
    }));
    state->handlers.push_back(QObject::connect(reply, &QNetworkReply::readyRead, reply, take));
    state->handlers.push_back(QObject::connect(reply, &QNetworkReply::finished, reply, [state, take, finished = std::move(finished)] {
        // Aborting from here emits finished again: that second call finds it reported.
        if (state->reported)
            return;
        state->reported = true;
        take();
        // These handlers and what they hold are let go of on this thread once this call returns.
        // Left to the reply's teardown, Qt's network thread may free them, ordered only by locks
        // inside Qt that the thread checker cannot see.
        for (const QMetaObject::Connection& handler : std::exchange(state->handlers, {}))
            QObject::disconnect(handler);
        if (state->overCap)
            finished(std::nullopt);
        else
            finished(std::move(state->body));
    }));
}

}  // namespace zareply
