#pragma once
// What the sign-in tests stand on: an empty app cache with nothing remembered, the core hooks
// emptied, and an offline analytics library whose queue the test reads.
#include "CorvantisAnalyticsSDK/CorvantisAnalyticsSDK.h"
#include "CorvantisAnalyticsSDK/ZALogger.h"
#include "CorvantisAnalyticsSDK/ZAMessageQueueBySqlite.h"
#include "analytics/AnalyticsViewModel.h"
#include "core/CoreHooks.h"
#include "core/account/StatusViewModel.h"
#include "core/store/CacheManager.h"
#include "core/store/WICPreference.h"
#include "platform/Dispatch.h"
#include "platform/Paths.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>

namespace signintest {

inline CacheManager& cache() { return CacheManager::sharedManager(); }
inline StatusViewModel& status() { return StatusViewModel::sharedBaseViewModel(); }

// Empties the cache and what the shared view models keep of it.
inline void resetStore()
{
    platform::paths::ensureDir(QFileInfo(cache().preference().dbPath()).absolutePath());
    cache().preference().clearDB();
    status().setLoginDic(std::nullopt);
    CoreHooks::shared() = CoreHooks();
}

class Analytics {
public:
    Analytics()
    {
        sdk = std::make_unique<CorvantisAnalyticsSDK>(QStringLiteral("http://127.0.0.1:9/za?project=velmo"),
                                                      QVariantMap(), CorvantisAnalyticsDebugOff);
        ZALogger::enableLog(false);
        AnalyticsViewModel::sharedBaseViewModel().setSa(sdk.get());
        settle();
        sdk->messageQueue()->deleteAll();  // the queue file outlives the library object
    }
    ~Analytics()
    {
        AnalyticsViewModel::sharedBaseViewModel().setSa(nullptr);
        sdk.reset();
    }

    // The "msg" of each queued event of that name, oldest first.
    QStringList messages(const QString& name)
    {
        settle();
        QStringList out;
        if (const auto rows = sdk->messageQueue()->getFirstRecords(100000, QStringLiteral("Post")))
            for (const QString& row : *rows) {
                const QJsonObject record = QJsonDocument::fromJson(row.toUtf8()).object();
                if (record.value("event").toString() == name)
                    out << record.value("properties").toObject().value("msg").toString();
            }
        return out;
    }

private:
    void settle()
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        sdk->serialQueue().async([done] { *done = true; });
        EXPECT_TRUE(testsupport::waitUntil([&] { return done->load(); }));
    }
    std::unique_ptr<CorvantisAnalyticsSDK> sdk;
};

}  // namespace signintest
