/*
 * Checks device readings that DeviceManager and DTDeviceInfo take from files whose paths the test
 * supplies, so each reading is fed a fixture written into a temporary folder. Processor and memory
 * shares come from stat- and meminfo-style text, the MAC comes from the up default route with the
 * lowest metric and that interface's address file, and the device id keeps its first value.
 * LogCatcher swaps in a Qt message handler for one case at a time, so failures can be counted as
 * log lines.
 */
#include "DialTest/DeviceManager.h"
#include "DialTest/DeviceResult.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class DeviceInfoTest : public ::testing::Test {
protected:
    // Writes the text to a file in the temporary folder and returns its path; a failed open is
    // recorded as a test failure, but the path is still returned.
    QString write(const QString& name, const QByteArray& text)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return path;
    }
    testsupport::ScopedHome home;
    QTemporaryDir dir;
};

TEST_F(DeviceInfoTest, ProcessorSharesAreSummedAndMemoryCountsActivePlusWired)
{
    // Four processors, each a quarter busy (user + nice + system = 25 of 100).
    const QString stat = write("stat",
                               "cpu  40 20 40 300 0 0 0 0 0 0\n"
                               "cpu0 10 5 10 75 0 0 0 0 0 0\n"
                               "cpu1 20 0 5 75 9 9 0 0 0 0\n"
                               "cpu2 5 5 15 75 0 0 0 0 0 0\n"
                               "cpu3 25 0 0 75 0 0 0 0 0 0\n"
                               "intr 1 2 3\n");
    // 16 GB: active 4 GB, inactive 4 GB, free 4 GB, so 4 GB wired: (4 + 4) / 16 = 50%.
    const QString meminfo = write("meminfo",
                                  "MemTotal:       16777216 kB\n"
                                  "MemFree:         4194304 kB\n"
                                  "Active:          4194304 kB\n"
                                  "Inactive:        4194304 kB\n");
    DeviceManager manager(stat, meminfo);
    // Per-CPU busy shares are added, not averaged: four processors at 25% read as 100%, and cpu1's
    // values in the later columns leave its share at 25%.
    EXPECT_EQ(manager.getCPUUsage(), "100%");
    EXPECT_EQ(manager.getMemory(), "50%");

    // With neither file present, every reading is empty and there is no per-CPU list.
    DeviceManager missing(dir.filePath("none"), dir.filePath("none"));
    EXPECT_EQ(missing.getCPUUsage(), "");
    EXPECT_FALSE(missing.getPerCPUUsage().has_value());
    EXPECT_EQ(missing.getMemory(), "");
}

TEST_F(DeviceInfoTest, ModelNameTableAndUnknownMachines)
{
    EXPECT_EQ(DTDeviceInfo::deviceModelName("x86_64"), "Simulator");
    EXPECT_EQ(DTDeviceInfo::deviceModelName("iPad2,6"), "iPad mini (GSM)");
    // A machine string missing from the table comes back unchanged.
    EXPECT_EQ(DTDeviceInfo::deviceModelName("arm64"), "arm64");
}

TEST_F(DeviceInfoTest, DeviceIdKeepsItsFirstValueAndIsNotTheRawMachineId)
{
    const QString first = write("machine-id-a", "0123456789abcdef0123456789abcdef\n");
    const QString second = write("machine-id-b", "fedcba9876543210fedcba9876543210\n");
    const QString id = DTDeviceInfo::deviceId(first);
    ASSERT_FALSE(id.isEmpty());
    // The id must not expose the raw machine id text.
    EXPECT_FALSE(id.contains("01234567", Qt::CaseInsensitive));
    EXPECT_NE(DTDeviceInfo::persistentIdentifier(second), id);
    // The second machine id gives a different identifier, yet deviceId still returns the value
    // kept from the first call.
    EXPECT_EQ(DTDeviceInfo::deviceId(second), id);
}

// Messages of the log, caught while one lives.
struct LogCatcher {
    // Static, so that the capture-less lambda given to Qt can append to it; only one catcher
    // should live at a time.
    static inline QStringList lines;
    QtMessageHandler previous;
    // Installs the capturing handler and keeps the handler it replaced, for the destructor to
    // restore.
    LogCatcher() : previous(qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) { lines << m; }))
    {
        // Lines from an earlier catcher are dropped, so each case counts only its own.
        lines.clear();
    }
    ~LogCatcher() { qInstallMessageHandler(previous); }
};

TEST_F(DeviceInfoTest, MacAddressIsTheDefaultRoutesInterfacesAndFailuresGoToTheLogOnly)
{
    const QByteArray header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    ASSERT_TRUE(QDir(dir.path()).mkpath("net/wlan0") && QDir(dir.path()).mkpath("net/eth1") &&
                QDir(dir.path()).mkpath("net/veth0"));
    write("net/wlan0/address", "AA:bb:cc:00:11:22\n");
    write("net/eth1/address", "02:42:ac:11:00:02\n");
    write("net/veth0/address", "00:00:00:00:00:00\n");
    struct Case {
        const char* name;
        QByteArray routes;
        QString mac;
    };
    // wlan0 wins the first case at metric 100 over eth1 at 600, and its address is returned lower
    // case without colons, so "AA:bb:cc:00:11:22" becomes "aabbcc001122"; the all-zero address of
    // veth0 and the name ".." both yield no MAC.
    const Case cases[] = {
        {"the lowest metric of the up default routes",
         "eth1\t00000000\t0100A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
         "docker0\t000011AC\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
         "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         "aabbcc001122"},
        {"a route that is down is no default",
         "wlan0\t00000000\t0101A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n"
         "eth1\t00000000\t0100A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n",
         "0242ac110002"},
        {"no default route", "docker0\t000011AC\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n", ""},
        {"an interface without an address", "veth0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", ""},
        {"a name that leaves the folder", "..\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", ""},
        {"no route table", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The empty case writes an empty file, without even the header.
        const QString routes = write("route", c.routes.isEmpty() ? QByteArray() : header + c.routes);
        LogCatcher log;
        testing::internal::CaptureStdout();
        const QString mac = DTDeviceInfo::macAddress(routes, dir.filePath("net"));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "standard output carries only the program's answers";
        EXPECT_EQ(mac, c.mac);
        // A failure must leave exactly one log line, and a success none.
        EXPECT_EQ(LogCatcher::lines.size(), c.mac.isEmpty() ? 1 : 0) << LogCatcher::lines.join(' ').toStdString();
        // No message may contain the two characters "/n".
        for (const QString& line : std::as_const(LogCatcher::lines))
            EXPECT_FALSE(line.contains("/n")) << line.toStdString();
    }
}

TEST_F(DeviceInfoTest, RecordTakesTopLevelKeysAndLeavesMacOut)
{
    DeviceManager manager;
    QVariantMap dict = manager.telephonyInfo();
    const QVariantMap info = manager.deviceInfo();
    for (auto it = info.cbegin(); it != info.cend(); ++it)
        dict.insert(it.key(), it.value());
    // The MAC in the device info is the one macAddress() finds with its default paths.
    EXPECT_EQ(info.value("mac").toString(), DTDeviceInfo::macAddress());
    dict.insert("CPURate", "37%");
    // The record is built from the merged top-level keys plus the inserted CPURate.
    const DeviceResult r = DeviceResult::setDeviceResultMapper(dict);
    EXPECT_EQ(r.manufacture, "Apple Inc");
    EXPECT_EQ(r.ISOCountryCode, "");
    EXPECT_EQ(r.CPURate, "37%");
    EXPECT_EQ(r.deviceID, DTDeviceInfo::deviceId());
}

}  // namespace
