/*
 * Resolves host names with getaddrinfo into DTHostEntry records of raw address bytes, and turns
 * those into text lists and maps. getDNSsWithDormain times an IPv4 lookup followed by an IPv6
 * lookup, stores the elapsed milliseconds in m_timeDuration, and prefers the IPv6 answers.
 * deviceIPAdress picks the default-route interface from the Linux route table, then returns its
 * first non-link-local IPv6 address, else its first IPv4 address, else 127.0.0.1.
 */
#include "DialTest/DnsParser.h"

#include <QFile>
#include <QList>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>

namespace {

// Uses a monotonic clock so that wall-clock changes do not distort durations; 2 s plus 500000 ns
// gives 2000500 µs.
qint64 monotonicMicros()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// The buffer fits the longest IPv6 text; an empty string comes back when inet_ntop rejects the
// input.
QString addressText(int family, const void* bytes)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(family, bytes, text, sizeof text))
        return QString();
    return QString::fromLatin1(text);
}

// No entry gives an empty list; each address is read as belonging to the entry's h_addrtype.
QStringList addressTexts(const std::optional<DTHostEntry>& entry)
{
    QStringList out;
    if (!entry)
        return out;
    for (const QByteArray& address : entry->h_addr_list)
        out.append(addressText(entry->h_addrtype, address.constData()));
    return out;
}

}  // namespace

// Gives nullopt for an empty host, any family other than AF_INET or AF_INET6, a failed lookup, or
// no address of the asked family.
std::optional<DTHostEntry> DnsParser::lookup(const QString& host, int family)
{
    if (host.isEmpty() || (family != AF_INET && family != AF_INET6))
        return std::nullopt;
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;  // one answer per address
    hints.ai_flags = AI_CANONNAME;
    addrinfo* result = nullptr;
    const QByteArray name = host.toUtf8();
    if (getaddrinfo(name.constData(), nullptr, &hints, &result) != 0 || !result)
        return std::nullopt;
    DTHostEntry entry;
    // Falls back to the asked name when no canonical name comes back.
    entry.h_name = result->ai_canonname ? QString::fromUtf8(result->ai_canonname) : host;
    entry.h_addrtype = family;
    entry.h_length = family == AF_INET ? 4 : 16;
    for (addrinfo* ai = result; ai; ai = ai->ai_next) {
        QByteArray bytes;
        if (ai->ai_family == AF_INET && family == AF_INET) {
            const auto* sin = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
            bytes = QByteArray(reinterpret_cast<const char*>(&sin->sin_addr), 4);
        } else if (ai->ai_family == AF_INET6 && family == AF_INET6) {
            const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
            bytes = QByteArray(reinterpret_cast<const char*>(&sin6->sin6_addr), 16);
        } else {
            continue;
        }
        // Drops repeated addresses and keeps the order in which each first appeared.
        if (!entry.h_addr_list.contains(bytes))
            entry.h_addr_list.append(bytes);
    }
    freeaddrinfo(result);
    if (entry.h_addr_list.isEmpty())
        return std::nullopt;
    return entry;
}

QString DnsParser::getDNSsWithDormain(const QString& host)
{
    const qint64 start = monotonicMicros();
    QStringList addresses = addressTexts(gethostbyname(host));
    // The IPv6 list replaces the IPv4 one entirely rather than being added to it, so a host with
    // both kinds reports only its IPv6 addresses.
    const QStringList v6 = addressTexts(lookup(host, AF_INET6));
    if (!v6.isEmpty())
        addresses = v6;
    // Integer division truncates: 1999 µs is recorded as 1 ms.
    m_timeDuration = (monotonicMicros() - start) / 1000;
    // Gives an empty string when both lookups failed.
    return addresses.join(QLatin1String(", "));
}

std::optional<DTHostEntry> DnsParser::gethostbyname(const QString& host) const
{
    return lookup(host, AF_INET);
}

QString DnsParser::getIPWithHostName(const DTHostEntry& entry)
{
    // Only the first address is used; an entry with no addresses gives an empty string.
    if (entry.h_addr_list.isEmpty())
        return QString();
    return addressText(entry.h_addrtype, entry.h_addr_list.first().constData());
}

QVariantMap DnsParser::conversionHostent(const DTHostEntry& entry)
{
    QVariantList addresses;
    for (const QString& text : addressTexts(entry))
        addresses.append(text);
    return {{QStringLiteral("h_name"), entry.h_name},
            {QStringLiteral("h_aliases"), entry.h_aliases},
            {QStringLiteral("h_addrtype"), entry.h_addrtype},
            {QStringLiteral("h_length"), entry.h_length},
            {QStringLiteral("h_addr_list"), addresses}};
}

// Chooses the interface of the up default route, where destination and mask are both zero, with
// the lowest metric; ties keep the earlier row. With eth0 at metric 100 and wlan0 at 600, eth0 is
// chosen. The first line is skipped as the header.
QString DnsParser::defaultRouteInterface(const QByteArray& routeTable)
{
    // Columns: Iface Destination Gateway Flags RefCnt Use Metric Mask ...
    QString best;
    qint64 bestMetric = -1;
    const QList<QByteArray> lines = routeTable.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Collapses runs of tabs and spaces so the fields split cleanly.
        const QList<QByteArray> f = lines[i].simplified().split(' ');
        if (f.size() < 8)
            continue;
        bool ok = false;
        // Flags are hexadecimal, so "0003" gives 3, which has the up bit set.
        const uint flags = f[3].toUInt(&ok, 16);
        // An unparsable metric counts as 0, which ranks it best.
        const qint64 metric = f[6].toLongLong();
        constexpr uint kUp = 0x1;
        if (!ok || !(flags & kUp) || f[1] != "00000000" || f[7] != "00000000")
            continue;
        if (bestMetric < 0 || metric < bestMetric) {
            best = QString::fromLocal8Bit(f[0]);
            bestMetric = metric;
        }
    }
    return best;
}

QString DnsParser::deviceIPAdress() const
{
    const QString fallback = QStringLiteral("127.0.0.1");
    QFile routes(QStringLiteral("/proc/net/route"));
    if (!routes.open(QIODevice::ReadOnly))
        return fallback;
    const QString interface = defaultRouteInterface(routes.readAll());
    if (interface.isEmpty())
        return fallback;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return fallback;
    QString v4;
    QString v6;
    const QByteArray wanted = interface.toLocal8Bit();
    for (ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
        if (!ifa->ifa_addr || !ifa->ifa_name || wanted != ifa->ifa_name)
            continue;
        if (ifa->ifa_addr->sa_family == AF_INET && v4.isEmpty()) {
            v4 = addressText(AF_INET, &reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr)->sin_addr);
        } else if (ifa->ifa_addr->sa_family == AF_INET6 && v6.isEmpty()) {
            const QString text =
                addressText(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(ifa->ifa_addr)->sin6_addr);
            // Link-local fe80 addresses are skipped, so the next IPv6 address on the interface can
            // still be taken.
            if (!text.startsWith(QLatin1String("fe80"), Qt::CaseInsensitive))
                v6 = text;
        }
    }
    freeifaddrs(list);
    // IPv6 wins over IPv4; loopback is returned only when the interface has neither.
    if (!v6.isEmpty())
        return v6;
    return v4.isEmpty() ? fallback : v4;
}
