#pragma once
// An HTTP/1.1 server on 127.0.0.1 that answers every request with a reply meant to hurt: a head
// as given (a length it never keeps, chunked, or no length at all), then a body it keeps writing
// until the client goes away or a bound is reached. It runs on a thread of its own and writes
// with plain blocking sockets straight from one buffer, so that it holds no memory of its own
// while it streams and goes on while the main thread is busy. It stops by itself at the bound.
#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace testsupport {

class StreamingHostileServer {
public:
    // The body: the prefix once, then the piece again and again up to the bound (none when the
    // piece is empty). Chunked wraps each in a chunk of its own.
    struct Reply {
        QByteArray head;  // status line and headers, without the blank line
        QByteArray prefix;
        QByteArray piece;
        qint64 bound = 0;  // bytes of pieces written at most
        bool chunked = false;
    };

    // A piece for the endless bodies: 64 KiB of text.
    static QByteArray filler() { return QByteArray(64 * 1024, 'x'); }

    explicit StreamingHostileServer(Reply reply) : m_reply(std::move(reply))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), size) != 0
            || ::listen(m_listener, 4) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }

    ~StreamingHostileServer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }

    StreamingHostileServer(const StreamingHostileServer&) = delete;
    StreamingHostileServer& operator=(const StreamingHostileServer&) = delete;

    quint16 port() const { return m_port; }
    // Body bytes the kernel took from the server, over all connections.
    qint64 sent() const { return m_sent; }
    // Connections the client closed before the server was done with them.
    int closedByClient() const { return m_closedByClient; }

private:
    void serve()
    {
        while (!m_stop) {
            pollfd listening{m_listener, POLLIN, 0};
            if (::poll(&listening, 1, 20) <= 0)
                continue;
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            // A short send time-out, so that a client that stops reading never holds the thread.
            timeval timeout{0, 100 * 1000};
            ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
            if (readHead(client))
                answer(client);
            ::close(client);
        }
    }

    bool readHead(int client)
    {
        QByteArray head;
        char buffer[4096];
        while (!m_stop && !head.contains("\r\n\r\n") && head.size() < 64 * 1024) {
            pollfd readable{client, POLLIN, 0};
            if (::poll(&readable, 1, 20) <= 0)
                continue;
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            head.append(buffer, n);
        }
        return head.contains("\r\n\r\n");
    }

    // False when the client went away.
    bool sendAll(int client, const char* data, qint64 size, bool countAsBody)
    {
        while (size > 0) {
            if (m_stop)
                return false;
            const ssize_t n = ::send(client, data, size_t(size), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                    continue;
                ++m_closedByClient;
                return false;
            }
            data += n;
            size -= n;
            if (countAsBody)
                m_sent += n;
        }
        return true;
    }

    // False when the client went away.
    bool sendBody(int client, const QByteArray& bytes)
    {
        if (bytes.isEmpty())
            return true;
        const QByteArray chunkHead = QByteArray::number(bytes.size(), 16) + "\r\n";
        return (!m_reply.chunked || sendAll(client, chunkHead.constData(), chunkHead.size(), false))
               && sendAll(client, bytes.constData(), bytes.size(), true)
               && (!m_reply.chunked || sendAll(client, "\r\n", 2, false));
    }

    void answer(int client)
    {
        const QByteArray head = m_reply.head + "\r\n\r\n";
        if (!sendAll(client, head.constData(), head.size(), false) || !sendBody(client, m_reply.prefix))
            return;
        if (m_reply.piece.isEmpty())
            return;
        for (qint64 written = 0; written < m_reply.bound; written += m_reply.piece.size())
            if (!sendBody(client, m_reply.piece))
                return;
    }

    Reply m_reply;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_sent{0};
    std::atomic<int> m_closedByClient{0};
    std::thread m_thread;
};

}  // namespace testsupport
