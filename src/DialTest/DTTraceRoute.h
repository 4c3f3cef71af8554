#pragma once
// The traceroute facility: UDP probes with a rising TTL (hop limit) to port 30001. Answers are
// read from the probe socket's error queue (IP_RECVERR, IPV6_RECVERR): time exceeded from a hop,
// port unreachable from the destination, the offender being the answering address. This needs no
// privileges. One log line per hop.
#include <QString>
#include <functional>
#include <memory>
#include <sys/socket.h>

// One probe socket of a trace; tests script their own.
class DTTraceProbeSocket {
public:
    struct Answer {
        enum class Kind { Timeout, Hop, Destination, Error };
        Kind kind = Kind::Timeout;
        QString address;  // the answering address
        QString error;    // the system's error text
    };

    virtual ~DTTraceProbeSocket() = default;
    virtual bool setHopLimit(int ttl) = 0;
    // Sends one probe datagram; false when sending failed.
    virtual bool send() = 0;
    // The answer to the last probe, waiting at most timeoutMs.
    virtual Answer receive(int timeoutMs) = 0;
};

class DTTraceRoute {
public:
    static constexpr int kMaxTtl = 30;
    static constexpr int kProbesPerHop = 3;
    static constexpr quint16 kPort = 30001;
    static constexpr int kProbeWaitMs = 1000;
    static constexpr int kMaxSilentProbes = 4;

    // Makes the UDP socket of a trace for the destination's family; -1 when it cannot.
    using SocketFactory = std::function<int(int domain)>;
    // Makes the probe socket of a trace, or none with the log line that says why.
    using ProbeFactory =
        std::function<std::unique_ptr<DTTraceProbeSocket>(const sockaddr_storage& destination, QString* failure)>;

    // Probes from the system's sockets, or from those factory makes.
    static ProbeFactory udpProbes(SocketFactory factory = {});

    DTTraceRoute(int maxTtl = kMaxTtl, int timeoutMicroseconds = 5000000, int probesPerHop = kProbesPerHop,
                 quint16 port = kPort, ProbeFactory probes = udpProbes());

    // Runs the whole trace on the calling thread: each line through appendRouteLog, then
    // traceRouteDidEnd.
    void doTraceRoute(const QString& host, const std::function<void(const QString& line)>& appendRouteLog,
                      const std::function<void()>& traceRouteDidEnd);

private:
    int m_maxTtl;
    int m_timeoutMicroseconds;
    int m_probesPerHop;
    quint16 m_port;
    ProbeFactory m_probes;
};
