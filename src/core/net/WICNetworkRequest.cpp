#include "core/net/WICNetworkRequest.h"

#include "core/model/JsonMappers.h"
#include "platform/AppLifetime.h"
#include "platform/Async.h"
#include "platform/Dispatch.h"
#include "platform/ReplyBuffer.h"
#include "platform/Settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QSet>
#include <QTemporaryFile>
#include <algorithm>
#include <cstring>

Q_LOGGING_CATEGORY(lcWICLog, "velmo.wic")

// ---- switches and log ----

WICSetting& WICSetting::shareSetting()
{
    static WICSetting setting;
    return setting;
}

void WICConfig::environmentIsDebug(bool on)
{
    WICSetting::shareSetting().setIsDebug(on);
}

void WICConfig::logEnable(bool on)
{
    WICSetting::shareSetting().setLogEnable(on);
}

namespace {

const QSet<QString>& secretKeys()
{
    static const QSet<QString> keys{"password", "newpassword", "pwd",     "phonepwd",
                                    "token",    "authkey",     "smscode", "verifycode"};
    return keys;
}

QString argText(const QVariant& v)
{
    if (!v.isValid() || json::isNull(v))
        return QStringLiteral("(null)");
    switch (v.metaType().id()) {
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        const QByteArray text = json::write(WICLog::masked(v), true);
        return text.isNull() ? QStringLiteral("(unprintable)") : QString::fromUtf8(text);
    }
    default:
        return v.toString();
    }
}

}  // namespace

QVariant WICLog::masked(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::QVariantMap: {
        QVariantMap m = value.toMap();
        for (auto it = m.begin(); it != m.end(); ++it)
            it.value() = secretKeys().contains(it.key().toLower()) ? QVariant(QStringLiteral("******"))
                                                                   : masked(it.value());
        return m;
    }
    case QMetaType::QVariantHash: {
        QVariantMap m;
        const QVariantHash h = value.toHash();
        for (auto it = h.begin(); it != h.end(); ++it)
            m.insert(it.key(), it.value());
        return masked(m);
    }
    case QMetaType::QVariantList: {
        QVariantList l = value.toList();
        for (QVariant& e : l)
            e = masked(e);
        return l;
    }
    default:
        return value;
    }
}

QString WICLog::format(const char* format, const QVariantList& args)
{
    static constexpr char kConversions[] = "@dDiuUxXoOfFeEgGaAcCsSp";
    static constexpr char kModifiers[] = "-+ #0123456789.*hlqLjzt'";
    QString out;
    qsizetype next = 0;
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            const char* run = p;
            while (p[1] && p[1] != '%')
                ++p;
            out += QString::fromUtf8(run, p - run + 1);
            continue;
        }
        if (p[1] == '%') {
            out += u'%';
            ++p;
            continue;
        }
        const char* q = p + 1;
        while (*q && std::strchr(kModifiers, *q))
            ++q;
        if (!*q || !std::strchr(kConversions, *q)) {
            out += u'%';
            continue;
        }
        out += next < args.size() ? argText(args.at(next)) : QString();
        ++next;
        p = q;
    }
    return out;
}

void WICLog::write(const char* format, const QVariantList& args)
{
    qCInfo(lcWICLog).noquote() << WICLog::format(format, args);
}

// ---- response and error ----

QByteArray WICURLResponse::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

QString WICRequestError::description() const
{
    return QStringLiteral("Error %1: %2").arg(int(code)).arg(message);
}

// ---- tasks ----

namespace {

int timeoutMs(double seconds)
{
    if (seconds == 0)
        seconds = 15;
    if (!(seconds > 0))
        return 15000;
    return seconds > 86400 ? 86400 * 1000 : int(seconds * 1000);
}

double secondsSince(const QElapsedTimer& clock)
{
    return double(clock.nsecsElapsed()) / 1e9;
}

// The pieces of a body in one buffer, each piece let go once copied.
QByteArray joined(QByteArrayList pieces)
{
    if (pieces.size() == 1)
        return pieces.takeFirst();
    qsizetype total = 0;
    for (const QByteArray& piece : pieces)
        total += piece.size();
    QByteArray out;
    out.reserve(total);
    for (QByteArray& piece : pieces)
        out += std::exchange(piece, {});
    return out;
}

// What a reply may hold unread before the transport stops reading its socket.
constexpr qint64 kReadBufferBytes = 1024 * 1024;

// The next piece of a body, at most allowance + 1 bytes: enough to tell that the body goes past
// what it may bring, never much more. A compressed body is unpacked as it is read, and in one
// read it could unpack far past the limit.
QByteArray nextPiece(QNetworkReply* reply, qint64 allowance)
{
    constexpr qint64 kUnknown = 64 * 1024;  // a compressed body tells no more than that some is there
    const qint64 available = reply->bytesAvailable();
    if (available <= 0)
        return {};
    const qint64 size = std::min({available > 1 ? available : kUnknown, kReadBufferBytes, allowance + 1});
    return reply->read(size);
}

WICRequestError tooLargeError(qint64 limit)
{
    return {QNetworkReply::UnknownContentError, QStringLiteral("The reply is larger than %1 bytes.").arg(limit)};
}

// A length the server announces; -1 when it announces none.
qint64 announcedLength(QNetworkReply* reply)
{
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    return length.isValid() ? length.toLongLong() : -1;
}

// A reply counts as arrived when it carries an HTTP status and Qt's error, if any, is about that
// status rather than the connection: 4xx and 5xx statuses are for the caller to judge. An error
// on any other status is about the body (one Qt refused to unpack, say): nothing usable arrived.
bool replyArrived(QNetworkReply* reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return false;
    const int code = reply->error();
    return code == QNetworkReply::NoError || (code >= 200 && status.toInt() >= 400);
}

WICURLResponse responseOf(QNetworkReply* reply)
{
    WICURLResponse r;
    r.url = reply->url();
    r.statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    for (const auto& pair : reply->rawHeaderPairs())
        r.headers.append({pair.first, pair.second});
    return r;
}

class TaskBase : public WICDataTask, public std::enable_shared_from_this<TaskBase> {
public:
    // Later, not now: this may run inside the manager's own destructor, as it deletes the reply
    // whose handlers held this task.
    ~TaskBase() override
    {
        if (m_manager)
            m_manager->deleteLater();
    }

    void cancel() override
    {
        m_cancelled = true;
        platform::dispatchMain([weak = weak_from_this()] {
            if (auto self = weak.lock(); self && self->m_reply && self->m_reply->isRunning())
                self->m_reply->abort();
        });
    }

protected:
    WICRequestError errorOf(QNetworkReply* reply) const
    {
        WICRequestError e{reply->error(), reply->errorString()};
        // Qt aborts a transfer whose time-out ran out; tell that apart from a caller's cancel.
        if (e.code == QNetworkReply::OperationCanceledError && !m_cancelled) {
            e.code = QNetworkReply::TimeoutError;
            e.message = QStringLiteral("The request timed out.");
        }
        return e;
    }

    static WICRequestError cancelledError()
    {
        return {QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled")};
    }

    // Ends the request once the reply announces or brings more than its limit.
    virtual void tooLarge() = 0;

    // Hands the reply's signals to the handlers, capping what the reply may bring
    // (replyByteLimit()) and what it holds unread: a sender faster than the main thread waits in
    // the socket, not in memory. The handlers keep this task until the reply is gone.
    void watchReply(platform::ReplyHandlers handlers)
    {
        m_limit = WICNetworkRequest::replyByteLimit();
        handlers.metaDataChanged = [self = shared_from_this()] {
            if (!self->m_finished && announcedLength(self->m_reply) > self->m_limit)
                self->tooLarge();
        };
        platform::handleReply(m_reply, kReadBufferBytes, std::move(handlers));
    }

    // Hands each piece of the body that has arrived to take, in order, counting it against the
    // limit; false once the body goes past it (the request has then ended as too large).
    template <class Take>
    bool readPieces(Take&& take)
    {
        while (true) {
            QByteArray piece = nextPiece(m_reply, m_limit - m_received);
            if (piece.isEmpty())
                return true;
            m_received += piece.size();
            if (m_received > m_limit) {
                tooLarge();
                return false;
            }
            take(std::move(piece));
        }
    }

    // Drops the manager (and with it the reply and the handlers holding this task) once the
    // current signal has returned.
    void release()
    {
        if (m_reply)
            m_reply->deleteLater();
        if (m_manager)
            m_manager->deleteLater();
        m_manager.clear();
    }

    std::atomic<bool> m_cancelled{false};
    bool m_finished = false;
    // Owned by this task until released; deleted with the application at the latest, so that a
    // request still running at exit leaves no network thread behind.
    QPointer<QNetworkAccessManager> m_manager;
    QPointer<QNetworkReply> m_reply;
    QElapsedTimer m_clock;
    qint64 m_limit = 0;
    qint64 m_received = 0;
};

class DataTask final : public TaskBase {
public:
    QNetworkRequest request;
    QByteArray method;
    QByteArray body;
    int tag = 0;
    WICNetworkRequest::Success success;
    // Set instead of success: the body is unpacked off the main thread first.
    WICNetworkRequest::Unpack unpack;
    WICNetworkRequest::UnpackedSuccess unpackedSuccess;
    WICNetworkRequest::Failure failure;

    void startClock() { m_clock.start(); }

    void start()
    {
        if (m_cancelled) {
            fail(cancelledError());
            return;
        }
        m_manager = platform::networkManagerOfApplication();
        if (method == "GET")
            m_reply = m_manager->get(request);
        else if (method == "POST")
            m_reply = m_manager->post(request, body);
        else
            m_reply = m_manager->sendCustomRequest(request, method, body);
        // Read as it comes: the body is counted against the limit on its way in.
        auto self = std::static_pointer_cast<DataTask>(shared_from_this());
        platform::ReplyHandlers handlers;
        handlers.readyRead = [self] { self->readMore(); };
        handlers.finished = [self] { self->finished(); };
        watchReply(std::move(handlers));
    }

private:
    void fail(const WICRequestError& error)
    {
        m_finished = true;
        const double elapsed = secondsSince(m_clock);
        platform::dispatchMain([failure = std::move(failure), error, tag = tag, elapsed] {
            if (failure)
                failure(error, tag, elapsed);
        });
        clear();
    }

    // Kept as the pieces came rather than grown in one buffer, which would copy it over and
    // over and hold two copies at each step.
    void readMore()
    {
        if (!m_finished)
            readPieces([this](QByteArray piece) { m_pieces.append(std::move(piece)); });
    }

    // Ends the request as a transport failure, closing its connection now.
    void tooLarge() override
    {
        m_finished = true;
        const double elapsed = secondsSince(m_clock);
        m_pieces.clear();
        auto onFailure = std::move(failure);
        clear();
        m_reply->abort();
        release();
        if (onFailure)
            onFailure(tooLargeError(m_limit), tag, elapsed);
    }

    void finished()
    {
        if (m_finished)
            return;
        QNetworkReply* reply = m_reply;
        const bool arrived = replyArrived(reply);
        if (arrived) {
            readMore();
            if (m_finished)
                return;
        }
        m_finished = true;
        const double elapsed = secondsSince(m_clock);
        const WICRequestError error = arrived ? WICRequestError{} : errorOf(reply);
        QByteArrayList pieces = std::exchange(m_pieces, {});
        const WICURLResponse response = arrived ? responseOf(reply) : WICURLResponse{};
        release();
        if (arrived && unpack) {
            unpackOffMain(std::move(pieces), response, elapsed);
            return;
        }
        const QByteArray data = arrived ? joined(std::move(pieces)) : QByteArray();
        // Move the callbacks out first: the caller may drop its last handle on this task inside them.
        auto onSuccess = std::move(success);
        auto onFailure = std::move(failure);
        clear();
        if (arrived) {
            if (onSuccess)
                onSuccess(data, response, tag, elapsed);
        } else if (onFailure) {
            onFailure(error, tag, elapsed);
        }
    }

    void unpackOffMain(QByteArrayList pieces, const WICURLResponse& response, double elapsed)
    {
        auto self = std::static_pointer_cast<DataTask>(shared_from_this());
        platform::async([work = std::exchange(unpack, {}), pieces = std::move(pieces), response]() mutable {
                            return work(joined(std::exchange(pieces, {})), response);
                        },
                        QCoreApplication::instance(), [self, response, elapsed](QVariant unpacked) {
                            self->deliver(std::move(unpacked), response, elapsed);
                        });
    }

    void deliver(QVariant unpacked, const WICURLResponse& response, double elapsed)
    {
        auto onSuccess = std::move(unpackedSuccess);
        auto onFailure = std::move(failure);
        clear();
        if (m_cancelled) {
            if (onFailure)
                onFailure(cancelledError(), tag, elapsed);
        } else if (onSuccess) {
            onSuccess(unpacked, response, tag, elapsed);
        }
        // A large reply is freed off the main thread as well; what the callee kept shares it still.
        platform::dispatchBackground([unpacked = std::move(unpacked)] {});
    }

    void clear()
    {
        success = nullptr;
        unpack = nullptr;
        unpackedSuccess = nullptr;
        failure = nullptr;
    }

    QByteArrayList m_pieces;
};

class DownloadTask final : public TaskBase {
public:
    QNetworkRequest request;
    QString savePath;
    WICNetworkRequest::DownloadProgress progress;
    WICNetworkRequest::DownloadSuccess success;
    WICNetworkRequest::DownloadFailure failure;
    QDateTime startTime;

    void start()
    {
        startTime = QDateTime::currentDateTime();
        m_clock.start();
        if (m_cancelled) {
            finish(cancelledError());
            return;
        }
        m_file = std::make_unique<QTemporaryFile>();
        if (!m_file->open()) {
            finish({QNetworkReply::UnknownNetworkError, QStringLiteral("cannot create a temporary file")});
            return;
        }
        m_manager = platform::networkManagerOfApplication();
        m_reply = m_manager->get(request);
        // Streamed to the file, not held: counted against the limit all the same.
        auto self = std::static_pointer_cast<DownloadTask>(shared_from_this());
        platform::ReplyHandlers handlers;
        handlers.readyRead = [self] { self->readMore(); };
        handlers.downloadProgress = [self](qint64 received, qint64 total) {
            if (self->progress)
                self->progress(received, total, secondsSince(self->m_clock));
        };
        handlers.finished = [self] { self->finished(); };
        watchReply(std::move(handlers));
    }

private:
    void readMore()
    {
        if (m_finished)
            return;
        readPieces([this](const QByteArray& piece) {
            if (m_file->write(piece) != piece.size())
                m_writeFailed = true;
        });
    }

    // Ends the download as a transport failure, closing its connection now; the file at the
    // save path stays as it was.
    void tooLarge() override
    {
        m_finished = true;
        m_reply->abort();
        release();
        finish(tooLargeError(m_limit));
    }

    void finished()
    {
        if (m_finished)
            return;
        QNetworkReply* reply = m_reply;
        if (!replyArrived(reply)) {
            m_finished = true;
            const WICRequestError error = errorOf(reply);
            release();
            finish(error);
            return;
        }
        readMore();
        if (m_finished)
            return;
        m_finished = true;
        const qint64 expected = announcedLength(reply);
        release();
        auto onSuccess = std::move(success);
        bool ok = false;
        if (onSuccess) {
            m_file->flush();
            if (!savePath.isEmpty() && !m_writeFailed) {
                QFile::remove(savePath);
                ok = m_file->rename(savePath);
                if (ok)
                    m_file->setAutoRemove(false);
            }
        }
        m_file.reset();
        clear();
        if (onSuccess) {
            const QDateTime end = QDateTime::currentDateTime();
            onSuccess(ok, expected, startTime, end, secondsSince(m_clock));
        }
    }

    void finish(const WICRequestError& error)
    {
        m_finished = true;
        m_file.reset();
        auto onFailure = std::move(failure);
        clear();
        platform::dispatchMain([onFailure = std::move(onFailure), error] {
            if (onFailure)
                onFailure(error);
        });
    }

    void clear()
    {
        progress = nullptr;
        success = nullptr;
        failure = nullptr;
        savePath.clear();
    }

    std::unique_ptr<QTemporaryFile> m_file;
    bool m_writeFailed = false;
};

std::shared_ptr<DataTask> dataTask(QNetworkRequest networkRequest, const WICMutableRequest& request, int tag)
{
    auto task = std::make_shared<DataTask>();
    task->startClock();
    task->request = std::move(networkRequest);
    task->method = request.httpMethod;
    task->body = request.httpBody;
    task->tag = tag;
    return task;
}

template <class Task>
void startOnMain(const std::shared_ptr<Task>& task)
{
    if (platform::isMainThread())
        task->start();
    else
        platform::dispatchMain([task] { task->start(); });
}

}  // namespace

WICDataTaskPtr WICNetworkRequest::GETUrl(const QUrl& url, double timeoutInterval, Success success, Failure failure)
{
    WICMutableRequest request;
    request.url = url;
    request.httpMethod = "GET";
    request.timeoutInterval = timeoutInterval;
    return requestWithRequest(std::move(request), std::move(success), std::move(failure));
}

WICDataTaskPtr WICNetworkRequest::POSTUrl(const QUrl& url, const QByteArray& parameter, double timeoutInterval,
                                          Success success, Failure failure)
{
    WICMutableRequest request;
    request.url = url;
    request.httpMethod = "POST";
    request.httpBody = parameter;
    request.timeoutInterval = timeoutInterval;
    return requestWithRequest(std::move(request), std::move(success), std::move(failure));
}

qint64 WICNetworkRequest::replyByteLimit()
{
    return platform::settings::limit(platform::settings::Key::ApiReplyBytes);
}

QNetworkRequest WICNetworkRequest::networkRequest(const WICMutableRequest& request)
{
    QNetworkRequest r(request.url);
    r.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    r.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    r.setTransferTimeout(timeoutMs(request.timeoutInterval));
    // Set afresh each time: a retry through the same object must not repeat the value.
    m_requestHeader.insert(QStringLiteral("Content-Type"), kContentType);
    m_requestHeader.insert(QStringLiteral("User-Agent"), kUserAgent);
    for (auto it = m_requestHeader.cbegin(); it != m_requestHeader.cend(); ++it)
        r.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    if (!m_peerVerifyName.isEmpty())
        r.setPeerVerifyName(m_peerVerifyName);
    return r;
}

WICDataTaskPtr WICNetworkRequest::requestWithRequest(WICMutableRequest request, Success success, Failure failure)
{
    auto task = dataTask(networkRequest(request), request, m_tag);
    task->success = std::move(success);
    task->failure = std::move(failure);
    startOnMain(task);
    return task;
}

WICDataTaskPtr WICNetworkRequest::requestUnpacking(WICMutableRequest request, Unpack unpack, UnpackedSuccess success,
                                                   Failure failure)
{
    auto task = dataTask(networkRequest(request), request, m_tag);
    task->unpack = unpack ? std::move(unpack) : [](const QByteArray&, const WICURLResponse&) { return QVariant(); };
    task->unpackedSuccess = std::move(success);
    task->failure = std::move(failure);
    startOnMain(task);
    return task;
}

WICDataTaskPtr WICNetworkRequest::downloadUrl(const QUrl& url, double timeoutInterval, const QString& savePath,
                                              DownloadProgress downloadProgrees, DownloadSuccess downloadSuccess,
                                              DownloadFailure downloadFailure)
{
    auto task = std::make_shared<DownloadTask>();
    QNetworkRequest& r = task->request;
    r.setUrl(url);
    r.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    r.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    r.setTransferTimeout(timeoutMs(timeoutInterval));
    task->savePath = savePath;
    task->progress = std::move(downloadProgrees);
    task->success = std::move(downloadSuccess);
    task->failure = std::move(downloadFailure);
    startOnMain(task);
    return task;
}
