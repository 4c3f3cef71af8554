#pragma once
// A destination for the proxy's tests on plain blocking sockets, one thread per connection, so
// that it keeps answering while the test's own event loop is busy and, unlike Qt's sockets,
// goes on sending after its client has ended its sending. Its answer can be held at a byte
// until the test releases it, delayed, or trickled; it records what each connection sent.
#include <QByteArray>
#include <QList>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace heldorigin {

struct Script {
    QByteArray answer;
    qsizetype holdAt = -1;  // stop after this many bytes of the answer until release()
    int delayMs = 0;        // before the first byte
    int pieceBytes = 0;     // trickled in pieces this size ...
    int pieceMs = 0;        // ... this far apart
    bool keepOpen = false;  // ignore "Connection: close": stay open after the answer
};

class HeldOrigin {
public:
    explicit HeldOrigin(Script script) : m_script(std::move(script))
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(m_fd, 1024) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
            m_port = ntohs(a.sin_port);
        m_acceptor = std::thread([this] { acceptLoop(); });
    }
    ~HeldOrigin()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            m_released = true;
            for (int fd : m_open)
                ::shutdown(fd, SHUT_RDWR);
        }
        m_gate.notify_all();
        ::shutdown(m_fd, SHUT_RDWR);
        m_acceptor.join();
        ::close(m_fd);
        for (std::thread& t : m_workers)
            t.join();
    }

    quint16 port() const { return m_port; }
    int held() const { return m_held; }
    int connections() const { return m_connections; }
    // Connections whose client has ended and which are closed: what they sent is all there.
    int finished() const { return m_finished; }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_gate.notify_all();
    }
    // What each connection sent, in the order they came.
    QList<QByteArray> received() const
    {
        std::lock_guard lock(m_mutex);
        return m_received;
    }

private:
    void acceptLoop()
    {
        for (;;) {
            const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            std::lock_guard lock(m_mutex);
            if (m_stopping) {
                ::close(fd);
                return;
            }
            const qsizetype index = m_received.size();
            m_received.append(QByteArray());
            m_open.append(fd);
            ++m_connections;
            m_workers.emplace_back([this, fd, index] { serve(fd, index); });
        }
    }

    void record(qsizetype index, const char* data, ssize_t n)
    {
        std::lock_guard lock(m_mutex);
        m_received[index].append(data, n);
    }

    void serve(int fd, qsizetype index)
    {
        char buffer[16384];
        QByteArray head;
        while (!head.contains("\r\n\r\n")) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return finish(fd, index, false);
            head.append(buffer, n);
            record(index, buffer, n);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(m_script.delayMs));
        const QByteArray& answer = m_script.answer;
        qsizetype sent = 0;
        while (sent < answer.size()) {
            if (sent == m_script.holdAt) {
                ++m_held;
                std::unique_lock lock(m_mutex);
                m_gate.wait(lock, [this] { return m_released; });
            }
            qsizetype n = m_script.pieceBytes > 0 ? m_script.pieceBytes : answer.size() - sent;
            if (m_script.holdAt > sent)
                n = std::min(n, m_script.holdAt - sent);
            n = std::min(n, answer.size() - sent);
            const ssize_t w = ::send(fd, answer.constData() + sent, size_t(n), MSG_NOSIGNAL);
            if (w <= 0)
                return finish(fd, index, false);
            sent += w;
            if (m_script.pieceMs > 0 && sent < answer.size())
                std::this_thread::sleep_for(std::chrono::milliseconds(m_script.pieceMs));
        }
        finish(fd, index, !m_script.keepOpen);
    }

    // Reads (and records) until the client's end; with endFirst the answer's end is sent first.
    void finish(int fd, qsizetype index, bool endFirst)
    {
        if (endFirst)
            ::shutdown(fd, SHUT_WR);
        char buffer[16384];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            record(index, buffer, n);
        std::lock_guard lock(m_mutex);
        m_open.removeOne(fd);
        ::close(fd);
        ++m_finished;
    }

    Script m_script;
    int m_fd = -1;
    quint16 m_port = 0;
    std::thread m_acceptor;
    std::vector<std::thread> m_workers;
    mutable std::mutex m_mutex;
    std::condition_variable m_gate;
    bool m_released = false;
    bool m_stopping = false;
    QList<int> m_open;
    QList<QByteArray> m_received;
    std::atomic<int> m_held{0};
    std::atomic<int> m_connections{0};
    std::atomic<int> m_finished{0};
};

}  // namespace heldorigin
