// The launch set-up of the shared library object: collector, upload settings, automatic
// tracking, super properties and profile, then the installation event.
#include "analytics/AnalyticsViewModel.h"

#include "CorvantisAnalyticsSDK/CorvantisAnalyticsSDK.h"
#include "CorvantisAnalyticsSDK/ZAReachability.h"
#include "core/account/StatusViewModel.h"
#include "core/store/CacheManager.h"
#include "platform/Dispatch.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <gtest/gtest.h>

namespace {

// Checks the shared library object's settings after launch set-up, then the records of the
// installation event.
TEST(LaunchTest, SharedLibraryObjectIsSetUpWithTheAppsSettings)
{
    // Unreachable, so the records stay queued and can be read from the message queue below.
    ZAReachability::overrideStatusForTesting(ZANotReachable);
    platform::paths::ensureDir(QFileInfo(CacheManager::sharedManager().preference().dbPath()).absolutePath());
    StatusViewModel::sharedBaseViewModel().saveIsDayFirstStartApp(false);
    // A fixed collector address, so serverURL can be compared with it exactly.
    platform::settings::setOverride("hosts/analytics", "http://127.0.0.1:9/za?project=procuction2");

    AnalyticsViewModel& vm = AnalyticsViewModel::sharedBaseViewModel();
    vm.initCorvantisAnalytics(QVariantMap());
    CorvantisAnalyticsSDK* sa = vm.sa();
    ASSERT_NE(sa, nullptr);
    // Queues a marker on the library's serial queue and waits for it to run. The queue runs in
    // order, so everything queued earlier is done by then.
    auto settle = [sa] {
        auto done = std::make_shared<std::atomic<bool>>(false);
        sa->serialQueue().async([done] { *done = true; });
        return testsupport::waitUntil([&] { return done->load(); }, std::chrono::seconds(30));
    };
    ASSERT_TRUE(settle());
    EXPECT_EQ(sa, CorvantisAnalyticsSDK::sharedInstance());
    EXPECT_EQ(sa->serverURL(), "http://127.0.0.1:9/za?project=procuction2");
    // Uploads go in batches of 100 records, at most 60000 ms apart.
    EXPECT_EQ(sa->flushBulkSize(), 100u);
    EXPECT_EQ(sa->flushInterval(), 60000u);
    EXPECT_TRUE(sa->isHeatMapEnabled());
    EXPECT_EQ(sa->autoTrackEventType(), 15);
    EXPECT_FALSE(sa->locationConfig().enableGPSLocation());
    EXPECT_EQ(sa->currentSuperProperties().value("edition"), "MINOR");
    EXPECT_EQ(sa->currentSuperProperties().value("is_vip"), 0) << "nobody signed in";
    EXPECT_TRUE(sa->currentSuperProperties().contains("lang"));

    vm.appInstallation();
    ASSERT_TRUE(settle());
    QStringList kinds;
    // Reads up to 1000 queued rows as "type:event". A profile record has no event name, so it
    // reads "profile_set:".
    for (const QString& row : sa->messageQueue()->getFirstRecords(1000, "Post").value_or(QStringList())) {
        const QJsonObject r = QJsonDocument::fromJson(row.toUtf8()).object();
        kinds << r.value("type").toString() + ":" + r.value("event").toString();
    }
    EXPECT_TRUE(kinds.contains("profile_set:")) << kinds.join(',').toStdString();
    EXPECT_TRUE(kinds.contains("track:$AppInstall")) << kinds.join(',').toStdString();

    // Detaches the library object from the view model, so later tests do not record into it.
    vm.setSa(nullptr);
    platform::settings::setOverride("hosts/analytics", QVariant());
    ZAReachability::overrideStatusForTesting(std::nullopt);
}

}  // namespace
