// What the launch stands on besides the delegate: the hand-over to a running client, the
// crash-reporting options, and the wiring of every upward slot to its owner.
#include "AppTestSupport.h"
#include "app/AppHooks.h"
#include "app/SingleInstance.h"
#include "connection/VLHomeView.h"
#include "core/CoreHooks.h"
#include "core/account/UserViewModel.h"
#include "core/net/WINetworkClient.h"
#include "main/AppWiring.h"
#include "platform/CrashReporting.h"
#include "platform/Settings.h"
#include "ui/UiHooks.h"
#include "support/ScopedWiring.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <future>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;
using testsupport::waitUntil;

namespace {

// ---- Hand-over ---------------------------------------------------------------------------------

TEST(SingleInstance, ASecondStartHandsOverToTheRunningClientWhichShowsItself)
{
    // A temporary folder gives each run its own socket path, so a file left by another run can't
    // turn this start into a hand-over.
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("velmo.sock"));
    app::SingleInstance first(path);
    ASSERT_EQ(first.start(), app::SingleInstance::Role::Primary);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // Masks the group and other permission bits, and all of them must be clear.
    EXPECT_EQ(info.st_mode & 0077, 0u) << "only the owner may reach the socket";
    int activations = 0;
    QObject::connect(&first, &app::SingleInstance::activationRequested, [&] { ++activations; });

    // The second start blocks on its answer, so it runs where the first can answer it.
    auto second = std::async(std::launch::async, [path] { return app::SingleInstance(path).start(); });
    // Polls the future instead of calling get(), which would block this thread while the first
    // instance still has to answer.
    ASSERT_TRUE(waitUntil([&] { return second.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(second.get(), app::SingleInstance::Role::HandedOver);
    // The activation is waited for rather than checked at once, since it may arrive after the
    // second start has returned.
    EXPECT_TRUE(waitUntil([&] { return activations == 1; }));
}

TEST(SingleInstance, ASocketLeftByAClientThatEndedIsTakenOver)
{
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("velmo.sock"));
    // A bound socket whose owner is gone: the file stays and nobody listens.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    // Copies the path without its terminator. The zero-initialised address supplies it, as long as
    // the path is shorter than sun_path.
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(QFile::exists(path));

    app::SingleInstance instance(path);
    // Primary means the stale file was not taken for a running client.
    EXPECT_EQ(instance.start(), app::SingleInstance::Role::Primary);
}

TEST(SingleInstance, TheSocketLivesInThePrivateRuntimeFolderElseInTheDataRoot)
{
    // The variable is saved and restored at the end because the cases overwrite it for the whole
    // process.
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    QTemporaryDir runtime;
    struct Case {
        const char* name;
        mode_t mode;
        bool inRuntime;
    };
    // With 0700, only the owner can use the runtime folder, so the socket goes there. With 0777,
    // others could write to it, so the path must fall outside it.
    for (const Case& c : {Case{"owner-only", 0700, true}, Case{"others may write", 0777, false}}) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), c.mode), 0);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        const QString path = app::SingleInstance::defaultSocketPath();
        EXPECT_EQ(QFileInfo(path).absolutePath() == QDir(runtime.path()).absolutePath(), c.inRuntime)
            << path.toStdString();
        // Both placements use the same file-name prefix.
        EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QLatin1String("velmo-")));
    }
    // A null saved value means the variable was unset, so it is removed rather than set to an
    // empty string.
    if (saved.isNull())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", saved);
}

// ---- Crash reporting --------------------------------------------------------------------------

TEST(CrashReporting, StartsFromTheBundledOptionsAndStaysStoppedOnABadFile)
{
    // Without an argument, the bundled options are used and must start reporting.
    EXPECT_TRUE(platform::crashreporting::startWithDefaultOptions());
    EXPECT_TRUE(platform::crashreporting::isStarted());

    QTemporaryDir dir;
    struct Case {
        const char* name;
        std::optional<QByteArray> content;  // none: no file at all
    };
    // Each case is a file that must leave reporting off: absent, unparseable, a JSON array, a
    // string where a boolean is needed, or an explicit false.
    const Case cases[] = {
        {"missing", std::nullopt},
        {"not JSON", QByteArray("enabled: yes")},
        {"not an object", QByteArray("[true]")},
        {"enabled is no boolean", QByteArray(R"({"enabled": "true"})")},
        {"switched off", QByteArray(R"({"enabled": false})")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name is also the file name, so each case reads its own file.
        const QString path = QDir(dir.path()).filePath(QString::fromLatin1(c.name));
        if (c.content) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*c.content);
        }
        EXPECT_FALSE(platform::crashreporting::startWithDefaultOptions(path));
        // Reporting was started above, yet each failed start must leave it reported as stopped.
        EXPECT_FALSE(platform::crashreporting::isStarted());
    }
}

// ---- Wiring -----------------------------------------------------------------------------------

TEST(AppWiring, FillsEverySlotWhoseOwnerIsBuilt)
{
    // Analytics goes offline first, so the recording slots write to the queue this test reads.
    apptest::AnalyticsRecorder analytics;
    // The configuration service asks the service as soon as it exists: nowhere reachable here.
    testsupport::NowhereHosts nowhere;
    // Everything after this line runs with the application wiring in place.
    testsupport::ScopedWiring wiring;

    const CoreHooks& core = CoreHooks::shared();
    // A slot converts to true only when it holds a function, so any empty slot fails here.
    for (bool filled : {bool(core.currentLine), bool(core.getServerLine), bool(core.getAuthorityInfo),
                        bool(core.allVipLineList), bool(core.recordAlertPopView), bool(core.recordEventWithEventId),
                        bool(core.corvantisAnalyticsLoginUserVM)})
        EXPECT_TRUE(filled);
    ui::UiHooks& kit = ui::UiHooks::shared();
    EXPECT_TRUE(kit.isLogin && kit.doTouristLogin && kit.recordClientServerWithMsg);
    AppHooks& shell = AppHooks::shared();
    EXPECT_TRUE(shell.loadSystemExtensionWithIdentifier && shell.showExtensionGuide);
    // The store: core's order and subscription slots, the shell's categories, plans and subscription.
    EXPECT_TRUE(core.getFirstPageOrders && core.orderArray && core.querySubscription);
    EXPECT_TRUE(shell.getVIPGdsCategoryCompletetion && shell.getGdListWithCategory && shell.vipCategory
                && shell.sVipCategory && shell.vipSubScriptionCategory && shell.sVipSubScriptionCategory
                && shell.vipGoodsArray && shell.sVipGoodsArray && shell.subscriptionInfoStatus && shell.showNotShowedCards);
    int noCategory = 0;
    // A null category must be answered before the call returns, since the count is checked right
    // after. The answer counted is a failure with status 0 and an empty message.
    shell.getGdListWithCategory(nullptr, [&](bool success, int status, const QString& msg) {
        noCategory += !success && status == 0 && msg == "";
    });
    EXPECT_EQ(noCategory, 1) << "a missing category is answered at once by the store";

    // The main window's home tab is the real page, and its calls for the choosers reach it.
    std::unique_ptr<QWidget> made(ui::makePage(shell.makeHomeView));
    // qobject_cast gives null when the page is some other class, and the failure message then
    // names the class that was actually made.
    auto* home = qobject_cast<VLHomeView*>(made.get());
    ASSERT_NE(home, nullptr) << made->metaObject()->className();
    // The smart-mode chooser shows the home page's mask view but not the line view. openLineView
    // then turns the line view on.
    shell.openSmartModeView(home);
    EXPECT_TRUE(home->maskView()->isVisibleTo(home));
    EXPECT_FALSE(home->isShowLineView());
    shell.openLineView(home);
    EXPECT_TRUE(home->isShowLineView());
    QWidget other;
    // Calls made with a widget that is not a home page must be ignored without failing.
    shell.openLineView(&other);  // not a home page: nothing happens
    shell.openSmartModeView(&other);
    made.reset();

    // isLogin follows the shared view model: no user gives false, and a user with an id and a
    // token gives true.
    UserViewModel::sharedBaseViewModel().setUser(nullptr);
    EXPECT_FALSE(kit.isLogin());
    auto user = std::make_shared<User>();
    user->userId = 7;
    user->token = QStringLiteral("t");
    UserViewModel::sharedBaseViewModel().setUser(user);
    EXPECT_TRUE(kit.isLogin());
    kit.recordClientServerWithMsg(QStringLiteral("线路维护中"));
    // The last track record must be the event just made, with the message carried as its msg
    // property.
    const QList<QJsonObject> records = analytics.records(QStringLiteral("track"));
    ASSERT_FALSE(records.isEmpty());
    EXPECT_EQ(records.last().value("event").toString(), "AlertWords");
    EXPECT_EQ(records.last().value("properties").toObject().value("msg").toString(), "线路维护中");

    // The user is cleared again, so later tests start with no user in the shared view model.
    UserViewModel::sharedBaseViewModel().setUser(nullptr);
}

}  // namespace
