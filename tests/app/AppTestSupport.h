#pragma once
// What the shell tests stand on: an offline analytics library whose queue the test reads,
// recorders in place of the browser and of ending the application, and the stand-in service's
// record of the requests it took.
#include "CorvantisAnalyticsSDK/ZAReachability.h"
#include "app/AppWorkspace.h"
#include "core/model/JsonMappers.h"
#include "core/store/CacheManager.h"
#include "devservice/DevService.h"
#include "platform/Dispatch.h"
#include "platform/Paths.h"
#include "support/QueuedEvents.h"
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

// The network reported down for the recorder's life, and the cache's folder in place, before the
// library opens its queue.
struct OfflineAnalyticsGround {
    OfflineAnalyticsGround()
    {
        ZAReachability::overrideStatusForTesting(ZANotReachable);
        // The shared cache keeps the file of the first data root this process used.
        platform::paths::ensureDir(QFileInfo(CacheManager::sharedManager().preference().dbPath()).absolutePath());
    }
    ~OfflineAnalyticsGround() { ZAReachability::overrideStatusForTesting(std::nullopt); }
};

class AnalyticsRecorder : private OfflineAnalyticsGround, public testsupport::QueuedEvents {
public:
    // The events recorded as (name, page title, message), for the prompt events.
    QStringList prompts()
    {
        QStringList out;
        for (const QJsonObject& r : records(QStringLiteral("track"))) {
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
