/*
 * Test helpers: polling loops that keep the Qt event loop running while they wait, a fixture that
 * points VELMO_HOME at a temporary folder and restores it afterwards, and lookups of folder paths
 * fixed at build time.
 */
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

namespace testsupport {

bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeout.count())
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

void spin(std::chrono::milliseconds duration)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < duration.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
}

ScopedHome::ScopedHome() : m_dir(std::make_unique<QTemporaryDir>(shortTempPattern())), m_previous(qgetenv("VELMO_HOME"))
{
    qputenv("VELMO_HOME", m_dir->path().toLocal8Bit());
}

ScopedHome::~ScopedHome()
{
    // An empty previous value is treated as unset, so a VELMO_HOME that was set but empty is
    // removed rather than restored.
    if (m_previous.isEmpty())
        qunsetenv("VELMO_HOME");
    else
        qputenv("VELMO_HOME", m_previous);
}

QString ScopedHome::path() const { return m_dir->path(); }

QString shortTempPattern() { return QDir::tempPath() + QStringLiteral("/v-XXXXXX"); }

QString vectorsDir()
{
    const QByteArray env = qgetenv("VELMO_VECTORS_DIR");
    return env.isEmpty() ? QStringLiteral(VELMO_VECTORS_DIR_DEFAULT) : QString::fromLocal8Bit(env);
}

QString sourceDir() { return QStringLiteral(VELMO_SOURCE_DIR_DEFAULT); }

}  // namespace testsupport
