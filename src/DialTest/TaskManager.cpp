/*
 * Turns each measurement request into a call on the process-wide network client or a measurement
 * client, and wraps the raw dictionary each one answers with in its typed record before handing it
 * to the caller's block. Ping targets are normalised by icmpTarget and tcpTarget, and combPing
 * chains an echo into a GET. Parallel downloads share one heap record through their callbacks,
 * whose tally decides when the single completion runs; a single download reports on its own. The
 * worker holds only the client pointer and the download it started last.
 */
#include "DialTest/TaskManager.h"

#include "DialTest/DeviceManager.h"
#include "DialTest/DTOffMain.h"
#include "DialTest/DnsParser.h"
#include "DialTest/TaskSpeedClient.h"
#include "DialTest/TestProbeVideoClient.h"
#include "DialTest/TestProbeWebClient.h"
#include "DialTest/TestSpeedClient.h"
#include "platform/Clock.h"

#include <QUrl>
#include <mutex>

namespace {

bool hasWebScheme(const QString& url)
{
    return url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

}  // namespace

// Every worker takes the address of the one client that sharedDTNetworkClient() returns.
TaskManager::TaskManager() : m_client(&DTNetworkClient::sharedDTNetworkClient()) {}

// A text that merely contains "http" somewhere (a host named "httpd.example") is a host, not a
// URL: only a real scheme makes the host part the target.
QString TaskManager::icmpTarget(const QString& url)
{
    if (!hasWebScheme(url))
        return url;
    const QString host = QUrl(url).host();
    return host.isEmpty() ? url : host;
}

QString TaskManager::tcpTarget(const QString& url)
{
    return hasWebScheme(url) ? url : QLatin1String("http://") + url;
}

void TaskManager::icmpPing(const QString& url, double timeOut, qint32 tag, DTPingSuccess pingSuccess,
                           DTPingFailure failure)
{
    // pingHost's success block gives only (seconds, tag), so it is adapted to DTPingSuccess by
    // supplying ok = true; an empty pingSuccess is skipped.
    m_client->pingHost(
        icmpTarget(url), timeOut, tag,
        [pingSuccess = std::move(pingSuccess)](double seconds, qint32 t) {
            if (pingSuccess)
                pingSuccess(true, seconds, t);
        },
        std::move(failure));
}

void TaskManager::tcpPing(const QString& url, double timeOut, qint32 tag, DTPingSuccess pingSuccess,
                          DTPingFailure failure)
{
    m_client->tcpPingHost(tcpTarget(url), timeOut, tag, std::move(pingSuccess), std::move(failure));
}

void TaskManager::combPing(const QString& url, double timeOut, qint32 tag, DTPingSuccess pingSuccess,
                           DTPingFailure failure)
{
    // The client pointer is copied so the fallback does not capture this: the worker may be a
    // local that is already destroyed when the echo fails. pingSuccess is copied rather than moved
    // because both the echo and the fallback GET may call it.
    DTNetworkClient* client = m_client;
    // The echo's own failure is dropped: the GET decides.
    icmpPing(url, timeOut, tag, pingSuccess,
             [client, url, timeOut, tag, pingSuccess, failure](double, const DTError&, qint32) {
                 // tcpTarget is applied to the original text, so the fallback GET fetches the full
                 // URL even though the echo went to its host only.
                 client->tcpPingHost(tcpTarget(url), timeOut, tag, pingSuccess, failure);
             });
}

void TaskManager::nslookUp(const QString& host, const std::function<void(const NSLookUpResult&)>& response)
{
    // The first block runs the lookup and returns the record, which is then handed to the second
    // block; host is captured by value because the first block may run on another thread.
    dialtest::offMainThread(
        [host] {
            DnsParser parser;
            const QString localIp = parser.deviceIPAdress();
            const QString dns = parser.outPutDNSServers();
            const QString ip = parser.getDNSsWithDormain(host);
            // This must follow getDNSsWithDormain, which sets the duration that getParserDNSTime
            // answers.
            const qint64 consum = parser.getParserDNSTime();
            // The answer is given the same {"result": {...}} shape as a stored record, so it goes
            // through the one mapper.
            const QVariantMap inner{{QStringLiteral("localIp"), localIp},
                                    {QStringLiteral("domain"), host},
                                    {QStringLiteral("dns"), dns},
                                    {QStringLiteral("ip"), ip},
                                    {QStringLiteral("consum"), consum}};
            return NSLookUpResult::setNSLookUpResultMapper({{QStringLiteral("result"), inner}});
        },
        [response](const NSLookUpResult& result) {
            if (response)
                response(result);
        });
}

void TaskManager::testSpeed(const QString& url, qint64 downloadTimeOut,
                            std::function<void(const TestSpeedResult&)> response)
{
    // The raw dictionary is wrapped under "result" so the record mapper reads it just like a
    // stored record; probeWeb and probeVideo below do the same.
    TestSpeedClient::create()->testSpeed(url, downloadTimeOut, [response = std::move(response)](const QVariantMap& dict) {
        if (response)
            response(TestSpeedResult::setTestSpeedResultMapper({{QStringLiteral("result"), dict}}));
    });
}

void DTDownloadTally::add(double s, qint64 received, bool ok, qint64 announced)
{
    ++finished;
    seconds += s;
    // Example: a failure that announced 5000 bytes after 1200 arrived counts 5000; with nothing
    // announced (-1) it counts 1200, and a negative received count is clamped to 0.
    bytes += ok ? received : (announced >= 0 ? announced : std::max<qint64>(0, received));
}

QString DTDownloadTally::parallelSpeedText(qint64 bytes, double seconds)
{
    // seconds is the sum of all the downloads' durations, not wall time: two downloads of 1 MiB
    // taking 2 s each give 2 MiB over 4 s, so kb is 512, mb is 0.5, and the text is "512KB/S".
    const double kb = double(bytes) / seconds / 1024;
    const double mb = kb / 1024;
    return mb < 1 ? QString::asprintf("%.fKB/S", kb) : QString::asprintf("%.1fMB/S", mb);
}

QString DTDownloadTally::singleSpeedText(qint64 bytes, double seconds)
{
    const double kb = double(bytes) / seconds / 1024;
    const double mb = kb / 1024;
    // Example: 1.5 MiB in 1 s gives kb 1536, so mb is 1.5 and the text is "1.50 MB/S"; 300 KiB in
    // 1 s gives "300.00 KB/S".
    return mb < 1 ? QString::asprintf("%.2f KB/S", kb) : QString::asprintf("%.2f MB/S", mb);
}

void TaskManager::getDeviceInfo(const std::function<void(const DeviceResult&)>& response)
{
    DeviceManager manager;
    const QString cpu = manager.getCPUUsage();
    const QString memory = manager.getMemory();
    // Later inserts replace earlier keys: device info overrides telephony keys of the same name,
    // and CPURate and memoryRate are set last. All of this runs on the caller's thread before the
    // response.
    QVariantMap dict = manager.telephonyInfo();
    const QVariantMap info = manager.deviceInfo();
    for (auto it = info.cbegin(); it != info.cend(); ++it)
        dict.insert(it.key(), it.value());
    dict.insert(QStringLiteral("CPURate"), cpu);
    dict.insert(QStringLiteral("memoryRate"), memory);
    if (response)
        response(DeviceResult::setDeviceResultMapper(dict));
}

void TaskManager::traceRoute(const QString& host, std::function<void(const TraceRouteTestResult&)> response)
{
    // The trace's thread is never waited for, and what its log goes on to (the caller's store
    // and reports) may be gone when a trace outlives the application: started on the main thread,
    // the log goes back there.
    TraceRouteClient client;
    // The log string is wrapped as {"result": {"traceRoute": log}} so it reaches the record mapper
    // in the same shape as a stored record.
    client.startTraceRoute(host, dialtest::backOnMainThread(std::function<void(const QString&)>(
                                     [response = std::move(response)](const QString& log) {
                                         if (response)
                                             response(TraceRouteTestResult::setTraceRouteTestResultMapper(
                                                 {{QStringLiteral("result"),
                                                   QVariantMap{{QStringLiteral("traceRoute"), log}}}}));
                                     })));
}

void TaskManager::probeWeb(const QString& url, std::function<void(const WebTestResult&)> response)
{
    TestProbeWebClient::create()->probeWeb(url, [response = std::move(response)](const QVariantMap& dict) {
        if (response)
            response(WebTestResult::setWebTestResultMapper({{QStringLiteral("result"), dict}}));
    });
}

void TaskManager::probeVideo(const QString& url, qint32 bitRate, double totleTime,
                             std::function<void(const VideoTestResult&)> response)
{
    TestProbeVideoClient::create()->probeVideo(url, bitRate, totleTime,
                                               [response = std::move(response)](const QVariantMap& dict) {
                                                   if (response)
                                                       response(VideoTestResult::setVideoTestResultMapper(
                                                           {{QStringLiteral("result"), dict}}));
                                               });
}

namespace {

// What the parallel downloads share; they all report on the main thread.
struct ParallelDownloads {
    // The moment the batch began; progress rates are measured from it.
    QDateTime start;
    // The number of list entries; the completion runs when tally.finished reaches it.
    qint64 count = 0;
    DTDownloadTally tally;
    // A copy of tally.bytes that progress callbacks read, so the rate includes the downloads that
    // have already ended.
    qint64 finishedBytes = 0;
    DTDownloadProgress progress;
    DTDownloadComplete complete;
};

}  // namespace

void TaskManager::downloadSpeed(const QVariantList& list, double, DTDownloadProgress downloadProgrees,
                                DTDownloadComplete completeHandler)
{
    // Every callback of every download captures this record, so it lives until the last of those
    // callbacks is released.
    auto shared = std::make_shared<ParallelDownloads>();
    shared->start = platform::clock::now();
    shared->count = list.size();
    shared->progress = std::move(downloadProgrees);
    shared->complete = std::move(completeHandler);
    for (const QVariant& entry : list) {
        QString text = entry.toMap().value(QStringLiteral("url")).toString();
        if (!text.contains(QLatin1String("http")))
            text = QLatin1String("http://") + text;
        // What this download has received so far, for a failure without an announced size.
        auto received = std::make_shared<qint64>(0);
        // Every ending goes through here. The ok and error passed to the completion are those of
        // the download that ended last; earlier failures show only in the byte total.
        const auto ended = [shared](bool ok, double seconds, qint64 bytes, qint64 announced, const QDateTime& end,
                                    const std::optional<DTError>& error) {
            shared->tally.add(seconds, bytes, ok, announced);
            shared->finishedBytes = shared->tally.bytes;
            if (shared->tally.finished != shared->count || !shared->complete)
                return;
            const DTDownloadTally& t = shared->tally;
            shared->complete(ok, DTDownloadTally::parallelSpeedText(t.bytes, t.seconds), t.seconds, t.bytes,
                             shared->start, end, ok ? std::nullopt : error);
        };
        // m_task is overwritten on each iteration, so currentTask() answers the last download
        // started.
        m_task = m_client->downloadFileUrl(
            QUrl(text), 60.0,
            [shared, received](const QDateTime&, double, qint64 written, qint64) {
                *received = written;
                if (!shared->progress)
                    return;
                const double since = double(shared->start.msecsTo(platform::clock::now())) / 1000;
                // Example: 3000 bytes written, no download finished yet, 0.5 s after the start:
                // the integer division gives 2 KB, so the rate is 4 KB/s.
                shared->progress(float(double((shared->finishedBytes + written) / 1024) / since));
            },
            [ended](double seconds, bool, qint64 bytes, const QDateTime&, const QDateTime& end) {
                // A successful download counts its received bytes as both the received and the
                // announced size.
                ended(true, seconds, bytes, bytes, end, std::nullopt);
            },
            [ended, received](const DTError& error, double seconds, bool, qint64 expected, const QDateTime&,
                              const QDateTime& end) { ended(false, seconds, *received, expected, end, error); });
    }
}

void TaskManager::downloadFile(const QString& url, double timeOut, DTDownloadProgress downloadProgrees,
                               DTDownloadComplete completeHandler)
{
    // The start time is shared by the progress rate and the completion, and is taken before the
    // request is issued.
    const QDateTime start = platform::clock::now();
    auto received = std::make_shared<qint64>(0);
    m_task = m_client->downloadFileUrl(
        QUrl(url), timeOut,
        [start, received, downloadProgrees](const QDateTime&, double, qint64 written, qint64) {
            *received = written;
            const double since = double(start.msecsTo(platform::clock::now())) / 1000;
            if (downloadProgrees)
                downloadProgrees(float(double(written / 1024) / since));
        },
        [start, completeHandler](double seconds, bool, qint64 bytes, const QDateTime&, const QDateTime& end) {
            if (completeHandler)
                completeHandler(true, DTDownloadTally::singleSpeedText(bytes, seconds), seconds, bytes, start, end,
                                std::nullopt);
        },
        [start, received, completeHandler](const DTError& error, double seconds, bool, qint64 expected,
                                           const QDateTime&, const QDateTime& end) {
            // Same rule as DTDownloadTally::add: with expected at -1 and 700 bytes received, 700
            // is reported.
            const qint64 bytes = expected >= 0 ? expected : std::max<qint64>(0, *received);
            if (completeHandler)
                completeHandler(false, DTDownloadTally::singleSpeedText(bytes, seconds), seconds, bytes, start, end,
                                error);
        });
}

void TaskManager::clearDownloadCache() { m_client->clearDownloadData(); }

void TaskManager::task(const QVariantList& list, std::function<void(const TaskTestResult&)> response)
{
    // Each call builds a new task runner, which the response calls reach through shared ownership.
    TaskSpeedClient::create()->startTask(list, std::move(response));
}
