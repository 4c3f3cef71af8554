/*
 * Forwards each probe request to a TaskManager and hands its results back through the caller's
 * callbacks. Asynchronous probes get a fresh TaskManager inside a shared holder, and every
 * callback is wrapped so that running it drops the holder's reference once the caller's code has
 * returned. getDeviceInfo, nslookUp, task and deleteDownloadFileCache call a temporary TaskManager
 * that ends with its statement. Probe records are read and deleted synchronously through the
 * DailTestSqlite singleton.
 */
#include "DialTest/DialTestSDk.h"

#include "DialTest/DailTestSqlite.h"

#include <memory>

namespace {

// The worker of one call, dropped by the first outcome that runs.
using Worker = std::shared_ptr<std::shared_ptr<TaskManager>>;

// The outer pointer is what the wrapped callbacks copy and share; the inner one is the reference
// that gets reset, so resetting it from one callback is seen by all the others.
Worker makeWorker() { return std::make_shared<std::shared_ptr<TaskManager>>(std::make_shared<TaskManager>()); }

// Runs the caller's block first, so the TaskManager is still referenced while it runs, then resets
// the shared inner pointer. An empty block still causes the reset. Any later call from another
// copy resets a pointer that is already empty, which does nothing.
template <typename... Args>
std::function<void(Args...)> releasing(Worker worker, std::function<void(Args...)> block)
{
    return [worker, block = std::move(block)](Args... args) {
        if (block)
            block(args...);
        worker->reset();
    };
}

}  // namespace

DialTestSDk::DialTestSDk() : m_client(&DTNetworkClient::sharedDTNetworkClient()) {}

void DialTestSDk::getDeviceInfo(const std::function<void(const DeviceResult&)>& response)
{
    // The response is passed unwrapped to a temporary that is destroyed when this statement ends.
    TaskManager().getDeviceInfo(response);
}

void DialTestSDk::traceRoute(const QString& host, std::function<void(const TraceRouteTestResult&)> response)
{
    // Because the wrapped response captures w, the holder lives as long as TaskManager keeps that
    // callback.
    const Worker w = makeWorker();
    (*w)->traceRoute(host, releasing(w, std::move(response)));
}

void DialTestSDk::nslookUp(const QString& host, const std::function<void(const NSLookUpResult&)>& response)
{
    TaskManager().nslookUp(host, response);
}

void DialTestSDk::probeWeb(const QString& url, std::function<void(const WebTestResult&)> response)
{
    const Worker w = makeWorker();
    (*w)->probeWeb(url, releasing(w, std::move(response)));
}

void DialTestSDk::probeVideo(const QString& url, qint32 bitRate, double totleTime,
                             std::function<void(const VideoTestResult&)> response)
{
    const Worker w = makeWorker();
    (*w)->probeVideo(url, bitRate, totleTime, releasing(w, std::move(response)));
}

void DialTestSDk::testSpeed(const QString& url, qint64 downloadTimeOut,
                            std::function<void(const TestSpeedResult&)> response)
{
    const Worker w = makeWorker();
    (*w)->testSpeed(url, downloadTimeOut, releasing(w, std::move(response)));
}

void DialTestSDk::downloadSpeed(const QVariantList& list, double timeOut, DTDownloadProgress downloadProgrees,
                                DTDownloadComplete completeHandler)
{
    const Worker w = makeWorker();
    (*w)->downloadSpeed(list, timeOut, std::move(downloadProgrees), releasing(w, std::move(completeHandler)));
}

void DialTestSDk::downloadFile(const QString& url, double timeOut, DTDownloadProgress downloadProgrees,
                               DTDownloadComplete completeHandler)
{
    const Worker w = makeWorker();
    (*w)->downloadFile(url, timeOut, std::move(downloadProgrees), releasing(w, std::move(completeHandler)));
}

void DialTestSDk::icmpPing(const QString& url, double timeOut, qint32 tag, DTPingSuccess pingSuccess,
                           DTPingFailure failure)
{
    // Success and failure share one holder, so whichever outcome runs first drops the TaskManager
    // reference.
    const Worker w = makeWorker();
    (*w)->icmpPing(url, timeOut, tag, releasing(w, std::move(pingSuccess)), releasing(w, std::move(failure)));
}

void DialTestSDk::tcpPing(const QString& url, double timeOut, qint32 tag, DTPingSuccess pingSuccess,
                          DTPingFailure failure)
{
    const Worker w = makeWorker();
    (*w)->tcpPing(url, timeOut, tag, releasing(w, std::move(pingSuccess)), releasing(w, std::move(failure)));
}

void DialTestSDk::combPing(const QString& url, double timeOut, qint32 tag, DTPingSuccess pingSuccess,
                           DTPingFailure failure)
{
    const Worker w = makeWorker();
    (*w)->combPing(url, timeOut, tag, releasing(w, std::move(pingSuccess)), releasing(w, std::move(failure)));
}

void DialTestSDk::task(const QVariantList& list, std::function<void(const TaskTestResult&)> response)
{
    // The runner keeps itself alive while its sub-tasks run; the worker is needed only to start it.
    TaskManager().task(list, std::move(response));
}

void DialTestSDk::getProbeRecordByName(const QString& name,
                                       const std::function<void(const QStringList&)>& completeHandler)
{
    // Runs on the caller's thread; the records are fetched even when completeHandler is empty, and
    // then simply not delivered.
    const QStringList records = DailTestSqlite::sharedDailTestSqlite()->getDailTestRecord(name);
    if (completeHandler)
        completeHandler(records);
}

void DialTestSDk::deleteProbeRecordByName(const QString& name)
{
    DailTestSqlite::sharedDailTestSqlite()->deleteDailTestRecord(name);
}

void DialTestSDk::deleteDownloadFileCache() { TaskManager().clearDownloadCache(); }
