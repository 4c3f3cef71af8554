// velmo-tunnel-extension: started by the client's tunnel layer. The start options arrive as one
// JSON line on standard input, "alive?" lines are answered "alive"; a later "stop" line or SIGTERM
// ends the tunnel. Standard output carries "connected" and, before an exit that nobody asked for,
// "error <reason>"; standard error says where the local proxy listens. With
// VELMO_TUNNEL_CONFIGURATION set it serves the configuration's control socket
// (platform/netext/ControlChannel.h), through which a later client finds and drives it, and then
// its life is its own: it runs in a session of its own and carries on when standard input ends
// (the client quit or died), writing from then on to <data root>/Tunnels/<configuration>.log
// instead of the client's streams. Without a control socket nothing could reach it later, so the
// end of its input stops it; while another tunnel of the configuration answers at the socket it
// does not start at all.
//
// velmo-tunnel-extension --restore-desktop GROUP: puts back the desktop's proxy setting and ends
// the "started" status that a tunnel of the group left when it did not end by itself (a crash, a
// kill, a power cut); nothing while that tunnel still runs. For the client's start.
// (--guard GROUP PID is the extension's own watcher, started by it.)
#include "StartOptions.h"
#include "TunnelExtension.h"

#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Settings.h"
#include "platform/netext/AppGroupDefaults.h"
#include "platform/netext/ControlChannel.h"
#include "platform/netext/Tunnel.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void onTerminate(int)
{
    const char c = 't';
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &c, 1);
}

void refuse(const QString& why)
{
    const QByteArray line = QByteArray(platform::netext::protocol::kErrorPrefix) + why.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

qint64 logCap() { return platform::settings::limit(platform::settings::Key::TunnelLogCapBytes); }

// The configuration's control socket, when the client named the configuration and it can be
// made; else null and `why`. `anotherServes` when a running tunnel of the configuration holds it.
std::unique_ptr<platform::netext::control::Server> openControl(const std::unique_ptr<TunnelExtension>& tunnel,
                                                               const std::function<void()>& stop, QString* why,
                                                               bool* anotherServes)
{
    namespace control = platform::netext::control;
    namespace protocol = platform::netext::protocol;
    const QString configuration = qEnvironmentVariable(control::kConfigurationVariable);
    if (configuration.isEmpty()) {
        *why = QStringLiteral("no configuration was named");
        return nullptr;
    }
    const QString path = control::socketPath(configuration, why);
    auto server = std::make_unique<control::Server>(control::Server::Handlers{
        [&tunnel] {
            return QByteArray(tunnel && tunnel->isConnected() ? protocol::kConnectedLine : protocol::kConnectingAnswer);
        },
        [&tunnel] {
            if (tunnel)
                tunnel->takeConfiguration();
        },
        stop,
    });
    if (path.isEmpty() || !server->listen(path, why)) {
        *anotherServes = server->anotherServes();
        return nullptr;
    }
    return server;
}

// The tunnel's own log once its client is gone, beside its control socket's usual place.
QString logPath()
{
    return platform::paths::root() + QStringLiteral("/Tunnels/") +
           qEnvironmentVariable(platform::netext::control::kConfigurationVariable) + QStringLiteral(".log");
}

// Points standard output and error at the log, rotated first when it passed its cap; at
// /dev/null when the log cannot be opened. True when they are at the log.
bool streamsToLog(const QString& path)
{
    const QByteArray local = QFile::encodeName(path);
    struct stat info {};
    if (::stat(local.constData(), &info) == 0 && info.st_size > logCap())
        ::rename(local.constData(), (local + ".1").constData());
    int fd = -1;
    if (platform::netext::control::ensureSocketFolder(path))
        fd = ::open(local.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    const bool toLog = fd >= 0;
    if (toLog)
        ::fchmod(fd, 0600);
    else
        fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::fflush(stdout);
    std::fflush(stderr);
    if (fd >= 0) {
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    return toLog;
}

// The client is gone: none of its streams stays open here (a pipe it wrote into, such as
// "velmo 2>&1 | tee", would never end), and the tunnel's messages go to its log from now on.
void leaveClientStreams(QObject* context, const QString& socket)
{
    const QString path = logPath();
    if (!streamsToLog(path))
        return;
    std::fprintf(stderr, "velmo-tunnel-extension: its client's input ended; running on, reachable at %s\n",
                 qPrintable(socket));
    std::fflush(stderr);
    auto* rotation = new QTimer(context);
    QObject::connect(rotation, &QTimer::timeout, context, [path] {
        struct stat info {};
        if (::fstat(STDERR_FILENO, &info) == 0 && info.st_size > logCap())
            streamsToLog(path);
    });
    rotation->start(10000);
}

}  // namespace

// Waits until the extension that started this guard is gone, then cleans up after it unless it
// said it had.
int guard(const QString& group, qint64 pid)
{
    QByteArray said;
    char chunk[64];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n > 0 && said.size() < 64) {
            said.append(chunk, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
    }
    if (!said.contains("clean"))
        TunnelExtension::cleanUpAfter(group, pid);
    return 0;
}

int main(int argc, char** argv)
{
    platform::initProcess();
    // Qt's own event loop: the GLib one costs every relayed chunk more, and nothing here needs it.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);

    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() >= 3 && (arguments.at(1) == QLatin1String("--guard") || arguments.at(1) == QLatin1String("--restore-desktop"))) {
        const QString group = arguments.at(2);
        if (!platform::paths::isIdentifier(group))
            return 2;
        // No event loop runs in these modes: a write kept for one would never be written.
        platform::AppGroupDefaults::setEventLoopExpected(false);
        if (arguments.at(1) == QLatin1String("--restore-desktop"))
            return TunnelExtension::cleanUpAfter(group, 0), 0;
        bool ok = false;
        const qint64 pid = arguments.value(3).toLongLong(&ok);
        return ok && pid > 0 ? guard(group, pid) : 2;
    }

    // Each connection of the local proxy holds two descriptors: the soft limit (often 1,024) would
    // let a few hundred idle connections lock every other client out.
    if (rlimit limit{}; ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }

    // Its own session: a signal to the client's process group, or the hang-up of the client's
    // terminal, is not the end of the tunnel.
    ::setsid();
    std::signal(SIGHUP, SIG_IGN);

    std::unique_ptr<TunnelExtension> tunnel;
    std::unique_ptr<platform::netext::control::Server> control;
    QByteArray buffer;
    bool haveOptions = false;

    auto stop = [&] {
        if (tunnel)
            tunnel->stop();
        else
            QCoreApplication::exit(0);
    };

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) == 0) {
        auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [&] {
            char c;
            [[maybe_unused]] const auto n = ::read(g_signalPipe[0], &c, 1);
            stop();
        });
        std::signal(SIGTERM, onTerminate);
    }

    auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
    QObject::connect(input, &QSocketNotifier::activated, &app, [&] {
        char chunk[4096];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            input->setEnabled(false);
            if (!haveOptions) {
                refuse(QStringLiteral("no start options were given"));
                QCoreApplication::exit(2);
            } else if (!control) {
                // Nothing could reach it later: it ends as a stop ends it, putting the desktop back.
                stop();
            } else {
                // Once it has its options and its channel it runs on without the client that started it.
                leaveClientStreams(&app, control->path());
            }
            return;
        }
        buffer.append(chunk, n);
        qsizetype newline;
        while ((newline = buffer.indexOf('\n')) >= 0) {
            const QByteArray line = buffer.left(newline);
            buffer.remove(0, newline + 1);
            if (!haveOptions) {
                haveOptions = true;
                QString error;
                const auto options = StartOptions::parse(line, &error);
                if (!options) {
                    refuse(error);
                    QCoreApplication::exit(2);
                    return;
                }
                QString why;
                bool anotherServes = false;
                control = openControl(tunnel, stop, &why, &anotherServes);
                if (anotherServes) {
                    // A second tunnel would point the desktop at itself behind the first's back.
                    refuse(why);
                    QCoreApplication::exit(3);
                    return;
                }
                if (!control) {
                    std::fprintf(stderr, "velmo-tunnel-extension: no control channel (%s): the tunnel ends with its input\n",
                                 qPrintable(why));
                    std::fflush(stderr);
                }
                tunnel = std::make_unique<TunnelExtension>(*options);
                // Every client that found the tunnel hears what the one that started it hears.
                if (control)
                    tunnel->setListener([server = control.get()](const QByteArray& line) { server->broadcast(line); });
                if (!tunnel->start()) {
                    QCoreApplication::exit(3);
                    return;
                }
            } else if (line.trimmed() == platform::netext::protocol::kStopLine) {
                stop();
                return;
            } else if (line.trimmed() == platform::netext::protocol::kFilterConfigCommand) {
                if (tunnel)
                    tunnel->takeConfiguration();
            } else if (line.trimmed() == platform::netext::protocol::kAliveQuery) {
                // The client's liveness check: an answer from this loop shows it still turns.
                const QByteArray answer = QByteArray(platform::netext::protocol::kAliveAnswer) + '\n';
                std::fwrite(answer.constData(), 1, size_t(answer.size()), stdout);
                std::fflush(stdout);
            }
        }
        // The options line is small; anything this long without a line break is not one.
        if (buffer.size() > 4 * 1024 * 1024) {
            refuse(QStringLiteral("the start options are too long"));
            QCoreApplication::exit(2);
        }
    });

    const int code = app.exec();
    // A tunnel that was never stopped writes its last state from here, with no loop left.
    platform::AppGroupDefaults::setEventLoopExpected(false);
    tunnel.reset();
    control.reset();
    return code;
}
