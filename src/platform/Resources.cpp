/*
 * Looks up files and folders in the Qt resource system under ":/".
 */
#include "platform/Resources.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace platform::resources {

QString pathForResource(const QString& name, const QString& type)
{
    // pathForResource("icon", "png") checks ":/icon.png", and an empty type looks up the bare
    // name; anything but an existing file gives the empty text.
    const QString path = ":/" + (type.isEmpty() ? name : name + "." + type);
    return QFileInfo(path).isFile() ? path : QString();
}

QString pathForFolder(const QString& name)
{
    if (name.isEmpty() || name.contains(QLatin1String("..")))
        return {};
    const QString path = ":/" + name;
    return QFileInfo(path).isDir() ? path : QString();
}

QByteArray read(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

}  // namespace platform::resources
