// What a user's session leaves under the data root: after a sign-in against the stand-in
// service, a connect through the tunnel double and an analytics flush to the stand-in collector,
// no file or folder is open to the group or to others. This binary links all three subsystems.
#include "CorvantisAnalyticsSDK/CorvantisAnalyticsSDK.h"
#include "CorvantisAnalyticsSDK/ZALogger.h"
#include "CorvantisAnalyticsSDK/ZAReachability.h"
#include "VIZAZA/INELibrarySettings.h"
#include "VIZAZA/INEPreference.h"
#include "VIZAZA/INEStringUtil.h"
#include "VIZAZA/VIZAZA.h"
#include "core/account/UserViewModel.h"
#include "devservice/DevService.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "support/TestSupport.h"
#include "support/TunnelLines.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>

using testsupport::waitUntil;

namespace {

// Hears the facade's status codes.
class StatusCodes : public INEDelegate {
public:
    void ineVpnStatusChanged(qint32 code, const QString&) override { codes.append(code); }
    void ineVpnStartError(qint32 code, const QString&) override { codes.append(code); }
    void ineProxyServerStatusChanged(qint32, const QString&) override {}
    void ineVpnCurrentRateSendRate(const QString&, const QString&) override {}
    QList<qint32> codes;
};

// Every entry under the root (the root included) whose mode lets the group or others in.
QStringList openToOthers(const QString& root)
{
    QStringList open;
    auto check = [&open](const QString& path) {
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            open.append(path + " (unreadable)");
        else if ((info.st_mode & 077) != 0 && !S_ISLNK(info.st_mode))
            open.append(QStringLiteral("%1 %2").arg(info.st_mode & 07777, 4, 8, QChar(u'0')).arg(path));
    };
    check(root);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        check(it.next());
    return open;
}

}  // namespace

TEST(DataRootModes, NothingIsOpenToGroupOrOthersAfterASignInAConnectAndAFlush)
{
    const mode_t umask = ::umask(0);
    ::umask(umask);
    EXPECT_EQ(umask, mode_t(077)) << "the test main starts the process as the app's mains do";

    // The service's and the double's files are not the user's: they live outside the root.
    QTemporaryDir outside;
    devservice::DevService service;
    ASSERT_TRUE(service.start(0, outside.path() + "/service"));
    platform::settings::setOverride("hosts/api", service.baseUrl());

    // Sign-in.
    bool signedIn = false;
    int calls = 0;
    UserViewModel::sharedBaseViewModel().doTouristLogin([&](bool ok, int, const QString&) {
        signedIn = ok;
        ++calls;
    });
    ASSERT_TRUE(waitUntil([&] { return calls > 0; }));
    EXPECT_TRUE(signedIn);

    // A connect and its stop.
    QFile script(outside.path() + "/script.json");
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QJsonDocument(QJsonObject{{"record", outside.path()}}).toJson());
    script.close();
    qputenv("VELMO_TUNNEL_DOUBLE_SCRIPT", script.fileName().toLocal8Bit());
    platform::settings::setOverride("tunnel/extensionPath", QStringLiteral(VELMO_TUNNEL_DOUBLE));
    platform::settings::setOverride("tunnel/stopGraceMs", 300);
    INEKeyValueDao().createTable();
    INEPreference::sharedINEPreference().applyFirstRunDefaults();
    VIZAZA& facade = VIZAZA::sharedVIZAZA();
    StatusCodes delegate;
    facade.setVPNName("Velmo", "cc.holvane.major.tunnel2", true, "group.cc.holvane.major.targetvpn");
    facade.setIneDelegate(&delegate);
    facade.setLog(false);
    facade.enableSDKLog(false);
    facade.connectVpn({testsupport::tobrelLine()}, "TOBREL", {}, "8.8.8.8", "udp", false, true, true, false, 0, nullptr);
    ASSERT_TRUE(waitUntil([&] { return delegate.codes.contains(3022); })) << "the tunnel did not start";
    facade.disconnect();
    ASSERT_TRUE(waitUntil([&] { return delegate.codes.contains(3024); }));
    facade.setIneDelegate(nullptr);

    // An analytics flush.
    ZAReachability::overrideStatusForTesting(ZAReachableDirectly);
    {
        CorvantisAnalyticsSDK sdk(service.baseUrl() + "/za?project=velmo", QVariantMap(), CorvantisAnalyticsDebugOff);
        ZALogger::enableLog(false);
        sdk.track(QStringLiteral("DataRootModes"));
        sdk.flush();
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(service.dataDir() + "/analytics-batches.jsonl"); }))
            << "the collector got no batch";
        auto done = std::make_shared<std::atomic<bool>>(false);
        sdk.serialQueue().async([done] { *done = true; });
        ASSERT_TRUE(waitUntil([&] { return done->load(); }));
    }
    ZAReachability::overrideStatusForTesting(std::nullopt);

    for (const char* key : {"hosts/api", "tunnel/extensionPath", "tunnel/stopGraceMs"})
        platform::settings::setOverride(key, QVariant());
    qunsetenv("VELMO_TUNNEL_DOUBLE_SCRIPT");

    EXPECT_EQ(openToOthers(platform::paths::root()).join(u'\n').toStdString(), "");
}
