// The system-extension layer's listing tool: with the one argument "list" it prints the layer's
// registry, one line per extension with its identifier and state. "allow IDENTIFIER" registers the
// tunnel extension beside it as allowed under that identifier, as a user's approval would; the
// run command uses it where nobody can approve. "stop-tunnels" stops every tunnel of the data root
// that outlived its client, through the tunnel's own stop; the run command uses it at its end, so
// that the desktop is not left pointing at a tunnel whose lines go away with the stand-in.
#include "platform/Process.h"
#include "platform/Settings.h"
#include "platform/netext/ControlChannel.h"
#include "platform/netext/Tunnel.h"
#include "platform/sysext/SystemExtensions.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStringList>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

int allow(const QString& identifier)
{
    std::optional<platform::sysext::ExtensionEntry> build = platform::sysext::currentBuild(identifier);
    if (!build) {
        std::fprintf(stderr, "no tunnel extension at %s\n",
                     qPrintable(QFileInfo(platform::netext::extensionPath()).absoluteFilePath()));
        return 1;
    }
    QString error;
    std::optional<QList<platform::sysext::ExtensionEntry>> entries = platform::sysext::registry::entries(&error);
    if (!entries) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    entries->removeIf([&](const platform::sysext::ExtensionEntry& e) { return e.identifier == identifier; });
    build->state = platform::sysext::ExtensionState::Enabled;
    entries->append(*build);
    if (!platform::sysext::registry::save(*entries, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    return 0;
}

// One configuration's tunnel, if one serves its control socket: asked to stop, and waited for until it
// has put the desktop back and ended. True when a tunnel was found.
bool stopTunnel(const QString& configuration)
{
    namespace control = platform::netext::control;
    const QString path = control::socketPath(configuration);
    if (path.isEmpty() || !QFileInfo::exists(path))
        return false;
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(2000))
        return false;
    const auto peer = control::peerCredentials(int(socket.socketDescriptor()));
    if (!peer || peer->uid != ::geteuid())
        return false;
    socket.write(QByteArray(platform::netext::protocol::kStopLine) + '\n');
    socket.waitForBytesWritten(1000);
    // The tunnel closes its end once it has ended; past its grace it is ended as the client would.
    const int grace = int(platform::settings::number(platform::settings::Key::TunnelStopGraceMs));
    QElapsedTimer waited;
    waited.start();
    while (socket.state() != QLocalSocket::UnconnectedState && waited.elapsed() < grace)
        socket.waitForDisconnected(100);
    const char* how = "Stopped";
    if (socket.state() != QLocalSocket::UnconnectedState) {
        ::kill(peer->pid, SIGTERM);
        if (!socket.waitForDisconnected(grace)) {
            // Wedged: its guard puts the desktop back once it is gone.
            ::kill(peer->pid, SIGKILL);
            socket.waitForDisconnected(grace);
            how = "Killed";
        }
    }
    std::fprintf(stderr, "%s the tunnel that the client left running (process %d); the desktop's proxy setting is put back.\n",
                 how, int(peer->pid));
    return true;
}

int stopTunnels()
{
    QString error;
    QStringList identifiers;
    platform::netext::TunnelConfiguration::loadAllFromPreferences(
        [&](std::optional<QList<platform::netext::TunnelConfiguration::Ptr>> list, const QString& why) {
            error = why;
            for (const auto& c : list.value_or(QList<platform::netext::TunnelConfiguration::Ptr>{}))
                identifiers << c->identifier();
            QCoreApplication::quit();
        });
    QCoreApplication::exec();
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    for (const QString& id : identifiers)
        stopTunnel(id);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    platform::initProcess();
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args.first() == QLatin1String("allow") && !args.last().isEmpty())
        return allow(args.last());
    if (args == QStringList{QStringLiteral("stop-tunnels")})
        return stopTunnels();
    if (args != QStringList{QStringLiteral("list")}) {
        std::fputs("usage: velmo-extensionctl list | allow IDENTIFIER | stop-tunnels\n", stderr);
        return 2;
    }
    QString error;
    const std::optional<QString> listing = platform::sysext::registry::listing(&error);
    if (!listing) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const QByteArray out = listing->toUtf8();
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    return 0;
}
