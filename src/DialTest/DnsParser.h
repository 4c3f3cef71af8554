#pragma once
// Name lookup with its duration, the device's own address, and the plain resolver the socket
// tests use. Every call blocks its thread until the resolver answers.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

// What the resolver answers for one name in one address family.
struct DTHostEntry {
    QString h_name;
    QStringList h_aliases;
    int h_addrtype = 0;  // AF_INET or AF_INET6
    int h_length = 0;    // bytes per address
    QList<QByteArray> h_addr_list;  // addresses in network order
};

class DnsParser {
public:
    // The addresses of the host joined by ", " (IPv6 ones alone when there are any), or "";
    // sets the duration that getParserDNSTime() answers.
    QString getDNSsWithDormain(const QString& host);
    qint64 getParserDNSTime() const { return m_timeDuration; }

    // The address of the interface of the IPv4 default route: an IPv6 one not beginning with
    // "fe80" when it has one, else its IPv4 one; "127.0.0.1" without such an interface.
    QString deviceIPAdress() const;
    // The DNS servers as the diagnosis facility reports them: none on this platform.
    QString outPutDNSServers() const { return QString(); }

    // The IPv4 entry of the name; none for an empty name or a failed lookup.
    std::optional<DTHostEntry> gethostbyname(const QString& host) const;
    // The entry's first address as text; "" when it holds none.
    static QString getIPWithHostName(const DTHostEntry& entry);
    static QVariantMap conversionHostent(const DTHostEntry& entry);

    // The entry of the name in one family (AF_INET or AF_INET6).
    static std::optional<DTHostEntry> lookup(const QString& host, int family);
    // The interface of the IPv4 default route in route table text of the /proc/net/route form
    // (the lowest metric wins); "" when there is none.
    static QString defaultRouteInterface(const QByteArray& routeTable);

private:
    qint64 m_timeDuration = 0;  // milliseconds
};
