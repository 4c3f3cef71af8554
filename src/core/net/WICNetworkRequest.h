#pragma once
// Plain HTTP GET/POST and file download. Every request gets its own network access manager on
// the main thread and reports exactly once, on the main thread, with the elapsed seconds.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QNetworkReply>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>
#include <utility>

// The library's two switches.
class WICSetting {
public:
    static WICSetting& shareSetting();

    bool isDebug() const { return m_isDebug; }
    void setIsDebug(bool on) { m_isDebug = on; }
    bool logEnable() const { return m_logEnable; }
    void setLogEnable(bool on) { m_logEnable = on; }

private:
    WICSetting() = default;
    std::atomic<bool> m_isDebug{true};
    // Off unless switched on: log lines carry request and reply contents.
    std::atomic<bool> m_logEnable{false};
};

class WICConfig {
public:
    static void environmentIsDebug(bool on);
    static void logEnable(bool on);
};

namespace wiclog_detail {
inline QVariant arg(const char* s) { return QString::fromUtf8(s); }
inline QVariant arg(const QVariant& v) { return v; }
template <class T>
QVariant arg(const T& v)
{
    return QVariant::fromValue(v);
}
}  // namespace wiclog_detail

// One log line per call, only while the log switch is on. Every %-placeholder ("%@", "%ld", ...)
// takes the next argument in its text form; dictionaries and arrays are printed as indented
// JSON with the values of secret keys (passwords, tokens, codes) masked.
class WICLog {
public:
    template <class... Args>
    static void logformat(const char* format, const Args&... args)
    {
        if (!format || !WICSetting::shareSetting().logEnable())
            return;
        write(format, QVariantList{wiclog_detail::arg(args)...});
    }
    static void logformat(const char* format) { logformat<>(format); }

    // The text of one log line, masked; exposed for the pack request's own use of the same form.
    static QString format(const char* format, const QVariantList& args);
    // A copy of a dictionary or array with the values of secret keys replaced, at any depth.
    static QVariant masked(const QVariant& value);

private:
    static void write(const char* format, const QVariantList& args);
};

// What arrived from the server: the final URL, the HTTP status and the headers.
struct WICURLResponse {
    QUrl url;
    int statusCode = 0;
    QList<std::pair<QByteArray, QByteArray>> headers;

    QByteArray header(const QByteArray& name) const;
};

// A transport failure (no reply arrived): Qt's error code and text.
struct WICRequestError {
    QNetworkReply::NetworkError code = QNetworkReply::NoError;
    QString message;

    bool isTimeout() const { return code == QNetworkReply::TimeoutError; }
    bool isCancelled() const { return code == QNetworkReply::OperationCanceledError; }
    QString description() const;
};

// A prepared request for requestWithRequest.
struct WICMutableRequest {
    QUrl url;
    QByteArray httpMethod = "GET";
    QByteArray httpBody;
    double timeoutInterval = 60;  // seconds; 0 means the 15 s default
};

// The handle of a started request.
class WICDataTask {
public:
    virtual ~WICDataTask() = default;
    // Ends the request; its failure callback reports the cancellation (once, as always).
    virtual void cancel() = 0;
};
using WICDataTaskPtr = std::shared_ptr<WICDataTask>;

class WICNetworkRequest {
public:
    using Success = std::function<void(const QByteArray& body, const WICURLResponse& response, int tag, double elapsed)>;
    using Failure = std::function<void(const WICRequestError& error, int tag, double elapsed)>;
    using DownloadProgress = std::function<void(qint64 written, qint64 expected, double elapsed)>;
    using DownloadSuccess =
        std::function<void(bool ok, qint64 expected, const QDateTime& start, const QDateTime& end, double elapsed)>;
    using DownloadFailure = std::function<void(const WICRequestError& error)>;
    // Work on the body of a reply that arrived, run on the background pool (decrypt, parse). It
    // touches nothing but its own copies, and answers what success gets on the main thread (an
    // invalid QVariant stands for none).
    using Unpack = std::function<QVariant(const QByteArray& body, const WICURLResponse& response)>;
    using UnpackedSuccess =
        std::function<void(const QVariant& unpacked, const WICURLResponse& response, int tag, double elapsed)>;

    static inline const QString kContentType = QStringLiteral("application/json; UTF-8");
    static inline const QString kUserAgent = QStringLiteral(
        "Mozilla/5.0 (iPhone; CPU iPhone OS 6_0 like Mac OS X) AppleWebKit/536.26 (KHTML, like Gecko) "
        "Version/6.0 Mobile/10A403 Safari/8536.25 VANDREL");

    // The most bytes one reply may bring ("limits/apiReplyBytes", 32 MiB built in), whether its
    // body is held in memory or a download streams it to a file. A reply that announces or
    // brings more fails as a transport failure, and its connection is closed at once.
    static qint64 replyByteLimit();

    WICNetworkRequest() = default;
    virtual ~WICNetworkRequest() = default;

    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }
    const QString& url() const { return m_url; }
    void setUrl(const QString& url) { m_url = url; }
    QMap<QString, QString>& requestHeader() { return m_requestHeader; }
    const QMap<QString, QString>& requestHeader() const { return m_requestHeader; }
    // The name the server's certificate is checked against when it differs from the URL's host
    // (a retry sent to a cached address of the host); empty means the URL's host.
    void setPeerVerifyName(const QString& name) { m_peerVerifyName = name; }
    const QString& peerVerifyName() const { return m_peerVerifyName; }

    WICDataTaskPtr GETUrl(const QUrl& url, double timeoutInterval, Success success, Failure failure);
    // An empty body sends the request without one.
    WICDataTaskPtr POSTUrl(const QUrl& url, const QByteArray& parameter, double timeoutInterval, Success success,
                           Failure failure);
    WICDataTaskPtr requestWithRequest(WICMutableRequest request, Success success, Failure failure);
    // The same with the body unpacked off the main thread before success gets the result there.
    // A cancel made before then reports the cancellation instead; one of the two always comes.
    WICDataTaskPtr requestUnpacking(WICMutableRequest request, Unpack unpack, UnpackedSuccess success,
                                    Failure failure);

    WICDataTaskPtr downloadUrl(const QUrl& url, double timeoutInterval, const QString& savePath,
                               DownloadProgress downloadProgrees, DownloadSuccess downloadSuccess,
                               DownloadFailure downloadFailure);

private:
    // The request with this object's headers; each call sets the content type and agent afresh.
    QNetworkRequest networkRequest(const WICMutableRequest& request);

    int m_tag = 0;
    QString m_url;
    QMap<QString, QString> m_requestHeader;
    QString m_peerVerifyName;
};
