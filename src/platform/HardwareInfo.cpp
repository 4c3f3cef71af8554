/*
 * Answers the machine's model name and a fixed user agent string; model tries two firmware files
 * in order and falls back to a name built from the CPU architecture.
 */
#include "platform/HardwareInfo.h"

#include <QFile>
#include <QStringList>
#include <QSysInfo>

namespace platform::hardware {

namespace {

QString readTrimmed(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Device-tree strings end in a NUL byte.
    return QString::fromUtf8(file.read(256)).remove(QChar(0)).trimmed();
}

// Board makers often leave these in place of a real product name.
bool isPlaceholder(const QString& name)
{
    static const QStringList placeholders{"To be filled by O.E.M.", "System Product Name", "Default string",
                                          "Not Specified", "None", "N/A"};
    return name.isEmpty() || placeholders.contains(name, Qt::CaseInsensitive);
}

}  // namespace

QString model()
{
    // The DMI name is tried before the device-tree model; an unreadable file reads as empty and
    // counts as a placeholder, so the loop moves on.
    for (const char* path : {"/sys/class/dmi/id/product_name", "/sys/firmware/devicetree/base/model"}) {
        const QString name = readTrimmed(QString::fromLatin1(path));
        if (!isPlaceholder(name))
            return name;
    }
    // For example "Linux,x86_64" when neither file gives a usable name.
    return QStringLiteral("Linux,%1").arg(QSysInfo::currentCpuArchitecture());
}

QString userAgent()
{
    return QStringLiteral("Mozilla/5.0 (X11; Linux %1) AppleWebKit/605.1.15 (KHTML, like Gecko) Velmo/1.0")
        .arg(QSysInfo::currentCpuArchitecture());
}

}  // namespace platform::hardware
