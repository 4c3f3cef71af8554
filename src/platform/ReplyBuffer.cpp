#include "platform/ReplyBuffer.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <utility>

namespace platform {

namespace {

// Takes the reply's signals through plain slots: Qt then keeps no functor of ours in the reply's
// connection list, and Qt's network thread, which may tidy that list whenever it touches the
// reply, never frees memory of ours, ordered only by locks inside Qt that the thread checker
// cannot see. Lives on the reply's thread and goes with it.
class Collector : public QObject {
    Q_OBJECT
public:
    Collector(QNetworkReply* reply, qint64 cap, qint64 unreadBytes,
              std::function<void(std::optional<QByteArray>)> finished)
        : QObject(reply), m_reply(reply), m_cap(cap), m_unreadBytes(unreadBytes), m_finished(std::move(finished))
    {
        // Qt stops reading from the socket while this much waits unread, so its own buffer stays
        // bounded too; without a bound a fast endless body never even signals readyRead, as it
        // only does once the main thread has caught up with the network thread. A request with a
        // body starts later, after the first setting has gone nowhere: it is repeated once the
        // request runs.
        limitAgain();
        connect(reply, SIGNAL(socketStartedConnecting()), this, SLOT(limitAgain()));
        connect(reply, SIGNAL(requestSent()), this, SLOT(limitAgain()));
        connect(reply, SIGNAL(metaDataChanged()), this, SLOT(checkAnnounced()));
        connect(reply, SIGNAL(readyRead()), this, SLOT(take()));
        connect(reply, SIGNAL(finished()), this, SLOT(done()));
    }

private slots:
    void limitAgain() { m_reply->setReadBufferSize(m_unreadBytes); }

    void checkAnnounced()
    {
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        bool ok = false;
        const qint64 announced = length.toLongLong(&ok);
        if (!m_overCap && length.isValid() && ok && announced > m_cap)
            giveUp();
    }

    void take()
    {
        while (!m_overCap && m_reply->bytesAvailable() > 0) {
            const QByteArray chunk = m_reply->read(m_cap - m_body.size() + 1);
            if (chunk.isEmpty())
                break;
            m_body += chunk;
            if (m_body.size() > m_cap)
                giveUp();
        }
    }

    void done()
    {
        // Aborting from here emits finished again: that second call finds it reported.
        if (m_reported)
            return;
        m_reported = true;
        take();
        disconnect(m_reply, nullptr, this, nullptr);
        // The callback may delete the reply, and this with it: nothing of this is touched after.
        auto finished = std::move(m_finished);
        if (m_overCap)
            finished(std::nullopt);
        else
            finished(std::exchange(m_body, {}));
    }

private:
    void giveUp()
    {
        m_overCap = true;
        m_body = QByteArray();
        m_reply->abort();  // emits finished at once
    }

    QNetworkReply* m_reply;
    qint64 m_cap;
    qint64 m_unreadBytes;
    std::function<void(std::optional<QByteArray>)> m_finished;
    QByteArray m_body;
    bool m_overCap = false;
    bool m_reported = false;
};

// The same plain slots for handlers, which therefore go with the reply on its thread; a functor
// connected to the reply could be freed on the network thread, and with it the last hold on what
// it captured.
class Relay : public QObject {
    Q_OBJECT
public:
    Relay(QNetworkReply* reply, qint64 unreadBytes, ReplyHandlers handlers)
        : QObject(reply), m_reply(reply), m_unreadBytes(unreadBytes), m_handlers(std::move(handlers))
    {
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
    new Collector(reply, cap, unreadBytes, std::move(finished));
}

}  // namespace platform

#include "ReplyBuffer.moc"
