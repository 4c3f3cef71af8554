#pragma once
// The application delegate: the launch sequence, the status item with its menu, and bringing the
// main window back when the user opens the application again.
//
// Launch, in this order: the request layer's log off; the app group to the current-line store;
// on a system older than 15 only the store-edition notice; otherwise, on the first run, the tunnel
// extension's activation (the main window opens on its answer or from its guide window), and on a
// later run the main window and the set-up at once (its requests, like the services after it,
// once the window has painted for the first time); then in every case the crash-reporting
// service and, last, the analytics. Analytics calls made before that record nothing.
//
// The set-up: the app folder, the loggers, the UI language forced to "zh-Hans-CN", the status
// item and its menu, then either the start-up requests (consent stored) or the consent overlay
// 0.8 s later, over the main window. Main thread only.
#include "app/PrivacyAgreementFlow.h"
#include "app/VLMainWindow.h"
#include "app/VLMianViewController.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QVariantMap>
#include <functional>

class QAction;
class QMenu;
class StatusViewModel;

class AppDelegate : public QObject {
    Q_OBJECT
public:
    static const QString kMenuNotification;               // "MenuNotification"
    static const QString kConnectSocksActionNotification;  // "ConnectSocksAction"
    static const QString kCloseSocksActionNotification;    // "CloseSocksAction"
    static const QString kAppDirName;                      // "vandrel"
    static const QString kStatusIconName;                  // "Vazirarar"
    static constexpr int kMenuMinimumWidth = 200;
    static constexpr int kFirstSupportedMajorVersion = 15;

    // What the launch uses of the rest of the app; an empty member stands for the app's own.
    struct Services {
        StatusViewModel* statusVM = nullptr;  // the shared app-wide state
        std::function<void()> startRequest;  // the shared StartManager's sequence
        VLMianViewController::TunnelIdentity tunnel = VLMianViewController::sharedTunnel();
        std::function<bool()> trayAvailable;  // whether a tray host runs
        std::function<void()> startCrashReporting;
        // Puts back a desktop proxy setting left by a tunnel that did not end by itself; empty: the
        // tunnel extension program does it.
        std::function<void()> restoreDesktopProxy;
        // The analytics start (initCorvantisAnalytics) with the launch object.
        std::function<void(const QVariantMap& launchOptions)> startAnalytics;
    };

    // Whether this system runs the client at all (else only the store-edition notice).
    static bool isSystemSupported();

    AppDelegate();
    explicit AppDelegate(Services services, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The launch sequence; run once.
    void applicationDidFinishLaunching(const QVariantMap& launchOptions);
    // Opens the main window (closing the guide window first); the launch runs it at most once.
    void showMainWindow();
    // The application set-up, right after the main window opened.
    void initConfig();
    void createMainAppDir();
    static QStringList languageAry();

    // Menu: the connect entry's check mark follows the tunnel.
    void refreshMenuState();
    void disPlayMainAction();
    void startOnAction();
    void closeMyselfAction();
    // The user opened the application again (a second start): the main window comes forward.
    bool applicationShouldHandleReopen(bool hasVisibleWindows = false);
    void initCorvantisAnalytics(const QVariantMap& launchOptions);

    // Null on a system that shows only the notice, and without a tray host.
    QSystemTrayIcon* item() const { return m_item; }
    QStringList languageArray() const { return m_languageArray; }
    QMenu* mainMenu() const { return m_mainMenu; }
    QAction* displayMainItem() const { return m_displayMainItem; }
    QAction* startOnItem() const { return m_startOnItem; }
    QAction* exitItem() const { return m_exitItem; }
    VLMainWindow* mainWC() const { return m_mainWC; }
    QWidget* guideWC() const { return m_guideWC; }
    PrivacyAgreementFlow* privacyFlow() const { return m_privacyFlow; }

signals:
    // The main window, or on an old system the notice, has been shown for the first time.
    void firstWindowShown(QWidget* window);

private:
    void restoreDesktopProxy();
    StatusViewModel& statusVM() const;
    void activateApplication();
    // Opens the main window and runs the set-up unless the main window exists already.
    void enterApp();
    void extensionAnswered(bool success);
    void buildStatusItem();
    void startRequest();
    // initConfig in two: what the window and the desktop show, then the start-up requests or the
    // consent overlay.
    void setUpShell();
    void startRequestOrAskConsent();
    // The crash-reporting service, then the analytics.
    void startServices(const QVariantMap& launchOptions);

    Services m_services;
    QPointer<QSystemTrayIcon> m_item;
    QStringList m_languageArray;
    QPointer<QMenu> m_mainMenu;
    QPointer<QAction> m_displayMainItem;
    QPointer<QAction> m_startOnItem;
    QPointer<QAction> m_exitItem;
    QPointer<VLMainWindow> m_mainWC;
    QPointer<QWidget> m_guideWC;
    QPointer<PrivacyAgreementFlow> m_privacyFlow;
    bool m_launched = false;
};
