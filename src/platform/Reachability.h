#pragma once
// Whether the network can be used, in the flag form the analytics library reads: the route to a
// host, an address or the internet at large. The system's network-information backend answers
// where one loads; otherwise any non-loopback interface that is up counts as a route.
#include <QHostAddress>
#include <QString>
#include <memory>
#include <optional>

namespace platform {

class Reachability {
public:
    enum Flag : quint32 {
        Reachable = 1u << 1,
        ConnectionRequired = 1u << 2,
    };

    // None for an empty host name.
    static std::unique_ptr<Reachability> forHost(const QString& host);
    // None for an address that is neither IPv4 nor IPv6.
    static std::unique_ptr<Reachability> forAddress(const QHostAddress& address);
    static std::unique_ptr<Reachability> forInternet();

    // The current flags; none when they cannot be read.
    std::optional<quint32> flags() const;

private:
    Reachability() = default;
    QString m_host;
    QHostAddress m_address;
};

namespace location {
// No location service is offered on this platform.
bool servicesEnabled();
}  // namespace location

}  // namespace platform
