#pragma once
// The probe task runner: admits the tasks meant for this device and due now, expands each into
// a device-information sub-task followed by its sub-tasks, runs them strictly one after another
// (each started on the main thread) and hands one result per finished sub-task to the caller. A
// task's finish time is kept in the probe record store, so a task runs at most once per interval.
#include "DialTest/DeviceResult.h"
#include "DialTest/NSLookUpResult.h"
#include "DialTest/PingTestResult.h"
#include "DialTest/TestSpeedResult.h"
#include "DialTest/TraceRouteClient.h"
#include "DialTest/VideoTestResult.h"
#include "DialTest/WebTestResult.h"

#include <QMap>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

struct TaskTestResult {
    qint32 taskId = 0;
    QString taskType;
    std::optional<QString> taskUrl;  // none for the device information
    QString name;
    // Exactly one is set.
    std::optional<PingTestResult> pingTestResult;
    std::optional<TestSpeedResult> testSpeedResult;
    std::optional<WebTestResult> webTestResult;
    std::optional<VideoTestResult> videoTestResult;
    std::optional<TraceRouteTestResult> traceRouteTestResult;
    std::optional<NSLookUpResult> lookUpTestResult;
    std::optional<DeviceResult> deviceResult;

    // Applies "taskId", "taskType", "taskUrl" and "name", each only when present.
    static TaskTestResult setTaskTestResultMapper(const QVariantMap& dict);
};

class TaskSpeedClient : public std::enable_shared_from_this<TaskSpeedClient> {
public:
    using Response = std::function<void(const TaskTestResult&)>;
    using Random = std::function<quint32()>;

    // random draws the start sub-task of tasks whose mode is not 1.
    static std::shared_ptr<TaskSpeedClient> create(Random random = {});

    void startTask(const QVariantList& list, Response response);

    // Whether one of the codes is the device's country code, ignoring case.
    static bool isAllowedToPerformTask(const QVariantList& codes);
    bool getFinishDict(qint32 taskId);
    QVariantList getTaskInfo(const QVariantList& detail, qint32 taskId, qint32 mode, qint32 index) const;
    // The whole run, in order.
    const QVariantList& allowTaskArray() const { return m_allowTaskArray; }

private:
    explicit TaskSpeedClient(Random random);

    void start();
    void startTaskInfo(const QVariantMap& entry);
    void setFinishDate();
    // Hands the result on and starts the next sub-task.
    void finished(TaskTestResult result, bool recordFinish);
    TaskTestResult base(const QString& type, const std::optional<QString>& target) const;
    void next();

    Random m_random;
    int m_taskCount = 0;
    bool m_openSuccess = false;
    qint32 m_currentId = 0;
    QString m_currentname;
    Response m_completeTaskResult;
    QVariantList m_allowTaskArray;
    QMap<QString, QString> m_finishDict;
};
