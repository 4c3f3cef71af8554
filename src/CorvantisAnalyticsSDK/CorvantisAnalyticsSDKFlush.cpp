// Batch upload: queued records leave in compressed, checksummed batches and are removed from the
// queue only once the collector has taken them.
#include "CorvantisAnalyticsSDK/CorvantisAnalyticsSDK.h"

#include "CorvantisAnalyticsSDK/ZAGzipUtility.h"
#include "CorvantisAnalyticsSDK/ZALogger.h"
#include "platform/Dispatch.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <condition_variable>
#include <climits>

struct CorvantisAnalyticsSDK::PendingUpload {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool aborted = false;
    bool isHttp = false;
    int status = 0;
    QByteArray body;
    QString error;

    void abort()
    {
        std::lock_guard lock(mutex);
        aborted = true;
        finished.notify_all();
    }
};

namespace {

const QString kSeparator = QString(74, u'=');

QNetworkAccessManager& uploadManager()
{
    // Main thread only; lives for the process.
    static QNetworkAccessManager* manager = new QNetworkAccessManager;
    return *manager;
}

}  // namespace

void CorvantisAnalyticsSDK::flush()
{
    m_serialQueue->async([this] { _flush(false); });
}

void CorvantisAnalyticsSDK::_flush(bool vacuumAfterFlushing)
{
    if (serverURL().isEmpty())
        return;
    if (!(toNetworkType(getNetWorkStates()) & networkTypePolicy()))
        return;
    const quint64 size = debugMode() != CorvantisAnalyticsDebugOff ? 1 : 50;
    flushByType(QStringLiteral("Post"), size,
                [this](const QStringList& records, const QString& type) { return flushByPost(records, type); });
    if (vacuumAfterFlushing) {
        ZAMessageQueueBySqlite* queue = messageQueue();
        if (queue && !queue->vacuum())
            ZALog(QStringLiteral("failed to VACUUM SQLite."));
    }
    ZALog(QStringLiteral("events flushed."));
}

void CorvantisAnalyticsSDK::flushByType(const QString& type, quint64 flushSize, const FlushMethod& flushMethod)
{
    ZAMessageQueueBySqlite* queue = messageQueue();
    QList<qint64> ids;
    auto read = [&]() -> std::optional<QStringList> {
        if (!queue)
            return std::nullopt;
        return queue->getFirstRecords(flushSize, type, &ids);
    };
    std::optional<QStringList> rows = read();
    if (!rows) {
        ZALog(QStringLiteral("Failed to get records from SQLite."));
        return;
    }
    while (!rows->isEmpty() && flushMethod(*rows, type)) {
        // Exactly the rows that were sent leave the queue: records queued meanwhile stay.
        if (!queue->removeRecords(ids, type)) {
            ZALog(QStringLiteral("Failed to remove records from SQLite."));
            return;
        }
        rows = read();
        if (!rows) {
            ZALog(QStringLiteral("Failed to get records from SQLite."));
            return;
        }
    }
}

bool CorvantisAnalyticsSDK::flushByPost(const QStringList& records, const QString&)
{
    const QByteArray batch = '[' + records.join(u',').toUtf8() + ']';
    const std::optional<QByteArray> zipped = ZAGzipUtility::gzipData(batch);
    if (!zipped) {
        // Kept for the next flush rather than sent half-made.
        ZALog(QStringLiteral("%1 network failure: %2").arg(describe(), QStringLiteral("batch could not be compressed")));
        return false;
    }
    const QString data = QString::fromLatin1(zipped->toBase64());
    const qint32 crc = za_hashCode(data);
    // Escapes "+", "/" and "=" of the Base64 text and everything else a form value cannot hold.
    const QByteArray body = "crc=" + QByteArray::number(crc) + "&gzip=1&data_list=" + QUrl::toPercentEncoding(data);

    const QUrl url(serverURL());
    const bool dryRun = debugMode() == CorvantisAnalyticsDebugOnly;
    const QString cookie = getCookieWithDecode(false);

    if (!QCoreApplication::instance()) {
        ZALog(QStringLiteral("%1 network failure: %2").arg(describe(), QStringLiteral("no event loop")));
        return false;
    }
    auto pending = std::make_shared<PendingUpload>();
    {
        std::lock_guard lock(m_lock);
        if (m_stopping)
            return false;
        m_pendingUpload = pending;
    }
    platform::dispatchMain([url, body, dryRun, cookie, pending] {
        {
            // Given up before it left: the batch stays queued and must not go out as well.
            std::lock_guard lock(pending->mutex);
            if (pending->aborted)
                return;
        }
        QNetworkRequest request(url);
        request.setTransferTimeout(30000);
        // A redirected POST may come back as a GET that drops the batch; a redirect is a failure.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setRawHeader("User-Agent", "CorvantisAnalytics iOS SDK");
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        if (dryRun)
            request.setRawHeader("Dry-Run", "true");
        if (!cookie.isEmpty())
            request.setRawHeader("Cookie", cookie.toUtf8());
        QNetworkReply* reply = uploadManager().post(request, body);
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, pending] {
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            std::lock_guard lock(pending->mutex);
            if (status.isValid()) {
                pending->isHttp = true;
                pending->status = status.toInt();
                pending->body = reply->readAll();
            } else {
                pending->error = reply->errorString();
            }
            pending->done = true;
            pending->finished.notify_all();
            reply->deleteLater();
        });
    });

    std::unique_lock wait(pending->mutex);
    pending->finished.wait(wait, [&] { return pending->done || pending->aborted; });
    const bool done = pending->done;
    const bool isHttp = pending->isHttp;
    const int status = pending->status;
    const QString responseText = QString::fromUtf8(pending->body);
    const QString error = pending->error;
    wait.unlock();
    {
        std::lock_guard lock(m_lock);
        if (m_pendingUpload == pending)
            m_pendingUpload.reset();
    }

    if (!done || !isHttp) {
        ZALog(QStringLiteral("%1 network failure: %2")
                  .arg(describe(), !done ? QStringLiteral("upload abandoned")
                                         : (error.isEmpty() ? QStringLiteral("Unknown error") : error)));
        return false;
    }
    bool success = true;
    if (status > 299) {
        if (debugMode() == CorvantisAnalyticsDebugOff) {
            success = false;
        } else {
            const QString message = QStringLiteral("%1 flush failure with response '%2'.").arg(describe(), responseText);
            showDebugModeWarning(message, true);
        }
    }
    ZALog(kSeparator);
    if (ZALogger::wouldLog()) {
        const QString pretty = QString::fromUtf8(QJsonDocument::fromJson(batch).toJson(QJsonDocument::Indented));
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
    stopFlushTimer();
    if (isDisabledRemotely())
        return;
    ZALog(QStringLiteral("starting flush timer."));
    platform::dispatchMain([this, alive = std::weak_ptr<bool>(m_alive)] {
        // Disabled remotely since the call: no timer.
        if (alive.expired() || isDisabledRemotely())
            return;
        const quint64 interval = flushInterval();
        if (interval == 0)
            return;
        delete m_timer;
        m_timer = new QTimer;
        m_timer->setInterval(interval <= 100 ? 100 : int(std::min<quint64>(interval, INT_MAX)));
        QObject::connect(m_timer, &QTimer::timeout, [this, alive] {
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

void CorvantisAnalyticsSDK::abandonUploads()
{
    std::shared_ptr<PendingUpload> pending;
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
        pending = m_pendingUpload;
    }
    if (pending)
        pending->abort();
}
