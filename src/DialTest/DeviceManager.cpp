/*
 * Collects the device facts and load figures a probe run reports. The DTDeviceInfo helpers read
 * the kernel's machine name, the platform machine id, the keychain, and the route and interface
 * files under /proc and /sys. DeviceManager reads processor and memory counters from the /proc
 * paths it was built with. Failed reads come back as empty texts or no value rather than as
 * errors. deviceInfo gathers the helpers' answers under the keys that
 * DeviceResult::setDeviceResultMapper reads.
 */
#include "DialTest/DeviceManager.h"

#include "platform/AppInfo.h"
#include "platform/HardwareInfo.h"
#include "platform/Keychain.h"
#include "platform/MachineInfo.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <cstdio>
#include <sys/utsname.h>

namespace {

// Service name of the keychain item that holds the device identifier; deviceId searches by this
// name alone.
const QString kUdidService = QStringLiteral("TobrelUDID");

// Returns the whole file, or empty bytes when it cannot be opened, so callers treat a missing file
// like an empty one.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Maps the machine field of uname to a model name; the table is built once on first use and shared
// by every later lookup.
const QHash<QString, QString>& modelTable()
{
    static const QHash<QString, QString> table{
        {"i386", "Simulator"},           {"x86_64", "Simulator"},
        {"iPhone1,1", "iPhone 1G"},      {"iPhone1,2", "iPhone 3G"},
        {"iPhone2,1", "iPhone 3GS"},     {"iPhone3,1", "iPhone 4"},
        {"iPhone3,2", "Verizon iPhone 4"}, {"iPhone4,1", "iPhone 4S"},
        {"iPhone5,1", "iPhone 5"},       {"iPhone5,2", "iPhone 5"},
        {"iPhone5,3", "iPhone 5C"},      {"iPhone5,4", "iPhone 5C"},
        {"iPhone6,1", "iPhone 5S"},      {"iPhone6,2", "iPhone 5S"},
        {"iPhone7,1", "iPhone 6 Plus"},  {"iPhone7,2", "iPhone 6"},
        {"iPhone8,1", "iPhone 6s"},      {"iPhone8,2", "iPhone 6s Plus"},
        {"iPhone8,4", "iPhone SE"},      {"iPhone9,1", "iPhone 7 (CDMA)"},
        {"iPhone9,3", "iPhone 7 (GSM)"}, {"iPhone9,2", "iPhone 7 Plus (CDMA)"},
        {"iPhone9,4", "iPhone 7 Plus (GSM)"}, {"iPhone10,5", "iPhone X"},
        {"iPad7,4", "10.5 iPad Pro"},    {"iPod1,1", "iPod Touch 1G"},
        {"iPod2,1", "iPod Touch 2G"},    {"iPod3,1", "iPod Touch 3G"},
        {"iPod4,1", "iPod Touch 4G"},    {"iPod5,1", "iPod Touch 5G"},
        {"iPad1,1", "iPad"},             {"iPad2,1", "iPad 2 (WiFi)"},
        {"iPad2,2", "iPad 2 (GSM)"},     {"iPad2,3", "iPad 2 (CDMA)"},
        {"iPad2,4", "iPad 2 (32nm)"},    {"iPad2,5", "iPad mini (WiFi)"},
        {"iPad2,6", "iPad mini (GSM)"},  {"iPad2,7", "iPad mini (CDMA)"},
        {"iPad3,1", "iPad 3(WiFi)"},     {"iPad3,2", "iPad 3(CDMA)"},
        {"iPad3,3", "iPad 3(4G)"},       {"iPad3,4", "iPad 4 (WiFi)"},
        {"iPad3,5", "iPad 4 (4G)"},      {"iPad3,6", "iPad 4 (CDMA)"},
        {"iPad4,1", "iPad Air"},         {"iPad4,2", "iPad Air"},
        {"iPad4,3", "iPad Air"},         {"iPad5,3", "iPad Air 2"},
        {"iPad5,4", "iPad Air 2"},       {"iPad4,4", "iPad mini 2"},
        {"iPad4,5", "iPad mini 2"},      {"iPad4,6", "iPad mini 2"},
        {"iPad4,7", "iPad mini 3"},      {"iPad4,8", "iPad mini 3"},
        {"iPad4,9", "iPad mini 3"},
    };
    return table;
}

}  // namespace

// value() takes the machine text as its default, so unknown fields come back unchanged.
QString DTDeviceInfo::deviceModelName(const QString& machine) { return modelTable().value(machine, machine); }

QString DTDeviceInfo::deviceModelName()
{
    struct utsname name {};
    // A failed uname gives the empty text instead of a lookup.
    if (::uname(&name) != 0)
        return QString();
    return deviceModelName(QString::fromLatin1(name.machine));
}

QString DTDeviceInfo::persistentIdentifier(const QString& machineIdPath)
{
    const QString uuid = platform::machine::platformUUID(machineIdPath);
    if (uuid.isEmpty())
        return QString();
    // Joining the bundle identifier makes the hash differ between applications on the same
    // machine.
    const QByteArray salted = (uuid + u'|' + platform::app::bundleIdentifier()).toUtf8();
    // Of the SHA-256 digest's 64 hex digits, only the first 32 are kept, in upper case.
    return QString::fromLatin1(QCryptographicHash::hash(salted, QCryptographicHash::Sha256).toHex().left(32)).toUpper();
}

QString DTDeviceInfo::deviceId(const QString& machineIdPath)
{
    platform::keychain::Item item;
    // A stored item with a non-empty account wins, so the first identifier written stays even if
    // the machine id later changes.
    if (platform::keychain::find({kUdidService, QString(), QString()}, &item) == platform::keychain::Result::Success &&
        !item.account.isEmpty())
        return item.account;
    const QString id = persistentIdentifier(machineIdPath);
    if (!id.isEmpty()) {
        platform::keychain::Item fresh;
        fresh.service = kUdidService;
        fresh.account = id;
        // The add result is not checked; if storing fails, the next call computes the hash again.
        platform::keychain::add(fresh);
    }
    // An empty id is returned without being stored.
    return id;
}

QString DTDeviceInfo::defaultRouteInterface(const QString& procNetRoute)
{
    // Columns: Iface Destination Gateway Flags RefCnt Use Metric Mask ...; the default route is
    // the one up (flag 1) to 0.0.0.0/0, the lowest metric winning.
    QString best;
    // -1 marks that no default route has been seen yet, so the first one found is taken whatever
    // its metric.
    qint64 bestMetric = -1;
    const QList<QByteArray> rows = readAll(procNetRoute).split('\n');
    // Row 0 is the column heading line.
    for (qsizetype i = 1; i < rows.size(); ++i) {
        // simplified() turns runs of tabs and spaces into single spaces, so split gives one field
        // per column.
        const QList<QByteArray> f = rows.at(i).simplified().split(' ');
        if (f.size() < 8 || f.at(1) != "00000000" || f.at(7) != "00000000")
            continue;
        bool ok = false;
        // Flags are hexadecimal, and bit 1 is the route's up flag; a flags field that is not hex
        // skips the row.
        const uint flags = f.at(3).toUInt(&ok, 16);
        const qint64 metric = f.at(6).toLongLong();
        // A later route replaces the best one only with a strictly lower metric: with metrics 600
        // then 100 the second wins, and with two routes of 100 the first stays.
        if (!ok || !(flags & 1u) || (bestMetric >= 0 && metric >= bestMetric))
            continue;
        best = QString::fromLatin1(f.at(0));
        bestMetric = metric;
    }
    return best;
}

QString DTDeviceInfo::macAddress(const QString& procNetRoute, const QString& sysClassNet)
{
    const QString name = defaultRouteInterface(procNetRoute);
    // An interface name is one path component.
    if (name.isEmpty() || name.contains(u'/') || name == u".." || name == u".") {
        qWarning("Error: if_nametoindex error");
        return QString();
    }
    const QString text = QString::fromLatin1(readAll(sysClassNet + u'/' + name + QStringLiteral("/address"))).trimmed().toLower();
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{2}(:[0-9a-f]{2}){5}$"));
    QString digits = text;
    digits.remove(u':');
    // Anything other than six colon-separated hex pairs, and the all-zero address, counts as no
    // address.
    if (!form.match(text).hasMatch() || digits == QStringLiteral("000000000000")) {
        qWarning("Error: sysctl, take 2");
        return QString();
    }
    // For example, "AA:BB:CC:DD:EE:FF\n" is trimmed and lowercased, then loses its colons and
    // returns "aabbccddeeff".
    return digits;
}

DeviceManager::DeviceManager(QString procStat, QString procMeminfo)
    : m_procStat(std::move(procStat)), m_procMeminfo(std::move(procMeminfo))
{
}

std::optional<QList<double>> DeviceManager::getPerCPUUsage() const
{
    const QByteArray text = readAll(m_procStat);
    QList<double> shares;
    for (const QByteArray& line : text.split('\n')) {
        // "cpuN user nice system idle ..."; the summary line "cpu " is not a processor.
        if (!line.startsWith("cpu") || line.size() < 4 || line.at(3) < '0' || line.at(3) > '9')
            continue;
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 5)
            continue;
        // Fields 1 to 4 are cumulative user, nice, system and idle time. For example, "cpu0 30 10
        // 20 40" gives busy 60 of 100, a share of 0.6.
        const double user = f[1].toDouble(), nice = f[2].toDouble(), system = f[3].toDouble(), idle = f[4].toDouble();
        const double busy = user + system + nice;
        // A processor with no counted time gets 0 rather than a division by zero; the share passes
        // through float before it is stored.
        shares.append(busy + idle > 0 ? double(float(busy / (busy + idle))) : 0.0);
    }
    // No cpuN line at all, as with an unreadable file, gives no value.
    if (shares.isEmpty())
        return std::nullopt;
    return shares;
}

QString DeviceManager::getCPUUsage() const
{
    const std::optional<QList<double>> shares = getPerCPUUsage();
    if (!shares)
        return QString();
    float sum = 0;
    for (double s : *shares)
        sum += float(s);
    // "%.f" rounds to a whole percent. The shares are added, not averaged, so shares 0.6 and 0.25
    // give "85%", and several busy processors go past 100%.
    return QString::asprintf("%.f%%", double(sum) * 100);
}

QString DeviceManager::getMemory() const
{
    const QByteArray text = readAll(m_procMeminfo);
    qint64 total = -1, active = -1, inactive = -1, free = -1;
    for (const QByteArray& line : text.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray key = line.left(colon);
        // Takes the first word after the colon, the kB figure. Keys are compared whole, so
        // "Active(anon)" does not set active.
        const qint64 kb = line.mid(colon + 1).simplified().split(' ').value(0).toLongLong();
        if (key == "MemTotal")
            total = kb;
        else if (key == "Active")
            active = kb;
        else if (key == "Inactive")
            inactive = kb;
        else if (key == "MemFree")
            free = kb;
    }
    // All four figures must be present and the total positive, or no percentage is computed.
    if (total <= 0 || active < 0 || inactive < 0 || free < 0) {
        std::fprintf(stderr, "Failed to get VM statistics.\n");
        return QString();
    }
    // What the kernel keeps outside the three lists counts as wired.
    const qint64 wired = std::max<qint64>(0, total - active - inactive - free);
    const double used = double(active + wired);
    const double all = double(active + wired + inactive + free);
    // With total 1000, active 300, inactive 200 and free 100, wired is 400 and the result is 700
    // of 1000, "70%"; the int cast truncates.
    return QString::asprintf("%d%%", int(used / all * 100));
}

QVariantMap DeviceManager::telephonyInfo() const
{
    // The four mobile-network keys are always present, each with an empty text.
    return {{QStringLiteral("Operator"), QString()},
            {QStringLiteral("ISOCountryCode"), QString()},
            {QStringLiteral("MobileCountryCode"), QString()},
            {QStringLiteral("MobileNetCode"), QString()}};
}

QVariantMap DeviceManager::deviceInfo() const
{
    // deviceId and macAddress read their default file paths here.
    return {{QStringLiteral("deviceType"), DTDeviceInfo::deviceModelName()},
            {QStringLiteral("osVersion"), DTDeviceInfo::systemVersion()},
            {QStringLiteral("deviceID"), DTDeviceInfo::deviceId()},
            {QStringLiteral("imei"), DTDeviceInfo::imei()},
            {QStringLiteral("idfa"), DTDeviceInfo::identifierForAdvertising()},
            {QStringLiteral("mac"), DTDeviceInfo::macAddress()},
            {QStringLiteral("manufacture"), DTDeviceInfo::manufacture()}};
}
