#pragma once
// Whether the network counts as usable. Only a route that needs no connection set up first
// (status 1) lets uploads and configuration requests go out.
#include <QString>
#include <memory>
#include <optional>

struct sockaddr;
namespace platform { class Reachability; }

enum ZANetworkStatus : qint64 {
    ZANotReachable = 0,
    ZAReachableDirectly = 1,
    ZAReachableAfterConnecting = 2,
};

class ZAReachability {
public:
    enum Flag : quint32 {
        ZAReachabilityFlagReachable = 1u << 1,
        ZAReachabilityFlagConnectionRequired = 1u << 2,
    };

    static std::unique_ptr<ZAReachability> reachabilityWithHostName(const QString& hostName);
    static std::unique_ptr<ZAReachability> reachabilityWithAddress(const sockaddr* address);
    static std::unique_ptr<ZAReachability> reachabilityForInternetConnection();

    ~ZAReachability();

    qint64 currentReachabilityStatus() const;
    // Every probe answers this status while set (tests); none restores the real answer.
    static void overrideStatusForTesting(std::optional<qint64> status);
    qint64 networkStatusForFlags(quint32 flags) const;

private:
    explicit ZAReachability(std::unique_ptr<platform::Reachability> reachability);
    std::unique_ptr<platform::Reachability> m_reachability;
};
