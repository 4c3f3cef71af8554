/*
 * A non-blocking TCP socket over a raw descriptor, driven by QSocketNotifier on Qt's event loop,
 * plus a loopback listener that hands out accepted descriptors. Reading is pulled: readable() only
 * signals, and the owner calls read() and may pause notifications with setReading. A write goes
 * straight to the kernel when nothing is queued; the remainder waits in m_out, where m_outAt marks
 * how much of it is already sent, and onWritable flushes it. An outgoing connect completes through
 * the same write notifier, which also carries out a deferred close or shutdown once the queue is
 * empty. Every teardown path ends in closeNow.
 */
#include "StreamSocket.h"

#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tunnel {

namespace {

// Turns off Nagle's delay so small relayed writes leave at once. A failure of setsockopt is
// ignored and the socket still works.
void noDelay(int fd)
{
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

StreamSocket::StreamSocket(QObject* parent, int fd) : QObject(parent), m_fd(fd)
{
    // Without a descriptor the object stays unconnected and without notifiers until connectTo.
    if (m_fd < 0)
        return;
    m_connected = true;
    noDelay(m_fd);
    m_readNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &StreamSocket::onReadable);
}

// The notifiers are QObject children and go with this object. Only the descriptor needs an
// explicit close, and closeNow has already set it to -1 if it was closed earlier.
StreamSocket::~StreamSocket()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void StreamSocket::connectTo(const QHostAddress& address, quint16 port)
{
    sockaddr_storage storage{};
    socklen_t size = 0;
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        const Q_IPV6ADDR v6 = address.toIPv6Address();
        std::memcpy(&a->sin6_addr, v6.c, 16);
        size = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        a->sin_addr.s_addr = htonl(address.toIPv4Address());
        size = sizeof *a;
    }
    m_fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        setError(errno);
        // Queued, so a caller that connects to failed() after connectTo returns still receives it.
        QMetaObject::invokeMethod(this, [this] { emit failed(m_error); }, Qt::QueuedConnection);
        return;
    }
    noDelay(m_fd);
    // EINPROGRESS is the usual outcome on a non-blocking socket. Write readiness then marks the
    // end of the attempt, and onWritable reads its result because m_connecting is set.
    m_connecting = true;
    m_writeNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &StreamSocket::onWritable);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&storage), size) != 0 && errno != EINPROGRESS) {
        setError(errno);
        // Disabling the notifier keeps onWritable from reading SO_ERROR before the queued close
        // and failed() have run.
        m_writeNotifier->setEnabled(false);
        QMetaObject::invokeMethod(this, [this] {
            closeNow();
            emit failed(m_error);
        }, Qt::QueuedConnection);
    }
}

void StreamSocket::setError(int error)
{
    // The text doubles as a flag: endedByError() counts an end as an error exactly when this has
    // been set.
    m_error = QString::fromLocal8Bit(std::strerror(error));
}

// max must be positive: a zero-length read returns 0, which the code takes as the peer's end.
QByteArray StreamSocket::read(qint64 max)
{
    if (m_fd < 0 || m_eof || !m_connected)
        return {};
    QByteArray buffer(max, Qt::Uninitialized);
    ssize_t n;
    do {
        n = ::read(m_fd, buffer.data(), size_t(max));
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        buffer.truncate(n);
        return buffer;
    }
    // A return of 0 is the peer's orderly end, and any error other than EAGAIN/EWOULDBLOCK is
    // fatal. Both mark the end and stop the read notifier, which would otherwise keep firing on
    // the descriptor. EAGAIN only means nothing has arrived yet.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        if (n < 0)
            setError(errno);
        m_eof = true;
        if (m_readNotifier)
            m_readNotifier->setEnabled(false);
    }
    return {};
}

void StreamSocket::setReading(bool on)
{
    // After the end the notifier stays off, so a later setReading(true) cannot revive
    // notifications on a finished stream.
    if (m_readNotifier && !m_eof)
        m_readNotifier->setEnabled(on);
}

void StreamSocket::onReadable()
{
    emit readable();
}

bool StreamSocket::write(const char* data, qint64 size)
{
    // Once closeWhenWritten has been called, no more data is accepted.
    if (m_fd < 0 || m_closing)
        return false;
    if (size <= 0)
        return true;
    // Data goes straight to the kernel only when nothing is queued, so bytes never overtake
    // earlier ones. MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of
    // SIGPIPE.
    if (m_connected && bytesToWrite() == 0) {
        ssize_t n;
        do {
            n = ::send(m_fd, data, size_t(size), MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            setError(errno);
            return false;
        }
        if (n > 0) {
            data += n;
            size -= n;
        }
        // For example, writing 10000 bytes when the kernel takes 6000 advances data by 6000 and
        // leaves 4000 to queue below.
        if (size == 0)
            return true;
    }
    // The buffer restarts only once everything in it is sent. While part of it is still pending,
    // new data is appended and the sent prefix stays until a full drain.
    if (m_outAt > 0 && m_outAt == m_out.size()) {
        m_out.clear();
        m_outAt = 0;
    }
    m_out.append(data, size);
    // While the connect is still in progress the data only queues, and the connect's own write
    // notifier flushes it later. An adopted descriptor has no write notifier until its first
    // queued write, which creates one here.
    if (m_connected && m_writeNotifier)
        m_writeNotifier->setEnabled(true);
    else if (m_connected) {
        m_writeNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
        connect(m_writeNotifier, &QSocketNotifier::activated, this, &StreamSocket::onWritable);
    }
    return true;
}

void StreamSocket::onWritable()
{
    // SO_ERROR holds the result of the non-blocking connect: 0 on success, otherwise the errno it
    // failed with.
    if (m_connecting) {
        m_connecting = false;
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            error = errno;
        if (error != 0) {
            setError(error);
            closeNow();
            emit failed(m_error);
            return;
        }
        m_connected = true;
        m_readNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_readNotifier, &QSocketNotifier::activated, this, &StreamSocket::onReadable);
        // Data written while connecting keeps the notifier on, so the next readiness flushes it.
        if (bytesToWrite() == 0)
            m_writeNotifier->setEnabled(false);
        emit connected();
        return;
    }
    // Sends until the queue is empty or the kernel is full. On EAGAIN the notifier stays enabled
    // and the loop resumes at m_outAt on the next readiness.
    while (bytesToWrite() > 0) {
        const ssize_t n = ::send(m_fd, m_out.constData() + m_outAt, size_t(bytesToWrite()), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            // A fatal send error after the connect reports closed(), not failed(), and drops
            // whatever is still queued.
            setError(errno);
            m_out.clear();
            m_outAt = 0;
            closeNow();
            emit closed();
            return;
        }
        m_outAt += n;
    }
    m_out.clear();
    m_outAt = 0;
    m_writeNotifier->setEnabled(false);
    // A shutdown that waited for the queue is carried out first, and a pending close afterwards.
    // drained() is emitted only when the socket stays open.
    if (m_shutdownPending) {
        m_shutdownPending = false;
        ::shutdown(m_fd, SHUT_WR);
    }
    if (m_closing) {
        closeNow();
        emit closed();
        return;
    }
    emit drained();
}

void StreamSocket::closeWhenWritten()
{
    if (m_fd < 0 || m_closing)
        return;
    m_closing = true;
    // With nothing to flush, or before the connect has finished, it closes at once. closed() is
    // queued so the caller is not re-entered from inside this call.
    if (bytesToWrite() == 0 || !m_connected) {
        closeNow();
        QMetaObject::invokeMethod(this, &StreamSocket::closed, Qt::QueuedConnection);
    }
}

void StreamSocket::shutdownWhenWritten()
{
    if (m_fd < 0 || m_closing)
        return;
    // SHUT_WR ends only the sending direction, and the peer sees end of stream. With bytes still
    // queued, or the connect unfinished, onWritable does it after the last byte.
    if (m_connected && bytesToWrite() == 0)
        ::shutdown(m_fd, SHUT_WR);
    else
        m_shutdownPending = true;
}

// Emits neither closed() nor failed(); the caller already knows the socket is gone.
void StreamSocket::abort()
{
    if (m_fd < 0)
        return;
    m_out.clear();
    m_outAt = 0;
    closeNow();
}

void StreamSocket::reset()
{
    if (m_fd < 0)
        return;
    // Lingering with a zero timeout makes close() send a reset instead of the orderly end.
    const linger now{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    abort();
}

void StreamSocket::closeNow()
{
    // The notifiers go before the descriptor, so none is left watching a number the system may
    // hand out again.
    delete m_readNotifier;
    m_readNotifier = nullptr;
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_connected = false;
    m_connecting = false;
    // Setting m_eof makes read() return empty and atEnd() true after any close.
    m_eof = true;
}

StreamListener::~StreamListener()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool StreamListener::listen(quint16 port)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    socklen_t size = sizeof a;
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_fd, 1024) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        return false;
    }
    m_port = ntohs(a.sin_port);
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        // One notification can stand for many waiting clients, so it accepts until the queue is
        // empty. Each descriptor is handed to the accepted() receiver, which must close it or
        // adopt it, for example through StreamSocket.
        for (;;) {
            const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                emit accepted(fd);
                continue;
            }
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: the waiting client stays queued; look again a little later
                // instead of spinning on it.
                m_notifier->setEnabled(false);
                QTimer::singleShot(100, this, [this] { m_notifier->setEnabled(true); });
            }
            return;
        }
    });
    return true;
}

}  // namespace tunnel

