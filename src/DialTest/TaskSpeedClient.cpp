/*
 * Runs a list of probe tasks one sub-task at a time. startTask filters tasks by country and by the
 * time since each one last finished, as read back from the store, and queues each kept task's
 * sub-tasks behind a device-information entry. start, startTaskInfo and finished form a loop:
 * start takes the entry at m_taskCount on the main thread, startTaskInfo launches the matching
 * TaskManager measurement, and its result block calls finished, which reports, stamps the finish
 * time and moves on through next. The client keeps itself alive through shared_from_this captures,
 * so it has to be owned by a shared_ptr.
 */
#include "DialTest/TaskSpeedClient.h"

#include "DialTest/DailTestSqlite.h"
#include "DialTest/DeviceManager.h"
#include "DialTest/TaskManager.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"

#include <QDebug>
#include <QRandomGenerator>

namespace {

qint64 nowSeconds() { return platform::clock::now().toSecsSinceEpoch(); }

QString idText(qint32 id) { return QString::number(id); }

}  // namespace

// Unlike the other mappers, this one reads its keys at the top level of the dictionary, not under
// "result".
TaskTestResult TaskTestResult::setTaskTestResultMapper(const QVariantMap& dict)
{
    TaskTestResult r;
    if (const auto it = dict.constFind(QStringLiteral("taskId")); it != dict.cend())
        r.taskId = it->toInt();
    if (const auto it = dict.constFind(QStringLiteral("taskType")); it != dict.cend())
        r.taskType = it->toString();
    if (const auto it = dict.constFind(QStringLiteral("taskUrl")); it != dict.cend())
        r.taskUrl = it->toString();
    if (const auto it = dict.constFind(QStringLiteral("name")); it != dict.cend())
        r.name = it->toString();
    return r;
}

std::shared_ptr<TaskSpeedClient> TaskSpeedClient::create(Random random)
{
    // Built with a shared_ptr owner because start and startTaskInfo call shared_from_this.
    return std::shared_ptr<TaskSpeedClient>(new TaskSpeedClient(std::move(random)));
}

// An empty random source falls back to the global generator. The table is created once per client,
// and that outcome gates the writes in setFinishDate.
TaskSpeedClient::TaskSpeedClient(Random random)
    : m_random(random ? std::move(random) : Random([] { return QRandomGenerator::global()->generate(); })),
      m_openSuccess(DailTestSqlite::sharedDailTestSqlite()->createTable())
{
}

bool TaskSpeedClient::isAllowedToPerformTask(const QVariantList& codes)
{
    // Each task code is compared case-insensitively with the device's code; an empty code list
    // never allows the task.
    const QString mine = DeviceManager().telephonyInfo().value(QStringLiteral("ISOCountryCode")).toString();
    for (const QVariant& code : codes)
        if (code.toString().compare(mine, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool TaskSpeedClient::getFinishDict(qint32 taskId)
{
    const QStringList records = DailTestSqlite::sharedDailTestSqlite()->getDailTestRecord(idText(taskId));
    for (const QString& text : records) {
        // "key:" is found in any case, but "value:" only in lower case.
        const qsizetype keyAt = text.indexOf(QLatin1String("key:"), 0, Qt::CaseInsensitive);
        const qsizetype valueAt = text.indexOf(QLatin1String("value:"));
        if (keyAt < 0 || valueAt < 0)
            continue;
        const qsizetype keyStart = keyAt + 4;
        qsizetype keyEnd = text.indexOf(u' ', keyStart);
        if (keyEnd < 0)
            keyEnd = text.size();
        // Example: "key:12 value:500" inserts "12" mapped to "500"; the key ends at the next
        // space, and the value is everything after "value:". Entries accumulate in m_finishDict
        // across calls.
        m_finishDict.insert(text.mid(keyStart, keyEnd - keyStart), text.mid(valueAt + 6));
    }
    // Returns true when any record exists, even if none of them parsed.
    return !records.isEmpty();
}

QVariantList TaskSpeedClient::getTaskInfo(const QVariantList& detail, qint32 taskId, qint32 mode, qint32 index) const
{
    QVariantList list;
    const auto withId = [taskId](const QVariant& entry) {
        QVariantMap copy = entry.toMap();
        copy.insert(QStringLiteral("id"), taskId);
        return QVariant(copy);
    };
    // Mode 1 keeps detail order. Any other mode rotates from index: for [a, b, c] and index 2 the
    // order is c, a, b. Every copy gets the task's id.
    if (mode == 1) {
        for (const QVariant& entry : detail)
            list.append(withId(entry));
    } else if (!detail.isEmpty()) {
        qsizetype at = index;
        while (list.size() < detail.size()) {
            list.append(withId(detail.at(at)));
            at = at + 1 < detail.size() ? at + 1 : 0;
        }
    }
    list.prepend(QVariantMap{{QStringLiteral("type"), QStringLiteral("deviceInfo")}, {QStringLiteral("id"), taskId}});
    return list;
}

void TaskSpeedClient::startTask(const QVariantList& list, Response response)
{
    m_taskCount = 0;
    m_completeTaskResult = std::move(response);
    if (list.isEmpty())
        return;
    for (const QVariant& item : list) {
        const QVariantMap task = item.toMap();
        if (!isAllowedToPerformTask(task.value(QStringLiteral("ISOCountryCode")).toList()))
            continue;
        const qint64 interval = task.value(QStringLiteral("interval")).toLongLong();
        const qint32 id = task.value(QStringLiteral("id")).toInt();
        const qint32 mode = task.value(QStringLiteral("mode")).toInt();
        const QVariantList detail = task.value(QStringLiteral("detail")).toList();
        // A task without sub-tasks contributes nothing, not even its device information.
        if (detail.isEmpty())
            continue;
        // The modulo keeps the index inside detail, which is non-empty here; it is drawn even in
        // mode 1, where it is not used.
        const qint32 index = qint32(m_random() % quint32(detail.size()));
        if (getFinishDict(id)) {
            // A missing entry reads as 0, so the difference is large and the task runs.
            const qint64 finishedAt = m_finishDict.value(idText(id)).toLongLong();
            const int difference = int(nowSeconds() - finishedAt);
            qInfo().noquote() << QStringLiteral("timeDifference:%1").arg(difference);
            // Both values are in seconds: with an interval of 3600 and a finish 1200 s ago, the
            // task is skipped.
            if (difference < interval) {
                qInfo().noquote() << QStringLiteral("没到时间");
                continue;
            }
        }
        m_allowTaskArray += getTaskInfo(detail, id, mode, index);
    }
    // m_taskCount was reset above, so the run starts at the first queued entry.
    if (!m_allowTaskArray.isEmpty())
        start();
}

void TaskSpeedClient::start()
{
    if (m_taskCount >= m_allowTaskArray.size())
        return;  // the run is over
    const QVariantMap entry = m_allowTaskArray.at(m_taskCount).toMap();
    // On the main thread the entry starts synchronously, so sub-tasks that end at once (device
    // info, upload, empty target) recurse through finished, next and start on one stack.
    if (platform::isMainThread()) {
        startTaskInfo(entry);
        return;
    }
    // Sub-tasks start on the main thread; the thread the last one ended on does not wait for it.
    platform::dispatchMain([self = shared_from_this(), entry] { self->startTaskInfo(entry); });
}

void TaskSpeedClient::next()
{
    ++m_taskCount;
    start();
}

TaskTestResult TaskSpeedClient::base(const QString& type, const std::optional<QString>& target) const
{
    // taskUrl is set only when a target is given, so the device-information result carries none.
    QVariantMap dict{{QStringLiteral("taskType"), type},
                     {QStringLiteral("taskId"), m_currentId},
                     {QStringLiteral("name"), m_currentname}};
    if (target)
        dict.insert(QStringLiteral("taskUrl"), *target);
    return TaskTestResult::setTaskTestResultMapper(dict);
}

void TaskSpeedClient::finished(TaskTestResult result, bool recordFinish)
{
    // The result is reported before the finish stamp and before the next sub-task starts.
    if (m_completeTaskResult)
        m_completeTaskResult(result);
    if (recordFinish)
        setFinishDate();
    next();
}

void TaskSpeedClient::startTaskInfo(const QVariantMap& entry)
{
    // The current id and name live in members that base and setFinishDate read; this is consistent
    // only because sub-tasks run strictly one after another.
    m_currentId = entry.value(QStringLiteral("id")).toInt();
    m_currentname = entry.value(QStringLiteral("name")).toString();
    const QString type = entry.value(QStringLiteral("type")).toString();
    const std::shared_ptr<TaskSpeedClient> self = shared_from_this();

    if (type == QLatin1String("deviceInfo")) {
        // getDeviceInfo answers synchronously, so finished and the next sub-task run before this
        // call returns; false keeps device info from stamping the task as finished.
        TaskManager().getDeviceInfo([self](const DeviceResult& device) {
            TaskTestResult result = self->base(QStringLiteral("deviceInfo"), std::nullopt);
            result.deviceResult = device;
            self->finished(std::move(result), false);
        });
        return;
    }
    // An upload entry is skipped with no result and no finish stamp.
    if (type == QLatin1String("upload")) {
        next();
        return;
    }
    const bool byDomain = type == QLatin1String("icmpPing") || type == QLatin1String("tcpPing") ||
                          type == QLatin1String("combPing") || type == QLatin1String("trace") ||
                          type == QLatin1String("nslookup");
    const bool byUrl =
        type == QLatin1String("download") || type == QLatin1String("web") || type == QLatin1String("video");
    if (!byDomain && !byUrl)
        return;  // an unknown type ends the run
    const QString target = entry.value(byDomain ? QStringLiteral("domain") : QStringLiteral("url")).toString();
    // An empty target gives no response, but it still stamps the task and moves on, the same as
    // next() plus the stamp.
    if (target.isEmpty()) {
        ++m_taskCount;
        setFinishDate();
        start();
        return;
    }

    // Hands a measurement's typed record on as the sub-task's result.
    const auto report = [self, type, target](auto field) {
        return [self, type, target, field](const auto& record) {
            TaskTestResult result = self->base(type, target);
            result.*field = record;
            self->finished(std::move(result), true);
        };
    };

    if (byDomain && type.endsWith(QLatin1String("Ping"))) {
        const auto reportPing = report(&TaskTestResult::pingTestResult);
        // Builds the {"result": {...}} shape that setPingInfoMapper reads, with success stored as
        // 1 or 0.
        const auto ping = [](bool ok, double seconds, qint32 tag, const std::optional<DTError>& error) {
            QVariantMap inner{{QStringLiteral("success"), ok ? 1 : 0},
                              {QStringLiteral("totalTime"), seconds},
                              {QStringLiteral("tag"), tag}};
            if (error)
                inner.insert(QStringLiteral("error"), QVariant::fromValue(*error));
            return PingTestResult::setPingInfoMapper({{QStringLiteral("result"), inner}});
        };
        const auto success = [reportPing, ping](bool ok, double seconds, qint32 tag) {
            reportPing(ping(ok, seconds, tag, std::nullopt));
        };
        const auto failure = [reportPing, ping](double seconds, const DTError& error, qint32 tag) {
            reportPing(ping(false, seconds, tag, error));
        };
        // A local worker, destroyed as soon as the call returns; combPing's fallback captures only
        // the client pointer, so it still works afterwards. Every ping uses a 5 s time-out and tag
        // 0.
        TaskManager manager;
        if (type == QLatin1String("icmpPing"))
            manager.icmpPing(target, 5.0, 0, success, failure);
        else if (type == QLatin1String("tcpPing"))
            manager.tcpPing(target, 5.0, 0, success, failure);
        else
            manager.combPing(target, 5.0, 0, success, failure);
    } else if (type == QLatin1String("trace")) {
        TaskManager().traceRoute(target, report(&TaskTestResult::traceRouteTestResult));
    } else if (type == QLatin1String("nslookup")) {
        TaskManager().nslookUp(target, report(&TaskTestResult::lookUpTestResult));
    } else if (type == QLatin1String("download")) {
        // The download test gets the fixed time-out value 10000.
        TaskManager().testSpeed(target, 10000, report(&TaskTestResult::testSpeedResult));
    } else if (type == QLatin1String("web")) {
        TaskManager().probeWeb(target, report(&TaskTestResult::webTestResult));
    } else {
        // A missing rate or time reads as 0.
        TaskManager().probeVideo(target, entry.value(QStringLiteral("rate")).toInt(),
                                 entry.value(QStringLiteral("time")).toDouble(), report(&TaskTestResult::videoTestResult));
    }
}

void TaskSpeedClient::setFinishDate()
{
    // Keeps one finish record per task id: any old one is deleted first, and the new one, keyed by
    // the id and holding the current seconds, is written only when the table was created.
    const auto store = DailTestSqlite::sharedDailTestSqlite();
    const QString id = idText(m_currentId);
    if (!store->getDailTestRecord(id).isEmpty())
        store->deleteDailTestRecord(id);
    if (m_openSuccess)
        store->addDailTestRecord({{id, nowSeconds()}}, QStringLiteral("FinishTask"));
}
