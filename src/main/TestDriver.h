#pragma once
// The test builds' remote control, for the end-to-end tests: a local socket (owner-only, at the
// path VELMO_TEST_DRIVER names) that takes one JSON request a line and answers one JSON line.
// Widgets are named by object names, a path "A/B" meaning a B inside an A.
//
// It acts as a user does: a click is a pointer pressed at the middle of what it names, on the
// screen, and delivered through the window system to the topmost window there, so that what
// covers it (another window, a mask, a modal box) takes or blocks it as it would a user's; a click
// on something covered fails and names what covers it. Clicking a window brings it to the front
// and makes it the active one, as the window manager does. Keys go to the focused widget of the
// active window. The screen is drawn with the windows in the order the application brought them
// forward. Requests:
//   {"op": "windows"}                          the visible windows, bottom first, and the active one
//   {"op": "find",  "path": P}                 whether P exists, its class, visibility and geometry
//                                              (and, for the connect button, whether it takes clicks)
//   {"op": "click", "path": P}                 a left click in P's middle (or at "x", "y" in P)
//   {"op": "clickText", "path": P, "text": T}  a click on what shows T (at P, or anywhere)
//   {"op": "tab", "index": I}                  a click on the left bar's tab I (0 home, 1 VIP, 2 Mine)
//   {"op": "type",  "path": P, "text": T}      a click into the field P, its text selected and T typed
//   {"op": "text",  "path": P}                 P's text or title
//   {"op": "grab",  "path": P, "file": F}      P (or, without a path, the screen) as PNG into F
//   {"op": "close", "path": P}                 the window P closed by its own close button, or by the
//                                              window manager's where it has none
//   {"op": "menu"}                              the status menu: where it lives and its entries
//   {"op": "trigger", "name": N}               opens the status menu and clicks its entry N
//   {"op": "opened"}                            the addresses handed to the browser so far
//   {"op": "signedIn"}                          whether the app-wide account holds a session
// An action (click, clickText, clickIn, tab, type, close, trigger) with "probe": true makes every
// check of the action and stops short of the pointer and the keys: it answers the error the action
// would meet, or the target ("target", its description) and its place on the screen ("rect"), so
// that the driver can wait until the target is shown, uncovered, enabled and still.
// Direct calls, for what no user does through a pointer (each says so in its name or here):
//   {"op": "hide" | "show", "path": P}         QWidget::hide/show
//   {"op": "link", "url": U}                   follows the in-app link U ("//login", ...) as a page would
//   {"op": "quit"}                              QCoreApplication::quit
// Compiled into test builds only; the browser is never opened while the driver runs.
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QStringList>

class AppDelegate;
class QLocalServer;
class QLocalSocket;

namespace velmo {

class WindowStack;

class TestDriver : public QObject {
    Q_OBJECT
public:
    // Starts listening when VELMO_TEST_DRIVER is set; answers the driver or none.
    static TestDriver* startFromEnvironment(AppDelegate& delegate);

private:
    TestDriver(AppDelegate& delegate, QObject* parent);
    bool listen(const QString& path);
    void accept();
    void read(QLocalSocket* socket);
    QJsonObject handle(const QJsonObject& request);
    // Each answers an error, empty when it went through.
    QString clickAt(QWidget* target, bool nearby = false);
    QString pointerAt(QWidget* target, const QPoint& global, bool nearby);
    QString type(QWidget* field, const QString& text);
    QString trigger(const QString& name);
    QString closeWindow(QWidget* window);
    QImage screen() const;
    // The answer to an action, or to its probe, that met the error (none: it went through).
    QJsonObject acted(const QString& error) const;

    AppDelegate& m_delegate;
    QLocalServer* m_server = nullptr;
    WindowStack* m_stack = nullptr;
    QStringList m_opened;
    // The object of every "SkipViewAction" posted, in order: which page each in-app link asked for.
    QJsonArray m_skips;
    // The request being answered is a probe, and what its action would have pressed.
    bool m_probe = false;
    struct Probed {
        QString target;
        QRect rect;
    } m_probed;
};

}  // namespace velmo
