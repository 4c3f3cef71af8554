/*
 * Runs a loopback HTTP server. The constructor registers every route through registerRoutes, and
 * start then listens. Each accepted socket gets its own parser and an idle timer. A fully parsed
 * request goes to serve, which takes the path's answer plan, builds the answer and sends it at
 * once, later, or never. answer decrypts the envelope body, logs the request, and tries raw prefix
 * routes before exact envelope routes; envelope replies are sealed the same way the request came.
 */
#include "DevService.h"

#include "AnswerPlans.h"
#include "LineServer.h"
#include "Routes.h"

#include "core/model/JsonMappers.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace devservice {

namespace {

HttpResponse textResponse(int status, const QByteArray& text)
{
    HttpResponse r;
    r.status = status;
    r.body = text;
    return r;
}

}  // namespace

DevService::DevService(std::chrono::milliseconds idleTimeout) : m_idleTimeout(idleTimeout)
{
    registerRoutes(*this);
}

DevService::~DevService() = default;

bool DevService::start(quint16 port, const QString& dataDir)
{
    // The data folder is created and made absolute before listening, so every route sees one fixed
    // path.
    if (dataDir.isEmpty() || !QDir().mkpath(dataDir))
        return false;
    m_dataDir = QDir(dataDir).absolutePath();
    m_server = std::make_unique<QTcpServer>();
    connect(m_server.get(), &QTcpServer::newConnection, this, &DevService::accept);
    if (!m_server->listen(QHostAddress::LocalHost, port)) {
        // On a failed listen the server is dropped, so port() answers 0.
        m_server.reset();
        return false;
    }
    return true;
}

quint16 DevService::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

QString DevService::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void DevService::route(const QString& path, Handler handler)
{
    m_routes.insert(path, std::move(handler));
}

void DevService::rawRoute(const QString& path, RawHandler handler)
{
    // A route given again (a test's own answer for a built-in picture) replaces the first.
    for (auto& [prefix, existing] : m_rawRoutes)
        if (prefix == path) {
            existing = std::move(handler);
            return;
        }
    m_rawRoutes.emplace_back(path, std::move(handler));
}

LineServer* DevService::listenLine(const QHostAddress& address, quint16 port)
{
    // Line servers live as long as the service; one that cannot listen is destroyed at once.
    auto server = std::make_unique<LineServer>();
    if (!server->listen(address, port))
        return nullptr;
    m_lineServers.push_back(std::move(server));
    return m_lineServers.back().get();
}

void DevService::accept()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        // The parser is shared with the readyRead lambda so it survives between partial reads of
        // one socket.
        auto parser = std::make_shared<HttpRequestParser>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // A peer that stops sending, or stops reading the answer, does not hold the socket.
        auto* idle = new QTimer(socket);
        idle->setSingleShot(true);
        idle->setInterval(m_idleTimeout);
        connect(idle, &QTimer::timeout, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        connect(socket, &QTcpSocket::readyRead, idle, qOverload<>(&QTimer::start));
        connect(socket, &QTcpSocket::bytesWritten, idle, qOverload<>(&QTimer::start));
        idle->start();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, parser, idle] {
            switch (parser->feed(socket->readAll())) {
            case HttpRequestParser::State::Incomplete:
                return;
            case HttpRequestParser::State::Complete: {
                const HttpRequest request = parser->request();
                // After one complete request this connection is no longer parsed: one request per
                // connection, and extra bytes are ignored.
                disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
                serve(socket, idle, request);
                return;
            }
            case HttpRequestParser::State::Failed:
                // A request that cannot be parsed gets the parser's status and its reason phrase
                // as plain text, and the connection is then closed.
                socket->write(textResponse(parser->failureStatus(), reasonPhrase(parser->failureStatus())).serialize());
                break;
            }
            disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
            socket->disconnectFromHost();
        });
    }
}

void DevService::serve(QTcpSocket* socket, QTimer* idle, const HttpRequest& http)
{
    // The plan is keyed by path without the query and is counted before a drop is known. The
    // answer is built anyway, so a dropped request is still handled and logged.
    const std::optional<AnswerPlan> plan = takeAnswerPlan(m_dataDir, http.path);
    // A HEAD request is serialized with the head flag set.
    const QByteArray bytes = answer(http).serialize(http.method == "HEAD");
    if (plan && plan->drop) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    const auto send = [socket, bytes] {
        socket->write(bytes);
        socket->disconnectFromHost();
    };
    if (plan && plan->hold.count() > 0) {
        // A held answer is not an idle peer.
        idle->stop();
        // Tests take the hold as a lower bound; a coarse timer of 2 s or more may fire 5% early.
        QTimer::singleShot(plan->hold, Qt::PreciseTimer, socket, [send, idle] {
            idle->start();
            send();
        });
        return;
    }
    send();
}

HttpResponse DevService::answer(const HttpRequest& http)
{
    Request request{http, *this, {}, false, false};
    // The client says nothing about compression: a body that does not open with the normal key
    // set is tried with the compress key set.
    if (!http.body.isEmpty()) {
        // A body that opens with neither key set leaves params empty and hasEnvelope false; it is
        // still logged and routed.
        if (auto params = m_envelope.unPackData(http.body, false)) {
            request.params = *params;
            request.hasEnvelope = true;
        } else if (auto zipped = m_envelope.unPackData(http.body, true)) {
            request.params = *zipped;
            request.hasEnvelope = true;
            request.compressed = true;
        }
    }
    // Every request is logged before dispatch, raw routes and unknown paths included.
    appendRequestLog(http, request);

    // Raw routes are checked first, so a raw route hides an envelope route at the same path.
    if (const RawHandler* raw = rawHandlerFor(http.path))
        return (*raw)(request);

    Reply reply;
    if (const auto it = m_routes.constFind(http.path); it != m_routes.constEnd())
        reply = it.value()(request);
    else
        reply = Reply::error(0, QStringLiteral("unknown path %1").arg(http.path));

    QVariantMap envelope{{"status", reply.status}, {"msg", reply.msg}};
    if (reply.fields.isValid())
        envelope.insert("fields", reply.fields);
    // The reply is sealed with the compress key set only when the request came that way.
    const auto body = m_envelope.packDict(envelope, request.compressed);
    if (!body)
        return textResponse(500, "reply envelope could not be written");
    HttpResponse response;
    response.status = reply.httpStatus;
    response.body = *body;
    return response;
}

const RawHandler* DevService::rawHandlerFor(const QString& path) const
{
    for (const auto& [prefix, handler] : m_rawRoutes)
        if (path == prefix || (prefix.endsWith(u'/') && path.startsWith(prefix)))
            return &handler;
    return nullptr;
}

void DevService::appendRequestLog(const HttpRequest& http, const Request& request)
{
    const QVariantMap line{{"method", QString::fromLatin1(http.method)},
                           {"path", http.path},
                           {"compressed", request.compressed},
                           {"body", request.hasEnvelope ? QVariant(request.params) : json::null()}};
    // Tests read the parameters back exactly, passwords included: the log stays owner-only.
    QFile file(QDir(m_dataDir).filePath(QString::fromLatin1(kRequestLog)));
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        // Permissions are set on every open, so an existing log is also kept owner-only.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write(json::write(line, false) + '\n');
    }
}

}  // namespace devservice
