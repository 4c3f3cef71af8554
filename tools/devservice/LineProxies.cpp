#include "LineProxies.h"

#include "ListeningPort.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QMutex>
#include <QStandardPaths>
#include <QTimer>

#include <csignal>
#include <sys/prctl.h>

namespace devservice {

namespace {

// How long a server may take to listen on a loaded machine before it counts as failed.
constexpr int kListenWaitMs = 30000;
constexpr int kListenPollMs = 10;

QMutex g_portsMutex;
QHash<QString, quint16> g_ports;

}  // namespace

quint16 lineProxyPort(const QString& address)
{
    QMutexLocker lock(&g_portsMutex);
    return g_ports.value(address, kLineProxyPort);
}

void setLineProxyPort(const QString& address, quint16 port)
{
    QMutexLocker lock(&g_portsMutex);
    g_ports.insert(address, port);
}

LineProxies::~LineProxies()
{
    for (const auto& p : m_servers) {
        p->terminate();
        if (!p->waitForFinished(3000))
            p->kill();
    }
}

QString LineProxies::program()
{
    return QStandardPaths::findExecutable(QStringLiteral("ss-server"));
}

bool LineProxies::start(const QHostAddress& address, quint16 port, Listening listening)
{
    if (program().isEmpty() || !address.isLoopback())
        return false;
    auto& p = m_servers.emplace_back(std::make_unique<QProcess>());
    // Its log is not read: it says "listening at" before it binds, so it cannot tell.
    p->setStandardOutputFile(QProcess::nullDevice());
    p->setStandardErrorFile(QProcess::nullDevice());
    // It goes with the stand-in, however that ends.
    p->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    p->start(program(), {"-s", address.toString(), "-p", QString::number(port), "-k", QLatin1String(kLineProxyKey), "-m",
                         QLatin1String(kLineProxyCipher)});
    // Until its own socket listens, or it has ended.
    auto* poll = new QTimer(p.get());
    QObject::connect(poll, &QTimer::timeout, p.get(),
            [process = p.get(), poll, listening = std::move(listening), deadline = QDeadlineTimer(kListenWaitMs)] {
                const bool running = process->state() == QProcess::Running;
                const quint16 bound = running ? listeningPort(process->processId()) : 0;
                if (bound == 0 && process->state() != QProcess::NotRunning && !deadline.hasExpired())
                    return;
                poll->stop();
                poll->deleteLater();
                if (bound == 0)
                    process->kill();
                if (listening)
                    listening(bound);
            });
    poll->start(kListenPollMs);
    return true;
}

}  // namespace devservice
