#pragma once
// The probe library's shared network client: ICMP echo, timed GET and download. It keeps no
// state; every call makes its own handle or request object.
#include "DialTest/DTEchoPingHandle.h"
#include "DialTest/DTNetworkRequest.h"

#include <QString>
#include <functional>

// Ping outcomes: the seconds the probe took and the caller's tag, handed back unchanged.
using DTPingSuccess = std::function<void(bool ok, double seconds, qint32 tag)>;
using DTPingFailure = std::function<void(double seconds, const DTError& error, qint32 tag)>;

class DTNetworkClient {
public:
    static DTNetworkClient& sharedDTNetworkClient();

    // One ICMP echo to the URL text (see DTEchoPingHandle for how it becomes a host).
    void pingHost(const QString& url, double timeoutInterval, qint32 tag, DTEchoPingHandle::Success success,
                  DTPingFailure failure);
    // One timed GET; any response, whatever its status, is a success.
    DTURLTaskPtr tcpPingHost(const QString& url, double timeoutInterval, qint32 tag, DTPingSuccess success,
                             DTPingFailure failure);
    DTURLTaskPtr downloadFileUrl(const QUrl& url, double timeoutInterval,
                                 DTNetworkRequest::DownloadProgress downloadProgrees,
                                 DTNetworkRequest::DownloadSuccess downloadSuccess,
                                 DTNetworkRequest::DownloadFailure downloadFailure);

    // Removes everything below the process's temporary folder, on a background thread; removal
    // errors are ignored. Returns at once.
    void clearDownloadData();

private:
    DTNetworkClient() = default;
};
