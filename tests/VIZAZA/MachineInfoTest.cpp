/*
 * Checks platform::machine's MAC and UUID readers against throwaway trees in temporary
 * directories, then calls each with no argument and checks only the shape of the real machine's
 * answer. FakeNet builds one subdirectory per interface holding type and address files, plus a
 * device subdirectory for physical ones. Each tree is removed when its FakeNet goes out of scope.
 */
#include "platform/MachineInfo.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// A stand-in for /sys/class/net.
class FakeNet {
public:
    // Both files end in a newline, so the reader under test has to trim them. Only physical
    // entries get the device subdirectory, which is what separates them from virtual ones.
    void add(const QString& name, int type, const QString& address, bool physical)
    {
        const QString base = dir.path() + u'/' + name;
        QDir().mkpath(base);
        write(base + "/type", QString::number(type) + u'\n');
        write(base + "/address", address + u'\n');
        if (physical)
            QDir().mkpath(base + "/device");
    }
    QString path() const { return dir.path(); }

private:
    static void write(const QString& path, const QString& text)
    {
        QFile f(path);
        // ASSERT_TRUE in a void helper ends only write(); add() and the test carry on after the
        // failure is recorded.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toLatin1());
    }
    QTemporaryDir dir;
};

}  // namespace

TEST(MachineInfo, PrimaryMacPrefersPhysicalEthernet)
{
    FakeNet net;
    net.add("lo", 772, "00:00:00:00:00:00", false);
    net.add("docker0", 1, "02:42:ac:11:00:01", false);
    net.add("wlp2s0", 1, "66:77:88:99:AA:BB", true);
    net.add("enp3s0", 1, "AA:BB:CC:00:11:22", true);
    // The result is lowercased with the colons removed, and the non-physical docker0 and lo
    // entries lose to the physical ones.
    EXPECT_EQ(platform::machine::primaryMacAddress(net.path()), QStringLiteral("aabbcc001122"));
}

TEST(MachineInfo, PrimaryMacFallsBackToVirtualThenToNothing)
{
    FakeNet net;
    net.add("lo", 772, "00:00:00:00:00:00", false);
    net.add("zero0", 1, "00:00:00:00:00:00", true);
    net.add("bad0", 1, "not-a-mac", true);
    net.add("veth1", 1, "02:42:ac:11:00:02", false);
    // The all-zero and malformed physical entries are skipped, so the only usable address left
    // comes from the virtual veth1.
    EXPECT_EQ(platform::machine::primaryMacAddress(net.path()), QStringLiteral("0242ac110002"));

    FakeNet empty;
    EXPECT_EQ(platform::machine::primaryMacAddress(empty.path()), QString());
    EXPECT_EQ(platform::machine::primaryMacAddress("/nonexistent/net"), QString());

    // This reads the real machine, so the test checks only that the answer is empty or twelve
    // lowercase hex digits.
    const QString real = platform::machine::primaryMacAddress();
    EXPECT_TRUE(real.isEmpty() || QRegularExpression("^[0-9a-f]{12}$").match(real).hasMatch()) << real.toStdString();
}

TEST(MachineInfo, PlatformUuidFromMachineId)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/machine-id";
    auto write = [&](const QByteArray& content) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    };
    write("0123456789abcdef0123456789abcdef\n");
    // 32 hex digits become uppercase groups of 8-4-4-4-12. Non-hex content and a missing file both
    // give an empty text.
    EXPECT_EQ(platform::machine::platformUUID(path), QStringLiteral("01234567-89AB-CDEF-0123-456789ABCDEF"));
    write("uninitialized\n");
    EXPECT_EQ(platform::machine::platformUUID(path), QString());
    EXPECT_EQ(platform::machine::platformUUID(dir.path() + "/absent"), QString());

    const QString real = platform::machine::platformUUID();
    EXPECT_TRUE(real.isEmpty()
                || QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                       .match(real)
                       .hasMatch())
        << real.toStdString();
}
