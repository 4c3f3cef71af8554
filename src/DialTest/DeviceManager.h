#pragma once
// Processor and memory use, the (always empty) mobile-network fields and the device facts of a
// probe run. The /proc files are parameters so that tests can hand over files of their own.
#include <QList>
#include <QString>
#include <QVariantMap>
#include <optional>

class DTDeviceInfo {
public:
    // The machine field of uname looked up in the model table; unknown fields stay as they are.
    static QString deviceModelName(const QString& machine);
    static QString deviceModelName();
    // The identifier kept in the "TobrelUDID" keychain item; its first value stays for good.
    // The value first stored is a hash of the machine id with the bundle identifier, never the
    // raw id. Empty when neither gives one.
    static QString deviceId(const QString& machineIdPath = QStringLiteral("/etc/machine-id"));
    static QString persistentIdentifier(const QString& machineIdPath = QStringLiteral("/etc/machine-id"));
    // The link-layer address of the default route's interface as 12 lowercase hex digits; the
    // empty text, after a diagnostic in the log, when there is no default route or no address.
    static QString macAddress(const QString& procNetRoute = QStringLiteral("/proc/net/route"),
                              const QString& sysClassNet = QStringLiteral("/sys/class/net"));
    // The interface of the IPv4 default route; empty when there is none.
    static QString defaultRouteInterface(const QString& procNetRoute = QStringLiteral("/proc/net/route"));
    static QString systemVersion() { return QString(); }
    static QString imei() { return QString(); }
    static QString identifierForAdvertising() { return QString(); }
    static QString manufacture() { return QStringLiteral("Apple Inc"); }
};

class DeviceManager {
public:
    explicit DeviceManager(QString procStat = QStringLiteral("/proc/stat"),
                           QString procMeminfo = QStringLiteral("/proc/meminfo"));

    // The summed per-processor busy shares since start-up, e.g. "37%"; "" without a figure.
    QString getCPUUsage() const;
    std::optional<QList<double>> getPerCPUUsage() const;
    // Active plus wired over the total, e.g. "63%"; "" when the figures cannot be read.
    QString getMemory() const;
    QVariantMap telephonyInfo() const;
    QVariantMap deviceInfo() const;

private:
    QString m_procStat;
    QString m_procMeminfo;
};
