#pragma once
// Looks up the IPv4 addresses of a host name for the address rules: over UDP to the
// configuration's "dns-server" addresses one after the other, or, when "dnsOverTcp" is on, over
// TCP through a line server. Answers are kept for a minute. A lookup that fails or times out
// answers an empty list: address rules then do not match.
#include "Upstream.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>

#include <functional>

namespace tunnel {

struct DnsServer {
    QHostAddress address;
    quint16 port = 53;
};

// "8.8.8.8, 8.8.4.4", "127.0.0.1:5353", "[::1]:53": the entries that are addresses.
QList<DnsServer> dnsServers(const QString& text);

class NameResolver : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const QList<QHostAddress>&)>;

    NameResolver(QList<DnsServer> servers, int timeoutMs, QObject* parent = nullptr);
    // Over TCP through these line servers (tried in order) instead of UDP.
    void setLineServers(QList<LineServer> lines) { m_lines = std::move(lines); }

    // done runs later, on this thread, unless context is gone by then.
    void resolve(const QByteArray& host, QObject* context, Done done);

private:
    struct Waiting {
        QPointer<QObject> context;
        Done done;
    };
    void ask(const QByteArray& host);
    void askUdp(const QByteArray& host, int serverIndex);
    void askTcp(const QByteArray& host);
    void answer(const QByteArray& host, const QList<QHostAddress>& addresses);

    QList<DnsServer> m_servers;
    QList<LineServer> m_lines;
    int m_timeoutMs;
    QHash<QByteArray, QList<Waiting>> m_waiting;
    struct Cached {
        QList<QHostAddress> addresses;
        qint64 until = 0;
    };
    QHash<QByteArray, Cached> m_cache;
};

}  // namespace tunnel
