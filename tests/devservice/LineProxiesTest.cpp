// The stand-in's line proxy is a real line server: the key and cipher of its authority records
// open a connection to a destination through it.
#include "devservice/LineProxies.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestSupport.h"

#include "ShadowsocksCipher.h"

#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <optional>

using testsupport::waitUntil;

TEST(LineProxies, CarriesAConnectionWithTheAuthorityKeyAndCipher)
{
    if (devservice::LineProxies::program().isEmpty())
        GTEST_SKIP() << "ss-server is not installed (scripts/install-deps installs it)";
    EXPECT_FALSE(devservice::LineProxies().start(QHostAddress("192.0.2.1"), 1)) << "loopback addresses only";

    testsupport::ScriptedHttpServer web;
    ASSERT_TRUE(web.listenLocal());
    web.route("/", testsupport::ScriptedReply::status(200, "through the line"));
    const tunnel::CipherInfo* cipher = tunnel::findCipher(devservice::kLineProxyCipher);
    ASSERT_NE(cipher, nullptr);
    const QByteArray key = tunnel::passwordKey(devservice::kLineProxyKey, cipher->keyLength);
    tunnel::ShadowsocksEncoder encoder(*cipher, key);
    tunnel::ShadowsocksDecoder decoder(*cipher, key);
    QByteArray sealed;
    ASSERT_TRUE(encoder.encode(tunnel::targetAddress("127.0.0.1", web.serverPort()) + "GET / HTTP/1.0\r\n\r\n", sealed));
    // A port the kernel picks, so that no parallel test can take it first.
    std::optional<quint16> port;
    devservice::LineProxies proxies;
    ASSERT_TRUE(proxies.start(QHostAddress::LocalHost, 0, [&](quint16 listening) { port = listening; }));
    ASSERT_TRUE(waitUntil([&] { return port.has_value(); }));
    ASSERT_NE(*port, 0) << "ss-server listens";
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);  // whatever an earlier test left as the application's proxy
    socket.connectToHost(QHostAddress::LocalHost, *port);
    ASSERT_TRUE(waitUntil([&] {
        return socket.state() == QAbstractSocket::ConnectedState || socket.state() == QAbstractSocket::UnconnectedState;
    }));
    ASSERT_EQ(socket.state(), QAbstractSocket::ConnectedState) << "taken at once after it said it listens";
    socket.write(sealed);
    QByteArray plain;
    ASSERT_TRUE(waitUntil([&] {
        decoder.decode(socket.readAll(), plain);
        return plain.contains("through the line") || socket.state() == QAbstractSocket::UnconnectedState;
    }));
    EXPECT_TRUE(plain.startsWith("HTTP/1.1 200")) << plain.constData();
}

TEST(LineProxies, APortTakenAlreadyIsReportedAsNotListening)
{
    if (devservice::LineProxies::program().isEmpty())
        GTEST_SKIP() << "ss-server is not installed (scripts/install-deps installs it)";
    // ss-server says "listening at" before it binds: that alone must not count.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    std::optional<quint16> port;
    devservice::LineProxies proxies;
    ASSERT_TRUE(proxies.start(QHostAddress::LocalHost, taken.serverPort(), [&](quint16 listening) { port = listening; }));
    ASSERT_TRUE(waitUntil([&] { return port.has_value(); }));
    EXPECT_EQ(*port, 0);
}
