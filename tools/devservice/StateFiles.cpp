#include "StateFiles.h"

#include "core/model/JsonMappers.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace devservice {

bool writePrivateFile(const QString& dataDir, const QString& name, const QByteArray& bytes)
{
    QSaveFile file(QDir(dataDir).filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(bytes);
    return file.commit();
}

QVariantMap readObjectFile(const QString& dataDir, const QString& name)
{
    QFile file(QDir(dataDir).filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return json::parse(file.readAll()).toMap();
}

bool writeObjectFile(const QString& dataDir, const QString& name, const QVariantMap& object)
{
    return writePrivateFile(dataDir, name, json::write(object, true));
}

}  // namespace devservice
