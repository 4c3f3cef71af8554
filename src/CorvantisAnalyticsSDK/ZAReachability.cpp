/*
 * Wraps a platform reachability probe and turns its flag bits into one of three network statuses.
 * The factories build a probe for a host name, for an IPv4 or IPv6 socket address, or for the
 * internet in general. The host and address factories answer none when their input is refused or
 * the platform gives no probe. currentReachabilityStatus reads the probe's flags and classifies
 * them through networkStatusForFlags, unless the process-wide test override holds a status.
 */
#include "CorvantisAnalyticsSDK/ZAReachability.h"

#include "platform/Reachability.h"

#include <QHostAddress>
#include <atomic>
#include <sys/socket.h>

// The platform's flag word is tested against these bits without translation, so the build stops if
// the two enums ever disagree.
static_assert(quint32(ZAReachability::ZAReachabilityFlagReachable) == quint32(platform::Reachability::Reachable));
static_assert(quint32(ZAReachability::ZAReachabilityFlagConnectionRequired) ==
              quint32(platform::Reachability::ConnectionRequired));

ZAReachability::ZAReachability(std::unique_ptr<platform::Reachability> reachability)
    : m_reachability(std::move(reachability))
{
}

ZAReachability::~ZAReachability() = default;

std::unique_ptr<ZAReachability> ZAReachability::reachabilityWithHostName(const QString& hostName)
{
    auto r = platform::Reachability::forHost(hostName);
    if (!r)
        return nullptr;
    return std::unique_ptr<ZAReachability>(new ZAReachability(std::move(r)));
}

std::unique_ptr<ZAReachability> ZAReachability::reachabilityWithAddress(const sockaddr* address)
{
    if (!address)
        return nullptr;
    if (address->sa_family != AF_INET && address->sa_family != AF_INET6)
        return nullptr;
    const QHostAddress host(address);
    auto r = platform::Reachability::forAddress(host);
    if (!r)
        return nullptr;
    return std::unique_ptr<ZAReachability>(new ZAReachability(std::move(r)));
}

std::unique_ptr<ZAReachability> ZAReachability::reachabilityForInternetConnection()
{
    return std::unique_ptr<ZAReachability>(new ZAReachability(platform::Reachability::forInternet()));
}

namespace {
// -1 means no override, and any negative value behaves the same.
std::atomic<qint64> g_statusOverride{-1};
}  // namespace

void ZAReachability::overrideStatusForTesting(std::optional<qint64> status) { g_statusOverride = status.value_or(-1); }

qint64 ZAReachability::currentReachabilityStatus() const
{
    if (const qint64 forced = g_statusOverride.load(); forced >= 0)
        return forced;
    const auto flags = m_reachability->flags();
    if (!flags)
        return ZANotReachable;
    return networkStatusForFlags(*flags);
}

// Example: flags 6 (bits 1 and 2) give 2, flags 2 give 1, and flags 4, lacking bit 1, give 0.
qint64 ZAReachability::networkStatusForFlags(quint32 flags) const
{
    if (!(flags & ZAReachabilityFlagReachable))
        return ZANotReachable;
    if (flags & ZAReachabilityFlagConnectionRequired)
        return ZAReachableAfterConnecting;
    return ZAReachableDirectly;
}
