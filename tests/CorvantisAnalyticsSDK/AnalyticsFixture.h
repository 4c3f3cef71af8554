#pragma once
// A private home, a library object over it, the network state forced as the test needs, a
// settable clock for durations, and readers for what reached the queue.
#include "CorvantisAnalyticsSDK/CorvantisAnalyticsSDK.h"
#include "CorvantisAnalyticsSDK/ZALogger.h"
#include "CorvantisAnalyticsSDK/ZAReachability.h"
#include "platform/Dispatch.h"
#include "support/TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>

class AnalyticsFixture : public ::testing::Test {
protected:
    AnalyticsFixture()
    {
        ZAReachability::overrideStatusForTesting(ZANotReachable);
        CorvantisAnalyticsSDK::setSystemUpTimeSource([this] { return upTime.load(); });
    }
    ~AnalyticsFixture() override
    {
        CorvantisAnalyticsSDK::setSystemUpTimeSource({});
        ZAReachability::overrideStatusForTesting(std::nullopt);
    }

    static void setOnline(bool online)
    {
        ZAReachability::overrideStatusForTesting(online ? ZAReachableDirectly : ZANotReachable);
    }

    std::unique_ptr<CorvantisAnalyticsSDK> make(const QString& url = QStringLiteral("http://127.0.0.1:9/za?project=velmo"),
                                                qint64 debugMode = CorvantisAnalyticsDebugOff)
    {
        auto sdk = std::make_unique<CorvantisAnalyticsSDK>(url, QVariantMap(), debugMode);
        ZALogger::enableLog(false);
        return sdk;
    }

    // Waits, with the main loop running, until everything queued so far on the library's serial
    // queue has run; a batch that work sent out is not waited for.
    static void drainQueue(CorvantisAnalyticsSDK& sdk)
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        sdk.serialQueue().async([done] { *done = true; });
        ASSERT_TRUE(testsupport::waitUntil([&] { return done->load(); }, std::chrono::seconds(60)));
    }

    // drainQueue, and then until the batches it sent are answered and their answers handled (the
    // upload chain keeps the flag up from one batch to the next).
    static void settle(CorvantisAnalyticsSDK& sdk)
    {
        drainQueue(sdk);
        ASSERT_TRUE(testsupport::waitUntil([&] { return !sdk.uploadInFlight(); }, std::chrono::seconds(60)));
        drainQueue(sdk);
    }

    // Every queued record, oldest first, without removing them.
    static QList<QJsonObject> queued(CorvantisAnalyticsSDK& sdk)
    {
        settle(sdk);
        QList<QJsonObject> out;
        if (auto* queue = sdk.messageQueue()) {
            if (const auto rows = queue->getFirstRecords(100000, QStringLiteral("Post"))) {
                for (const QString& row : *rows)
                    out.append(QJsonDocument::fromJson(row.toUtf8()).object());
            }
        }
        return out;
    }

    std::atomic<quint64> upTime{1000000};
    testsupport::ScopedHome home;
};
