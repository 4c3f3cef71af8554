/*
 * Runs network probes and reports their results as analytics events. dialTestTasks hands the task
 * list from the cached probe configuration to the task runner, or to the dial-test SDK when no
 * runner is set. Each result goes through probeTaskProperties, which picks a property set by task
 * type, and is then recorded on the main thread. recordSpeedVideoRecord starts a download speed
 * test only on the day's first app start or VPN open. That result becomes a map, is posted to the
 * main thread and is recorded by recordDialTestData.
 */
#include "connection/SpeedTestManager.h"

#include "DialTest/DialTestSDk.h"
#include "analytics/AnalyticsViewModel.h"
#include "core/account/ClientManagerViewModel.h"
#include "core/account/StatusViewModel.h"
#include "core/store/CacheManager.h"
#include "core/util/StringUtil.h"
#include "platform/Dispatch.h"
#include "platform/Settings.h"

#include <QDebug>

const QString SpeedTestManager::kNetworkProbeTask = QStringLiteral("NetworkProbeTask");
const QString SpeedTestManager::kAutomaticDetectionNetwork = QStringLiteral("AutomaticDetectionNetwork");
// This path is appended to the configured detection host when no detection address is set.
const QString SpeedTestManager::kDefaultDetectionPath = QStringLiteral("/2.3M.webp");

namespace {

using Code = AnalyticsViewModel::PropertyCode;

// Property codes attached to every event; the detection event also carries kIsAuto.
const QList<int> kProbeTaskCodes{Code::kSmartMode, Code::kLine, Code::kPort, Code::kVpn, Code::kLineName};
const QList<int> kDetectionCodes{Code::kSmartMode, Code::kLine,     Code::kPort,
                                 Code::kVpn,       Code::kLineName, Code::kIsAuto};

// The properties and codes are moved into the posted block, so the record runs later on the main
// thread with its own copies.
void recordOnMain(const QString& eventId, QVariantMap properties, QList<int> codes)
{
    // The catalogue reads the app-wide state, which only the main thread touches.
    platform::dispatchMain([eventId, properties = std::move(properties), codes = std::move(codes)] {
        AnalyticsViewModel::sharedBaseViewModel().recordEventWithEventIdDescPropertiesKeyArray(eventId, properties,
                                                                                              codes);
    });
}

QVariantMap pingProperties(const TaskTestResult& r)
{
    // A missing ping result reads as a default-constructed one.
    const PingTestResult ping = r.pingTestResult.value_or(PingTestResult());
    // A failed ping reports -1; otherwise seconds become whole milliseconds, so 0.1234 s gives
    // 123.
    const qint64 consum = ping.success == 0 ? -1 : qint64(ping.totalTime * 1000);
    return {{"consum", consum}, {"domain", r.taskUrl.value_or(QString())}};
}

QVariantMap lookupProperties(const TaskTestResult& r)
{
    const NSLookUpResult lookup = r.lookUpTestResult.value_or(NSLookUpResult());
    return {{"dns", lookup.dns},
            {"ip", lookup.ip},
            {"domain", lookup.domain},
            {"local_ip", lookup.localIp},
            {"consum", lookup.consum}};
}

QVariantMap downloadProperties(const TaskTestResult& r)
{
    // Traffic figures go through formatTraffic, which gives 0 for any value that is not text.
    const TestSpeedResult speed = r.testSpeedResult.value_or(TestSpeedResult());
    return {{"dns_delay", speed.dnsDelay},
            {"connect_delay", speed.connectDelay},
            {"send_request_delay", speed.sendRequestDelay},
            {"receive_response_delay", speed.receiveResponseDelay},
            {"first_package_delay", speed.firstPackageDelay},
            {"download_speed", SpeedTestManager::formatTraffic(speed.speedMean)},
            {"download_size", SpeedTestManager::formatTraffic(speed.downloadSize)},
            {"download_url", r.taskUrl.value_or(QString())},
            {"download_speed_hight", SpeedTestManager::formatTraffic(speed.speedHightPeak)},
            {"download_speed_low", SpeedTestManager::formatTraffic(speed.speedlowPeak)}};
}

QVariantMap webProperties(const TaskTestResult& r)
{
    // Web delays are passed through as they come, with no conversion.
    const WebTestResult web = r.webTestResult.value_or(WebTestResult());
    return {{"connect_delay", web.connectDelay},
            {"dns_delay", web.dnsDelay},
            {"first_package_delay", web.firstPackageDelay},
            {"receive_response_delay", web.receiveResponseDelay},
            {"send_request_delay", web.sendRequestDelay},
            {"page_open_delay", web.pageOpenDelay},
            {"first_screen_delay", web.firstScreenDelay},
            {"url", r.taskUrl.value_or(QString())}};
}

QVariantMap videoProperties(const TaskTestResult& r)
{
    const VideoTestResult video = r.videoTestResult.value_or(VideoTestResult());
    // Uses the download set's speed and delay keys, but puts the tested address under "url" rather
    // than "download_url".
    return {{"download_size", SpeedTestManager::formatTraffic(video.videoSize)},
            {"connect_delay", video.connectDelay},
            {"dns_delay", video.dnsDelay},
            {"first_package_delay", video.firstPackageDelay},
            {"receive_response_delay", video.receiveResponseDelay},
            {"send_request_delay", video.sendRequestDelay},
            {"download_speed_hight", SpeedTestManager::formatTraffic(video.speedHightPeak)},
            {"download_speed", SpeedTestManager::formatTraffic(video.speedMean)},
            {"download_speed_low", SpeedTestManager::formatTraffic(video.speedlowPeak)},
            {"url", r.taskUrl.value_or(QString())}};
}

}  // namespace

SpeedTestManager& SpeedTestManager::sharedManager()
{
    // Built once on first use and never deleted.
    static SpeedTestManager* const instance = new SpeedTestManager();
    return *instance;
}

void SpeedTestManager::setTaskRunner(TaskRunner runner) { m_taskRunner = std::move(runner); }

void SpeedTestManager::setSpeedRunner(SpeedRunner runner) { m_speedRunner = std::move(runner); }

void SpeedTestManager::dialTestTasks()
{
    const std::optional<QVariantMap> probe = CacheManager::sharedManager().getProbeInfo();
    if (!probe || probe->isEmpty())
        return;
    // The configuration must hold a list under "task"; any other shape runs nothing.
    const QVariant tasks = probe->value(QStringLiteral("task"));
    if (tasks.typeId() != QMetaType::QVariantList)
        return;
    // Results go to the shared manager, whichever instance started the tasks.
    auto response = [](const TaskTestResult& result) { sharedManager().reportProbeTaskResult(result); };
    // A runner that has been set replaces the SDK call, so the tasks can be scripted.
    if (m_taskRunner)
        m_taskRunner(tasks.toList(), response);
    else
        DialTestSDk().task(tasks.toList(), response);
}

std::optional<QVariantMap> SpeedTestManager::probeTaskProperties(const TaskTestResult& result)
{
    const QString& type = result.taskType;
    // Device-info tasks are never reported.
    if (type == QLatin1String("deviceInfo"))
        return std::nullopt;
    QVariantMap properties;
    // The three ping types share one property set.
    if (type == QLatin1String("icmpPing") || type == QLatin1String("tcpPing") || type == QLatin1String("combPing"))
        properties = pingProperties(result);
    else if (type == QLatin1String("trace"))
        properties = {{"trace_route", result.traceRouteTestResult.value_or(TraceRouteTestResult()).traceRoute},
                      {"domain", result.taskUrl.value_or(QString())}};
    else if (type == QLatin1String("nslookup"))
        properties = lookupProperties(result);
    else if (type == QLatin1String("download"))
        properties = downloadProperties(result);
    else if (type == QLatin1String("web"))
        properties = webProperties(result);
    else if (type == QLatin1String("video"))
        properties = videoProperties(result);
    // These three fields are added for every reported type, so an unknown type yields only the id,
    // type and name.
    properties.insert(QStringLiteral("task_id"), result.taskId);
    properties.insert(QStringLiteral("task_type"), type);
    properties.insert(QStringLiteral("name"), result.name);
    return properties;
}

void SpeedTestManager::reportProbeTaskResult(const TaskTestResult& result)
{
    if (std::optional<QVariantMap> properties = probeTaskProperties(result))
        recordOnMain(kNetworkProbeTask, std::move(*properties), kProbeTaskCodes);
}

void SpeedTestManager::recordSpeedVideoRecord(qint32 type, const LinePtr& lineInfo)
{
    Q_UNUSED(lineInfo);
    StatusViewModel& status = StatusViewModel::sharedBaseViewModel();
    // Any type other than kTypeStartApp reads the VPN-open count.
    const qint32 count = type == kTypeStartApp ? status.currentDayFirstStartApp() : status.currentDayOpenVpn();
    // Only a count of exactly 1, the day's first, starts a test; any other count only logs the
    // reason.
    if (count == 1) {
        startSpeed(detectionUrl());
        return;
    }
    qInfo().noquote() << (type == kTypeStartApp ? QStringLiteral("不是当天首次启动app")
                                                : QStringLiteral("不是当天首次开启此直连线路"));
}

QString SpeedTestManager::detectionUrl()
{
    // A configured address wins once surrounding spaces are trimmed.
    const QString configured = ClientManagerViewModel::sharedBaseViewModel().automaticDetectionUrl().trimmed();
    if (!configured.isEmpty())
        return configured;
    QString host = platform::settings::text(platform::settings::Key::DetectionHost);
    // Trailing slashes are cut so the path does not get a doubled slash: "h//" gives
    // "h/2.3M.webp".
    while (host.endsWith(u'/'))
        host.chop(1);
    return host + kDefaultDetectionPath;
}

void SpeedTestManager::startSpeed(const QString& url)
{
    // The response turns the result into a map and posts the record to the main thread, carrying
    // the tested address for the event.
    auto response = [url](const TestSpeedResult& result) {
        platform::dispatchMain(
            [url, dict = speedResultDict(result)] { sharedManager().recordDialTestData(dict, url); });
    };
    if (m_speedRunner)
        m_speedRunner(url, kDetectionTimeOut, response);
    else
        DialTestSDk().testSpeed(url, kDetectionTimeOut, response);
}

QVariantMap SpeedTestManager::speedResultDict(const TestSpeedResult& result)
{
    // These keys are the ones recordDialTestData reads back.
    return {{"downloadSize", result.downloadSize},
            {"connectDelay", result.connectDelay},
            {"dnsDelay", result.dnsDelay},
            {"firstPackageDelay", result.firstPackageDelay},
            {"receiveResponseDelay", result.receiveResponseDelay},
            {"sendRequestDelay", result.sendRequestDelay},
            {"speedHightPeak", result.speedHightPeak},
            {"speedMean", result.speedMean},
            {"speedlowPeak", result.speedlowPeak}};
}

void SpeedTestManager::recordDialTestData(const QVariantMap& dict, const QString& testUrl)
{
    // An empty map records nothing; speedResultDict never builds one, so this check matters only
    // for other callers.
    if (dict.isEmpty())
        return;
    const QVariantMap properties{
        {"dns_delay", dict.value(QStringLiteral("dnsDelay"))},
        {"connect_delay", dict.value(QStringLiteral("connectDelay"))},
        {"send_request_delay", dict.value(QStringLiteral("sendRequestDelay"))},
        {"receive_response_delay", dict.value(QStringLiteral("receiveResponseDelay"))},
        {"first_package_delay", dict.value(QStringLiteral("firstPackageDelay"))},
        {"download_speed", formatTraffic(dict.value(QStringLiteral("speedMean")))},
        {"download_size", formatTraffic(dict.value(QStringLiteral("downloadSize")))},
        {"download_url", testUrl},
        {"download_speed_hight", formatTraffic(dict.value(QStringLiteral("speedHightPeak")))},
        {"download_speed_low", formatTraffic(dict.value(QStringLiteral("speedlowPeak")))},
    };
    // Reached from startSpeed, this runs on the main thread, where the response posted it.
    AnalyticsViewModel::sharedBaseViewModel().recordEventWithEventIdDescPropertiesKeyArray(kAutomaticDetectionNetwork,
                                                                                          properties, kDetectionCodes);
}

double SpeedTestManager::formatTraffic(const QVariant& value)
{
    // Only a text value is formatted; numbers and every other type give 0.
    if (value.typeId() != QMetaType::QString)
        return 0;
    return StringUtil::formatTraffic(value.toString());
}
