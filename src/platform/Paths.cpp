#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

Q_LOGGING_CATEGORY(lcPaths, "velmo.paths")

namespace platform::paths {

namespace {
QString xdg(QStandardPaths::StandardLocation loc)
{
    QString base = QStandardPaths::writableLocation(loc);
    if (base.isEmpty())
        base = QDir::homePath() + "/.local/share";
    return base + "/velmo";
}

// mkdir with the mode itself: a folder made wider and tightened afterwards is open in between.
bool makeOwnerOnly(const QByteArray& path)
{
    if (::mkdir(path.constData(), 0700) == 0 || errno == EEXIST)
        return true;
    const int error = errno;
    // A level above the root may refuse a mkdir and still be there (no write access to it).
    struct stat info {};
    if (::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode))
        return true;
    errno = error;
    qCWarning(lcPaths, "cannot create the folder %s: %s", path.constData(), std::strerror(errno));
    return false;
}
}  // namespace

bool isIdentifier(const QString& name)
{
    if (name.isEmpty() || name.size() > 255 || name == QLatin1String(".") || name.contains(QLatin1String("..")))
        return false;
    return std::all_of(name.begin(), name.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'.' ||
               u == u'-' || u == u'_';
    });
}

QString ensureDir(const QString& path)
{
    if (path.isEmpty() || QFileInfo(path).isDir())
        return path;
    const QByteArray local = QFile::encodeName(path);
    // Each missing level from the top down, so that none of them is ever wider than 0700.
    for (qsizetype slash = local.indexOf('/', 1); slash > 0; slash = local.indexOf('/', slash + 1)) {
        if (local.at(slash - 1) == '/')
            continue;
        if (!makeOwnerOnly(local.left(slash)))
            return path;
    }
    makeOwnerOnly(local);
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
QString temporary() { return ensureDir(root() + "/tmp"); }
QString library() { return ensureDir(root() + "/Library"); }

QString appGroup(const QString& groupId)
{
    // The identifier comes from outside (a caller, the start options): it must stay one folder.
    if (!isIdentifier(groupId)) {
        qCWarning(lcPaths, "refused a group identifier that is not a plain name");
        return QString();
    }
    return ensureDir(root() + "/Group Containers/" + groupId);
}

}  // namespace platform::paths
