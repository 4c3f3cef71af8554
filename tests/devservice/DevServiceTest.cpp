// The stand-in service's own connection handling.
#include "devservice/DevService.h"
#include "support/TestSupport.h"

#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testsupport::waitUntil;

namespace {

struct Connection {
    explicit Connection(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        EXPECT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    }
    bool closedByPeer()
    {
        return waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; });
    }
    QTcpSocket socket;
};

TEST(DevServiceIdleTest, ClosesAConnectionThatSendsNothingOrStopsHalfway)
{
    EXPECT_EQ(devservice::DevService().idleTimeout(), 30s) << "the idle time unless a test asks for another";
    QTemporaryDir data;
    devservice::DevService service(150ms);
    ASSERT_TRUE(service.start(0, data.path()));
    service.rawRoute(QStringLiteral("/hello"), [](const devservice::Request&) {
        devservice::HttpResponse r;
        r.body = "hello";
        return r;
    });

    Connection silent(service.port());
    Connection halfway(service.port());
    halfway.socket.write("GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    EXPECT_TRUE(silent.closedByPeer());
    EXPECT_TRUE(halfway.closedByPeer());
    EXPECT_TRUE(halfway.socket.readAll().isEmpty()) << "an unfinished request is not answered";

    // A whole request is still answered in full on the same short idle time.
    Connection whole(service.port());
    whole.socket.write("GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answer;
    EXPECT_TRUE(waitUntil([&] {
        answer += whole.socket.readAll();
        return whole.socket.state() == QAbstractSocket::UnconnectedState;
    }));
    answer += whole.socket.readAll();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.left(80).toStdString();
    EXPECT_TRUE(answer.endsWith("\r\n\r\nhello")) << answer.toStdString();
}

}  // namespace
