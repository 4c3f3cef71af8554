#include "app/AppDelegate.h"

#include "analytics/AnalyticsViewModel.h"
#include "app/AppHooks.h"
#include "app/AppWorkspace.h"
#include "app/PrivacyAgreementFlow.h"
#include "app/StartManager.h"
#include "app/VLAppStoreView.h"
#include "app/VLMainWindow.h"
#include "core/account/StatusViewModel.h"
#include "core/account/UserViewModel.h"
#include "core/net/WICNetworkRequest.h"
#include "core/store/CacheManager.h"
#include "core/store/WIShareData.h"
#include "core/util/CCLanguageManager.h"
#include "platform/CrashReporting.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/netext/Tunnel.h"
#include "platform/SystemInfo.h"
#include "ui/UiStyle.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <QSystemTrayIcon>
#include <QTimer>

#include <fcntl.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

const QString AppDelegate::kMenuNotification = QStringLiteral("MenuNotification");
const QString AppDelegate::kConnectSocksActionNotification = QStringLiteral("ConnectSocksAction");
const QString AppDelegate::kCloseSocksActionNotification = QStringLiteral("CloseSocksAction");
const QString AppDelegate::kAppDirName = QStringLiteral("vandrel");
const QString AppDelegate::kStatusIconName = QStringLiteral("Vazirarar");

namespace {

constexpr const char* kConsoleLogger = "velmo.console";
constexpr const char* kFileLogger = "velmo.file";

// The logging framework's console and file loggers, registered once; the app writes nothing to
// them itself.
void registerLoggers()
{
    try {
        if (!spdlog::get(kConsoleLogger))
            spdlog::stdout_color_mt(kConsoleLogger);
        if (!spdlog::get(kFileLogger)) {
            const QString dir = platform::paths::ensureDir(platform::paths::library() + QStringLiteral("/Logs"));
            const QByteArray file = QFile::encodeName(dir + QStringLiteral("/velmo.log"));
            // Owner-only from its first byte, whatever the logger would create it with.
            const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (fd >= 0)
                ::close(fd);
            spdlog::basic_logger_mt(kFileLogger, file.toStdString());
        }
    } catch (const spdlog::spdlog_ex&) {
        // Logging is optional.
    }
}

// The status icon drawn at the sizes tray hosts ask for.
QIcon statusIcon()
{
    QIcon icon;
    QSvgRenderer renderer(ui::image(AppDelegate::kStatusIconName));
    if (!renderer.isValid())
        return icon;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// Runs then once a widget of window has painted and that paint pass has ended, or after
// a while if the window is never painted (never exposed), so the launch always goes on.
class AfterFirstPaint : public QObject {
public:
    AfterFirstPaint(QWidget* window, QObject* context, std::function<void()> then)
        : QObject(context), m_window(window), m_then(std::move(then))
    {
        qApp->installEventFilter(this);
        QTimer::singleShot(kNoPaintTimeout, this, [this] { run(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType() && !m_seen &&
            (!m_window || static_cast<QWidget*>(watched)->window() == m_window)) {
            m_seen = true;
            // Queued, then a zero-time timer: after this paint pass and whatever else it queued.
            QMetaObject::invokeMethod(this, [this] { QTimer::singleShot(0, this, [this] { run(); }); },
                                      Qt::QueuedConnection);
        }
        return false;
    }

private:
    static constexpr std::chrono::milliseconds kNoPaintTimeout{1000};

    void run()
    {
        if (!m_then)
            return;
        qApp->removeEventFilter(this);
        const std::function<void()> then = std::move(m_then);
        m_then = nullptr;
        deleteLater();
        then();
    }

    QPointer<QWidget> m_window;
    std::function<void()> m_then;
    bool m_seen = false;
};

void runAfterFirstPaint(QWidget* window, QObject* context, std::function<void()> then)
{
    new AfterFirstPaint(window, context, std::move(then));
}

}  // namespace

bool AppDelegate::isSystemSupported() { return platform::osVersion().major >= kFirstSupportedMajorVersion; }

AppDelegate::AppDelegate() : AppDelegate(Services{}) {}

AppDelegate::AppDelegate(Services services, QObject* parent) : QObject(parent), m_services(std::move(services)) {}

AppDelegate::~AppDelegate()
{
    delete m_mainWC;
    delete m_mainMenu;
}

StatusViewModel& AppDelegate::statusVM() const
{
    return m_services.statusVM ? *m_services.statusVM : StatusViewModel::sharedBaseViewModel();
}

// ---- Launch ----------------------------------------------------------------------------------------

void AppDelegate::applicationDidFinishLaunching(const QVariantMap& launchOptions)
{
    if (m_launched)
        return;
    m_launched = true;
    WICConfig::logEnable(false);
    WIShareData::sharedWIShareData().setGroupId(VLMianViewController::kAppGroupId);

    if (!isSystemSupported()) {
        VLAppStoreView& notice = VLAppStoreView::shareInstance();
        notice.show();
        emit firstWindowShown(notice.window());
    } else if (restoreDesktopProxy(); statusVM().isFirstToApp()) {
        AppHooks& hooks = AppHooks::shared();
        if (hooks.loadSystemExtensionWithIdentifier) {
            const QPointer<AppDelegate> self(this);
            hooks.loadSystemExtensionWithIdentifier(VLMianViewController::kTunnelBundleId, [self](bool success) {
                if (self)
                    self->extensionAnswered(success);
            });
        } else {
            // Nothing to activate here: the first run opens the window as a later one does.
            enterApp();
        }
    } else {
        showMainWindow();
        setUpShell();
        // The rest shows nothing in the window: it waits for the window's first paint, in the
        // same order.
        const QPointer<AppDelegate> self(this);
        runAfterFirstPaint(m_mainWC, this, [self, launchOptions] {
            if (!self)
                return;
            self->startRequestOrAskConsent();
            self->startServices(launchOptions);
        });
        return;
    }
    startServices(launchOptions);
}

void AppDelegate::startServices(const QVariantMap& launchOptions)
{
    if (m_services.startCrashReporting)
        m_services.startCrashReporting();
    else
        platform::crashreporting::startWithDefaultOptions();
    initCorvantisAnalytics(launchOptions);
}

void AppDelegate::restoreDesktopProxy()
{
    if (m_services.restoreDesktopProxy) {
        m_services.restoreDesktopProxy();
        return;
    }
    // The desktop may still point at a tunnel that was killed or lost with the machine's power; the
    // extension program puts the setting back, and leaves it while that tunnel still runs.
    // Spawned rather than forked, and from a worker: a fork of the whole client would leave the
    // window's first paint paying for copied memory, and starting waits until it has executed.
    platform::dispatchBackground([program = platform::netext::extensionPath()] {
        if (QFileInfo(program).isExecutable())
            platform::spawnDetached(program, {QStringLiteral("--restore-desktop"), VLMianViewController::kAppGroupId});
    });
}

void AppDelegate::extensionAnswered(bool success)
{
    if (success) {
        activateApplication();
        enterApp();
        return;
    }
    const QPointer<AppDelegate> self(this);
    QWidget* guide = AppHooks::shared().showExtensionGuide([self] {
        if (!self)
            return;
        self->activateApplication();
        self->enterApp();
    });
    // Without a guide window there is nothing to wait in.
    if (!guide) {
        enterApp();
        return;
    }
    m_guideWC = guide;
}

void AppDelegate::enterApp()
{
    if (m_mainWC)
        return;
    showMainWindow();
    initConfig();
}

void AppDelegate::showMainWindow()
{
    // Only put away: the guide's own close would run its enter block once more.
    if (m_guideWC) {
        m_guideWC->hide();
        m_guideWC = nullptr;
    }
    m_mainWC = new VLMainWindow(m_services.tunnel);
    m_mainWC->setWindowTitle(QStringLiteral("Velmo"));
    m_mainWC->makeKeyAndOrderFront();
    emit firstWindowShown(m_mainWC);
}

void AppDelegate::initConfig()
{
    setUpShell();
    startRequestOrAskConsent();
}

void AppDelegate::setUpShell()
{
    createMainAppDir();
    registerLoggers();
    m_languageArray = languageAry();
    CCLanguageManager::shareInstance().setUserlanguage(m_languageArray.value(1));
    const QPointer<AppDelegate> self(this);
    platform::NotificationCenter::defaultCenter().addObserver(kMenuNotification, this, [self](const auto&) {
        if (self)
            self->refreshMenuState();
    });
    buildStatusItem();
    refreshMenuState();
}

void AppDelegate::startRequestOrAskConsent()
{
    if (CacheManager::sharedManager().getAgree()) {
        startRequest();
        return;
    }
    const QPointer<AppDelegate> self(this);
    delete m_privacyFlow;
    m_privacyFlow = new PrivacyAgreementFlow(
        m_mainWC,
        [self] {
            if (self)
                self->startRequest();
        },
        this);
    m_privacyFlow->scheduleOpen();
}

void AppDelegate::createMainAppDir()
{
    platform::paths::ensureDir(platform::paths::applicationSupport() + QLatin1Char('/') + kAppDirName);
}

QStringList AppDelegate::languageAry()
{
    return {QStringLiteral("en-CN"), QStringLiteral("zh-Hans-CN"), QStringLiteral("zh-Hant-CN")};
}

void AppDelegate::startRequest()
{
    if (m_services.startRequest)
        m_services.startRequest();
    else
        StartManager::sharedManager().startRequest();
}

void AppDelegate::initCorvantisAnalytics(const QVariantMap& launchOptions)
{
    if (m_services.startAnalytics) {
        m_services.startAnalytics(launchOptions);
        return;
    }
    AnalyticsViewModel& analytics = AnalyticsViewModel::sharedBaseViewModel();
    analytics.initCorvantisAnalytics(launchOptions);
    analytics.appInstallation();
    analytics.updateSuperPropertiesUserVM(&UserViewModel::sharedBaseViewModel());
}

// ---- Status item and menu --------------------------------------------------------------------------

void AppDelegate::buildStatusItem()
{
    if (m_mainMenu)
        return;
    CCLanguageManager& language = CCLanguageManager::shareInstance();
    m_mainMenu = new QMenu;
    m_mainMenu->setObjectName(QStringLiteral("mainMenu"));
    m_mainMenu->setMinimumWidth(kMenuMinimumWidth);
    m_displayMainItem = m_mainMenu->addAction(language.localizedStringForKey(QStringLiteral("DisplayMain")), this,
                                              &AppDelegate::disPlayMainAction);
    m_displayMainItem->setObjectName(QStringLiteral("displayMainItem"));
    m_startOnItem = m_mainMenu->addAction(language.localizedStringForKey(QStringLiteral("Connect")), this,
                                          &AppDelegate::startOnAction);
    m_startOnItem->setObjectName(QStringLiteral("startOnItem"));
    m_startOnItem->setCheckable(true);
    m_mainMenu->addSeparator();
    m_exitItem = m_mainMenu->addAction(language.localizedStringForKey(QStringLiteral("Quit")), this,
                                       &AppDelegate::closeMyselfAction);
    m_exitItem->setObjectName(QStringLiteral("exitItem"));

    const bool tray =
        m_services.trayAvailable ? m_services.trayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
    if (tray) {
        m_item = new QSystemTrayIcon(statusIcon(), this);
        m_item->setToolTip(QStringLiteral("Velmo"));
        m_item->setContextMenu(m_mainMenu);
        // A click opens the menu as a right click does.
        connect(m_item, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger && m_mainMenu)
                m_mainMenu->popup(QCursor::pos());
        });
        m_item->show();
    } else if (m_mainWC) {
        m_mainWC->setStatusMenu(m_mainMenu);
    }
}

void AppDelegate::refreshMenuState()
{
    if (m_startOnItem)
        m_startOnItem->setChecked(statusVM().vpnOpened());
}

void AppDelegate::disPlayMainAction() { activateApplication(); }

void AppDelegate::startOnAction()
{
    platform::NotificationCenter::defaultCenter().postNotification(
        statusVM().vpnOpened() ? kCloseSocksActionNotification : kConnectSocksActionNotification);
    // Choosing the entry toggles its mark; only the tunnel state may set it.
    refreshMenuState();
}

void AppDelegate::closeMyselfAction() { app::terminate(); }

bool AppDelegate::applicationShouldHandleReopen(bool)
{
    activateApplication();
    return true;
}

void AppDelegate::activateApplication()
{
    if (!m_mainWC)
        return;
    m_mainWC->makeKeyAndOrderFront();
    // The boxes the user has open (sign-in, payment, account windows) stay in front of the main
    // window that comes forward; the last of them takes the keyboard.
    QWidget* front = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = w->windowType();
        if (w == m_mainWC || !w->isVisible() || w->isMinimized() || (type != Qt::Window && type != Qt::Dialog))
            continue;
        w->raise();
        front = w;
    }
    if (front)
        front->activateWindow();
}
