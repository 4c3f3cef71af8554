#include "platform/ReplyBuffer.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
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

}  // namespace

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

void collectCapped(QNetworkReply* reply, qint64 cap, qint64 unreadBytes,
                   std::function<void(std::optional<QByteArray> body)> finished)
{
    new Collector(reply, cap, unreadBytes, std::move(finished));
}

}  // namespace platform

#include "ReplyBuffer.moc"
