#pragma once
// The per-call worker: turns a target text into the pinged host or fetched URL, and a name
// lookup into its result record. It keeps nothing between calls; its outcomes do not depend on
// the worker staying alive.
#include "DialTest/DTNetworkClient.h"
#include "DialTest/DeviceResult.h"
#include "DialTest/NSLookUpResult.h"
#include "DialTest/TestSpeedResult.h"
#include "DialTest/TraceRouteClient.h"
#include "DialTest/VideoTestResult.h"
#include "DialTest/WebTestResult.h"

#include <QDateTime>
#include <QString>
#include <QVariantList>
#include <functional>
#include <optional>

struct TaskTestResult;

// Download-speed outcomes: the rate so far in KB/s; then (ok, speed text, seconds, bytes, start,
// end, error).
using DTDownloadProgress = std::function<void(float kbPerSecond)>;
using DTDownloadComplete = std::function<void(bool ok, const QString& speed, double seconds, qint64 bytes,
                                              const QDateTime& start, const QDateTime& end,
                                              const std::optional<DTError>& error)>;

// The totals of the parallel downloads and their rate text.
struct DTDownloadTally {
    int finished = 0;
    double seconds = 0;
    qint64 bytes = 0;

    // A failed download counts its announced size, or what arrived when none was announced.
    void add(double s, qint64 received, bool ok, qint64 announced);
    // "%.fKB/S" below 1 MB/s, else "%.1fMB/S".
    static QString parallelSpeedText(qint64 bytes, double seconds);
    // "%.2f KB/S" below 1 MB/s, else "%.2f MB/S".
    static QString singleSpeedText(qint64 bytes, double seconds);
};

class TaskManager {
public:
    TaskManager();

    DTNetworkClient* client() const { return m_client; }

    // Targets are URL texts kept as given: a bare "host:port" is a valid target here.
    // ICMP echo to the URL's host, or to the text itself when it names no scheme.
    void icmpPing(const QString& url, double timeOut, qint32 tag, DTPingSuccess pingSuccess, DTPingFailure failure);
    // GET of the URL; a text without an http or https scheme is fetched over http.
    void tcpPing(const QString& url, double timeOut, qint32 tag, DTPingSuccess pingSuccess, DTPingFailure failure);
    // ICMP first; when it fails, a GET with the same time-out and tag gives the outcome.
    void combPing(const QString& url, double timeOut, qint32 tag, DTPingSuccess pingSuccess, DTPingFailure failure);

    // Called on the main thread, the lookup runs on a thread of its own and the response comes
    // back to the main thread later; called on any other thread, it runs before the call returns.
    void nslookUp(const QString& host, const std::function<void(const NSLookUpResult&)>& response);
    // The socket download speed test; the response runs where the test ends (the connection's
    // thread, or the thread the first lookup reported on when it fails).
    void testSpeed(const QString& url, qint64 downloadTimeOut, std::function<void(const TestSpeedResult&)> response);

    // Synchronous: the device facts (processor, memory, identifier, model).
    void getDeviceInfo(const std::function<void(const DeviceResult&)>& response);
    // The response runs on the main thread when the trace was started there, else on the trace's
    // own thread.
    void traceRoute(const QString& host, std::function<void(const TraceRouteTestResult&)> response);
    void probeWeb(const QString& url, std::function<void(const WebTestResult&)> response);
    void probeVideo(const QString& url, qint32 bitRate, double totleTime,
                    std::function<void(const VideoTestResult&)> response);
    // Every {"url": ...} of the list at once, each with a 60 s time-out whatever timeOut says;
    // the complete block runs once all have ended, never for an empty list.
    void downloadSpeed(const QVariantList& list, double timeOut, DTDownloadProgress downloadProgrees,
                       DTDownloadComplete completeHandler);
    void downloadFile(const QString& url, double timeOut, DTDownloadProgress downloadProgrees,
                      DTDownloadComplete completeHandler);
    // Empties the process's temporary folder in the background.
    void clearDownloadCache();
    // The probe task runner; the response runs once per finished sub-task.
    void task(const QVariantList& list, std::function<void(const TaskTestResult&)> response);

    // The download the worker started last, until it ends.
    DTURLTaskPtr currentTask() const { return m_task; }

    // The host an ICMP ping of url goes to, and the URL a TCP ping of it fetches.
    static QString icmpTarget(const QString& url);
    static QString tcpTarget(const QString& url);

private:
    DTNetworkClient* m_client;
    DTURLTaskPtr m_task;
};
