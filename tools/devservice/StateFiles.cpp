#include "StateFiles.h"

#include <QDir>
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

}  // namespace devservice
