// Batch upload: queued records leave in compressed, checksummed batches and are removed from the
// queue only once the collector has taken them.
#include "CorvantisAnalyticsSDK/CorvantisAnalyticsSDK.h"

#include "CorvantisAnalyticsSDK/ZAGzipUtility.h"
#include "CorvantisAnalyticsSDK/ZALogger.h"
#include "CorvantisAnalyticsSDK/ZAReplyLimit.h"
#include "platform/AppLifetime.h"
#include "platform/Dispatch.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <climits>
#include <mutex>
#include <utility>

// Hands fn to the serial queue under the same mutex that abandonUploads uses. It returns false
// once the queue pointer has been cleared, and fn is then dropped.
bool CorvantisAnalyticsSDK::UploadLink::post(std::function<void()> fn)
{
    std::lock_guard lock(mutex);
    if (!queue)
        return false;
    queue->async(std::move(fn));
    return true;
}

// Read under the mutex so the flag stays consistent with abandonUploads.
bool CorvantisAnalyticsSDK::UploadLink::isStopping()
{
    std::lock_guard lock(mutex);
    return stopping;
}

// The collector's answer as the main thread saw it.
struct CorvantisAnalyticsSDK::UploadReply {
    bool sent = false;   // false: given up before it left
    bool isHttp = false;
    int status = 0;
    QByteArray body;
    QString error;
};

namespace {

// A log separator line written before each reply is reported.
const QString kSeparator = QString(74, u'=');

// Main thread only; goes with the application (null afterwards).
QNetworkAccessManager* uploadManager()
{
    // The manager is fetched once. The QPointer turns null when the manager is destroyed with the
    // application, and every upload checks for that.
    static const QPointer<QNetworkAccessManager> manager = platform::networkManagerOfApplication();
    return manager;
}

}  // namespace

void CorvantisAnalyticsSDK::flush()
{
    // All flush state (m_batchOut, m_flushAgain, m_vacuumAfterFlush) is touched only from tasks on
    // the serial queue.
    m_serialQueue->async([this] { _flush(false); });
}

void CorvantisAnalyticsSDK::_flush(bool vacuumAfterFlushing)
{
    // A vacuum request sticks until the chain of batches ends.
    m_vacuumAfterFlush = m_vacuumAfterFlush || vacuumAfterFlushing;
    if (m_batchOut) {
        // The rows of the batch that is out must not go a second time: this flush waits for it.
        m_flushAgain = true;
        return;
    }
    // With no URL, or when the current network type is not in the policy bitmask, nothing is sent
    // and a pending vacuum is dropped.
    if (serverURL().isEmpty() || !(toNetworkType(getNetWorkStates()) & networkTypePolicy())) {
        m_vacuumAfterFlush = false;
        return;
    }
    // Debug modes send one record per batch, so each record's reply is judged on its own.
    // Otherwise batches hold up to 50 records.
    const quint64 size = debugMode() != CorvantisAnalyticsDebugOff ? 1 : 50;
    flushByType(QStringLiteral("Post"), size,
                [this](const QStringList& records, const QString& type, FlushCompletion done) {
                    flushByPost(records, type, std::move(done));
                });
}

void CorvantisAnalyticsSDK::flushByType(const QString& type, quint64 flushSize, const FlushMethod& flushMethod)
{
    if (m_batchOut) {
        m_flushAgain = true;
        return;
    }
    sendNextBatch(type, flushSize, flushMethod);
}

// Sends one batch at a time. It reads the oldest flushSize rows of type with their ids, hands them
// to flushMethod, and on success deletes those ids and calls itself for the next batch.
void CorvantisAnalyticsSDK::sendNextBatch(const QString& type, quint64 flushSize, const FlushMethod& flushMethod)
{
    ZAMessageQueueBySqlite* queue = messageQueue();
    QList<qint64> ids;
    const std::optional<QStringList> rows =
        queue ? queue->getFirstRecords(flushSize, type, &ids) : std::optional<QStringList>();
    // No value means the read failed or there is no queue at all.
    if (!rows) {
        ZALog(QStringLiteral("Failed to get records from SQLite."));
        flushChainEnded();
        return;
    }
    // An empty queue or a stop request ends the chain. flushChainEnded may then start a waiting
    // flush or run a vacuum.
    if (rows->isEmpty() || m_uploadLink->isStopping()) {
        flushChainEnded();
        return;
    }
    // m_batchOut blocks new flushes until the completion runs. m_uploadInFlight is the state
    // published to other code.
    m_batchOut = true;
    m_uploadInFlight = true;
    flushMethod(*rows, type, [this, ids, type, flushSize, flushMethod](bool taken) {
        m_batchOut = false;
        // A batch that was not taken stays in the queue for a later flush.
        if (!taken || m_uploadLink->isStopping()) {
            flushChainEnded();
        } else if (ZAMessageQueueBySqlite* queue = messageQueue(); !queue || !queue->removeRecords(ids, type)) {
            // Exactly the rows that were sent leave the queue: records queued meanwhile stay.
            ZALog(QStringLiteral("Failed to remove records from SQLite."));
            flushChainEnded();
        } else {
            sendNextBatch(type, flushSize, flushMethod);
        }
        // Published once the chain has gone as far as it can in this task, so that no one sees it
        // idle between one batch and the next.
        m_uploadInFlight = m_batchOut;
    });
}

void CorvantisAnalyticsSDK::flushChainEnded()
{
    // A flush asked for while a batch was out runs before any vacuum, which waits for the final
    // end of the chain.
    if (m_flushAgain) {
        m_flushAgain = false;
        _flush(false);
        return;
    }
    if (std::exchange(m_vacuumAfterFlush, false)) {
        ZAMessageQueueBySqlite* queue = messageQueue();
        if (queue && !queue->vacuum())
            ZALog(QStringLiteral("failed to VACUUM SQLite."));
    }
    ZALog(QStringLiteral("events flushed."));
}

void CorvantisAnalyticsSDK::flushByPost(const QStringList& records, const QString&, FlushCompletion done)
{
    // Each record is already JSON text, so joining them with commas inside brackets forms a JSON
    // array.
    QByteArray batch = '[' + records.join(u',').toUtf8() + ']';
    const std::optional<QByteArray> zipped = ZAGzipUtility::gzipData(batch);
    if (!zipped) {
        // Kept for the next flush rather than sent half-made.
        ZALog(QStringLiteral("%1 network failure: %2").arg(describe(), QStringLiteral("batch could not be compressed")));
        done(false);
        return;
    }
    const QString data = QString::fromLatin1(zipped->toBase64());
    // The checksum is taken over the Base64 text before percent-encoding.
    const qint32 crc = za_hashCode(data);
    // Escapes "+", "/" and "=" of the Base64 text and everything else a form value cannot hold.
    const QByteArray body = "crc=" + QByteArray::number(crc) + "&gzip=1&data_list=" + QUrl::toPercentEncoding(data);

    const QUrl url(serverURL());
    const bool dryRun = debugMode() == CorvantisAnalyticsDebugOnly;
    const QString cookie = getCookieWithDecode(false);
    // The limit on reply size, in bytes, read from settings.
    const qint64 cap = zareply::capFromSettings(platform::settings::Key::CollectorReplyBytes);

    if (!QCoreApplication::instance()) {
        ZALog(QStringLiteral("%1 network failure: %2").arg(describe(), QStringLiteral("no event loop")));
        done(false);
        return;
    }
    // The answer is judged on the serial queue, where the object still lives whenever it runs.
    auto answer = [this, batch = std::move(batch), done = std::move(done)](const UploadReply& reply) {
        done(handleUploadReply(reply, batch));
    };
    // Network objects must be created on the main thread. Every value is captured by copy because
    // the block runs after this function has returned, and the shared link outlives the object.
    platform::dispatchMain([link = m_uploadLink, url, body, dryRun, cookie, cap, answer = std::move(answer)] {
        QNetworkAccessManager* manager = uploadManager();
        if (link->isStopping() || !manager) {
            // Given up before it left: the batch stays queued and must not go out as well.
            link->post([answer] { answer(UploadReply{}); });
            return;
        }
        QNetworkRequest request(url);
        // The transfer times out after 30000 milliseconds.
        request.setTransferTimeout(30000);
        // A redirected POST may come back as a GET that drops the batch; a redirect is a failure.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setRawHeader("User-Agent", "CorvantisAnalytics iOS SDK");
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        if (dryRun)
            request.setRawHeader("Dry-Run", "true");
        if (!cookie.isEmpty())
            request.setRawHeader("Cookie", cookie.toUtf8());
        QNetworkReply* reply = manager->post(request, body);
        // The reply body is gathered up to cap bytes. received has no value when the reply is
        // larger than that.
        zareply::collect(reply, cap, [reply, link, answer](std::optional<QByteArray> received) {
            UploadReply result;
            result.sent = true;
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (!received) {
                result.error = QStringLiteral("reply larger than the limit");
            } else if (status.isValid()) {
                result.isHttp = true;
                result.status = status.toInt();
                result.body = std::move(*received);
            } else {
                result.error = reply->errorString();
            }
            reply->deleteLater();
            // The result goes back to the serial queue through the link, and it is dropped if
            // uploads were abandoned with the queue cleared.
            link->post([answer, result = std::move(result)] { answer(result); });
        });
    });
}

bool CorvantisAnalyticsSDK::handleUploadReply(const UploadReply& reply, const QByteArray& batch)
{
    // A reply that was never sent, or that carries no HTTP status, keeps the batch queued.
    if (!reply.sent || !reply.isHttp) {
        ZALog(QStringLiteral("%1 network failure: %2")
                  .arg(describe(), !reply.sent ? QStringLiteral("upload abandoned")
                                               : (reply.error.isEmpty() ? QStringLiteral("Unknown error") : reply.error)));
        return false;
    }
    const int status = reply.status;
    const QString responseText = QString::fromUtf8(reply.body);
    bool success = true;
    // A status above 299 fails only when debug is off. Example: a 500 in a debug mode shows a
    // warning, but the batch counts as taken and leaves the queue.
    if (status > 299) {
        if (debugMode() == CorvantisAnalyticsDebugOff) {
            success = false;
        } else {
            const QString message = QStringLiteral("%1 flush failure with response '%2'.").arg(describe(), responseText);
            showDebugModeWarning(message, true);
        }
    }
    ZALog(kSeparator);
    // The batch is re-parsed and pretty-printed, with identifiers masked, only when the logger
    // would actually output it.
    if (ZALogger::wouldLog()) {
        const QVariant records = QJsonDocument::fromJson(batch).toVariant();
        const QString pretty = QString::fromUtf8(
            QJsonDocument::fromVariant(zaMaskIdentifiers(records)).toJson(QJsonDocument::Indented));
        ZALog(QStringLiteral("%1 %2: %3")
                  .arg(describe(),
                       status == 200 ? QStringLiteral("\n【valid message】\n") : QStringLiteral("\n【invalid message】\n"),
                       pretty));
        if (status != 200) {
            ZALog(QStringLiteral("%1 ret_code: %2").arg(describe()).arg(status));
            ZALog(QStringLiteral("%1 ret_content: %2").arg(describe(), responseText));
        }
    }
    return success;
}

void CorvantisAnalyticsSDK::startFlushTimer()
{
    // Any existing timer is stopped first, so starting twice leaves exactly one timer running.
    stopFlushTimer();
    if (isDisabledRemotely())
        return;
    ZALog(QStringLiteral("starting flush timer."));
    // The weak_ptr on m_alive expires once the object is gone, so a block that runs late does
    // nothing.
    platform::dispatchMain([this, alive = std::weak_ptr<bool>(m_alive)] {
        // Disabled remotely since the call: no timer.
        if (alive.expired() || isDisabledRemotely())
            return;
        const quint64 interval = flushInterval();
        // An interval of 0 means no periodic flush.
        if (interval == 0)
            return;
        delete m_timer;
        m_timer = new QTimer;
        // The interval is clamped to between 100 ms and INT_MAX. Example: 50 becomes 100, and 5000
        // stays 5000.
        m_timer->setInterval(interval <= 100 ? 100 : int(std::min<quint64>(interval, INT_MAX)));
        QObject::connect(m_timer, &QTimer::timeout, [this, alive] {
            // The timer fires on the main thread, and flush() only queues work on the serial
            // queue.
            if (!alive.expired())
                flush();
        });
        m_timer->start();
    });
}

void CorvantisAnalyticsSDK::stopFlushTimer()
{
    platform::dispatchMain([this, alive = std::weak_ptr<bool>(m_alive)] {
        if (alive.expired() || !m_timer)
            return;
        m_timer->stop();
        delete m_timer;
        m_timer = nullptr;
    });
}

QTimer* CorvantisAnalyticsSDK::timer() const { return m_timer; }

void CorvantisAnalyticsSDK::deleteAll()
{
    if (ZAMessageQueueBySqlite* queue = messageQueue())
        queue->deleteAll();
}

void CorvantisAnalyticsSDK::abandonUploads(bool going)
{
    std::lock_guard lock(m_uploadLink->mutex);
    // The stopping flag ends new batches and new sends. When going is set, clearing the queue also
    // stops replies from being posted back.
    m_uploadLink->stopping = true;
    if (going)
        m_uploadLink->queue = nullptr;
}
