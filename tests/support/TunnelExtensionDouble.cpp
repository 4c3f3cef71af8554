// velmo-tunnel-double: a scripted stand-in for the tunnel extension. It speaks the same process
// protocol (options as one JSON line on standard input; "connected" and "error <reason>" on
// standard output) and follows the JSON script named by VELMO_TUNNEL_DOUBLE_SCRIPT:
//
//   "record":  folder; the double writes options.json (what it received), argv.json and
//              appends events ("started <pid>", "stop", "exit <code>") to events.log
//   "refuse":  text; report it as the error and exit with 2 before connecting
//   "onStop":  "exit" (default) or "hang": ignore the stop line, the end of input and SIGTERM
//   "alive":   "answer" (default) or "silent": leave the client's liveness queries unanswered;
//              alive.log notes each query ("asked") and each answer ("answered")
//   "steps":   run in order after the options arrived (default: [{"do": "connected"}]):
//     {"do": "connected"} | {"do": "reasserting"}
//     {"do": "result", "key": "remote_result"|"close_result", "code": "101"}  fresh tick, own tunnel id
//     {"do": "set", "key": K, "value": JSON}            any app-group key
//     {"do": "setDate", "key": K, "path": [...]}        like set, with the current date at the
//                                                       map path given (e.g. ["tick"])
//     {"do": "history", "lines": [...]}                 "session_png" in the history record format
//     {"do": "datagram", "code": 3, "name": "abc"}      to 127.0.0.1:MessageServerPort
//     {"do": "waitFor", "path": P}                      until the file exists
//     {"do": "answerClearHistory", "deleted": [...]}    waits for "clear_history", answers it
//     {"do": "drop", "message": M, "exitCode": 3}       exits by itself
//     {"do": "stop"}                                    ends as if asked to stop
#include "platform/netext/AppGroupDefaults.h"
#include "platform/netext/ExtensionChannel.h"
#include "platform/netext/Tunnel.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>
#include <QUdpSocket>
#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>

using namespace platform::netext;

namespace {

QJsonObject g_script;
QJsonObject g_options;
std::unique_ptr<platform::AppGroupDefaults> g_defaults;
int g_ticks = 0;
bool g_hangOnStop = false;

void say(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void record(const QString& event)
{
    const QString dir = g_script.value("record").toString();
    if (dir.isEmpty())
        return;
    QFile f(dir + "/events.log");
    if (f.open(QIODevice::Append))
        f.write(event.toUtf8() + '\n');
}

// Notes a liveness query in alive.log ("asked") and, unless silent, answers it and notes that
// too ("answered"): a test sees that the answer is on its way without running its event loop.
void answerAlive()
{
    const QString dir = g_script.value("record").toString();
    const auto note = [&](const QByteArray& what) {
        QFile f(dir + "/alive.log");
        if (!dir.isEmpty() && f.open(QIODevice::Append))
            f.write(what + '\n');
    };
    note("asked");
    if (g_script.value("alive").toString() == "silent")
        return;
    say(protocol::kAliveAnswer);
    note("answered");
}

void writeFile(const QString& name, const QByteArray& bytes)
{
    const QString dir = g_script.value("record").toString();
    if (dir.isEmpty())
        return;
    QFile f(dir + '/' + name);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

void finish(int code)
{
    record(QStringLiteral("exit %1").arg(code));
    QCoreApplication::exit(code);
}

platform::AppGroupDefaults& defaults()
{
    if (!g_defaults)
        g_defaults = std::make_unique<platform::AppGroupDefaults>(g_options.value("groupId").toString());
    return *g_defaults;
}

QVariant withDate(QVariant value, const QStringList& path)
{
    if (path.isEmpty())
        return QDateTime::currentDateTime();
    QVariantMap map = value.toMap();
    map.insert(path.first(), withDate(map.value(path.first()), path.mid(1)));
    return map;
}

class Script : public QObject {
public:
    explicit Script(QJsonArray steps) : m_steps(std::move(steps)) {}

    void next()
    {
        while (m_index < m_steps.size()) {
            const QJsonObject step = m_steps.at(m_index).toObject();
            const QString what = step.value("do").toString();
            if (what == "waitFor") {
                if (!QFile::exists(step.value("path").toString()))
                    return later();
            } else if (what == "answerClearHistory") {
                if (defaults().dictionaryForKey(channel::kClearHistory).isEmpty())
                    return later();
                defaults().setObject(channel::kClearHistoryResult,
                                     QVariantMap{{"deletedContent", step.value("deleted").toArray().toVariantList()},
                                                 {"tick", defaults().dictionaryForKey(channel::kClearHistory).value("tick")}});
                defaults().removeObjectForKey(channel::kClearHistory);
            } else if (what == "connected") {
                say(protocol::kConnectedLine);
            } else if (what == "reasserting") {
                say(protocol::kReassertingLine);
            } else if (what == "result") {
                defaults().setObject(step.value("key").toString(),
                                     QVariantMap{{"code", step.value("code").toString()},
                                                 {"tunnel", g_options.value("tunnelId").toString()},
                                                 {"tick", QStringLiteral("tick-%1-%2").arg(::getpid()).arg(++g_ticks)}});
            } else if (what == "set") {
                defaults().setObject(step.value("key").toString(), step.value("value").toVariant());
            } else if (what == "setDate") {
                QStringList path;
                for (const auto& p : step.value("path").toArray())
                    path.append(p.toString());
                defaults().setObject(step.value("key").toString(), withDate(step.value("value").toVariant(), path));
            } else if (what == "history") {
                QStringList lines;
                for (const auto& l : step.value("lines").toArray())
                    lines.append(l.toString());
                defaults().setObject(channel::kSessionPng, history::encode(lines));
            } else if (what == "datagram") {
                const int port = g_options.value("MessageServerPort").toInt(-1);
                if (port > 0) {
                    QUdpSocket socket;
                    socket.writeDatagram(encodeStatusDatagram(step.value("code").toInt(), step.value("name").toString()),
                                         QHostAddress(QHostAddress::LocalHost), quint16(port));
                }
            } else if (what == "drop") {
                say(QByteArray(protocol::kErrorPrefix) + step.value("message").toString("dropped").toUtf8());
                finish(step.value("exitCode").toInt(3));
                return;
            } else if (what == "stop") {
                finish(0);
                return;
            }
            ++m_index;
        }
    }

private:
    void later() { QTimer::singleShot(20, this, [this] { next(); }); }

    QJsonArray m_steps;
    qsizetype m_index = 0;
};

void onStopRequest()
{
    record("stop");
    if (!g_hangOnStop)
        finish(0);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QFile scriptFile(QString::fromLocal8Bit(qgetenv("VELMO_TUNNEL_DOUBLE_SCRIPT")));
    if (scriptFile.open(QIODevice::ReadOnly))
        g_script = QJsonDocument::fromJson(scriptFile.readAll()).object();
    g_hangOnStop = g_script.value("onStop").toString() == "hang";
    if (g_hangOnStop)
        std::signal(SIGTERM, SIG_IGN);
    else
        std::signal(SIGTERM, [](int) { _exit(0); });

    QJsonArray args;
    for (int i = 0; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    writeFile("argv.json", QJsonDocument(args).toJson());
    record(QStringLiteral("started %1").arg(::getpid()));

    std::unique_ptr<Script> script;
    QByteArray buffer;
    bool haveOptions = false;
    auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
    QObject::connect(input, &QSocketNotifier::activated, &app, [&] {
        char chunk[4096];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            input->setEnabled(false);
            onStopRequest();
            return;
        }
        buffer.append(chunk, n);
        qsizetype newline;
        while ((newline = buffer.indexOf('\n')) >= 0) {
            const QByteArray line = buffer.left(newline);
            buffer.remove(0, newline + 1);
            if (haveOptions) {
                if (line.trimmed() == protocol::kStopLine)
                    onStopRequest();
                else if (line.trimmed() == protocol::kAliveQuery)
                    answerAlive();
                continue;
            }
            haveOptions = true;
            writeFile("options.json", line);
            g_options = QJsonDocument::fromJson(line).object();
            if (g_script.contains("refuse")) {
                say(QByteArray(protocol::kErrorPrefix) + g_script.value("refuse").toString().toUtf8());
                finish(2);
                return;
            }
            QJsonArray steps = g_script.value("steps").toArray();
            if (!g_script.contains("steps"))
                steps.append(QJsonObject{{"do", "connected"}});
            script = std::make_unique<Script>(steps);
            script->next();
        }
    });
    const int code = app.exec();
    script.reset();
    g_defaults.reset();
    return code;
}
