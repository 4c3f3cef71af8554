/*
 * Opens the far side of one proxied connection. Dialer turns a host into addresses (a literal
 * address skips the lookup), drops those the caller refuses, then tries each remaining address
 * with its own timeout and hands over the connected socket through take(). DirectUpstream uses one
 * dialer straight to the destination. LineUpstream walks its line servers in order, with a new
 * dialer for each, and sets up the encoder and decoder with the server's key once one connects.
 * Upstream::adopt() then wires the taken socket's signals to the upstream's.
 */
#include "Upstream.h"

#include <QHostInfo>

namespace tunnel {

void Dialer::dial(const QString& host, quint16 port)
{
    m_port = port;
    const QHostAddress literal(host);
    if (!literal.isNull()) {
        m_addresses = {literal};
        dropRefused();
        tryNext();
        return;
    }
    // The lookup's error text is kept so that failed() can give it when no address is left.
    QHostInfo::lookupHost(host, this, [this](const QHostInfo& info) {
        m_addresses = info.addresses();
        m_lastError = info.errorString();
        dropRefused();
        tryNext();
    });
}

void Dialer::dropRefused()
{
    if (!refuse)
        return;
    const qsizetype before = m_addresses.size();
    m_addresses.removeIf([this](const QHostAddress& a) { return refuse(a, m_port); });
    // Only a non-empty list that was emptied by refusal counts: a lookup that found nothing leaves
    // refusedAll false, so looped() stays false for it.
    m_refusedAll = before > 0 && m_addresses.isEmpty();
    if (m_refusedAll)
        m_lastError = QStringLiteral("the destination is this proxy");
}

void Dialer::tryNext()
{
    // The previous attempt's socket and timer go first, with their signals cut, so a late failure
    // of the old socket cannot start another attempt; the timeout and a socket failure both lead
    // back here.
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    delete m_timer;
    m_timer = nullptr;
    if (m_addresses.isEmpty()) {
        emit failed(m_lastError.isEmpty() ? QStringLiteral("no address to connect to") : m_lastError);
        return;
    }
    const QHostAddress address = m_addresses.takeFirst();
    // Parented to the dialer's parent, so the socket outlives the dialer once taken.
    m_socket = new StreamSocket(parent());
    connect(m_socket, &StreamSocket::connected, this, [this] {
        delete m_timer;
        m_timer = nullptr;
        // From now on the adopted socket's failures belong to the upstream, not the dialer.
        m_socket->disconnect(this);
        emit connected();
    });
    connect(m_socket, &StreamSocket::failed, this, [this](const QString& why) {
        m_lastError = why;
        tryNext();
    });
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_lastError = QStringLiteral("no answer in time");
        tryNext();
    });
    m_timer->start(m_timeoutMs);
    m_socket->connectTo(address, m_port);
}

void Upstream::adopt(StreamSocket* socket)
{
    m_socket = socket;
    socket->setParent(this);
    connect(socket, &StreamSocket::readable, this, &Upstream::readable);
    connect(socket, &StreamSocket::drained, this, &Upstream::drained);
    connect(socket, &StreamSocket::closed, this, [this] {
        // ended() is emitted at most once; abort() sets m_ended first, so an aborted upstream
        // never emits it.
        if (!m_ended) {
            m_ended = true;
            emit ended();
        }
    });
}

DirectUpstream::DirectUpstream(QObject* parent, int connectTimeoutMs)
    : Upstream(parent), m_dialer(new Dialer(this, connectTimeoutMs))
{
    connect(m_dialer, &Dialer::connected, this, [this] {
        adopt(m_dialer->take());
        emit opened();
    });
    connect(m_dialer, &Dialer::failed, this, [this](const QString& why) {
        m_ended = true;
        // looped is set before failed() so its listeners can read it.
        m_looped = m_dialer->refusedAll();
        emit failed(why);
    });
}

void DirectUpstream::open(const QString& host, quint16 port, std::function<bool(const QHostAddress&, quint16)> refuse)
{
    m_dialer->refuse = std::move(refuse);
    m_dialer->dial(host, port);
}

bool DirectUpstream::send(QByteArrayView plain)
{
    return m_socket && m_socket->write(plain.data(), plain.size());
}

bool DirectUpstream::receive(qint64 max, QByteArray& plain)
{
    plain = m_socket ? m_socket->read(max) : QByteArray();
    // Direct bytes cannot fail to decrypt, so this always succeeds.
    return true;
}

void DirectUpstream::setReading(bool on)
{
    if (m_socket)
        m_socket->setReading(on);
}

void DirectUpstream::endSending()
{
    if (m_socket)
        m_socket->shutdownWhenWritten();
}

void DirectUpstream::abort()
{
    m_ended = true;
    if (m_socket)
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
        // Queued so that a caller connecting to failed() after open() still hears it.
        QMetaObject::invokeMethod(this, [this] { emit failed(QStringLiteral("the host name is too long")); },
                                  Qt::QueuedConnection);
        return;
    }
    tryNext();
}

void LineUpstream::tryNext()
{
    if (m_dialer) {
        m_dialer->disconnect(this);
        m_dialer->deleteLater();
        m_dialer = nullptr;
    }
    // m_index starts at -1. For servers [A without a cipher, B, C], the first call counts A as a
    // failure and dials B; if B fails, failures becomes 2 and C is dialled.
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
    m_dialer = new Dialer(this, m_timeoutMs);
    connect(m_dialer, &Dialer::connected, this, &LineUpstream::onConnected);
    connect(m_dialer, &Dialer::failed, this, [this] {
        ++m_failures;
        tryNext();
    });
    // Started before dial(), so the delay includes the name lookup and any addresses of this
    // server that failed.
    m_clock.start();
    m_dialer->dial(server.host, server.port);
}

void LineUpstream::onConnected()
{
    m_delayMs = m_clock.elapsed();
    adopt(m_dialer->take());
    const LineServer& server = m_servers.at(m_index);
    m_encoder.emplace(*server.cipherInfo, server.key);
    m_decoder.emplace(*server.cipherInfo, server.key);
    // The address goes out with the client's first bytes when they are there already (one
    // segment, as a server expects), else alone, for destinations that speak first.
    m_headerPending = true;
    // An opened() handler may delete this upstream. If the handler already sent the client's
    // bytes, the header went with them; otherwise an empty send carries the address alone.
    const QPointer<LineUpstream> self(this);
    emit opened();
    if (self && m_headerPending && !send({}))
        abort();
}

bool LineUpstream::send(QByteArrayView plain)
{
    if (!m_socket || !m_encoder)
        return false;
    QByteArray sealed;
    sealed.reserve(plain.size() + 512);
    if (m_headerPending) {
        m_headerPending = false;
        if (!m_encoder->encode(m_target + plain.toByteArray(), sealed))
            return false;
    } else if (!m_encoder->encode(plain, sealed)) {
        return false;
    }
    return m_socket->write(sealed);
}

bool LineUpstream::receive(qint64 max, QByteArray& plain)
{
    if (!m_socket || !m_decoder)
        return true;
    // Reads only as many sealed bytes as fit under max beside what is already decrypted.
    if (m_plain.size() < max) {
        const QByteArray sealed = m_socket->read(max - m_plain.size());
        if (!sealed.isEmpty()) {
            if (!m_decoder->decode(sealed, m_plain))
                return false;
            m_receivedAny = m_receivedAny || !m_plain.isEmpty();
        }
    }
    // Everything decrypted so far is handed out, so m_plain is empty after a successful call.
    plain = std::exchange(m_plain, {});
    return true;
}

void LineUpstream::setReading(bool on)
{
    if (m_socket)
        m_socket->setReading(on);
}

void LineUpstream::endSending()
{
    // Not passed on: a standard line server drops the whole connection, answer and all, when its
    // client half-closes. The connection stays until the far side has answered and closed.
}

void LineUpstream::abort()
{
    m_ended = true;
    // Cut so that a dial failure arriving after the abort does not move on to the next server.
    if (m_dialer)
        m_dialer->disconnect(this);
    if (m_socket)
        m_socket->abort();
}

}  // namespace tunnel
