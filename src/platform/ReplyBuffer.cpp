#include "platform/ReplyBuffer.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <memory>
#include <utility>

namespace platform {

namespace {

// Takes the reply's signals through plain slots: Qt then keeps no functor of ours in the reply's
// connection list, and Qt's network thread, which may tidy that list whenever it touches the
// reply, never frees memory of ours, ordered only by locks inside Qt that the thread checker
// cannot see. The handlers therefore go with the reply, on its thread.
class Relay : public QObject {
    Q_OBJECT
public:
    Relay(QNetworkReply* reply, qint64 unreadBytes, ReplyHandlers handlers)
        : QObject(reply), m_reply(reply), m_unreadBytes(unreadBytes), m_handlers(std::move(handlers))
    {
        // Qt stops reading from the socket while this much waits unread, so its own buffer stays
        // bounded too; without a bound a fast endless body never even signals readyRead, as it
        // only does once the main thread has caught up with the network thread. A request with a
        // body starts later, after the first setting has gone nowhere: it is repeated once the
        // request runs.
        limitAgain();
        connect(reply, SIGNAL(socketStartedConnecting()), this, SLOT(limitAgain()));
        connect(reply, SIGNAL(requestSent()), this, SLOT(limitAgain()));
        if (m_handlers.metaDataChanged)
            connect(reply, SIGNAL(metaDataChanged()), this, SLOT(metaDataChanged()));
        if (m_handlers.readyRead)
            connect(reply, SIGNAL(readyRead()), this, SLOT(readyRead()));
        if (m_handlers.downloadProgress)
            connect(reply, SIGNAL(downloadProgress(qint64, qint64)), this, SLOT(downloadProgress(qint64, qint64)));
        if (m_handlers.finished)
            connect(reply, SIGNAL(finished()), this, SLOT(finished()));
        if (m_handlers.ignoreSslErrors)
            connect(reply, SIGNAL(sslErrors(QList<QSslError>)), reply, SLOT(ignoreSslErrors()));
    }

private slots:
    void limitAgain() { m_reply->setReadBufferSize(m_unreadBytes); }
    void metaDataChanged() { m_handlers.metaDataChanged(); }
    void readyRead() { m_handlers.readyRead(); }
    void downloadProgress(qint64 received, qint64 total) { m_handlers.downloadProgress(received, total); }
    void finished() { m_handlers.finished(); }

private:
    QNetworkReply* m_reply;
    qint64 m_unreadBytes;
    ReplyHandlers m_handlers;
};

}  // namespace

void handleReply(QNetworkReply* reply, qint64 unreadBytes, ReplyHandlers handlers)
{
    new Relay(reply, unreadBytes, std::move(handlers));
}

void collectCapped(QNetworkReply* reply, qint64 cap, qint64 unreadBytes,
                   std::function<void(std::optional<QByteArray> body)> finished)
{
    struct Body {
        QNetworkReply* reply;
        qint64 cap;
        std::function<void(std::optional<QByteArray>)> finished;
        QByteArray bytes;
        bool overCap = false;
        bool reported = false;

        void giveUp()
        {
            overCap = true;
            bytes = QByteArray();
            reply->abort();  // emits finished at once
        }

        void take()
        {
            while (!overCap && reply->bytesAvailable() > 0) {
                const QByteArray chunk = reply->read(cap - bytes.size() + 1);
                if (chunk.isEmpty())
                    break;
                bytes += chunk;
                if (bytes.size() > cap)
                    giveUp();
            }
        }
    };
    auto body = std::make_shared<Body>(Body{reply, cap, std::move(finished), {}});
    ReplyHandlers handlers;
    handlers.metaDataChanged = [body] {
        const QVariant length = body->reply->header(QNetworkRequest::ContentLengthHeader);
        bool ok = false;
        const qint64 announced = length.toLongLong(&ok);
        if (!body->overCap && length.isValid() && ok && announced > body->cap)
            body->giveUp();
    };
    handlers.readyRead = [body] { body->take(); };
    handlers.finished = [body] {
        // Aborting from here emits finished again: that second call finds it reported.
        if (body->reported)
            return;
        body->reported = true;
        body->take();
        const auto finished = std::move(body->finished);
        if (body->overCap)
            finished(std::nullopt);
        else
            finished(std::exchange(body->bytes, {}));
    };
    handleReply(reply, unreadBytes, std::move(handlers));
}

}  // namespace platform

#include "ReplyBuffer.moc"
