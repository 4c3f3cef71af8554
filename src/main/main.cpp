// velmo: the desktop client. One client runs per user and data folder; a second start hands over
// to it and ends.
#include "app/AppDelegate.h"
#include "app/SingleInstance.h"
#include "main/AppWiring.h"
#include "main/LaunchReports.h"
#include "platform/Process.h"
#include "ui/UiStyle.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

#ifdef VELMO_TEST_DRIVER
#include "main/TestDriver.h"
#endif

int main(int argc, char** argv)
{
    platform::initProcess();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("velmo"));
    QApplication::setApplicationDisplayName(QStringLiteral("Velmo"));
    QApplication::setDesktopFileName(QStringLiteral("velmo"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/velmo.svg")));
    // The client ends from its menu or the notice, not when its last window closes.
    QApplication::setQuitOnLastWindowClosed(false);

    app::SingleInstance instance;
    if (instance.start() == app::SingleInstance::Role::HandedOver)
        return 0;

    if (AppDelegate::isSystemSupported())
        velmo::installHooks();
    AppDelegate delegate;
    QObject::connect(&instance, &app::SingleInstance::activationRequested, &delegate,
                     [&delegate] { delegate.applicationShouldHandleReopen(); });
    QObject::connect(&delegate, &AppDelegate::firstWindowShown, &delegate, [](QWidget* window) {
        velmo::reportFirstPaint(window);
        velmo::scheduleScreenshot(window);
    });
#ifdef VELMO_TEST_DRIVER
    velmo::TestDriver::startFromEnvironment(delegate);
#endif
    if (velmo::screenshotRequested()) {
        // A run for a screenshot ends even when no window ever shows.
        QTimer::singleShot(std::chrono::minutes(2), &application, [] { QCoreApplication::exit(1); });
    }

    delegate.applicationDidFinishLaunching(QVariantMap());
    return QApplication::exec();
}
