#include "Upstream.h"

#include <QNetworkProxy>

namespace tunnel {

namespace {

// Qt stops reading a socket whose buffer holds this much until the relay takes from it.
constexpr qint64 kSocketReadBuffer = 64 * 1024;

}  // namespace

DirectUpstream::DirectUpstream(QObject* parent, int connectTimeoutMs)
    : Upstream(parent), m_socket(new QTcpSocket(this)), m_timeoutMs(connectTimeoutMs)
{
    // Never through a proxy of Qt's or the system's: that may be this tunnel itself.
    m_socket->setProxy(QNetworkProxy::NoProxy);
    m_socket->setReadBufferSize(kSocketReadBuffer);
    connect(m_socket, &QTcpSocket::connected, this, [this] {
        delete m_timer;
        m_timer = nullptr;
        m_open = true;
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        emit opened();
    });
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this] {
        if (!m_open) {
            delete m_timer;
            m_timer = nullptr;
            m_open = true;  // one answer only
            m_ended = true;
            emit failed(m_socket->errorString());
        } else if (!m_ended) {
            m_ended = true;
            emit ended();
        }
    });
    connect(m_socket, &QTcpSocket::readyRead, this, &Upstream::readable);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &Upstream::drained);
    const auto end = [this] {
        if (m_open && !m_ended) {
            m_ended = true;
            emit ended();
        }
    };
    connect(m_socket, &QTcpSocket::readChannelFinished, this, end);
    connect(m_socket, &QTcpSocket::disconnected, this, end);
}

void DirectUpstream::open(const QString& host, quint16 port)
{
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_socket->abort();
        if (!m_open) {
            m_open = true;
            m_ended = true;
            emit failed(QStringLiteral("the destination did not answer in time"));
        }
    });
    m_timer->start(m_timeoutMs);
    m_socket->connectToHost(host, port);
}

bool DirectUpstream::send(QByteArrayView plain)
{
    const bool ok = m_socket->write(plain.data(), plain.size()) == plain.size();
    m_socket->flush();
    return ok;
}

bool DirectUpstream::receive(qint64 max, QByteArray& plain)
{
    plain = m_socket->read(max);
    return true;
}

bool DirectUpstream::atEnd() const
{
    return m_ended && m_socket->bytesAvailable() == 0;
}

void DirectUpstream::finish()
{
    m_socket->disconnectFromHost();
}

void DirectUpstream::abort()
{
    m_ended = true;
    m_socket->abort();
}

LineUpstream::LineUpstream(QObject* parent, QList<LineServer> servers, int connectTimeoutMs)
    : Upstream(parent), m_servers(std::move(servers)), m_timeoutMs(connectTimeoutMs)
{
}

void LineUpstream::open(const QByteArray& host, quint16 port)
{
    m_target = targetAddress(host, port);
    if (m_target.isEmpty()) {
        QMetaObject::invokeMethod(this, [this] { emit failed(QStringLiteral("the host name is too long")); },
                                  Qt::QueuedConnection);
        return;
    }
    tryNext();
}

void LineUpstream::tryNext()
{
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    delete m_timer;
    m_timer = nullptr;
    while (++m_index < m_servers.size() && !m_servers.at(m_index).cipherInfo)
        ++m_failures;  // an entry whose cipher is unknown cannot carry anything
    if (m_index >= m_servers.size()) {
        m_index = int(m_servers.size()) - 1;
        m_ended = true;
        // Later: the caller may still be inside open() or inside a socket's signal.
        QMetaObject::invokeMethod(
            this, [this] { emit failed(QStringLiteral("no line server took the connection")); }, Qt::QueuedConnection);
        return;
    }
    const LineServer& server = m_servers.at(m_index);
    m_socket = new QTcpSocket(this);
    m_socket->setProxy(QNetworkProxy::NoProxy);
    m_socket->setReadBufferSize(kSocketReadBuffer);
    connect(m_socket, &QTcpSocket::connected, this, &LineUpstream::onConnected);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &LineUpstream::onError);
    connect(m_socket, &QTcpSocket::readyRead, this, &Upstream::readable);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &Upstream::drained);
    const auto end = [this] {
        if (m_open && !m_ended) {
            m_ended = true;
            emit ended();
        }
    };
    connect(m_socket, &QTcpSocket::readChannelFinished, this, end);
    connect(m_socket, &QTcpSocket::disconnected, this, end);
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] {
        ++m_failures;
        tryNext();
    });
    m_timer->start(m_timeoutMs);
    m_clock.start();
    m_socket->connectToHost(server.host, server.port);
}

void LineUpstream::onConnected()
{
    delete m_timer;
    m_timer = nullptr;
    m_delayMs = m_clock.elapsed();
    const LineServer& server = m_servers.at(m_index);
    m_encoder.emplace(*server.cipherInfo, server.key);
    m_decoder.emplace(*server.cipherInfo, server.key);
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_open = true;
    // The address goes out with the client's first bytes when they are there already (one
    // segment, as a server expects), else alone, for destinations that speak first.
    m_headerPending = true;
    const QPointer<LineUpstream> self(this);
    emit opened();
    if (self && m_headerPending && !send({}))
        abort();
}

void LineUpstream::onError()
{
    if (!m_open) {
        ++m_failures;
        tryNext();
        return;
    }
    if (!m_ended) {
        m_ended = true;
        emit ended();
    }
}

bool LineUpstream::send(QByteArrayView plain)
{
    QByteArray sealed;
    sealed.reserve(plain.size() + 512);
    if (!m_socket || !m_encoder)
        return false;
    if (m_headerPending) {
        m_headerPending = false;
        if (!m_encoder->encode(m_target + plain.toByteArray(), sealed))
            return false;
    } else if (!m_encoder->encode(plain, sealed)) {
        return false;
    }
    const bool ok = m_socket->write(sealed) == sealed.size();
    m_socket->flush();
    return ok;
}

bool LineUpstream::receive(qint64 max, QByteArray& plain)
{
    if (!m_socket || !m_decoder)
        return true;
    if (m_plain.size() < max) {
        const QByteArray sealed = m_socket->read(max - m_plain.size());
        if (!sealed.isEmpty()) {
            if (!m_decoder->decode(sealed, m_plain))
                return false;
            m_receivedAny = m_receivedAny || !m_plain.isEmpty();
        }
    }
    plain = std::exchange(m_plain, {});
    return true;
}

qint64 LineUpstream::bytesAvailable() const
{
    return m_plain.size() + (m_socket ? m_socket->bytesAvailable() : 0);
}

bool LineUpstream::atEnd() const
{
    return m_ended && bytesAvailable() == 0;
}

void LineUpstream::finish()
{
    if (m_socket)
        m_socket->disconnectFromHost();
}

void LineUpstream::abort()
{
    m_ended = true;
    if (m_socket)
        m_socket->abort();
}

}  // namespace tunnel
