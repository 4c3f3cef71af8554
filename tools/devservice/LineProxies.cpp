#include "LineProxies.h"

#include <QStandardPaths>

#include <csignal>
#include <sys/prctl.h>

namespace devservice {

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

bool LineProxies::start(const QHostAddress& address, quint16 port)
{
    if (program().isEmpty() || !address.isLoopback())
        return false;
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::MergedChannels);
    // It goes with the stand-in, however that ends.
    p->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    p->start(program(), {"-s", address.toString(), "-p", QString::number(port), "-k", QLatin1String(kLineProxyKey), "-m",
                         QLatin1String(kLineProxyCipher)});
    if (!p->waitForStarted())
        return false;
    // It says so once it listens, or ends when it cannot.
    QByteArray said;
    while (!said.contains("listening at") && p->state() == QProcess::Running && p->waitForReadyRead(5000))
        said += p->readAll();
    if (!said.contains("listening at")) {
        p->kill();
        p->waitForFinished();
        return false;
    }
    // Its later log lines are not read: keep the pipe from filling.
    p->setStandardOutputFile(QProcess::nullDevice());
    p->closeReadChannel(QProcess::StandardOutput);
    m_servers.push_back(std::move(p));
    return true;
}

}  // namespace devservice
