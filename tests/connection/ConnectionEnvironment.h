#pragma once
// What the connection tests stand on: the stand-in service on 127.0.0.1, an empty app store with
// the current-line state opened, the line slots filled, an offline analytics library whose queue
// the test reads, and every "RefershAllLineNotification" recorded.
#include "CorvantisAnalyticsSDK/ZAReachability.h"
#include "analytics/AnalyticsViewModel.h"
#include "connection/LineViewModel.h"
#include "core/CoreHooks.h"
#include "core/account/StatusViewModel.h"
#include "core/account/UserViewModel.h"
#include "core/model/JsonMappers.h"
#include "core/store/CacheManager.h"
#include "core/store/WIShareData.h"
#include "devservice/DevService.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "support/QueuedEvents.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace connectiontest {

inline const QString kAppGroup = QStringLiteral("group.cc.holvane.major.targetvpn");

struct Outcome {
    int calls = 0;
    bool success = false;
    int status = 0;
    QString msg;

    LineViewModel::Completion completion()
    {
        return [this](bool ok, int s, const QString& m) {
            ++calls;
            success = ok;
            status = s;
            msg = m;
        };
    }
    bool wait() { return testsupport::waitUntil([this] { return calls > 0; }, std::chrono::seconds(60)); }
};

inline CacheManager& cache() { return CacheManager::sharedManager(); }
inline WIShareData& shareData() { return WIShareData::sharedWIShareData(); }
inline StatusViewModel& status() { return StatusViewModel::sharedBaseViewModel(); }
inline UserViewModel& users() { return UserViewModel::sharedBaseViewModel(); }

class ConnectionEnvironment {
public:
    void setUp()
    {
        m_savedApiHost = qgetenv("VELMO_API_HOST");
        qunsetenv("VELMO_API_HOST");
        ZAReachability::overrideStatusForTesting(ZANotReachable);
        ASSERT_TRUE(data.isValid());
        ASSERT_TRUE(service.start(0, data.path()));
        platform::settings::setOverride(QStringLiteral("hosts/api"), service.baseUrl());
        // The shared cache keeps the file of the first data root this process used.
        platform::paths::ensureDir(QFileInfo(cache().preference().dbPath()).absolutePath());
        shareData().setGroupId(kAppGroup);
        cache().preference().clearDB();
        users().setUser(nullptr);
        status().setIsSmart(StatusViewModel::kModeGlobal);
        status().setVpnOpened(false);
        CoreHooks::shared() = CoreHooks();
        LineViewModel::installHooks();
        // The shared view model outlives the store of the test before.
        LineViewModel& shared = LineViewModel::sharedBaseViewModel();
        shared.setCurrentLine(nullptr);
        shared.setCurrentGroup(nullptr);
        shared.setCurrentGameLine(nullptr);
        shared.clearLine();

        analytics.emplace();

        m_token = platform::NotificationCenter::defaultCenter().addObserver(
            LineViewModel::kRefershAllLineNotification, nullptr,
            [this](const platform::Notification& n) { refreshes.append(n.object.toMap()); });
    }

    void tearDown()
    {
        platform::NotificationCenter::defaultCenter().removeObserver(m_token);
        analytics.reset();
        CoreHooks::shared() = CoreHooks();
        platform::clock::setSource({});
        users().setUser(nullptr);
        status().setIsSmart(StatusViewModel::kModeGlobal);
        status().setVpnOpened(false);
        platform::settings::setOverride(QStringLiteral("hosts/api"), QVariant());
        ZAReachability::overrideStatusForTesting(std::nullopt);
        if (!m_savedApiHost.isNull())
            qputenv("VELMO_API_HOST", m_savedApiHost);
    }

    // The device guest, signed in through the account service: its sign-in reloads the line list
    // and the authority through the slots and downloads the list's rule files.
    void signInGuest()
    {
        Outcome login;
        users().doTouristLogin(login.completion());
        ASSERT_TRUE(login.wait());
        ASSERT_TRUE(users().isLogin()) << login.status << ' ' << login.msg.toStdString();
        ASSERT_TRUE(testsupport::waitUntil(
            [this] {
                const QVariantMap names =
                    cache().preference().getDictWithKey(CacheManager::kNameMapKey).value_or(QVariantMap());
                return !refreshes.isEmpty() && !cache().getAuthorityInfo().isEmpty() && names.size() == 2;
            },
            std::chrono::seconds(60)));
        refreshes.clear();
        analytics->clear();
    }

    // Until everything asked of the analytics library so far has run on its queue.
    void settle() { analytics->settle(); }
    // The properties of each queued record of the event, oldest first.
    QList<QJsonObject> events(const QString& name) { return analytics->properties(name); }

    // How many requests the service took on this path.
    int requestsTo(const QString& path) const
    {
        QFile log(QDir(data.path()).filePath(QString::fromLatin1(devservice::DevService::kRequestLog)));
        if (!log.open(QIODevice::ReadOnly))
            return 0;
        int n = 0;
        for (const QByteArray& line : log.readAll().split('\n'))
            n += !line.isEmpty() && json::parse(line).toMap().value("path").toString() == path;
        return n;
    }

    void writeData(const QString& name, const QByteArray& bytes)
    {
        QFile f(QDir(data.path()).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    QTemporaryDir data;
    devservice::DevService service;
    std::optional<testsupport::QueuedEvents> analytics;
    QList<QVariantMap> refreshes;

private:
    QByteArray m_savedApiHost;
    platform::NotificationCenter::Token m_token = 0;
};

}  // namespace connectiontest
