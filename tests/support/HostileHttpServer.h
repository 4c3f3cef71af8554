#pragma once
// An HTTP peer on 127.0.0.1 that answers every request with what a sane server never sends (a
// body that never ends, a length of a gigabyte), or holds its answers until told. It writes only
// while little of its own output waits unsent, so the test process never buffers the flood
// itself. Main thread; header-only so that any test target can use it.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

namespace testsupport {

class HostileHttpServer {
public:
    enum class Reply {
        HugeLength,      // announces 1 GiB and keeps sending
        EndlessChunked,  // chunked, no last chunk ever
        EndlessUnsized,  // no length, no chunks: the body runs until the connection closes
        Held,            // an empty 200, sent only after release()
    };

    explicit HostileHttpServer(Reply reply) : m_reply(reply)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { accept(); });
    }
    ~HostileHttpServer()
    {
        for (const QPointer<QTcpSocket>& socket : m_sockets)
            if (socket)
                socket->abort();
    }
    HostileHttpServer(const HostileHttpServer&) = delete;
    HostileHttpServer& operator=(const HostileHttpServer&) = delete;

    bool isListening() const { return m_server.isListening(); }
    QString url(const QString& pathAndQuery) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(pathAndQuery);
    }
    // Requests whose head has arrived.
    int requests() const { return m_requests; }
    // Connections still open from the peer's side.
    int openConnections() const
    {
        int open = 0;
        for (const QPointer<QTcpSocket>& socket : m_sockets)
            if (socket && socket->state() == QAbstractSocket::ConnectedState)
                ++open;
        return open;
    }
    // Answers the held requests, and every later one at once.
    void release()
    {
        m_released = true;
        for (const QPointer<QTcpSocket>& socket : m_sockets)
            if (socket && socket->property("held").toBool())
                answerHeld(socket);
    }

private:
    static constexpr qint64 kPiece = 64 * 1024;
    static constexpr qint64 kMaxPending = 256 * 1024;

    void accept()
    {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            m_sockets.append(socket);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket] { topUp(socket); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    void read(QTcpSocket* socket)
    {
        QByteArray seen = socket->property("head").toByteArray() + socket->readAll();
        if (socket->property("answering").toBool())
            return;
        if (!seen.contains("\r\n\r\n")) {
            socket->setProperty("head", seen);
            return;
        }
        // One request a connection: every answer closes it.
        socket->setProperty("answering", true);
        ++m_requests;
        switch (m_reply) {
        case Reply::HugeLength:
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1073741824\r\n\r\n");
            break;
        case Reply::EndlessChunked:
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n");
            break;
        case Reply::EndlessUnsized:
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n");
            break;
        case Reply::Held:
            if (m_released)
                answerHeld(socket);
            else
                socket->setProperty("held", true);
            return;
        }
        topUp(socket);
    }

    void topUp(QTcpSocket* socket)
    {
        if (m_reply == Reply::Held || !socket->property("answering").toBool())
            return;
        static const QByteArray piece(kPiece, 'x');
        static const QByteArray chunk = QByteArray::number(kPiece, 16) + "\r\n" + piece + "\r\n";
        while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < kMaxPending)
            socket->write(m_reply == Reply::EndlessChunked ? chunk : piece);
    }

    static void answerHeld(QTcpSocket* socket)
    {
        socket->setProperty("held", false);
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
    }

    Reply m_reply;
    QTcpServer m_server;
    QList<QPointer<QTcpSocket>> m_sockets;
    int m_requests = 0;
    bool m_released = false;
};

}  // namespace testsupport
