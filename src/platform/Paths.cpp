#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace platform::paths {

namespace {
QString xdg(QStandardPaths::StandardLocation loc)
{
    QString base = QStandardPaths::writableLocation(loc);
    if (base.isEmpty())
        base = QDir::homePath() + "/.local/share";
    return base + "/velmo";
}
}  // namespace

QString ensureDir(const QString& path)
{
    QDir dir(path);
    if (!dir.exists()) {
        QDir().mkpath(path);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return path;
}

QString root()
{
    const QByteArray home = qgetenv("VELMO_HOME");
    if (!home.isEmpty())
        return ensureDir(QString::fromLocal8Bit(home));
    return ensureDir(xdg(QStandardPaths::GenericDataLocation));
}

QString config()
{
    const QByteArray home = qgetenv("VELMO_HOME");
    if (!home.isEmpty())
        return ensureDir(QString::fromLocal8Bit(home) + "/config");
    return ensureDir(xdg(QStandardPaths::GenericConfigLocation));
}

QString applicationSupport() { return ensureDir(root() + "/Application Support"); }
QString documents() { return ensureDir(root() + "/Documents"); }
QString library() { return ensureDir(root() + "/Library"); }
QString appGroup(const QString& groupId) { return ensureDir(root() + "/Group Containers/" + groupId); }

}  // namespace platform::paths
