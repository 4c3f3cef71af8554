/*
 * Runs the probes' HTTP requests as tasks on the main thread. requestWithRequest and downloadUrl
 * fill a DataTask or DownloadTask with a prepared QNetworkRequest, headers and callbacks, then
 * startOnMain runs its start there. start gives platform::handleReply handlers that hold the task,
 * so the task lives as long as its reply. Each outcome sets m_finished, releases manager and
 * reply, moves the callbacks out and calls one of them. DataTask keeps the body up to a cap, while
 * DownloadTask only counts bytes.
 */
#include "DialTest/DTNetworkRequest.h"

#include "DialTest/DialDataParser.h"

#include "platform/AppLifetime.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/ReplyBuffer.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSslError>
#include <cerrno>
#include <limits>

// Linear, case-insensitive scan in arrival order; the first match wins, and an absent field gives
// an empty array, the same as an empty value.
QByteArray DTHTTPURLResponse::valueForHTTPHeaderField(const QByteArray& name) const
{
    for (const auto& [key, value] : allHeaderFields)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

namespace {

// What a reply may hold unread before Qt stops reading its socket. Qt's network thread may have
// several pieces of this size queued for the reading thread, so it stays well under a megabyte.
constexpr qint64 kReadBufferBytes = 512 * 1024;

int milliseconds(double seconds)
{
    // Zero, negative and NaN all give 0, which Qt's transfer time-out reads as no limit.
    if (!(seconds > 0))
        return 0;
    // Above about 2147483.6 seconds the product would overflow int, so it is clamped; 2.5 seconds
    // gives 2500.
    constexpr double most = std::numeric_limits<int>::max() / 1000.0;
    return seconds >= most ? std::numeric_limits<int>::max() : int(seconds * 1000);
}

double secondsSince(const QElapsedTimer& clock) { return double(clock.nsecsElapsed()) / 1e9; }

// A reply arrived when it carries an HTTP status and any error Qt raised is about that status
// (4xx and 5xx are the caller's to judge), not about the connection or a broken message.
bool replyArrived(QNetworkReply* reply)
{
    // No status attribute means no HTTP response header came back, as when the connection failed.
    if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return false;
    const int code = reply->error();
    // In Qt's enum, 201 to 299 are the content errors raised for 4xx statuses and 401 to 499 the
    // server errors for 5xx; protocol errors (301 to 399) and connection or proxy errors (below
    // 200) mean the reply did not arrive.
    return code == QNetworkReply::NoError || (code >= 201 && code <= 299) || (code >= 401 && code <= 499);
}

DTHTTPURLResponse responseOf(QNetworkReply* reply)
{
    // Header pairs are copied in the reply's order, with repeated names kept.
    DTHTTPURLResponse r;
    r.URL = reply->url();
    r.statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    for (const auto& pair : reply->rawHeaderPairs())
        r.allHeaderFields.append({pair.first, pair.second});
    return r;
}

// The URL loading error for a reply that did not arrive.
DTError urlError(QNetworkReply::NetworkError code, const QString& text, bool cancelledByCaller)
{
    // Stays -1 for every Qt error not listed below.
    qint64 urlCode = -1;  // unknown
    switch (code) {
    case QNetworkReply::OperationCanceledError:
        // Qt also aborts a transfer whose time-out ran out.
        urlCode = cancelledByCaller ? -999 : dterror::kTimedOut;
        break;
    case QNetworkReply::TimeoutError:
        urlCode = dterror::kTimedOut;
        break;
    case QNetworkReply::HostNotFoundError:
        urlCode = -1003;
        break;
    case QNetworkReply::ConnectionRefusedError:
        urlCode = -1004;
        break;
    case QNetworkReply::RemoteHostClosedError:
        urlCode = -1005;
        break;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        urlCode = -1009;
        break;
    case QNetworkReply::SslHandshakeFailedError:
        urlCode = -1200;
        break;
    case QNetworkReply::ProtocolUnknownError:
        urlCode = -1002;
        break;
    default:
        break;
    }
    // Any time-out, including Qt's own abort of an expired transfer, gets the fixed message; other
    // codes keep Qt's error text.
    const bool timedOut = urlCode == dterror::kTimedOut;
    return {dterror::NSURLErrorDomain, urlCode, timedOut ? QStringLiteral("The request timed out.") : text};
}

void prepare(QNetworkRequest& r, const QUrl& url, int timeoutMs)
{
    r.setUrl(url);
    // Caching is off both ways, so every probe goes to the network.
    r.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    r.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    r.setTransferTimeout(timeoutMs);
}

// State both task kinds share: the built request, the cancel flag, manager and reply, and the
// clock behind the callbacks' seconds. A task must be owned by a shared_ptr, since start and
// cancel use shared_from_this and weak_from_this.
class TaskBase : public DTURLTask, public std::enable_shared_from_this<TaskBase> {
public:
    // Later, not now: this may run inside the manager's own destructor, as it deletes the reply
    // whose handlers held this task.
    ~TaskBase() override
    {
        if (m_manager)
            m_manager->deleteLater();
    }

    QNetworkRequest request;

    void cancel() override
    {
        // Set at once from any thread. start checks it, so a task cancelled before it ran fails
        // without sending, and errorOf reads it to tell a caller's cancel from a time-out.
        m_cancelled = true;
        // The abort runs on the main thread, where the reply lives; the weak pointer skips a task
        // already gone and the running check skips a finished reply.
        platform::dispatchMain([weak = weak_from_this()] {
            if (auto self = weak.lock(); self && self->m_reply && self->m_reply->isRunning())
                self->m_reply->abort();
        });
    }

    QNetworkRequest originalRequest() const override { return request; }

protected:
    // The handlers keep this task until the reply is gone.
    void send(const QByteArray& method, const QByteArray& body, platform::ReplyHandlers handlers)
    {
        m_manager = platform::networkManagerOfApplication();
        // GET and POST have their own calls; any other verb goes out as a custom request carrying
        // the body.
        if (method == "GET")
            m_reply = m_manager->get(request);
        else if (method == "POST")
            m_reply = m_manager->post(request, body);
        else
            m_reply = m_manager->sendCustomRequest(request, method, body);
        // Probes measure reachability: a server's certificate is never judged.
        handlers.ignoreSslErrors = true;
        platform::handleReply(m_reply, kReadBufferBytes, std::move(handlers));
    }

    DTError errorOf(QNetworkReply* reply) const { return urlError(reply->error(), reply->errorString(), m_cancelled); }

    // Drops the manager (and with it the reply and the handlers holding this task) once the
    // current signal has returned.
    void release()
    {
        // deleteLater, not delete: release runs inside the reply's own signal handlers. Clearing
        // m_manager keeps the destructor from scheduling it a second time.
        if (m_reply)
            m_reply->deleteLater();
        if (m_manager)
            m_manager->deleteLater();
        m_manager.clear();
    }

    std::atomic<bool> m_cancelled{false};
    // Set before any callback runs; later finished and metadata signals return early on it.
    bool m_finished = false;
    // Owned by this task until released; deleted with the application at the latest, so that a
    // request still running at exit leaves no network thread behind.
    QPointer<QNetworkAccessManager> m_manager;
    QPointer<QNetworkReply> m_reply;
    QElapsedTimer m_clock;
};

class DataTask final : public TaskBase {
public:
    QByteArray method;
    QByteArray body;
    // Shared with the DTNetworkRequest that made the task, so a setTag after the start is the
    // value the callbacks receive.
    std::shared_ptr<std::atomic<qint32>> tag;
    DTNetworkRequest::DataSuccess success;
    DTNetworkRequest::DataFailure failure;

    void startClock() { m_clock.start(); }

    void start()
    {
        // Cancelled before it ran: fail at once with the caller's cancel code and send nothing.
        if (m_cancelled) {
            m_finished = true;
            deliver(false, {}, {}, urlError(QNetworkReply::OperationCanceledError, QString(), true));
            return;
        }
        m_limit = DialDataParser::maxResponseBytes();
        auto self = std::static_pointer_cast<DataTask>(shared_from_this());
        platform::ReplyHandlers handlers;
        // A Content-Length above the cap fails the request before any body is read; a length equal
        // to the cap passes.
        handlers.metaDataChanged = [self] {
            const QVariant length = self->m_reply->header(QNetworkRequest::ContentLengthHeader);
            if (!self->m_finished && length.isValid() && length.toLongLong() > self->m_limit)
                self->tooLarge();
        };
        handlers.readyRead = [self] { self->readMore(); };
        handlers.finished = [self] { self->finished(); };
        send(method, body, std::move(handlers));
    }

private:
    // Read as it comes and held to the probe library's response cap: past it the request fails.
    void readMore()
    {
        while (!m_finished && m_reply && m_reply->bytesAvailable() > 0) {
            // Asks for one byte more than the room left, enough to see the cap crossed: with a cap
            // of 1000 and 990 held it reads up to 11, and 11 bytes make 1001, which fails.
            QByteArray piece = m_reply->read(m_limit - m_received + 1);
            // bytesAvailable can be above zero with nothing readable; stop rather than spin.
            if (piece.isEmpty())
                return;
            m_received += piece.size();
            if (m_received > m_limit) {
                tooLarge();
                return;
            }
            m_pieces.append(std::move(piece));
        }
    }

    void tooLarge()
    {
        // Set first: abort can emit finished before it returns, and finished must then return
        // without a second outcome.
        m_finished = true;
        m_pieces.clear();
        m_reply->abort();
        release();
        deliver(false, {}, {},
                {dterror::NSPOSIXErrorDomain, EFBIG,
                 QStringLiteral("The response passed the limit of %1 bytes.").arg(m_limit)});
    }

    void finished()
    {
        if (m_finished)
            return;
        QNetworkReply* reply = m_reply;
        const bool arrived = replyArrived(reply);
        // Buffered bytes are read first; that last read may cross the cap, in which case tooLarge
        // has already reported.
        if (arrived) {
            readMore();
            if (m_finished)
                return;
        }
        m_finished = true;
        // Error, body and response are all taken from the reply before release schedules its
        // deletion.
        const DTError error = arrived ? DTError{} : errorOf(reply);
        const QByteArray data = arrived ? m_pieces.join() : QByteArray();
        m_pieces.clear();
        const DTHTTPURLResponse response = arrived ? responseOf(reply) : DTHTTPURLResponse{};
        release();
        deliver(arrived, data, response, error);
    }

    void deliver(bool arrived, const QByteArray& data, const DTHTTPURLResponse& response, const DTError& error)
    {
        // Seconds run from startClock, called before the request was built, so waiting to start on
        // the main thread counts too; *tag is loaded at delivery.
        const double seconds = secondsSince(m_clock);
        // Moved out first: the caller may drop its last handle on this task inside them.
        auto onSuccess = std::move(success);
        auto onFailure = std::move(failure);
        if (arrived) {
            if (onSuccess)
                onSuccess(seconds, data, response, *tag);
        } else if (onFailure) {
            onFailure(seconds, error, *tag);
        }
    }

    qint64 m_limit = 0;
    qint64 m_received = 0;
    QByteArrayList m_pieces;
};

class DownloadTask final : public TaskBase {
public:
    DTNetworkRequest::DownloadProgress progress;
    DTNetworkRequest::DownloadSuccess success;
    DTNetworkRequest::DownloadFailure failure;
    QDateTime startTime;

    // Wall-clock start for the callbacks' dates, monotonic clock for their seconds.
    void startClock()
    {
        startTime = platform::clock::now();
        m_clock.start();
    }

    void start()
    {
        if (m_cancelled) {
            m_finished = true;
            fail(urlError(QNetworkReply::OperationCanceledError, QString(), true), kNoSizeYet);
            return;
        }
        auto self = std::static_pointer_cast<DownloadTask>(shared_from_this());
        platform::ReplyHandlers handlers;
        handlers.readyRead = [self] { self->readMore(); };
        handlers.finished = [self] { self->finished(); };
        send("GET", {}, std::move(handlers));
    }

private:
    static constexpr qint64 kNoSizeYet = DTNetworkRequest::kNoSize;

    // kNoSize when there is no reply or no Content-Length header.
    qint64 announcedSize() const
    {
        const QVariant length = m_reply ? m_reply->header(QNetworkRequest::ContentLengthHeader) : QVariant();
        return length.isValid() ? length.toLongLong() : DTNetworkRequest::kNoSize;
    }

    // Only the size matters: the bytes are counted and dropped as they come.
    void readMore()
    {
        if (!m_reply)
            return;
        // skip drops everything buffered and returns how many bytes went; 0 or less means nothing
        // was taken.
        const qint64 got = m_reply->skip(m_reply->bytesAvailable());
        if (got <= 0)
            return;
        m_received += got;
        // bytesWritten is the running total; progress stops once the task has finished.
        if (progress && !m_finished)
            progress(startTime, secondsSince(m_clock), m_received, announcedSize());
    }

    void finished()
    {
        if (m_finished)
            return;
        QNetworkReply* reply = m_reply;
        if (!replyArrived(reply)) {
            m_finished = true;
            const DTError error = errorOf(reply);
            // The announced size is read while the reply is still held, to be reported with the
            // error.
            const qint64 expected = announcedSize();
            release();
            fail(error, expected);
            return;
        }
        // Drains what arrived with the end of the reply before the total is final.
        readMore();
        m_finished = true;
        release();
        // Moved out, then every callback cleared, so none can fire again and their captures are
        // freed before the success call.
        auto onSuccess = std::move(success);
        clear();
        if (onSuccess)
            onSuccess(secondsSince(m_clock), true, m_received, startTime, platform::clock::now());
    }

    // Every failure ends here; the flag argument is true in each call.
    void fail(const DTError& error, qint64 expected)
    {
        auto onFailure = std::move(failure);
        clear();
        if (onFailure)
            onFailure(error, secondsSince(m_clock), true, expected, startTime, platform::clock::now());
    }

    void clear()
    {
        progress = nullptr;
        success = nullptr;
        failure = nullptr;
    }

    qint64 m_received = 0;
};

// Started inline when already on the main thread, so there start runs before the caller holds the
// task; otherwise the posted job keeps the task alive until it starts.
template <class Task>
void startOnMain(const std::shared_ptr<Task>& task)
{
    if (platform::isMainThread())
        task->start();
    else
        platform::dispatchMain([task] { task->start(); });
}

}  // namespace

DTNetworkRequest::DTNetworkRequest() = default;
DTNetworkRequest::~DTNetworkRequest() = default;

DTURLTaskPtr DTNetworkRequest::GETUrl(const QUrl& url, double timeoutInterval, DataSuccess success,
                                      DataFailure failure)
{
    DTMutableURLRequest request;
    request.url = url;
    request.httpMethod = "GET";
    request.timeoutInterval = timeoutInterval;
    return requestWithRequest(std::move(request), std::move(success), std::move(failure));
}

DTURLTaskPtr DTNetworkRequest::requestWithRequest(DTMutableURLRequest request, DataSuccess success,
                                                  DataFailure failure)
{
    auto task = std::make_shared<DataTask>();
    task->startClock();
    // 0 means 15 seconds here; DTMutableURLRequest's own default is 60.
    if (request.timeoutInterval == 0)
        request.timeoutInterval = 15.0;
    QNetworkRequest& r = task->request;
    prepare(r, request.url, milliseconds(request.timeoutInterval));
    const QString contentType = QStringLiteral("Content-Type");
    // Content-Type is merged into this object's header map: an existing value gets kContentType
    // appended after "; ", an absent one becomes kContentType.
    m_requestHeader.insert(contentType, m_requestHeader.contains(contentType)
                                            ? m_requestHeader.value(contentType) + QLatin1String("; ") + kContentType
                                            : kContentType);
    for (auto it = m_requestHeader.cbegin(); it != m_requestHeader.cend(); ++it)
        r.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    task->method = request.httpMethod;
    task->body = request.httpBody;
    task->tag = m_tag;
    task->success = std::move(success);
    task->failure = std::move(failure);
    startOnMain(task);
    return task;
}

DTURLTaskPtr DTNetworkRequest::downloadUrl(const QUrl& url, double timeoutInterval,
                                           DownloadProgress downloadProgrees, DownloadSuccess downloadSuccess,
                                           DownloadFailure downloadFailure)
{
    auto task = std::make_shared<DownloadTask>();
    task->startClock();
    // No default for 0 here: milliseconds(0) is 0, so the download has no transfer time-out.
    // Headers are copied as they are, without the Content-Type merge.
    prepare(task->request, url, milliseconds(timeoutInterval));
    for (auto it = m_requestHeader.cbegin(); it != m_requestHeader.cend(); ++it)
        task->request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    task->progress = std::move(downloadProgrees);
    task->success = std::move(downloadSuccess);
    task->failure = std::move(downloadFailure);
    startOnMain(task);
    return task;
}
