#pragma once
// Runs the probe tasks the service assigns and, once a day of each kind, a download test of the
// detection address; every measurement becomes an analytics event and nothing else is kept. The
// probe library answers on its own threads: the events are recorded on the main thread.
#include "connection/LineGrouping.h"

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <optional>

struct TaskTestResult;
struct TestSpeedResult;

class SpeedTestManager {
public:
    static const QString kNetworkProbeTask;           // "NetworkProbeTask"
    static const QString kAutomaticDetectionNetwork;  // "AutomaticDetectionNetwork"
    static const QString kDefaultDetectionPath;       // "/2.3M.webp"
    static constexpr qint64 kDetectionTimeOut = 5000;  // milliseconds
    static constexpr qint32 kTypeStartApp = 0;
    static constexpr qint32 kTypeDirectLine = 1;

    // How the probe library is reached; tests put recorders in their place.
    using TaskRunner = std::function<void(const QVariantList& tasks, std::function<void(const TaskTestResult&)> response)>;
    using SpeedRunner =
        std::function<void(const QString& url, qint64 timeOut, std::function<void(const TestSpeedResult&)> response)>;

    static SpeedTestManager& sharedManager();
    SpeedTestManager(const SpeedTestManager&) = delete;
    SpeedTestManager& operator=(const SpeedTestManager&) = delete;

    // Main thread. An empty runner restores the probe library's.
    void setTaskRunner(TaskRunner runner);
    void setSpeedRunner(SpeedRunner runner);

    // The stored probe tasks; nothing without a stored probe configuration.
    void dialTestTasks();
    // The daily detection: type 0 after the start-up status query found the tunnel stopped, 1
    // when a direct line connected. Only the day's first check of each type tests.
    void recordSpeedVideoRecord(qint32 type, const LinePtr& lineInfo);
    void startSpeed(const QString& url);
    // Records the detection event; an empty dictionary records nothing. Main thread.
    void recordDialTestData(const QVariantMap& dict, const QString& testUrl);

    // The event's own properties of one task result; none for device information.
    static std::optional<QVariantMap> probeTaskProperties(const TaskTestResult& result);
    // The speed result's fields under their own names, as recordDialTestData takes them.
    static QVariantMap speedResultDict(const TestSpeedResult& result);
    // Kilobytes of a size or speed text ("1.25 MB"); 0 for anything that is not a text.
    static double formatTraffic(const QVariant& value);
    // The configured detection address, else the built-in file on the detection host.
    static QString detectionUrl();

private:
    SpeedTestManager() = default;

    void reportProbeTaskResult(const TaskTestResult& result);

    TaskRunner m_taskRunner;
    SpeedRunner m_speedRunner;
};
