#pragma once
// The API client against the stand-in service on 127.0.0.1, with a refusing server on 127.0.0.2
// (same port) that takes whole requests and closes without answering: the first attempt fails
// there, and the retry at the cached address 127.0.0.1 reaches the service.
#include "core/CoreHooks.h"
#include "core/model/JsonMappers.h"
#include "core/net/WICNetworkPackRequest.h"
#include "core/net/WINetworkClient.h"
#include "core/store/CacheManager.h"
#include "devservice/DevService.h"
#include "devservice/HttpMessage.h"
#include "platform/Dispatch.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

struct ApiOutcome {
    int calls = 0;
    bool onMain = true;
    bool success = false;
    int status = 0;
    std::optional<QString> msg;
    QVariant fields;

    WINetworkClient::Completion completion()
    {
        return [this](bool ok, int s, const std::optional<QString>& m, const QVariant& f) {
            ++calls;
            onMain = onMain && platform::isMainThread();
            success = ok;
            status = s;
            msg = m;
            fields = f;
        };
    }
};

// Takes each request whole, keeps it, and closes the connection without a reply. (The transport
// may send a request again on a fresh connection before it reports the failure.)
class ClosingServer {
public:
    ClosingServer()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                auto parser = std::make_shared<devservice::HttpRequestParser>();
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, parser] {
                    if (parser->feed(socket->readAll()) == devservice::HttpRequestParser::State::Incomplete)
                        return;
                    requests.append(parser->request());
                    socket->abort();
                });
            }
        });
    }
    bool listen(const QHostAddress& address, quint16 port) { return m_server.listen(address, port); }
    QList<devservice::HttpRequest> requests;

private:
    QTcpServer m_server;
};

class ApiClientFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_savedApiHost = qgetenv("VELMO_API_HOST");
        qunsetenv("VELMO_API_HOST");
        // The dead host is 127.0.0.2 on the service's port; another test process may hold that one.
        for (int attempt = 0; attempt < 20 && !port; ++attempt) {
            ASSERT_TRUE(service.start(0, data.path()));
            if (closing.listen(QHostAddress(QStringLiteral("127.0.0.2")), service.port()))
                port = service.port();
        }
        ASSERT_NE(port, 0);
        setApiHost(service.baseUrl());
        platform::settings::setOverride(QStringLiteral("hosts/dns"), deadHost());
        // The shared cache keeps the file of the first data root this process used.
        platform::paths::ensureDir(QFileInfo(CacheManager::sharedManager().preference().dbPath()).absolutePath());
        hooks().offlineAlertViewWithMessage = [this](const QString& message) { alerts.append(message); };
    }

    void TearDown() override
    {
        hooks().offlineAlertViewWithMessage = nullptr;
        hooks().recordApiRequest = nullptr;
        WINetworkClient::setWsHostSource(nullptr);
        CacheManager::sharedManager().preference().removeValueWithKey(deadHostKey());
        platform::settings::setOverride(QStringLiteral("hosts/api"), QVariant());
        platform::settings::setOverride(QStringLiteral("hosts/dns"), QVariant());
        if (!m_savedApiHost.isNull())
            qputenv("VELMO_API_HOST", m_savedApiHost);
    }

    static CoreHooks& hooks() { return CoreHooks::shared(); }
    static WINetworkClient& client() { return WINetworkClient::sharedWINetworkClient(); }

    void setApiHost(const QString& host) { platform::settings::setOverride(QStringLiteral("hosts/api"), host); }
    QString deadHost() const { return QStringLiteral("http://127.0.0.2:%1").arg(port); }
    QString deadHostKey() const { return QStringLiteral("127.0.0.2:%1").arg(port); }
    void cacheAddress(const QString& ip) { CacheManager::sharedManager().setReqestIpInfo(ip, deadHostKey()); }

    ApiOutcome post(const QString& url, const QVariantMap& params = {{"userId", 7}})
    {
        ApiOutcome o;
        client().requestUrl(url, params, o.completion());
        // Long: a reply of thousands of lines takes a while to decode on a loaded sanitizer build.
        EXPECT_TRUE(testsupport::waitUntil([&] { return o.calls > 0; }, std::chrono::seconds(60)));
        return o;
    }

    ApiOutcome get(const QString& path)
    {
        ApiOutcome o;
        client().requesGettUrl(path, o.completion());
        EXPECT_TRUE(testsupport::waitUntil([&] { return o.calls > 0; }));
        return o;
    }

    // An endpoint answering with exactly this envelope (or these raw bytes), keeping each request.
    void replyWith(const QString& path, const QVariantMap& envelope)
    {
        const QByteArray body = WICNetworkPackRequest().packDict(envelope, false).value_or(QByteArray());
        replyWithBytes(path, body);
    }
    void replyWithBytes(const QString& path, const QByteArray& body)
    {
        service.rawRoute(path, [this, body](const devservice::Request& r) {
            received.append({r.http.header("Host"), r.params, r.http.method});
            devservice::HttpResponse response;
            response.body = body;
            return response;
        });
    }

    struct Received {
        QByteArray host;
        QVariantMap params;
        QByteArray method;
    };

    QTemporaryDir data;
    devservice::DevService service;
    ClosingServer closing;
    quint16 port = 0;
    QStringList alerts;
    QList<Received> received;

private:
    QByteArray m_savedApiHost;
};
