/*
 * Turns host names into address lists. Literals and "localhost" names are answered at once;
 * otherwise a one-minute cache is used, and failing that the name is asked for. The question goes
 * over TCP through a line server when both line servers and DNS servers are set, over UDP to each
 * DNS server in turn when only servers are set, and to the system lookup otherwise. Callers asking
 * for the same host while a question is out share it: they wait in m_waiting, and answer() caches
 * the result and hands it to each of them. Every done runs later on this thread and is skipped
 * when its context is gone.
 */
#include "NameResolver.h"

#include "DnsMessage.h"

#include <QDateTime>
#include <QHostInfo>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QRandomGenerator>
#include <QTimer>
#include <QUdpSocket>

namespace tunnel {

namespace {

// Empty answers are cached as well, so a name that failed is not asked again until this time has
// passed.
constexpr qint64 kCacheMs = 60 * 1000;
// At this size the whole cache is cleared at once, not one entry at a time.
constexpr int kMaxCached = 1024;

// A forger must guess it: from the system's cryptographic source, new for every question.
quint16 newQueryId() { return quint16(QRandomGenerator::system()->generate()); }

}  // namespace

// An entry that parses whole as an address keeps port 53. Otherwise the text after the last colon
// is the port, and brackets around the host are dropped: "[::1]:53" gives colon 5, host "[::1]"
// then "::1", port 53. Entries that fail both ways, empty ones included, are skipped without a
// word.
QList<DnsServer> dnsServers(const QString& text)
{
    QList<DnsServer> servers;
    for (const QString& raw : text.split(u',')) {
        const QString entry = raw.trimmed();
        DnsServer server;
        // A bare IPv6 address such as "::1" is taken here, before the last-colon split below could
        // cut it apart.
        if (server.address.setAddress(entry)) {
            servers.append(server);
            continue;
        }
        const qsizetype colon = entry.lastIndexOf(u':');
        QString host = entry.left(colon);
        if (host.startsWith(u'[') && host.endsWith(u']'))
            host = host.mid(1, host.size() - 2);
        bool ok = false;
        const uint port = entry.mid(colon + 1).toUInt(&ok);
        // colon > 0 rules out both "no colon" (-1) and an empty host before the colon.
        if (colon > 0 && ok && port > 0 && port <= 65535 && server.address.setAddress(host)) {
            server.port = quint16(port);
            servers.append(server);
        }
    }
    return servers;
}

NameResolver::NameResolver(QList<DnsServer> servers, int timeoutMs, QObject* parent)
    : QObject(parent), m_servers(std::move(servers)), m_timeoutMs(timeoutMs)
{
}

void NameResolver::resolve(const QByteArray& host, QObject* context, Done done)
{
    QList<QHostAddress> known;
    const QHostAddress literal(QString::fromLatin1(host));
    if (!literal.isNull()) {
        known = {literal};
    } else if (host == "localhost" || host.endsWith(".localhost")) {
        known = {QHostAddress(QHostAddress::LocalHost)};
    } else if (const auto it = m_cache.constFind(host);
               it != m_cache.constEnd() && it->until > QDateTime::currentMSecsSinceEpoch()) {
        known = it->addresses;
    } else {
        // Only the first waiter for a host starts a question; later ones join the list and get the
        // same answer.
        QList<Waiting>& waiting = m_waiting[host];
        waiting.append(Waiting{context, std::move(done)});
        if (waiting.size() == 1)
            ask(host);
        return;
    }
    // Even known answers are queued, so done never runs inside resolve() itself, the same as for
    // asked names.
    QMetaObject::invokeMethod(
        this,
        [context = QPointer<QObject>(context), done = std::move(done), known] {
            if (context)
                done(known);
        },
        Qt::QueuedConnection);
}

void NameResolver::ask(const QByteArray& host)
{
    if (!m_lines.isEmpty() && !m_servers.isEmpty()) {
        askTcp(host);
    } else if (!m_servers.isEmpty()) {
        askUdp(host, 0);
    } else {
        // Only IPv4 addresses are kept from the system lookup; a failed lookup gives an empty
        // list.
        QHostInfo::lookupHost(QString::fromLatin1(host), this, [this, host](const QHostInfo& info) {
            QList<QHostAddress> v4;
            for (const QHostAddress& a : info.addresses())
                if (a.protocol() == QAbstractSocket::IPv4Protocol)
                    v4.append(a);
            answer(host, v4);
        });
    }
}

// One new socket per server, tried in list order; once the index passes the last server, the host
// is answered with an empty list.
void NameResolver::askUdp(const QByteArray& host, int serverIndex)
{
    if (serverIndex >= m_servers.size()) {
        answer(host, {});
        return;
    }
    const quint16 id = newQueryId();
    const QByteArray message = dns::query(id, host);
    if (message.isEmpty()) {
        answer(host, {});
        return;
    }
    const DnsServer server = m_servers.at(serverIndex);
    auto* socket = new QUdpSocket(this);
    socket->setProxy(QNetworkProxy::NoProxy);
    auto* timer = new QTimer(socket);
    // Shared by the reply, timeout and write-failure paths. The first of them decides and the
    // others do nothing, so a reply arriving after the timeout cannot answer twice or start a
    // second chain of servers.
    auto done = std::make_shared<bool>(false);
    const auto next = [this, host, serverIndex, socket, done](const std::optional<QList<QHostAddress>>& found) {
        if (*done)
            return;
        *done = true;
        socket->deleteLater();
        if (found)
            answer(host, *found);
        else
            askUdp(host, serverIndex + 1);
    };
    // Datagrams from another address or port, or ones dns::addresses rejects for this id and host,
    // are skipped and the timer keeps running.
    connect(socket, &QUdpSocket::readyRead, this, [socket, server, id, host, next] {
        while (socket->hasPendingDatagrams()) {
            const QNetworkDatagram d = socket->receiveDatagram(4096);
            if (d.senderAddress().isEqual(server.address, QHostAddress::TolerantConversion) && d.senderPort() == server.port)
                if (auto found = dns::addresses(d.data(), id, host)) {
                    next(found);
                    return;
                }
        }
    });
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [next] { next(std::nullopt); });
    timer->start(m_timeoutMs);
    // A short or failed write moves on to the next server. The call is queued so that next() runs
    // after this function returns.
    if (socket->writeDatagram(message, server.address, server.port) != message.size())
        QMetaObject::invokeMethod(this, [next] { next(std::nullopt); }, Qt::QueuedConnection);
}

// Asks only the first DNS server, through the line servers. Each message carries a two-byte
// big-endian length in front, so a 29-byte query goes out as 0x00 0x1D and then the query.
void NameResolver::askTcp(const QByteArray& host)
{
    const quint16 id = newQueryId();
    const QByteArray message = dns::query(id, host);
    if (message.isEmpty()) {
        answer(host, {});
        return;
    }
    const DnsServer server = m_servers.first();
    auto* line = new LineUpstream(this, m_lines, m_timeoutMs);
    auto* timer = new QTimer(line);
    auto received = std::make_shared<QByteArray>();
    auto done = std::make_shared<bool>(false);
    // Runs at most once, whichever of reply, failure, end or timeout comes first; it aborts the
    // line before deleting it.
    const auto finish = [this, host, line, done](const QList<QHostAddress>& found) {
        if (*done)
            return;
        *done = true;
        line->abort();
        line->deleteLater();
        answer(host, found);
    };
    connect(line, &Upstream::opened, this, [line, message] {
        const char length[2] = {char(message.size() >> 8), char(message.size() & 0xff)};
        line->send(QByteArray(length, 2) + message);
    });
    // Bytes pile up until the length prefix and that many bytes have arrived: a prefix of 0x01
    // 0x02 waits for 258 more bytes. A reply that does not parse answers an empty list.
    connect(line, &Upstream::readable, this, [line, received, id, host, finish] {
        QByteArray plain;
        if (!line->receive(4096, plain)) {
            finish({});
            return;
        }
        received->append(plain);
        if (received->size() >= 2) {
            const int length = quint8(received->at(0)) << 8 | quint8(received->at(1));
            if (received->size() >= 2 + length)
                finish(dns::addresses(received->mid(2, length), id, host).value_or(QList<QHostAddress>()));
        }
    });
    connect(line, &Upstream::failed, this, [finish] { finish({}); });
    connect(line, &Upstream::ended, this, [finish] { finish({}); });
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [finish] { finish({}); });
    timer->start(m_timeoutMs);
    line->open(server.address.toString().toLatin1(), server.port);
}

// The cache entry is written before any waiter runs, so a done that resolves the same host again
// gets the cached answer.
void NameResolver::answer(const QByteArray& host, const QList<QHostAddress>& addresses)
{
    if (m_cache.size() >= kMaxCached)
        m_cache.clear();
    m_cache.insert(host, Cached{addresses, QDateTime::currentMSecsSinceEpoch() + kCacheMs});
    const QList<Waiting> waiting = m_waiting.take(host);
    for (const Waiting& w : waiting)
        if (w.context)
            w.done(addresses);
}

}  // namespace tunnel
