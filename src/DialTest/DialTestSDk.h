#pragma once
// The probe library's one entry: an operation per kind of measurement, the task runner, the
// stored records and the clean-up of download leftovers. Every call is independent and makes a
// worker of its own, kept until the call's outcome has run.
#include "DialTest/TaskManager.h"
#include "DialTest/TaskSpeedClient.h"

#include <QStringList>

class DialTestSDk {
public:
    DialTestSDk();

    void getDeviceInfo(const std::function<void(const DeviceResult&)>& response);
    void traceRoute(const QString& host, std::function<void(const TraceRouteTestResult&)> response);
    void nslookUp(const QString& host, const std::function<void(const NSLookUpResult&)>& response);
    void probeWeb(const QString& url, std::function<void(const WebTestResult&)> response);
    void probeVideo(const QString& url, qint32 bitRate, double totleTime,
                    std::function<void(const VideoTestResult&)> response);
    void testSpeed(const QString& url, qint64 downloadTimeOut, std::function<void(const TestSpeedResult&)> response);
    void downloadSpeed(const QVariantList& list, double timeOut, DTDownloadProgress downloadProgrees,
                       DTDownloadComplete completeHandler);
    void downloadFile(const QString& url, double timeOut, DTDownloadProgress downloadProgrees,
                      DTDownloadComplete completeHandler);
    void icmpPing(const QString& url, double timeOut, qint32 tag, DTPingSuccess pingSuccess, DTPingFailure failure);
    void tcpPing(const QString& url, double timeOut, qint32 tag, DTPingSuccess pingSuccess, DTPingFailure failure);
    void combPing(const QString& url, double timeOut, qint32 tag, DTPingSuccess pingSuccess, DTPingFailure failure);
    void task(const QVariantList& list, std::function<void(const TaskTestResult&)> response);

    // Synchronous: the texts stored under that name, oldest first (empty when none).
    void getProbeRecordByName(const QString& name, const std::function<void(const QStringList&)>& completeHandler);
    void deleteProbeRecordByName(const QString& name);
    // Empties the process's temporary folder in the background.
    void deleteDownloadFileCache();

private:
    DTNetworkClient* m_client;
};
