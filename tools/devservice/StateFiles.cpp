/*
 * Reads and writes small files under the data folder. Writes go through QSaveFile, so the target
 * is replaced only at commit, with owner-only permissions. takePlannedStatus uses the same write
 * to put back what is left of its file after taking one line.
 */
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

std::optional<int> takePlannedStatus(const QString& dataDir, const QString& name)
{
    const QString path = QDir(dataDir).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QList<QByteArray> lines = file.readAll().split('\n');
    file.close();
    while (!lines.isEmpty() && lines.first().trimmed().isEmpty())
        lines.removeFirst();
    if (lines.isEmpty())
        return std::nullopt;
    bool ok = false;
    // A file holding a blank line, 503 and 1 returns 503 and keeps only the 1. A line that is no
    // number is used up too and gives no status, and a file of only blank lines is left untouched.
    const int status = lines.takeFirst().trimmed().toInt(&ok);
    writePrivateFile(dataDir, name, lines.join('\n'));
    return ok ? std::optional<int>(status) : std::nullopt;
}

}  // namespace devservice
