/*
 * Reports the client's start to the tool that launched it, each report switched on by an
 * environment variable. reportFirstPaint creates a FirstPaintWatch, an application-wide event
 * filter. At the first paint of any widget in the given window, the filter removes itself, posts
 * the FIFO write to run after that paint pass, and then deletes itself. scheduleScreenshot arms
 * one five-second timer whose callback grabs the screen with grabScreen, saves a PNG and ends the
 * event loop with 0 or 1. grabScreen reads the display back where it can, and otherwise composes
 * the visible top-level windows.
 */
#include "main/LaunchReports.h"

#include "platform/Timer.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <chrono>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcLaunchReports, "velmo.launch")

namespace velmo {

namespace {

using namespace std::chrono_literals;
constexpr auto kScreenshotDelay = 5s;

// Watches the whole application for the first paint of anything in one window.
class FirstPaintWatch : public QObject {
public:
    // Parented to qApp so it needs no other owner; if the window never paints, the filter lives
    // until the application ends.
    FirstPaintWatch(QWidget* window, QByteArray fifo) : QObject(qApp), m_window(window), m_fifo(std::move(fifo))
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only a paint of a widget whose top-level window is the watched one counts; once the
        // window is destroyed, the QPointer is null and nothing matches.
        if (event->type() == QEvent::Paint && watched->isWidgetType() && m_window &&
            static_cast<QWidget*>(watched)->window() == m_window) {
            // Removing the filter first means the other paints of the same pass queue no second
            // report.
            qApp->removeEventFilter(this);
            // Once this paint pass has reached the screen.
            QMetaObject::invokeMethod(this, [this] {
                report();
                deleteLater();
            }, Qt::QueuedConnection);
        }
        // The filter never consumes an event, so every paint still happens.
        return false;
    }

private:
    void report()
    {
        // Only a FIFO: the variable must not make the client write into some other file.
        const int fd = ::open(m_fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            qCWarning(lcLaunchReports, "cannot open the first-paint FIFO");
            return;
        }
        struct stat info {};
        // A regular file at the path would open too, so fstat checks the file type, and nothing is
        // written unless it is a FIFO.
        if (::fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode)) {
            constexpr char line[] = "painted\n";
            // sizeof line counts the trailing NUL, so 9 − 1 = 8 bytes ("painted\n") are written; a
            // shorter write is logged.
            if (::write(fd, line, sizeof line - 1) != ssize_t(sizeof line - 1))
                qCWarning(lcLaunchReports, "cannot write to the first-paint FIFO");
        }
        ::close(fd);
    }

    QPointer<QWidget> m_window;
    QByteArray m_fifo;
};

bool isOffscreen() { return QGuiApplication::platformName() == QLatin1String("offscreen"); }

QImage composeWindows(const QRect& area)
{
    // Areas no window covers stay black. Each window is drawn at its geometry minus the area's
    // top-left, so a window at (100, 50) on a screen that starts at (0, 0) lands at (100, 50).
    // Later top-level widgets are painted over earlier ones.
    QImage canvas(area.size(), QImage::Format_RGB32);
    canvas.fill(Qt::black);
    QPainter painter(&canvas);
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && !w->isMinimized())
            painter.drawPixmap(w->geometry().topLeft() - area.topLeft(), w->grab());
    return canvas;
}

}  // namespace

void reportFirstPaint(QWidget* window)
{
    const QByteArray fifo = qgetenv("VELMO_FIRST_PAINT_FIFO");
    // An unset or empty variable, or a null window, starts no watch.
    if (!fifo.isEmpty() && window)
        new FirstPaintWatch(window, fifo);
}

bool screenshotRequested() { return !qEnvironmentVariableIsEmpty("VELMO_SCREENSHOT"); }

QImage grabScreen()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    // The offscreen platform has no display of its own to read back.
    if (!isOffscreen()) {
        // grabWindow(0) asks for the whole screen; a null result falls back to composing the
        // windows.
        const QPixmap shot = screen->grabWindow(0);
        if (!shot.isNull())
            return shot.toImage();
    }
    return composeWindows(screen->geometry());
}

void scheduleScreenshot(QWidget* window)
{
    // Only the first call that has the variable set and a window schedules the screenshot; any
    // later call returns at once.
    static bool scheduled = false;
    if (!screenshotRequested() || scheduled || !window)
        return;
    scheduled = true;
    auto* timer = new platform::Timer(qApp);
    // The timer deletes itself inside its own callback before the event loop is told to exit.
    timer->startOnce(kScreenshotDelay, [timer] {
        const QString path = qEnvironmentVariable("VELMO_SCREENSHOT");
        const QImage shot = grabScreen();
        const bool saved = !shot.isNull() && shot.save(path, "PNG");
        if (!saved)
            qCWarning(lcLaunchReports, "no screenshot could be written to %s", qPrintable(path));
        delete timer;
        QCoreApplication::exit(saved ? 0 : 1);
    });
}

}  // namespace velmo
