/*
 * Reads machine identifiers from sysfs network entries and from the machine-id file, each function
 * reading the path it is given as a parameter.
 */
#include "platform/MachineInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace platform::machine {

namespace {

QString readFirstLine(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // Reads at most 256 bytes of the first line; a file that cannot be opened yields the empty
    // text.
    return QString::fromLatin1(file.readLine(256)).trimmed();
}

constexpr int kArphrdEther = 1;  // the kernel's type number of Ethernet-like interfaces

}  // namespace

QString primaryMacAddress(const QString& sysClassNet)
{
    const QRegularExpression macForm(QStringLiteral("^[0-9a-f]{2}(:[0-9a-f]{2}){5}$"));
    QString fallback;
    const QStringList names = QDir(sysClassNet).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString& name : names) {
        const QString base = sysClassNet + u'/' + name;
        // A missing or unreadable type file gives the empty text, which toInt turns into 0, so
        // that interface is skipped.
        if (readFirstLine(base + QStringLiteral("/type")).toInt() != kArphrdEther)
            continue;
        const QString address = readFirstLine(base + QStringLiteral("/address")).toLower();
        if (!macForm.match(address).hasMatch() || address == QLatin1String("00:00:00:00:00:00"))
            continue;
        QString digits = address;
        digits.remove(u':');
        // Physical devices have a "device" link; bridges, veths and tunnels do not.
        if (QFileInfo::exists(base + QStringLiteral("/device")))
            return digits;
        // Interfaces are visited in name order, so the fallback is the first non-physical Ethernet
        // address by name.
        if (fallback.isEmpty())
            fallback = digits;
    }
    return fallback;
}

QString platformUUID(const QString& machineIdPath)
{
    const QRegularExpression idForm(QStringLiteral("^[0-9a-fA-F]{32}$"));
    const QString id = readFirstLine(machineIdPath);
    if (!idForm.match(id).hasMatch())
        return QString();
    const QString upper = id.toUpper();
    // Example: 0123456789abcdef0123456789abcdef becomes 01234567-89AB-CDEF-0123-456789ABCDEF.
    return upper.mid(0, 8) + u'-' + upper.mid(8, 4) + u'-' + upper.mid(12, 4) + u'-' + upper.mid(16, 4) + u'-'
        + upper.mid(20, 12);
}

}  // namespace platform::machine
