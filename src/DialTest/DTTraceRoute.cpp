/*
 * Runs a UDP traceroute. The destination is resolved to its first address and given the trace
 * port, and one probe socket is made through the probe factory (a UdpProbeSocket unless replaced).
 * Each TTL from 1 upward then sends up to the per-hop probe count and reads one answer per probe.
 * UdpProbeSocket learns of answers from its socket's error queue, turning ICMP time-exceeded and
 * unreachable reports into Hop or Destination answers that carry the reporting router's address.
 * The trace stops at the destination, on a hop-limit failure, after enough silent probes, or past
 * the maximum TTL, and every path ends by calling the end callback.
 */
#include "DialTest/DTTraceRoute.h"

#include <QElapsedTimer>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/errqueue.h>
#include <netdb.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <unistd.h>

namespace {

// The first 8 bytes of a GET line: what each probe carries.
constexpr char kPayload[] = "GET / HTTP/1.1\r\n\r\n";

// Numeric text of an IPv4 or IPv6 socket address via inet_ntop. Any other family leaves the zeroed
// buffer, so the result is empty.
QString addressText(const sockaddr* address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    else if (address->sa_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    return QString::fromLatin1(text);
}

class UdpProbeSocket : public DTTraceProbeSocket {
public:
    // Takes ownership of fd, which the destructor closes; destination already carries the trace
    // port.
    UdpProbeSocket(int fd, const sockaddr_storage& destination) : m_fd(fd), m_destination(destination) {}
    ~UdpProbeSocket() override { ::close(m_fd); }

    // The option depends on the destination's family: IPV6_UNICAST_HOPS for IPv6, IP_TTL
    // otherwise. Every later send leaves with that limit until it is set again.
    bool setHopLimit(int ttl) override
    {
        if (m_destination.ss_family == AF_INET6)
            return ::setsockopt(m_fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &ttl, sizeof ttl) == 0;
        return ::setsockopt(m_fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) == 0;
    }

    bool send() override
    {
        // Sends the first 8 bytes of kPayload with an address length that matches the
        // destination's family; only a complete 8-byte send counts as success.
        const socklen_t length = m_destination.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        return ::sendto(m_fd, kPayload, 8, 0, reinterpret_cast<const sockaddr*>(&m_destination), length) == 8;
    }

    Answer receive(int timeoutMs) override
    {
        // The wait is bounded by timeoutMs in total: each poll gets only the time still left, so
        // interruptions and ignored wake-ups don't stretch it. A default Answer, of kind Timeout,
        // comes back when the time runs out.
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            const int left = timeoutMs - int(waited.elapsed());
            if (left <= 0)
                return {};
            pollfd p{m_fd, POLLIN | POLLERR, 0};
            const int ready = ::poll(&p, 1, left);
            // An interrupted poll is retried with the time that remains.
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                return {Answer::Kind::Error, QString(), QString::fromLocal8Bit(std::strerror(errno))};
            if (ready == 0)
                return {};
            // A queued error raises POLLERR; when that entry holds no usable answer, the wait goes
            // on.
            if (p.revents & POLLERR) {
                const std::optional<Answer> answer = readErrorQueue();
                if (answer)
                    return *answer;
                continue;
            }
            // Ordinary data on the socket is drained and discarded so poll stops reporting it,
            // then the wait resumes.
            char sink[512];
            (void)::recv(m_fd, sink, sizeof sink, MSG_DONTWAIT);  // a reply from the port itself
        }
    }

private:
    // Reads one queued error without blocking; its sock_extended_err names as offender the address
    // that sent the ICMP report. Time exceeded means a hop. Destination unreachable means arrival
    // only with the port-unreachable code, and any other unreachable code is still treated as a
    // hop. A locally raised error becomes an Error answer with its errno text. Other origins, and
    // control messages that are not IP_RECVERR or IPV6_RECVERR, give none.
    std::optional<Answer> readErrorQueue()
    {
        char data[512];
        char control[512];
        sockaddr_storage from{};
        iovec iov{data, sizeof data};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        if (::recvmsg(m_fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
            return std::nullopt;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            const bool v4 = c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR;
            const bool v6 = c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR;
            if (!v4 && !v6)
                continue;
            const auto* err = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
            const QString offender = addressText(SO_EE_OFFENDER(err));
            if (err->ee_origin == SO_EE_ORIGIN_ICMP) {
                if (err->ee_type == ICMP_TIME_EXCEEDED)
                    return Answer{Answer::Kind::Hop, offender, QString()};
                if (err->ee_type == ICMP_DEST_UNREACH)
                    return Answer{err->ee_code == ICMP_PORT_UNREACH ? Answer::Kind::Destination : Answer::Kind::Hop,
                                  offender, QString()};
            } else if (err->ee_origin == SO_EE_ORIGIN_ICMP6) {
                if (err->ee_type == ICMP6_TIME_EXCEEDED)
                    return Answer{Answer::Kind::Hop, offender, QString()};
                if (err->ee_type == ICMP6_DST_UNREACH)
                    return Answer{err->ee_code == ICMP6_DST_UNREACH_NOPORT ? Answer::Kind::Destination
                                                                          : Answer::Kind::Hop,
                                  offender, QString()};
            } else if (err->ee_origin == SO_EE_ORIGIN_LOCAL) {
                return Answer{Answer::Kind::Error, QString(),
                              QString::fromLocal8Bit(std::strerror(int(err->ee_errno)))};
            }
        }
        return std::nullopt;
    }

    int m_fd;
    sockaddr_storage m_destination;
};

}  // namespace

// The returned maker opens one UDP socket per trace, from factory when one is given and otherwise
// from the system. It enables extended error reporting for the destination's family and wraps the
// socket in a UdpProbeSocket. Without that option no answers could be read, so the descriptor is
// closed and the failure text is set instead.
DTTraceRoute::ProbeFactory DTTraceRoute::udpProbes(SocketFactory factory)
{
    return [factory](const sockaddr_storage& destination, QString* failure) -> std::unique_ptr<DTTraceProbeSocket> {
        const int domain = destination.ss_family;
        const int fd = factory ? factory(domain) : ::socket(domain, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
        if (fd < 0) {
            *failure = QStringLiteral("TraceRoute>>> Could not create xmit socket");
            return nullptr;
        }
        const int on = 1;
        const bool recvErr = domain == AF_INET6
                                 ? ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on) == 0
                                 : ::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on) == 0;
        if (!recvErr) {
            ::close(fd);
            *failure = QStringLiteral("TraceRoute>>> Could not create recv socket");
            return nullptr;
        }
        return std::make_unique<UdpProbeSocket>(fd, destination);
    };
}

// Only stores the settings; nothing is opened until doTraceRoute.
DTTraceRoute::DTTraceRoute(int maxTtl, int timeoutMicroseconds, int probesPerHop, quint16 port, ProbeFactory probes)
    : m_maxTtl(maxTtl),
      m_timeoutMicroseconds(timeoutMicroseconds),
      m_probesPerHop(probesPerHop),
      m_port(port),
      m_probes(std::move(probes))
{
}

void DTTraceRoute::doTraceRoute(const QString& host, const std::function<void(const QString&)>& appendRouteLog,
                                const std::function<void()>& traceRouteDidEnd)
{
    // Either callback may be null: log then drops lines and end does nothing.
    const auto log = [&](const QString& line) {
        if (appendRouteLog)
            appendRouteLog(line);
    };
    const auto end = [&] {
        if (traceRouteDidEnd)
            traceRouteDidEnd();
    };

    // Only the first getaddrinfo result is used, whatever its family. An empty host fails before
    // any lookup, and the copy is bounded by the size of sockaddr_storage.
    sockaddr_storage destination{};
    {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* found = nullptr;
        if (host.isEmpty() || ::getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &found) != 0 || !found) {
            log(QStringLiteral("TraceRoute>>> Could not get host address"));
            end();
            return;
        }
        std::memcpy(&destination, found->ai_addr, std::min<size_t>(found->ai_addrlen, sizeof destination));
        ::freeaddrinfo(found);
    }
    // The lookup asked for no service, so the trace port is written in by hand, in network order.
    if (destination.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&destination)->sin6_port = htons(m_port);
    else
        reinterpret_cast<sockaddr_in*>(&destination)->sin_port = htons(m_port);
    // Numeric text of the destination; an answer from this same address also counts as arrival.
    const QString target = addressText(reinterpret_cast<const sockaddr*>(&destination));

    QString failure;
    const std::unique_ptr<DTTraceProbeSocket> probe = m_probes(destination, &failure);
    if (!probe) {
        log(failure);
        end();
        return;
    }

    int silent = 0;  // probe time-outs since the last answer
    // Builds one log line per TTL. For example, three answered probes at TTL 3 give
    // "3\t<address>\t\t1.20ms\t1.05ms\t0.98ms\t". Only the first answer's address is written;
    // later answers add just their times.
    for (int ttl = 1; ttl <= m_maxTtl; ++ttl) {
        if (!probe->setHopLimit(ttl)) {
            log(QStringLiteral("TraceRoute>>> setsockopt failled"));
            break;
        }
        QString line = QString::asprintf("%d\t", ttl);
        bool answered = false;
        bool reached = false;
        for (int i = 0; i < m_probesPerHop; ++i) {
            // The measured time covers both the send and the wait, printed in milliseconds with
            // two decimals.
            QElapsedTimer timer;
            timer.start();
            // A failed send marks that probe with * and moves on to the next one.
            if (!probe->send()) {
                line += QStringLiteral("*\t");
                continue;
            }
            const DTTraceProbeSocket::Answer answer = probe->receive(kProbeWaitMs);
            // A time-out ends this TTL's probes at once and counts toward the silence limit, so at
            // most one time-out is counted per hop.
            if (answer.kind == DTTraceProbeSocket::Answer::Kind::Timeout) {
                ++silent;
                break;
            }
            // Error text is kept on the line, but it neither counts as an answer nor resets the
            // silence count.
            if (answer.kind == DTTraceProbeSocket::Answer::Kind::Error) {
                line += answer.error + u'\t';
                continue;
            }
            silent = 0;
            if (!answered)
                line += answer.address + QStringLiteral("\t\t");
            answered = true;
            line += QString::asprintf("%0.2fms\t", double(timer.nsecsElapsed()) / 1e6);
            if (answer.kind == DTTraceProbeSocket::Answer::Kind::Destination || answer.address == target)
                reached = true;
        }
        // A hop without answers prints a star line until the silence count reaches
        // kMaxSilentProbes; the hop that reaches it is not logged, and the trace ends. Example: if
        // hops 5 through 8 all time out with nothing answered since hop 4, hops 5 to 7 print star
        // lines and hop 8 stops the trace.
        if (answered) {
            log(line);
        } else if (silent >= kMaxSilentProbes) {
            break;
        } else {
            log(QString::asprintf("%d\t********\t", ttl));
        }
        if (reached)
            break;
    }
    end();
}
