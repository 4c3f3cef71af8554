#pragma once
// An offline analytics library handed to the shared view model, and readers of what it queued.
// Nothing leaves the machine: the collector address points at a closed port, so every event stays
// in the library's queue for the test to read.
#include "CorvantisAnalyticsSDK/CorvantisAnalyticsSDK.h"
#include "CorvantisAnalyticsSDK/ZALogger.h"
#include "CorvantisAnalyticsSDK/ZAMessageQueueBySqlite.h"
#include "analytics/AnalyticsViewModel.h"
#include "platform/Dispatch.h"
#include "support/TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>

namespace testsupport {

// Until everything asked of the library so far has run on its queue.
inline void settleAnalytics(CorvantisAnalyticsSDK& sdk, std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    sdk.serialQueue().async([done] { *done = true; });
    EXPECT_TRUE(waitUntil([&] { return done->load(); }, timeout));
}

// Every record the library queued so far, oldest first.
inline QList<QJsonObject> queuedRecords(CorvantisAnalyticsSDK& sdk)
{
    settleAnalytics(sdk);
    QList<QJsonObject> out;
    if (const auto rows = sdk.messageQueue()->getFirstRecords(100000, QStringLiteral("Post")))
        for (const QString& row : *rows)
            out.append(QJsonDocument::fromJson(row.toUtf8()).object());
    return out;
}

// The properties of each queued record of the event, oldest first.
inline QList<QJsonObject> queuedProperties(CorvantisAnalyticsSDK& sdk, const QString& event)
{
    QList<QJsonObject> out;
    for (const QJsonObject& record : queuedRecords(sdk))
        if (record.value("event").toString() == event)
            out.append(record.value("properties").toObject());
    return out;
}

class QueuedEvents {
public:
    explicit QueuedEvents(const QString& collector = QStringLiteral("http://127.0.0.1:9/za?project=velmo"))
        : sdk(std::make_unique<CorvantisAnalyticsSDK>(collector, QVariantMap(), CorvantisAnalyticsDebugOff))
    {
        ZALogger::enableLog(false);
        AnalyticsViewModel::sharedBaseViewModel().setSa(sdk.get());
        clear();
    }
    ~QueuedEvents()
    {
        AnalyticsViewModel::sharedBaseViewModel().setSa(nullptr);
        sdk.reset();
    }
    QueuedEvents(const QueuedEvents&) = delete;
    QueuedEvents& operator=(const QueuedEvents&) = delete;

    void settle(std::chrono::milliseconds timeout = std::chrono::seconds(30)) { settleAnalytics(*sdk, timeout); }

    // Forgets what is queued; the queue file outlives the library object, so a new one starts
    // with the records of the test before.
    void clear()
    {
        settle();
        sdk->messageQueue()->deleteAll();
    }

    // Every queued record, oldest first.
    QList<QJsonObject> records() { return queuedRecords(*sdk); }

    // The queued records of one type ("track", "profile_set", ...), oldest first.
    QList<QJsonObject> records(const QString& type)
    {
        QList<QJsonObject> out;
        for (const QJsonObject& record : records())
            if (record.value("type").toString() == type)
                out.append(record);
        return out;
    }

    // The properties of each queued record of the event, oldest first.
    QList<QJsonObject> properties(const QString& event) { return queuedProperties(*sdk, event); }

    // The "msg" of each queued record of the event, oldest first.
    QStringList messages(const QString& event)
    {
        QStringList out;
        for (const QJsonObject& p : properties(event))
            out << p.value("msg").toString();
        return out;
    }

    std::unique_ptr<CorvantisAnalyticsSDK> sdk;
};

}  // namespace testsupport
