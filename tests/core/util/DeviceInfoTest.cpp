/*
 * Tests the Linux device probes in platform::device: reading the version from os-release text,
 * matching /proc/net/tcp rows to a port, finding the command names of processes that listen on a
 * TCP port, and running a program with an argument list. The first two take their text as an
 * argument, so fixed samples drive them. The last two touch the real system.
 */
#include "platform/DeviceInfo.h"

#include <QCoreApplication>
#include <QFile>
#include <QTcpServer>
#include <gtest/gtest.h>

namespace {

TEST(DeviceInfo, OsReleaseVersionIsTrimmed)
{
    // Quotes of either kind and surrounding blanks are stripped, and a CRLF ending is accepted. A
    // text without VERSION_ID gives an empty version.
    const std::pair<const char*, const char*> cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\n", "12"},
        {"VERSION_ID=22.04\r\n", "22.04"},
        {"  VERSION_ID='15.0 '  \n", "15.0"},
        {"NAME=x\n", ""},
        {"", ""},
    };
    for (const auto& [text, version] : cases)
        EXPECT_EQ(platform::device::osReleaseVersion(text), version) << text;
}

TEST(DeviceInfo, ListeningInodesReadsOnlyListenersOfThePort)
{
    // Ports in the local address column are hex: 0438 is 1080 and 0016 is 22. Row 1 shares port
    // 1080 but is a connection in another state, so it must not count. The header and garbage
    // lines must be skipped without failing.
    const QByteArray table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:0438 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 4242 1 0\n"
        "   1: 0100007F:0438 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000        0 4343 1 0\n"
        "   2: 00000000:0016 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 99 1 0\n"
        "garbage\n";
    EXPECT_EQ(platform::device::listeningInodes(table, 1080), QList<quint64>{4242});
    EXPECT_EQ(platform::device::listeningInodes(table, 22), QList<quint64>{99});
    EXPECT_TRUE(platform::device::listeningInodes(table, 80).isEmpty());
    EXPECT_TRUE(platform::device::listeningInodes("", 80).isEmpty());
}

TEST(DeviceInfo, TcpListenerCommandsFindsThisProcess)
{
    QTcpServer server;
    // Port 0 lets the system choose a free port, so the test never collides with another listener.
    // /proc/self/comm gives the name the probe should report for this process.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QFile comm("/proc/self/comm");
    ASSERT_TRUE(comm.open(QIODevice::ReadOnly));
    const QString self = QString::fromUtf8(comm.readAll()).trimmed();
    EXPECT_EQ(platform::device::tcpListenerCommands(server.serverPort()), QStringList{self});
    const quint16 port = server.serverPort();
    // Once the server is closed the port has no listener left, so the lookup must come back empty.
    server.close();
    EXPECT_TRUE(platform::device::tcpListenerCommands(port).isEmpty());
}

TEST(DeviceInfo, RunProgramTakesAnArgumentList)
{
    // The arguments reach echo unexpanded, so no shell is involved. A missing program yields an
    // empty string instead of an error.
    EXPECT_EQ(platform::device::runProgram("/bin/echo", {"$HOME", "a;b"}), "$HOME a;b\n");
    EXPECT_EQ(platform::device::runProgram("/no/such/program", {}), "");
}

}  // namespace
