#pragma once
// The pieces of an end-to-end run: the stand-in service as its own process (with line servers),
// a data folder with the settings that point the client at it, and the real client driven
// through its test-driver socket. A journey is a list of steps, each followed by a screenshot
// kept under the build folder.
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <memory>

namespace e2e {

// velmo-devservice on a kernel-chosen port, its line servers at one probe port on the line list's
// addresses, and their proxies on ports the kernel picks (the line list names them).
class Service {
public:
    Service();
    ~Service();
    bool start();
    quint16 port() const { return m_port; }
    quint16 probePort() const { return m_probePort; }
    QString baseUrl() const;
    QString dataDir() const { return m_data.path(); }
    qint64 pid() const { return m_process.processId(); }
    // The paths of every request the service took, in order.
    QStringList requestPaths() const;
    // The event names of every analytics record the service collected, in order.
    QStringList analyticsEvents() const;
    // Every analytics record the service collected, in order.
    QList<QJsonObject> analyticsRecords() const;
    // The names the service's line list shows: areas, groups and lines (Chinese).
    QStringList lineListNames() const;
    // The user id of the device guest the service made; 0 before there is one.
    qint32 deviceGuestUserId() const;

private:
    bool startOnce();

    QTemporaryDir m_data;
    QProcess m_process;
    quint16 m_port = 0;
    quint16 m_probePort = 0;
};

// A thread's scheduler counts, in ms: how long it has run, and how long it has stood ready on a
// run queue. The calling thread's with no pid; a process's main thread's with no thread id.
struct SchedCounts {
    qint64 ranMs = 0;
    qint64 queuedMs = 0;
};
SchedCounts schedCounts(qint64 pid = 0, qint64 tid = 0);

// One client's data folder, runtime folder and settings.
class Home {
public:
    explicit Home(const Service& service);
    // The tunnel outlives the client: whatever tunnel of this home still runs is ended with it.
    ~Home();
    QString path() const { return m_dir.path(); }
    // The tunnel extensions that run for this home (not their guards), whoever started them.
    QList<qint64> tunnels() const;
    // The port the home's scratch desktop proxy setting points at; 0 when it points nowhere.
    quint16 desktopProxyPort() const;
    QString driverSocket() const;
    // The environment a client of this home runs in.
    QProcessEnvironment environment() const;
    // Allows the tunnel extension in the system-extension layer's registry beforehand, so that a
    // first run needs no approval.
    bool allowExtension() const;
    // One client setting ("section/name") in the home's settings.ini.
    void setSetting(const QString& key, const QString& value) const;

private:
    // Short, so that the tunnel's control socket in it fits a socket address.
    QTemporaryDir m_dir{testsupport::shortTempPattern()};
    QString m_apiHost;
};

class Client {
public:
    Client(const Home& home, QProcessEnvironment extra = {});
    ~Client();
    // Starts the client and waits until its driver answers.
    bool start();
    // The command start() runs in place of the client's program alone (a launcher that ends by
    // running the client's program in its own process); empty: the program alone.
    void setCommand(const QStringList& command) { m_command = command; }
    // One request to the driver; an answer with "ok" false when the driver cannot be reached.
    // A user's action (click, clickText, clickIn, tab, type, close, trigger) waits a few seconds,
    // as a user does, until its target is shown, on the screen, enabled, uncovered and still; past
    // that it is refused, and the error names what covers or moves the target.
    QJsonObject request(const QJsonObject& request);
    QJsonObject find(const QString& path) { return request({{"op", "find"}, {"path", path}}); }
    bool visible(const QString& path);
    // A pointer's click at the middle of the widget; false (and lastError() says why) when something
    // covers it, a modal box blocks it, it is disabled or it moves, past the wait for it to settle.
    bool click(const QString& path) { return request({{"op", "click"}, {"path", path}}).value("ok").toBool(); }
    // A click at a point of the widget's own, for a part of it that something else leaves bare.
    bool click(const QString& path, const QPoint& at)
    {
        return request({{"op", "click"}, {"path", path}, {"x", at.x()}, {"y", at.y()}}).value("ok").toBool();
    }
    // A click on the visible widget at the path (anywhere, with an empty path) that shows the text.
    bool clickText(const QString& path, const QString& text)
    {
        return request({{"op", "clickText"}, {"path", path}, {"text", text}}).value("ok").toBool();
    }
    // A click into the text field, its text selected by the keyboard and the text typed over it.
    bool type(const QString& path, const QString& text)
    {
        return request({{"op", "type"}, {"path", path}, {"text", text}}).value("ok").toBool();
    }
    // The window closed by its own close button, or by the window manager's where it has none.
    bool close(const QString& window) { return request({{"op", "close"}, {"path", window}}).value("ok").toBool(); }
    // A click on the left bar's tab: 0 home, 1 VIP, 2 Mine.
    bool tab(int index) { return request({{"op", "tab"}, {"index", index}}).value("ok").toBool(); }
    // The status menu opened from where it lives and its entry clicked.
    bool trigger(const QString& entry) { return request({{"op", "trigger"}, {"name", entry}}).value("ok").toBool(); }
    QString text(const QString& path) { return request({{"op", "text"}, {"path", path}}).value("text").toString(); }
    // Each single exchange with the driver (a user's action's probes and the action itself each
    // one) is made by `send` inside `around`, for a caller that times the client's answers.
    using Around = std::function<QJsonObject(const QJsonObject& request, const std::function<QJsonObject()>& send)>;
    void setAround(Around around) { m_around = std::move(around); }
    // Why the last request that acts did not go through.
    QString lastError() const { return m_lastError; }
    // The object names of the visible windows, bottom first as they lie on screen (minimised ones
    // before the rest).
    QStringList windows();
    // Whether the window is shown minimised.
    bool minimized(const QString& window);
    bool grab(const QString& file) { return request({{"op", "grab"}, {"file", file}}).value("ok").toBool(); }
    // Waits for the process to end by itself; answers its exit code, 128 plus the signal's number
    // when a signal ended it (as a shell does), or -1 when it did not end in time.
    int waitForExit(std::chrono::milliseconds timeout);
    qint64 pid() const { return m_process.processId(); }
    QProcess& process() { return m_process; }
    // start(), timed as its user waits: from the launch up to the first answer, less the time the
    // client's main thread stood ready while other programs had the cores. -1 when it did not
    // start.
    qint64 timedStart();

private:
    // The request and its answer; `reached` false when the driver gave none.
    QJsonObject exchange(const QJsonObject& request, bool* reached);
    QJsonObject exchangeOnce(const QJsonObject& request, bool* reached);
    QJsonObject actWhenActionable(const QJsonObject& request);

    QString m_socket;
    QProcessEnvironment m_environment;
    QProcess m_process;
    QStringList m_command;
    QString m_lastError;
    Around m_around;
};

// Steps of a journey, each followed by a screenshot "NN-name.png" in the journey's folder.
class Journey {
public:
    Journey(Client& client, const QString& name);
    void step(const QString& name, const std::function<void()>& body);
    QString folder() const { return m_folder; }

private:
    Client& m_client;
    QString m_folder;
    int m_count = 0;
};

// Whether the driver's request of this op is a user's action (a click, typing, a window closed, a
// menu entry), which waits for its target to settle.
bool userAction(const QString& op);

// The client program of this build, the stand-in service and the extension layer's tool.
QString clientProgram();
QString serviceProgram();
QString extensionToolProgram();
// The tunnel extension beside the client, where the client starts it from.
QString extensionProgram();

// The live (not ended) child processes of a process that run the given program.
QList<qint64> childProcesses(qint64 parent, const QString& program);

}  // namespace e2e
