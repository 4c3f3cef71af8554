// The stand-in service's own connection handling.
#include "core/model/JsonMappers.h"
#include "core/net/WINetworkClient.h"
#include "devservice/DevService.h"
#include "platform/Settings.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testsupport::waitUntil;

namespace {

struct Connection {
    // Waits until the socket is connected, so every test starts from an open connection.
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
    // A service built without an argument uses a 30-second idle time. This one uses 150 ms so the
    // idle closes come quickly.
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
    // Sends a request line and one header without the blank line that ends the headers, so the
    // request is never complete.
    halfway.socket.write("GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    EXPECT_TRUE(silent.closedByPeer());
    EXPECT_TRUE(halfway.closedByPeer());
    EXPECT_TRUE(halfway.socket.readAll().isEmpty()) << "an unfinished request is not answered";

    // A whole request is still answered in full on the same short idle time.
    Connection whole(service.port());
    whole.socket.write("GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answer;
    // Bytes are gathered on every poll because the server closes right after answering. A final
    // read after the close collects whatever was still buffered.
    EXPECT_TRUE(waitUntil([&] {
        answer += whole.socket.readAll();
        return whole.socket.state() == QAbstractSocket::UnconnectedState;
    }));
    answer += whole.socket.readAll();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.left(80).toStdString();
    EXPECT_TRUE(answer.endsWith("\r\n\r\nhello")) << answer.toStdString();
}

TEST(DevServiceAuthorityTest, AnswersThePlannedStatusesThenTheCredentialsOfTheDataFolder)
{
    QTemporaryDir data;
    devservice::DevService service;
    ASSERT_TRUE(service.start(0, data.path()));
    // Points the client's API host at this service so WINetworkClient requests reach it. The
    // override is cleared at the end.
    platform::settings::setOverride(platform::settings::Key::ApiHost, service.baseUrl());
    // Writes a file into the service's data folder, replacing any earlier content, for the service
    // to read on the next request.
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(QDir(data.path()).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    };
    struct Answer {
        bool success = false;
        int status = 0;
        QVariant fields;
    };
    // Sends one authority request for user 77 with the given token and waits up to 60 seconds for
    // the callback. A missing answer yields a default Answer with status 0.
    auto ask = [](const QString& token) {
        std::optional<Answer> answer;
        WINetworkClient::sharedWINetworkClient().getAuthorityInfoWithUserId(
            77, token, [&](bool success, int status, const std::optional<QString>&, const QVariant& fields) {
                answer = Answer{success, status, fields};
            });
        EXPECT_TRUE(waitUntil([&] { return answer.has_value(); }, 60s));
        return answer.value_or(Answer{});
    };

    // The planned statuses are taken one per request, in line order: the first request gets -3 and
    // the second 1.
    write("authority-statuses", "-3\n1\n");
    EXPECT_EQ(ask("tok-77").status, -3) << "the first planned status";
    const Answer usual = ask("tok-77");
    EXPECT_EQ(usual.status, 1) << "1 answers as usual";
    EXPECT_EQ(usual.fields.toMap().value("token"), "tok-77");
    EXPECT_FALSE(usual.fields.toMap().value("authKey").toString().isEmpty());

    // An empty JSON object is answered as accepted but with no credential fields.
    write("authority.json", "{}");
    const Answer bare = ask("tok-77");
    EXPECT_EQ(bare.status, 1) << "accepted";
    EXPECT_EQ(bare.fields, QVariant(QVariantMap())) << "and without any credentials";
    EXPECT_EQ(ask(QString()).status, -5) << "a request without a token is still refused";

    // Unparsable JSON must not be answered as accepted, and no fields come back.
    write("authority.json", "{ not json");
    const Answer broken = ask("tok-77");
    EXPECT_NE(broken.status, 1) << "a broken file is the service's fault, not an accepted reply";
    EXPECT_FALSE(broken.fields.isValid());

    QFile log(QDir(data.path()).filePath(QString::fromLatin1(devservice::DevService::kRequestLog)));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    int requests = 0;
    for (const QByteArray& line : log.readAll().split('\n'))
        requests += !line.isEmpty() && json::parse(line).toMap().value("path") == "/v4/zodoz/getAuthority.do";
    // Five asks were made: two with the planned statuses, the bare one, the empty token and the
    // broken file.
    EXPECT_EQ(requests, 5) << "every request is kept for the tests to read";
    platform::settings::setOverride(platform::settings::Key::ApiHost, QVariant());
}

}  // namespace
