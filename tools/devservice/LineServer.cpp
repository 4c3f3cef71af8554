/*
 * Serves one fixed probe file over HTTP on a loopback address. listen creates the TCP server and
 * routes new connections to accept. accept gives each socket its own parser, answers the first
 * whole request and then closes the connection. The answer goes out at once or after the set
 * delay, and the timing fields change only when it is written.
 */
#include "LineServer.h"

#include "HttpMessage.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <chrono>

namespace devservice {

namespace {

// The fixed file every line server serves for the latency prober.
const QString kProbePath = QStringLiteral("/velmo-probe.bin");
const QByteArray kProbeFile(512, 'v');

// Only a GET or HEAD of the probe path gets the file; any other method or path gets 404.
HttpResponse answerFor(const HttpRequest& request)
{
    HttpResponse response;
    if (request.path == kProbePath && (request.method == "GET" || request.method == "HEAD")) {
        response.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "application/octet-stream"));
        response.headers.append(std::pair<QByteArray, QByteArray>("Cache-Control", "no-store"));
        response.body = kProbeFile;
    } else {
        response.status = 404;
        response.body = "not found";
    }
    return response;
}

}  // namespace

int lineDelay(int baseMs, const QHostAddress& address, quint16 port)
{
    if (baseMs <= 0)
        return 0;
    // The key joins the address text and the port, so two ports on one address can get different
    // delays.
    const QByteArray key = address.toString().toLatin1() + ':' + QByteArray::number(port);
    // FNV-1a: the same line gets the same delay in every run.
    quint32 hash = 2166136261u;
    for (const char c : key)
        hash = (hash ^ quint8(c)) * 16777619u;
    // For a base of 40 this is 20 plus the hash modulo 41, so it lies from 20 to 60; a base of 1
    // gives 0 or 1.
    return baseMs / 2 + int(hash % quint32(baseMs + 1));
}

LineServer::LineServer() = default;

LineServer::~LineServer() = default;

bool LineServer::listen(const QHostAddress& address, quint16 port)
{
    // Non-loopback addresses are refused before any socket exists. After a failed bind the server
    // is dropped, so address() and port() report none.
    if (!address.isLoopback())
        return false;
    m_server = std::make_unique<QTcpServer>();
    connect(m_server.get(), &QTcpServer::newConnection, this, &LineServer::accept);
    if (!m_server->listen(address, port)) {
        m_server.reset();
        return false;
    }
    return true;
}

QHostAddress LineServer::address() const
{
    return m_server ? m_server->serverAddress() : QHostAddress();
}

quint16 LineServer::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

void LineServer::accept()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        auto parser = std::make_shared<HttpRequestParser>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, parser] {
            const HttpRequestParser::State state = parser->feed(socket->readAll());
            if (state == HttpRequestParser::State::Incomplete)
                return;
            // Only the first whole request is answered; later data on this socket is ignored.
            disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
            QByteArray bytes;
            // A malformed request gets the parser's status and is not counted in served.
            if (state == HttpRequestParser::State::Failed) {
                HttpResponse failure;
                failure.status = parser->failureStatus();
                failure.body = reasonPhrase(failure.status);
                bytes = failure.serialize();
            } else {
                ++m_served;
                bytes = answerFor(parser->request()).serialize(parser->request().method == "HEAD");
            }
            // The socket may close and delete itself while the answer is held. The guard and the
            // timer's socket context both keep a late send from touching it.
            QPointer<QTcpSocket> guarded(socket);
            QElapsedTimer held;
            held.start();
            auto send = [this, guarded, bytes, held] {
                if (!guarded)
                    return;
                m_lastHeldMs = double(held.nsecsElapsed()) / 1e6;
                m_lastAnsweredNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::steady_clock::now().time_since_epoch())
                                       .count();
                guarded->write(bytes);
                guarded->disconnectFromHost();
            };
            if (m_delayMs > 0)
                QTimer::singleShot(m_delayMs, Qt::PreciseTimer, socket, send);
            else
                send();
        });
    }
}

}  // namespace devservice
