#pragma once
// The stand-in service on 127.0.0.1. Envelope routes receive the decrypted request body and
// answer {status, msg, fields}, encrypted the way the request came; raw routes serve anything
// else (files, pages). Every request is appended, decrypted, to DATA/requests.jsonl.
#include "HttpMessage.h"

#include "core/net/WICNetworkPackRequest.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QHostAddress;
class QTcpServer;
class QTcpSocket;
class QTimer;

namespace devservice {

class DevService;
class LineServer;

struct Request {
    const HttpRequest& http;
    DevService& service;
    // The request body, decrypted; empty when there was none or it was no envelope.
    QVariantMap params;
    bool hasEnvelope = false;
    bool compressed = false;

    const QString& path() const { return http.path; }
    QVariant param(const QString& key) const { return params.value(key); }
};

// One envelope reply: {status, msg, fields}; fields are left out while invalid.
struct Reply {
    int status = 1;
    QString msg;
    QVariant fields;
    int httpStatus = 200;

    static Reply ok(QVariant fields = {}) { return {1, QString(), std::move(fields)}; }
    static Reply error(int status, QString msg) { return {status, std::move(msg), {}}; }
};

using Handler = std::function<Reply(const Request&)>;
using RawHandler = std::function<HttpResponse(const Request&)>;

class DevService : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kRequestLog = "requests.jsonl";
    static constexpr std::chrono::milliseconds kDefaultIdleTimeout{30000};

    // A connection that neither sends nor takes a byte for idleTimeout is closed.
    explicit DevService(std::chrono::milliseconds idleTimeout = kDefaultIdleTimeout);
    ~DevService() override;

    // Listens on 127.0.0.1:port (0: the kernel picks one); dataDir is made when missing.
    bool start(quint16 port, const QString& dataDir);
    quint16 port() const;
    QString dataDir() const { return m_dataDir; }
    QString baseUrl() const;
    std::chrono::milliseconds idleTimeout() const { return m_idleTimeout; }

    // An envelope endpoint at exactly this path.
    void route(const QString& path, Handler handler);
    // A raw endpoint; a path that ends in "/" also serves everything below it.
    void rawRoute(const QString& path, RawHandler handler);

    // Also plays a line server (the latency prober's file) on a loopback address and port;
    // answers the server, or none when it cannot listen there.
    LineServer* listenLine(const QHostAddress& address, quint16 port);

private:
    void accept();
    // Answers at once, late or never, as DATA/answer-plans.json says (AnswerPlans.h).
    void serve(QTcpSocket* socket, QTimer* idle, const HttpRequest& http);
    HttpResponse answer(const HttpRequest& http);
    const RawHandler* rawHandlerFor(const QString& path) const;
    void appendRequestLog(const HttpRequest& http, const Request& request);

    std::unique_ptr<QTcpServer> m_server;
    std::chrono::milliseconds m_idleTimeout;
    QString m_dataDir;
    WICNetworkPackRequest m_envelope;
    QHash<QString, Handler> m_routes;
    std::vector<std::pair<QString, RawHandler>> m_rawRoutes;
    std::vector<std::unique_ptr<LineServer>> m_lineServers;
};

}  // namespace devservice
