// The launch: what opens on which run and system, the order in which the services start, the
// status menu, the consent over the main window, and the start-up requests as the launch runs
// them against the stand-in service.
#include "AppTestSupport.h"
#include "UiTestSupport.h"
#include "app/AppDelegate.h"
#include "app/AppHooks.h"
#include "app/PrivacyAgreementFlow.h"
#include "app/StartManager.h"
#include "app/VLAppStoreView.h"
#include "app/VLMainWindow.h"
#include "app/VLPrivacyView.h"
#include "connection/VLExtensionSetView.h"
#include "core/CoreHooks.h"
#include "core/account/ClientManagerViewModel.h"
#include "core/account/StatusViewModel.h"
#include "core/account/UserViewModel.h"
#include "core/net/WINetworkClient.h"
#include "core/store/CacheManager.h"
#include "devservice/AnswerPlans.h"
#include "devservice/DevService.h"
#include "devservice/UtilRoutes.h"
#include "main/AppWiring.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/SettingsTable.h"
#include "platform/Timer.h"
#include "platform/UserDefaults.h"
#include "ui/UiHooks.h"
#include "ui/UiStyle.h"
#include "support/ScopedWiring.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QTemporaryDir>
#include <memory>
#include <optional>

using namespace std::chrono_literals;
using testsupport::waitUntil;

namespace {

CacheManager& cache() { return CacheManager::sharedManager(); }
UserViewModel& users() { return UserViewModel::sharedBaseViewModel(); }
AnalyticsViewModel& analyticsVM() { return AnalyticsViewModel::sharedBaseViewModel(); }

// Only top-level widgets that are showing, to check that the notice is the sole window on screen.
QList<QWidget*> visibleWindows()
{
    QList<QWidget*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
            out << w;
    return out;
}

// Counts main windows whether shown or hidden, so a second window opened by a repeated set-up is
// caught.
int mainWindowCount()
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += qobject_cast<VLMainWindow*>(w) != nullptr;
    return n;
}

// Presses at the widget's centre, mapped into its window, so the press travels through the
// window's own event path.
void click(QWidget* w) { uitest::pressInWindow(w->window(), w->mapTo(w->window(), w->rect().center())); }

// Hears of every widget's paint while it lives.
class PaintSpy : public QObject {
public:
    // Installed on the whole application, and removed in the destructor so the callback stops with
    // the spy.
    explicit PaintSpy(std::function<void(QWidget*)> seen) : m_seen(std::move(seen)) { qApp->installEventFilter(this); }
    ~PaintSpy() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType())
            m_seen(static_cast<QWidget*>(watched));
        // Returning false lets every paint go ahead.
        return false;
    }

private:
    std::function<void(QWidget*)> m_seen;
};

// The delegate over recorders: the start-up requests, the tunnel identity, the crash-reporting
// start and the analytics start (which only then hands the event catalogue its library) land in
// one log; "ConnectSocksAction" and "CloseSocksAction" in another.
class Launch : public ::testing::Test {
protected:
    // Starts each test with an empty database, no user, no stored defaults and no library object.
    // The socks notification names are collected in socks.
    void SetUp() override
    {
        cache().preference().clearDB();
        users().setUser(nullptr);
        platform::UserDefaults::standard().removePersistentDomain();
        analyticsVM().setSa(nullptr);
        for (const QString& name : {AppDelegate::kConnectSocksActionNotification, AppDelegate::kCloseSocksActionNotification})
            platform::NotificationCenter::defaultCenter().addObserver(
                name, &observers, [this](const platform::Notification& n) { socks << n.name; });
    }

    void TearDown() override
    {
        // The delegate and its windows go first, then pending events are settled, and only then do
        // the observers and the wiring go.
        delegate.reset();
        uitest::settle();
        platform::NotificationCenter::defaultCenter().removeObservers(&observers);
        wiring.reset();  // after the windows, which may call their slots as they go
        AppHooks::shared() = AppHooks();
    }

    // Each service writes one line into log, so a test can compare the whole start order. The
    // analytics service hands the recorder's library object to the catalogue, and only from then
    // does it record.
    AppDelegate::Services services()
    {
        AppDelegate::Services s;
        s.statusVM = status.get();
        // Counts the starts and then runs the test's own onStart, if one is set.
        s.startRequest = [this] {
            log << QStringLiteral("start-up requests");
            ++starts;
            if (onStart)
                onStart();
        };
        // Only the first tunnel callback logs; the other two ignore their argument.
        s.tunnel = {[this](const QString&, const QString&, bool, const QString&) { log << QStringLiteral("tunnel identity"); },
                    [](bool) {}, [](bool) {}};
        // tray is read when the delegate asks, so a loop can change it between launches.
        s.trayAvailable = [this] { return tray; };
        s.startCrashReporting = [this] { log << QStringLiteral("crash reporting"); };
        s.restoreDesktopProxy = [this] { log << QStringLiteral("desktop proxy restored"); };
        s.startAnalytics = [this](const QVariantMap&) {
            log << QStringLiteral("analytics");
            analyticsVM().setSa(analytics.sdk.get());
        };
        return s;
    }

    // A run after the first: the first-run flag is stored once a state object has been made.
    void laterRun()
    {
        // A throwaway state object stores the first-run flag, so the kept one sees a later run.
        StatusViewModel{cache()};
        status = std::make_unique<StatusViewModel>(cache());
        ASSERT_FALSE(status->isFirstToApp());
    }
    void firstRun()
    {
        // Run on a cleared database, so this state object sees the first run.
        status = std::make_unique<StatusViewModel>(cache());
        ASSERT_TRUE(status->isFirstToApp());
    }

    AppDelegate& launch()
    {
        // The delegate is built with the recorders as its services, and settle() lets its queued
        // work run.
        delegate = std::make_unique<AppDelegate>(services());
        delegate->applicationDidFinishLaunching(QVariantMap());
        uitest::settle();
        // A later run starts its requests and the services once its window has painted.
        EXPECT_TRUE(waitUntil([this] { return log.contains(QStringLiteral("analytics")); }));
        return *delegate;
    }

    apptest::AnalyticsRecorder analytics;
    apptest::WorkspaceRecorder workspace;
    QObject observers;
    std::unique_ptr<StatusViewModel> status;
    std::unique_ptr<AppDelegate> delegate;
    // Emplaced only by the test that launches through the client's own wiring.
    std::optional<testsupport::ScopedWiring> wiring;  // for the launches through the client's own wiring
    QStringList log;
    QStringList socks;
    int starts = 0;
    // No tray host unless a test sets one.
    bool tray = false;
    // Runs inside the start-up request service, at the moment the launch starts its requests.
    std::function<void()> onStart;
};

TEST_F(Launch, ALaterRunOpensAndSetsUpBeforeCrashReportingAndAnalyticsStart)
{
    // Consent is already stored, so no consent overlay is scheduled.
    cache().setAgree(true);
    laterRun();
    // The stored language is en-CN. After the launch the test expects zh-Hans-CN in its place and
    // all three in languageArray.
    platform::UserDefaults::standard().setObject(QStringLiteral("userLanguage"), QStringLiteral("en-CN"));
    platform::UserDefaults::standard().synchronize();
    // Runs before the analytics service starts, so the catalogue has no library object yet.
    onStart = [] { analyticsVM().recordAlertPopView(QStringLiteral("启动中"), std::nullopt); };

    launch();
    // The proxy restore and the tunnel identity come first, then the requests, then crash
    // reporting and analytics.
    EXPECT_EQ(log, QStringList({"desktop proxy restored", "tunnel identity", "start-up requests", "crash reporting",
                                "analytics"}));
    ASSERT_NE(delegate->mainWC(), nullptr);
    EXPECT_TRUE(delegate->mainWC()->isVisible());
    EXPECT_EQ(delegate->privacyFlow(), nullptr) << "consent is stored: no overlay is scheduled";
    EXPECT_TRUE(analytics.prompts().isEmpty()) << "recorded before the analytics started: nothing, and no failure";
    analyticsVM().recordAlertPopView(QStringLiteral("启动后"), std::nullopt);
    EXPECT_EQ(analytics.prompts(), QStringList{"AlertPopup:启动后"});

    EXPECT_EQ(platform::UserDefaults::standard().stringForKey(QStringLiteral("userLanguage")), "zh-Hans-CN");
    EXPECT_EQ(delegate->languageArray(), QStringList({"en-CN", "zh-Hans-CN", "zh-Hant-CN"}));
    // The launch also creates the vandrel folder under application support.
    EXPECT_TRUE(QFileInfo(platform::paths::applicationSupport() + QStringLiteral("/vandrel")).isDir());
}

// The window's first frame is not held up by work it does not show: the status menu is there,
// the requests and the services follow the first paint in their order, and a window that never
// paints does not stop them.
TEST_F(Launch, ALaterRunsRequestsAndServicesWaitForTheWindowsFirstPaint)
{
    cache().setAgree(true);
    // Runs once with a painting window and once with a window hidden before its first paint.
    for (const bool painted : {true, false}) {
        SCOPED_TRACE(painted ? "painted" : "never painted");
        delegate.reset();
        log.clear();
        laterRun();
        delegate = std::make_unique<AppDelegate>(services());
        bool paintSeen = false;
        // Marks the first paint of the main window and checks that no request had started by then.
        PaintSpy paints([&](QWidget* w) {
            if (!paintSeen && delegate->mainWC() && w->window() == delegate->mainWC()) {
                paintSeen = true;
                EXPECT_FALSE(log.contains(QStringLiteral("start-up requests"))) << "the first paint comes first";
            }
        });
        delegate->applicationDidFinishLaunching(QVariantMap());
        // Straight after the launch call, only the first two services have run; the rest wait.
        EXPECT_EQ(log, QStringList({"desktop proxy restored", "tunnel identity"}));
        ASSERT_NE(delegate->mainWC(), nullptr);
        EXPECT_TRUE(delegate->mainWC()->menuInWindow()) << "what the window shows is there for its first paint";
        if (!painted)
            delegate->mainWC()->hide();

        ASSERT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("analytics")); }));
        EXPECT_EQ(paintSeen, painted);
        EXPECT_EQ(log, QStringList({"desktop proxy restored", "tunnel identity", "start-up requests", "crash reporting",
                                    "analytics"}));
    }
}

// Consent is not stored. The overlay must wait for its delay and then go over the main window,
// even while another window is active.
TEST_F(Launch, ConsentOpensOverTheMainWindowAfterPointEightSecondsWhileAnotherWindowIsActive)
{
    laterRun();
    // The fake clock drives the overlay's delay timer.
    platform::FakeClock clock;
    launch();
    ASSERT_NE(delegate->mainWC(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate->mainWC()));
    uitest::Window other(QSize(300, 200));
    other.widget.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other.widget));
    ASSERT_NE(delegate->privacyFlow(), nullptr);

    // At 700 ms there is no view yet; 200 ms more makes 900 ms, past the 0.8 s delay.
    clock.advance(700ms);
    EXPECT_EQ(delegate->privacyFlow()->privacyView(), nullptr);
    clock.advance(200ms);
    VLPrivacyView* view = delegate->privacyFlow()->privacyView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->window(), delegate->mainWC());
    EXPECT_TRUE(view->isVisible());
    // Showing the consent records one prompt.
    EXPECT_EQ(analytics.prompts(), QStringList{"AlertPopup:隐私政策及服务协议"});
    // Nothing is requested before consent is given.
    EXPECT_EQ(starts, 0);

    // The right button stores consent as "1" and starts the requests once.
    click(view->rightBtn());
    EXPECT_EQ(cache().text(QStringLiteral("Agreed")), "1");
    EXPECT_EQ(starts, 1);
}

TEST_F(Launch, StatusMenuEntriesCheckMarkAndActionsWithAndWithoutATrayHost)
{
    cache().setAgree(true);
    // Runs once without a tray host and once with one, on fresh launches.
    for (const bool trayHost : {false, true}) {
        SCOPED_TRACE(trayHost ? "tray host" : "no tray host");
        delegate.reset();
        socks.clear();
        // Reset on each pass, because the exit check below counts up from 0.
        workspace.terminations = 0;
        tray = trayHost;
        laterRun();
        launch();

        QMenu* menu = delegate->mainMenu();
        ASSERT_NE(menu, nullptr);
        QStringList texts;
        QList<bool> separators;
        for (QAction* a : menu->actions()) {
            texts << a->text();
            separators << a->isSeparator();
        }
        // Four entries; the separator's text is empty.
        EXPECT_EQ(texts, QStringList({"显示主界面", "连接", "", "退出"}));
        EXPECT_EQ(separators, QList<bool>({false, false, true, false}));
        EXPECT_GE(menu->sizeHint().width(), AppDelegate::kMenuMinimumWidth);
        // With a tray host the menu belongs to the tray item; without one it is shown in the
        // window.
        if (trayHost) {
            ASSERT_NE(delegate->item(), nullptr);
            EXPECT_EQ(delegate->item()->contextMenu(), menu);
            EXPECT_FALSE(delegate->mainWC()->menuInWindow());
        } else {
            EXPECT_EQ(delegate->item(), nullptr);
            EXPECT_TRUE(delegate->mainWC()->menuInWindow());
            // Opened over the dark window, the menu is dark too.
            const QImage look = menu->grab().toImage();
            // The pixel two rows down at the menu's middle must have the dark colour.
            EXPECT_EQ(QColor(look.pixel(look.width() / 2, 2)), QColor(15, 19, 31));
        }

        QAction* connect = delegate->startOnItem();
        EXPECT_TRUE(connect->isCheckable());
        EXPECT_FALSE(connect->isChecked());
        // The mark follows the tunnel state only after the menu notification is posted.
        status->setVpnOpened(true);
        platform::NotificationCenter::defaultCenter().postNotification(AppDelegate::kMenuNotification);
        EXPECT_TRUE(connect->isChecked());
        // While connected, the entry asks to close. The mark stays until the state changes.
        connect->trigger();
        EXPECT_EQ(socks, QStringList{"CloseSocksAction"});
        EXPECT_TRUE(connect->isChecked()) << "only the tunnel state moves the mark";
        status->setVpnOpened(false);
        platform::NotificationCenter::defaultCenter().postNotification(AppDelegate::kMenuNotification);
        EXPECT_FALSE(connect->isChecked());
        connect->trigger();
        EXPECT_EQ(socks, QStringList({"CloseSocksAction", "ConnectSocksAction"}));
        EXPECT_FALSE(connect->isChecked());
        EXPECT_EQ(connect->text(), "连接");

        delegate->mainWC()->hide();
        delegate->displayMainItem()->trigger();
        EXPECT_TRUE(delegate->mainWC()->isVisible());
        delegate->mainWC()->hide();
        // Reopening the application shows the hidden main window again.
        EXPECT_TRUE(delegate->applicationShouldHandleReopen(false));
        EXPECT_TRUE(delegate->mainWC()->isVisible()) << "opening the application again brings the window back";

        EXPECT_EQ(workspace.terminations, 0);
        // The exit entry ends the application exactly once.
        delegate->exitItem()->trigger();
        EXPECT_EQ(workspace.terminations, 1);
    }
}

TEST_F(Launch, FirstRunOpensTheWindowAndSetsUpOnceOnTheExtensionsAnswer)
{
    struct Case {
        const char* name;
        bool activationLayer;
        bool approved;
        int enterBlockRuns;
    };
    // With no activation layer the hooks stay empty. A denied answer goes through the guide, and
    // running its block twice must still give one window.
    const Case cases[] = {
        {"approved at once", true, true, 0},
        {"needs the user's approval", true, false, 2},
        {"nothing to activate", false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.reset();
        // The hooks are reset per case, so a case without the activation layer has none set.
        AppHooks::shared() = AppHooks();
        cache().preference().clearDB();
        cache().setAgree(true);
        log.clear();
        starts = 0;
        firstRun();

        QStringList requested;
        std::function<void(bool)> answer;
        std::function<void()> enter;
        auto guide = std::make_unique<QWidget>();
        if (c.activationLayer) {
            // Records the request and keeps its completion without answering, so the test decides
            // when it answers.
            AppHooks::shared().loadSystemExtensionWithIdentifier = [&](const QString& id, std::function<void(bool)> done) {
                requested << id;
                answer = std::move(done);
            };
            // Hands back a plain widget as the guide and keeps the block the guide would run.
            AppHooks::shared().showExtensionGuide = [&](std::function<void()> block) -> QWidget* {
                enter = std::move(block);
                guide->show();
                return guide.get();
            };
        }
        launch();
        if (c.activationLayer) {
            EXPECT_EQ(requested, QStringList{"cc.holvane.major.tunnel2"});
            // No main window yet, because the first run waits for the extension's answer.
            EXPECT_EQ(delegate->mainWC(), nullptr) << "the first run waits for the extension";
            // Crash reporting and analytics have started, but not the tunnel identity or the
            // requests.
            EXPECT_EQ(log, QStringList({"desktop proxy restored", "crash reporting", "analytics"}));
            // Reopening before the answer arrives still opens no window.
            EXPECT_TRUE(delegate->applicationShouldHandleReopen(false));
            EXPECT_EQ(delegate->mainWC(), nullptr);
            ASSERT_TRUE(answer);
            answer(c.approved);
            if (!c.approved) {
                EXPECT_EQ(delegate->mainWC(), nullptr);
                EXPECT_EQ(delegate->guideWC(), guide.get());
                ASSERT_TRUE(enter);
                // The block runs twice here, yet only one window opens and only one set-up runs.
                for (int i = 0; i < c.enterBlockRuns; ++i)
                    enter();
                EXPECT_FALSE(guide->isVisible()) << "the guide is put away when the main window opens";
            }
        }
        // In every case the run ends with one visible main window, no guide, one start and one
        // tunnel identity.
        ASSERT_NE(delegate->mainWC(), nullptr);
        EXPECT_TRUE(delegate->mainWC()->isVisible());
        EXPECT_EQ(delegate->guideWC(), nullptr);
        EXPECT_EQ(mainWindowCount(), 1);
        EXPECT_EQ(starts, 1) << "the set-up runs once";
        EXPECT_EQ(log.count("tunnel identity"), 1);
    }
}

TEST_F(Launch, TheRealGuidesEnterBlockRunsTwiceOnSuccessAndTheWindowOpensAndSetsUpOnce)
{
    // The app's own wiring (the guide among it); the services it asks are nowhere reachable here.
    testsupport::NowhereHosts nowhere;
    cache().setAgree(true);
    firstRun();
    // Uses the client's own wiring, so the real guide view takes part.
    wiring.emplace();
    std::function<void(bool)> answer;
    AppHooks::shared().loadSystemExtensionWithIdentifier = [&](const QString&, std::function<void(bool)> done) {
        answer = std::move(done);
    };
    launch();
    ASSERT_TRUE(answer);
    // Denying the extension opens the guide.
    answer(false);
    VLExtensionSetView& guide = VLExtensionSetView::shareInstance();
    EXPECT_EQ(delegate->guideWC(), guide.window());
    EXPECT_TRUE(guide.window()->isVisible());
    EXPECT_EQ(delegate->mainWC(), nullptr);

    // Success closes the guide, whose own close handling runs the block as well.
    guide.doClose(true);
    ASSERT_TRUE(waitUntil([&] { return delegate->mainWC() != nullptr; }));
    uitest::settle();
    EXPECT_EQ(mainWindowCount(), 1);
    EXPECT_EQ(starts, 1);
    EXPECT_FALSE(guide.window()->isVisible());
    EXPECT_EQ(delegate->guideWC(), nullptr);
}

TEST_F(Launch, AnOldSystemShowsOnlyTheNoticeAndMakesNoRequest)
{
    // The current value is saved, and the reported system version is set to 14.6 for this test.
    const QByteArray savedVersion = qgetenv("VELMO_OS_VERSION");
    qputenv("VELMO_OS_VERSION", "14.6");
    QTemporaryDir data;
    devservice::DevService service;
    ASSERT_TRUE(service.start(0, data.path()));
    QStringList hosts;
    // Every host setting points at the local service, so any request would reach it and show up in
    // its request log.
    for (const platform::settings::Setting& s : platform::settings::table())
        if (QLatin1String(s.name).startsWith(QLatin1String("hosts/"))) {
            hosts << QString::fromLatin1(s.name);
            platform::settings::setOverride(hosts.last(), service.baseUrl());
        }
    laterRun();

    launch();
    // Only crash reporting and analytics run. There is no proxy restore, no tunnel identity and no
    // request.
    EXPECT_EQ(log, QStringList({"crash reporting", "analytics"}));
    EXPECT_EQ(starts, 0);
    EXPECT_EQ(delegate->mainWC(), nullptr);
    EXPECT_EQ(delegate->mainMenu(), nullptr);
    EXPECT_EQ(delegate->item(), nullptr);
    QWidget* notice = VLAppStoreView::shareInstance().window();
    EXPECT_EQ(visibleWindows(), QList<QWidget*>{notice});
    EXPECT_TRUE(analytics.prompts().isEmpty()) << "the notice showed before the analytics started";

    VLCustomButton* download = VLAppStoreView::shareInstance().downloadButton();
    // Each press opens the download address and records a click, without ending the application.
    click(download);
    click(download);
    ASSERT_EQ(workspace.opened.size(), 2);
    for (const QUrl& url : workspace.opened)
        EXPECT_TRUE(url.toString().endsWith(QLatin1String("/Zgx2/ecqkgiyt"))) << url.toString().toStdString();
    EXPECT_EQ(analytics.prompts(), QStringList(2, "AlertPopupClick:AppStore下载引导:立即下载"));
    EXPECT_EQ(workspace.terminations, 0);

    // Closing the notice records the close and ends the application.
    notice->close();
    EXPECT_EQ(analytics.prompts().count("AlertPopupClick:AppStore下载引导:关闭"), 1);
    EXPECT_EQ(workspace.terminations, 1);
    // Gives any stray request time to reach the service before its log is checked.
    testsupport::spin(100ms);
    EXPECT_FALSE(QFile::exists(QDir(data.path()).filePath(devservice::DevService::kRequestLog)))
        << "no request reached the service";

    // Clears the host settings and restores the version variable, or unsets it if it was not set
    // before.
    for (const QString& host : hosts)
        platform::settings::setOverride(host, QVariant());
    if (savedVersion.isNull())
        qunsetenv("VELMO_OS_VERSION");
    else
        qputenv("VELMO_OS_VERSION", savedVersion);
}

// ---- The start-up requests through the launch -----------------------------------------------------

const QString kConf = QStringLiteral("/v4/client/conf.do");
// Request paths as they appear in the service's request log.
const QString kVersionCheck = QStringLiteral("/v4/client/versionCheck.do");
const QString kLogin = QStringLiteral("/v4/user/login.do");
const QString kGuestSession = QStringLiteral("/v4/user/guest/session.do");

// The real start-up sequence over the launch's state object, against the stand-in service; the
// prompt-box queue and the plan categories are recorders.
class LaunchRequests : public Launch {
protected:
    // Starts the service on a free port (0) and points the API and DNS hosts at it. The API host
    // variable is unset for the test and restored in TearDown.
    void SetUp() override
    {
        Launch::SetUp();
        m_savedApiHost = qgetenv("VELMO_API_HOST");
        qunsetenv("VELMO_API_HOST");
        ASSERT_TRUE(data.isValid());
        ASSERT_TRUE(service.start(0, data.path()));
        platform::settings::setOverride("hosts/api", service.baseUrl());
        platform::settings::setOverride("hosts/dns", service.baseUrl());
        ClientManagerViewModel::sharedBaseViewModel();
        // The real start-up sequence runs over the launch's own state object.
        onStart = [this] {
            manager = std::make_unique<StartManager>(ClientManagerViewModel::sharedBaseViewModel(), *status);
            manager->startRequest();
        };
    }
    void TearDown() override
    {
        // Replies still under way land while the recorders can take them.
        testsupport::spin(50ms);
        manager.reset();
        Launch::TearDown();
        users().setUser(nullptr);
        platform::settings::setOverride("hosts/api", QVariant());
        platform::settings::setOverride("hosts/dns", QVariant());
        // Restores the variable only if it had a value before the test.
        if (!m_savedApiHost.isNull())
            qputenv("VELMO_API_HOST", m_savedApiHost);
    }

    // Records each queued prompt box. For each plan-category call, records the request paths so
    // far and whether a user was signed in at that moment.
    void recordPromptsAndCategories()
    {
        AppHooks::shared().enqueue = [this](int box) { boxes << box; };
        AppHooks::shared().getVIPGdsCategoryCompletetion = [this](AppHooks::StatusCompletion) {
            categoryCalls << requestPaths();
            categorySignedIn << users().isLogin();
        };
    }

    // The paths read back from the service's request log in the data folder.
    QStringList requestPaths() const { return apptest::requestPaths(data.path()); }

    QTemporaryDir data;
    devservice::DevService service;
    std::unique_ptr<StartManager> manager;
    QList<int> boxes;
    QList<QStringList> categoryCalls;
    QList<bool> categorySignedIn;

private:
    QByteArray m_savedApiHost;
};

TEST_F(LaunchRequests, ALaterRunsFirstStartOfTheDayWithASlowConfiguration)
{
    // Holds each configuration reply for 500 ms.
    ASSERT_TRUE(devservice::setAnswerPlan(data.path(), kConf, {{"holdMs", 500}}));
    recordPromptsAndCategories();
    cache().setAgree(true);
    laterRun();
    launch();

    // Waits up to 60 s for the sign-in and the update reminder.
    ASSERT_TRUE(waitUntil([&] { return users().isLogin() && boxes.contains(AppHooks::kUpdateReminderBox); }, 60s));
    const QStringList paths = requestPaths();
    // The sign-in is whichever of login or guest session was requested; the one missing has index
    // -1, so max picks the one present.
    const qsizetype signIn = std::max(paths.indexOf(kLogin), paths.indexOf(kGuestSession));
    ASSERT_GE(signIn, 0) << paths.join(' ').toStdString();
    // Two configuration requests and a version check come before the sign-in.
    EXPECT_EQ(paths.mid(0, signIn).count(kConf), 2) << paths.join(' ').toStdString();
    EXPECT_TRUE(paths.mid(0, signIn).contains(kVersionCheck)) << paths.join(' ').toStdString();
    ASSERT_EQ(categoryCalls.size(), 1);
    // The categories were asked for while no user was signed in yet.
    EXPECT_FALSE(categorySignedIn.first()) << "the plan categories follow the sign-in request, not its reply";
    EXPECT_EQ(categoryCalls.first().count(kConf), 2);
    EXPECT_EQ(boxes, QList<int>{AppHooks::kUpdateReminderBox});
}

TEST_F(LaunchRequests, AFirstRunAgreedToQueuesTheAntiFraudNoticeOnlyForMainlandAddresses)
{
    struct Case {
        const char* province;
        QList<int> boxes;
    };
    // A mainland province gets the anti-fraud box before the update reminder; the other gets only
    // the reminder.
    const Case cases[] = {
        {"广东", {AppHooks::kAntiFraudBox, AppHooks::kUpdateReminderBox}},
        {"香港", {AppHooks::kUpdateReminderBox}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.province);
        delegate.reset();
        manager.reset();
        cache().preference().clearDB();
        users().setUser(nullptr);
        boxes.clear();
        starts = 0;
        recordPromptsAndCategories();
        // The service reports this region for the case.
        ASSERT_TRUE(devservice::setRegion(data.path(), QStringLiteral("cn"), QString::fromUtf8(c.province)));
        firstRun();
        {
            // The fake clock lives only through the overlay delay, then real time runs for the
            // waits below.
            platform::FakeClock clock;
            launch();
            clock.advance(900ms);
        }
        ASSERT_NE(delegate->privacyFlow(), nullptr);
        VLPrivacyView* view = delegate->privacyFlow()->privacyView();
        ASSERT_NE(view, nullptr);
        // Agreeing starts the requests once.
        click(view->rightBtn());
        EXPECT_EQ(starts, 1);
        ASSERT_TRUE(waitUntil([&] { return boxes.contains(AppHooks::kUpdateReminderBox); }, 60s));
        EXPECT_EQ(boxes, c.boxes);
        ASSERT_TRUE(waitUntil([&] { return users().isLogin(); }, 60s));
    }
}

}  // namespace
