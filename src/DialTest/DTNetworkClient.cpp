/*
 * Entry points the probes share, each building a fresh handle or request per call. pingHost hands
 * the URL text to an echo handle and starts it. tcpPingHost sends a timed GET and reshapes its
 * outcome into the ping callbacks. downloadFileUrl forwards to a request's download, and
 * clearDownloadData empties the temporary folder off the calling thread.
 */
#include "DialTest/DTNetworkClient.h"

#include "platform/Dispatch.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

DTNetworkClient& DTNetworkClient::sharedDTNetworkClient()
{
    // Built on first use; the constructor is private, so this is the only instance.
    static DTNetworkClient client;
    return client;
}

void DTNetworkClient::pingHost(const QString& url, double timeoutInterval, qint32 tag,
                               DTEchoPingHandle::Success success, DTPingFailure failure)
{
    DTEchoPingHandle::initWithHost(url, timeoutInterval, tag)->startPingWithSuccess(std::move(success),
                                                                                  std::move(failure));
}

DTURLTaskPtr DTNetworkClient::tcpPingHost(const QString& url, double timeoutInterval, qint32 tag,
                                          DTPingSuccess success, DTPingFailure failure)
{
    // The request object dies on return, but the task keeps a shared pointer to its tag, so the
    // tag set here still reaches the callbacks.
    DTNetworkPackRequest request;
    request.setTag(tag);
    return request.GETUrl(
        QUrl(url), timeoutInterval,
        [success = std::move(success)](double seconds, const QByteArray&, const DTHTTPURLResponse&, qint32 t) {
            if (success)
                success(true, seconds, t);
        },
        [failure = std::move(failure)](double seconds, const DTError& error, qint32 t) {
            if (failure)
                failure(seconds, error, t);
        });
}

DTURLTaskPtr DTNetworkClient::downloadFileUrl(const QUrl& url, double timeoutInterval,
                                              DTNetworkRequest::DownloadProgress downloadProgrees,
                                              DTNetworkRequest::DownloadSuccess downloadSuccess,
                                              DTNetworkRequest::DownloadFailure downloadFailure)
{
    DTNetworkPackRequest request;
    return request.downloadUrl(url, timeoutInterval, std::move(downloadProgrees), std::move(downloadSuccess),
                               std::move(downloadFailure));
}

void DTNetworkClient::clearDownloadData()
{
    // The path is read on the calling thread and copied into the background job.
    const QString folder = platform::paths::temporary();
    platform::dispatchBackground([folder] {
        // Entries are removed, not followed: a link leads nowhere outside the folder.
        const QFileInfoList entries =
            QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo& entry : entries) {
            if (entry.isDir() && !entry.isSymLink())
                QDir(entry.filePath()).removeRecursively();
            else
                QFile::remove(entry.filePath());
        }
    });
}
