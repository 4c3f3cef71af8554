#pragma once
// What the shell tests stand on: an offline analytics library whose queue the test reads,
// recorders in place of the browser and of ending the application, and the stand-in service's
// record of the requests it took.
#include "CorvantisAnalyticsSDK/CorvantisAnalyticsSDK.h"
#include "CorvantisAnalyticsSDK/ZALogger.h"
#include "CorvantisAnalyticsSDK/ZAMessageQueueBySqlite.h"
#include "CorvantisAnalyticsSDK/ZAReachability.h"
#include "analytics/AnalyticsViewModel.h"
#include "app/AppWorkspace.h"
#include "core/model/JsonMappers.h"
#include "core/store/CacheManager.h"
#include "devservice/DevService.h"
#include "platform/Dispatch.h"
#include "platform/Paths.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QUrl>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>

namespace apptest {

class AnalyticsRecorder {
public:
    AnalyticsRecorder()
    {
        ZAReachability::overrideStatusForTesting(ZANotReachable);
        // The shared cache keeps the file of the first data root this process used.
        platform::paths::ensureDir(QFileInfo(CacheManager::sharedManager().preference().dbPath()).absolutePath());
        sdk = std::make_unique<CorvantisAnalyticsSDK>(QStringLiteral("http://127.0.0.1:9/za?project=velmo"),
                                                      QVariantMap(), CorvantisAnalyticsDebugOff);
        ZALogger::enableLog(false);
        AnalyticsViewModel::sharedBaseViewModel().setSa(sdk.get());
        settle();
        sdk->messageQueue()->deleteAll();  // the queue file outlives the library object
    }
    ~AnalyticsRecorder()
    {
        AnalyticsViewModel::sharedBaseViewModel().setSa(nullptr);
        sdk.reset();
        ZAReachability::overrideStatusForTesting(std::nullopt);
    }

    // Until everything asked of the library so far has run on its queue.
    void settle()
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        sdk->serialQueue().async([done] { *done = true; });
        EXPECT_TRUE(testsupport::waitUntil([&] { return done->load(); }));
    }

    // The queued records of one type ("track", "profile_set", ...), oldest first.
    QList<QJsonObject> records(const QString& type = QStringLiteral("track"))
    {
        settle();
        QList<QJsonObject> out;
        if (const auto rows = sdk->messageQueue()->getFirstRecords(100000, QStringLiteral("Post")))
            for (const QString& row : *rows) {
                const QJsonObject record = QJsonDocument::fromJson(row.toUtf8()).object();
                if (record.value("type").toString() == type)
                    out.append(record);
            }
        return out;
    }

    // The events recorded as (name, page title, message), for the prompt events.
    QStringList prompts()
    {
        QStringList out;
        for (const QJsonObject& r : records()) {
            const QString event = r.value("event").toString();
            if (event != "AlertPopup" && event != "AlertPopupClick")
                continue;
            const QJsonObject p = r.value("properties").toObject();
            QString line = event + ':' + p.value("page_title").toString();
            if (p.contains("msg"))
                line += ':' + p.value("msg").toString();
            out << line;
        }
        return out;
    }

    std::unique_ptr<CorvantisAnalyticsSDK> sdk;
};

// The browser and the ending of the application, recorded instead of done.
struct WorkspaceRecorder {
    WorkspaceRecorder()
    {
        app::setUrlOpener([this](const QUrl& url) {
            opened << url;
            return true;
        });
        app::setTerminator([this] { ++terminations; });
    }
    ~WorkspaceRecorder()
    {
        app::setUrlOpener(nullptr);
        app::setTerminator(nullptr);
    }
    QList<QUrl> opened;
    int terminations = 0;
};

// The paths the stand-in service with this data folder took, in the order they came.
inline QStringList requestPaths(const QString& serviceData)
{
    QFile log(QDir(serviceData).filePath(QString::fromLatin1(devservice::DevService::kRequestLog)));
    QStringList paths;
    if (log.open(QIODevice::ReadOnly))
        for (const QByteArray& line : log.readAll().split('\n'))
            if (!line.isEmpty())
                paths << json::parse(line).toMap().value("path").toString();
    return paths;
}

}  // namespace apptest
