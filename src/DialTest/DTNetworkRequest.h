#pragma once
// Plain HTTP for the probes: a timed GET whose outcome carries the elapsed time and the caller's
// tag, and a download that only counts the bytes it receives. Each request runs on its own
// network access manager on the main thread and reports on the main thread. Every server
// certificate is accepted: probes measure reachability, not identity.
#include "DialTest/DTError.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QNetworkRequest>
#include <QPair>
#include <QString>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>

// What arrived from the server.
struct DTHTTPURLResponse {
    QUrl URL;
    int statusCode = 0;
    QList<QPair<QByteArray, QByteArray>> allHeaderFields;

    QByteArray valueForHTTPHeaderField(const QByteArray& name) const;
};

struct DTMutableURLRequest {
    QUrl url;
    QByteArray httpMethod = "GET";
    QByteArray httpBody;
    double timeoutInterval = 60;  // seconds
};

// A started request.
class DTURLTask {
public:
    virtual ~DTURLTask() = default;
    // Ends the request; its failure reports the cancellation.
    virtual void cancel() = 0;
    // The request as it was built and sent.
    virtual QNetworkRequest originalRequest() const = 0;
};
using DTURLTaskPtr = std::shared_ptr<DTURLTask>;

class DTNetworkRequest {
public:
    using DataSuccess =
        std::function<void(double seconds, const QByteArray& data, const DTHTTPURLResponse& response, qint32 tag)>;
    using DataFailure = std::function<void(double seconds, const DTError& error, qint32 tag)>;
    using DownloadProgress =
        std::function<void(const QDateTime& start, double seconds, qint64 bytesWritten, qint64 bytesExpected)>;
    using DownloadSuccess = std::function<void(double seconds, bool ok, qint64 bytesReceived, const QDateTime& start,
                                               const QDateTime& end)>;
    using DownloadFailure = std::function<void(const DTError& error, double seconds, bool flag, qint64 bytesExpected,
                                               const QDateTime& start, const QDateTime& end)>;

    static inline const QString kContentType = QStringLiteral("application/json; UTF-8");
    // The byte count of a download whose size the server did not announce.
    static constexpr qint64 kNoSize = -1;

    DTNetworkRequest();
    virtual ~DTNetworkRequest();

    // Read when the outcome is delivered, so a tag set after the start is the one reported.
    qint32 tag() const { return *m_tag; }
    void setTag(qint32 tag) { *m_tag = tag; }
    // Header fields every request of this object carries.
    QMap<QString, QString>& requestHeader() { return m_requestHeader; }

    // A time-out of 0 means 15 seconds.
    DTURLTaskPtr GETUrl(const QUrl& url, double timeoutInterval, DataSuccess success, DataFailure failure);
    DTURLTaskPtr requestWithRequest(DTMutableURLRequest request, DataSuccess success, DataFailure failure);
    // A time-out of 0 sets no limit.
    DTURLTaskPtr downloadUrl(const QUrl& url, double timeoutInterval, DownloadProgress downloadProgrees,
                             DownloadSuccess downloadSuccess, DownloadFailure downloadFailure);

private:
    std::shared_ptr<std::atomic<qint32>> m_tag = std::make_shared<std::atomic<qint32>>(0);
    QMap<QString, QString> m_requestHeader;
};

// The request class the network client makes its requests from.
class DTNetworkPackRequest : public DTNetworkRequest {};
