#include "DialTest/DeviceManager.h"
#include "DialTest/DeviceResult.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class DeviceInfoTest : public ::testing::Test {
protected:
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
    EXPECT_EQ(manager.getCPUUsage(), "100%");
    EXPECT_EQ(manager.getMemory(), "50%");

    DeviceManager missing(dir.filePath("none"), dir.filePath("none"));
    EXPECT_EQ(missing.getCPUUsage(), "");
    EXPECT_FALSE(missing.getPerCPUUsage().has_value());
    EXPECT_EQ(missing.getMemory(), "");
}

TEST_F(DeviceInfoTest, ModelNameTableAndUnknownMachines)
{
    EXPECT_EQ(DTDeviceInfo::deviceModelName("x86_64"), "Simulator");
    EXPECT_EQ(DTDeviceInfo::deviceModelName("iPad2,6"), "iPad mini (GSM)");
    EXPECT_EQ(DTDeviceInfo::deviceModelName("arm64"), "arm64");
}

TEST_F(DeviceInfoTest, DeviceIdKeepsItsFirstValueAndIsNotTheRawMachineId)
{
    const QString first = write("machine-id-a", "0123456789abcdef0123456789abcdef\n");
    const QString second = write("machine-id-b", "fedcba9876543210fedcba9876543210\n");
    const QString id = DTDeviceInfo::deviceId(first);
    ASSERT_FALSE(id.isEmpty());
    EXPECT_FALSE(id.contains("01234567", Qt::CaseInsensitive));
    EXPECT_NE(DTDeviceInfo::persistentIdentifier(second), id);
    EXPECT_EQ(DTDeviceInfo::deviceId(second), id);
}

TEST_F(DeviceInfoTest, RecordTakesTopLevelKeysAndLeavesMacOut)
{
    DeviceManager manager;
    QVariantMap dict = manager.telephonyInfo();
    const QVariantMap info = manager.deviceInfo();
    for (auto it = info.cbegin(); it != info.cend(); ++it)
        dict.insert(it.key(), it.value());
    EXPECT_EQ(info.value("mac").toString(), "");
    dict.insert("CPURate", "37%");
    const DeviceResult r = DeviceResult::setDeviceResultMapper(dict);
    EXPECT_EQ(r.manufacture, "Apple Inc");
    EXPECT_EQ(r.ISOCountryCode, "");
    EXPECT_EQ(r.CPURate, "37%");
    EXPECT_EQ(r.deviceID, DTDeviceInfo::deviceId());
}

}  // namespace
