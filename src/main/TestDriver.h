#pragma once
// The test builds' remote control, for the end-to-end tests: a local socket (owner-only, at the
// path VELMO_TEST_DRIVER names) that takes one JSON request a line and answers one JSON line.
// Widgets are named by object names, a path "A/B" meaning a B inside an A. Requests:
//   {"op": "windows"}                          the visible windows
//   {"op": "find",  "path": P}                 whether P exists, its class, visibility and geometry
//                                              (and, for the connect button, whether it takes clicks)
//   {"op": "click", "path": P}                 a left click in P's middle
//   {"op": "text",  "path": P}                 P's text or title
//   {"op": "grab",  "path": P, "file": F}      P (or, without a path, the screen) as PNG into F
//   {"op": "hide" | "close" | "show", "path": P}
//   {"op": "menu"}                              the status menu: where it lives and its entries
//   {"op": "trigger", "name": N}               choose the menu entry N
//   {"op": "opened"}                            the addresses handed to the browser so far
//   {"op": "link", "url": U}                   follow the in-app link U ("//login", ...) as a page would
//   {"op": "signedIn"}                          whether the app-wide account holds a session
//   {"op": "quit"}
// Compiled into test builds only; the browser is never opened while the driver runs.
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QStringList>

class AppDelegate;
class QLocalServer;
class QLocalSocket;

namespace velmo {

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

    AppDelegate& m_delegate;
    QLocalServer* m_server = nullptr;
    QStringList m_opened;
    // The object of every "SkipViewAction" posted, in order: which page each in-app link asked for.
    QJsonArray m_skips;
};

}  // namespace velmo
