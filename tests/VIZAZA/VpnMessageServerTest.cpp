/*
 * Tests the UDP message server on the loopback address. It should take the first free port from
 * kFirstPort, and it should echo every datagram byte for byte. Datagrams that carry a 4-byte code
 * and a UTF-8 name should post a status-change notification with that code and name. The datagram
 * callback should ignore senders off this machine, and startMessageServer should serve within
 * kFirstPort..kLastPort. NotificationLog gathers what is posted during one case, and roundTrip
 * sends one datagram and collects the reply.
 */
#include "VIZAZA/VpnMessageServer.h"
#include "platform/NotificationCenter.h"
#include "platform/netext/ExtensionChannel.h"
#include "support/TestSupport.h"

#include "QtPrinters.h"

#include <QNetworkDatagram>
#include <QUdpSocket>
#include <gtest/gtest.h>
#include <memory>

using testsupport::waitUntil;

namespace {

// Records the status notifications posted while it lives.
struct NotificationLog {
    // The observer is registered with context as its owner object, and the lambda appends the
    // userInfo of each status-change notification to posted.
    NotificationLog()
    {
        platform::NotificationCenter::defaultCenter().addObserver(
            kIneProxyServerStatusChangeNotification, &context,
            [this](const platform::Notification& n) { posted.append(n.userInfo); });
    }
    QObject context;
    QList<QVariantMap> posted;
};

bool canBind(quint16 port)
{
    QUdpSocket probe;
    return probe.bind(QHostAddress::LocalHost, port, QAbstractSocket::DontShareAddress);
}

// Returns the first datagram that comes back, or the marker text after 5 seconds without one, so a
// silent server fails the comparison with the sent bytes instead of blocking the test.
QByteArray roundTrip(QUdpSocket& client, quint16 serverPort, const QByteArray& datagram)
{
    client.writeDatagram(datagram, QHostAddress::LocalHost, serverPort);
    if (!waitUntil([&] { return client.hasPendingDatagrams(); }, std::chrono::seconds(5)))
        return QByteArray("<no answer>");
    return client.receiveDatagram().data();
}

}  // namespace

TEST(VpnMessageServer, TakesTheFirstFreePortFrom6666OnLoopback)
{
    // Occupy the first free port of the range (6666 on a quiet machine): the server must take the
    // next free one. Other test processes may use the range at the same time, so a run in which
    // a port between the two changed hands meanwhile is tried again.
    bool shown = false;
    for (int attempt = 0; attempt < 5 && !shown; ++attempt) {
        QUdpSocket occupier;
        // Walks up from kFirstPort to the first port the occupier can hold; for example, if 6666
        // is busy elsewhere and 6667 is free, the occupier holds 6667 and the server must land on
        // 6668 or above.
        quint16 occupiedPort = VpnMessageServer::kFirstPort;
        while (!occupier.bind(QHostAddress::LocalHost, occupiedPort, QAbstractSocket::DontShareAddress))
            ++occupiedPort;
        QObject owner;
        QUdpSocket* server = openMessageServer(&owner);
        ASSERT_NE(server, nullptr);
        const quint16 port = server->localPort();
        EXPECT_EQ(server->localAddress(), QHostAddress(QHostAddress::LocalHost)) << "serves this machine only";
        // A server port at or below the occupied one means a port the occupier skipped was freed
        // meanwhile, so this attempt proves nothing.
        if (port <= occupiedPort)
            continue;  // a lower port was freed by another process meanwhile
        shown = true;
        // Every port strictly between the two must still be taken; when the server sits right
        // after the occupier the loop is empty and the attempt counts as shown.
        for (quint16 p = occupiedPort + 1; p < port; ++p)
            shown = shown && !canBind(p);
    }
    EXPECT_TRUE(shown) << "the server skipped a free port";
}

TEST(VpnMessageServer, EchoesEveryDatagramAndPostsCodes)
{
    QObject owner;
    QUdpSocket* server = openMessageServer(&owner);
    ASSERT_NE(server, nullptr);
    QUdpSocket client;
    ASSERT_TRUE(client.bind(QHostAddress::LocalHost, 0));

    const qint32 three = 3;
    // The four bytes of the int 3 in the machine's byte order, used as the code prefix of each
    // posting case.
    const QByteArray code3(reinterpret_cast<const char*>(&three), 4);
    struct Case {
        const char* name;
        QByteArray datagram;
        bool posts;
        QString postedName;
    };
    // Only the cases that start with a code and carry valid UTF-8 post; the name ends at the first
    // zero or at the datagram's end, and it is cut to 256 bytes.
    const std::vector<Case> cases = {
        {"probe", QByteArray("\x01\x02\x03\x04", 4), false, {}},
        {"short probe", QByteArray("ab"), false, {}},
        {"code and name", code3 + QByteArray("abc\0", 4), true, "abc"},
        {"name without its zero", code3 + QByteArray("xyz"), true, "xyz"},
        {"bytes after the zero", code3 + QByteArray("ok\0junk", 7), true, "ok"},
        {"not UTF-8", code3 + QByteArray("\xc3\x28\0", 3), false, {}},
        {"name beyond 256 bytes", code3 + QByteArray(8000, 'x') + QByteArray(1, '\0'), true, QString(256, u'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NotificationLog log;
        EXPECT_EQ(roundTrip(client, server->localPort(), c.datagram), c.datagram) << "answered byte for byte";
        // Asserting the count first ensures posted[0] is read only when exactly one notification
        // arrived.
        ASSERT_EQ(log.posted.size(), c.posts ? 1 : 0);
        if (c.posts) {
            EXPECT_EQ(log.posted[0].value("code").toInt(), 3);
            // The code must be stored as an Int variant, not merely be convertible to 3.
            EXPECT_EQ(log.posted[0].value("code").metaType().id(), QMetaType::Int);
            EXPECT_EQ(log.posted[0].value("name").toString(), c.postedName);
        }
    }
}

TEST(VpnMessageServer, SendersOffThisMachineAreIgnored)
{
    // A datagram from another host cannot reach a socket bound to 127.0.0.1 at all; the callback
    // checks the sender as well, which is what can be shown here.
    const QByteArray datagram = platform::netext::encodeStatusDatagram(7, "name");
    struct Case {
        const char* sender;
        bool answered;
    };
    for (const Case& c : {Case{"127.0.0.1", true}, Case{"127.0.0.2", true}, Case{"::1", true},
                          Case{"::ffff:127.0.0.1", true}, Case{"192.0.2.1", false}, Case{"10.0.0.1", false},
                          Case{"::ffff:10.0.0.1", false}, Case{"2001:db8::1", false}}) {
        SCOPED_TRACE(c.sender);
        NotificationLog log;
        // Calling the callback directly lets the test give sender addresses that a socket bound to
        // loopback could never see; a null answer means the sender was ignored.
        const QByteArray answer = messageServerDatagramCallback(datagram, QHostAddress(QString::fromLatin1(c.sender)));
        EXPECT_EQ(!answer.isNull(), c.answered);
        EXPECT_EQ(log.posted.size(), c.answered ? 1 : 0);
    }
}

TEST(VpnMessageServer, StartMessageServerServesForTheProcess)
{
    const qint32 port = startMessageServer();
    ASSERT_GE(port, VpnMessageServer::kFirstPort);
    ASSERT_LE(port, VpnMessageServer::kLastPort);
    QUdpSocket client;
    ASSERT_TRUE(client.bind(QHostAddress::LocalHost, 0));
    NotificationLog log;
    const QByteArray datagram = platform::netext::encodeStatusDatagram(2, "cc.holvane.major.tunnel2");
    // The cast is done only after the range checks, so the port fits in 16 bits.
    EXPECT_EQ(roundTrip(client, quint16(port), datagram), datagram);
    ASSERT_EQ(log.posted.size(), 1);
    EXPECT_EQ(log.posted[0].value("name").toString(), "cc.holvane.major.tunnel2");
}
