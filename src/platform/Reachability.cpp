#include "platform/Reachability.h"
#include "platform/Dispatch.h"

#include <QCoreApplication>
#include <QNetworkInformation>
#include <QNetworkInterface>
#include <atomic>
#include <mutex>

namespace platform {

namespace {

std::atomic<bool> g_backendLoaded{false};

void loadBackend()
{
    bool loaded = QNetworkInformation::loadDefaultBackend();
    if (!loaded)
        loaded = QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
    g_backendLoaded = loaded && QNetworkInformation::instance();
}

// The backend object lives on the thread that loads it and needs that thread's event loop for
// its updates, so it is loaded on the main thread: at once when already there, else queued.
void ensureBackend()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (!QCoreApplication::instance())
            return;
        if (isMainThread())
            loadBackend();
        else
            dispatchMain(loadBackend);
    });
}

bool anyInterfaceUp()
{
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& iface : interfaces) {
        const auto f = iface.flags();
        if (!f.testFlag(QNetworkInterface::IsUp) || !f.testFlag(QNetworkInterface::IsRunning) ||
            f.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        if (!iface.addressEntries().isEmpty())
            return true;
    }
    return false;
}

quint32 systemFlags()
{
    ensureBackend();
    // The backend goes with the application object: a query while the app ends finds none.
    const QNetworkInformation* info = g_backendLoaded ? QNetworkInformation::instance() : nullptr;
    if (info) {
        switch (info->reachability()) {
        case QNetworkInformation::Reachability::Online:
        case QNetworkInformation::Reachability::Site:
            return Reachability::Reachable;
        case QNetworkInformation::Reachability::Local:
        case QNetworkInformation::Reachability::Disconnected:
            return 0;
        case QNetworkInformation::Reachability::Unknown:
            break;
        }
    }
    return anyInterfaceUp() ? quint32(Reachability::Reachable) : 0u;
}

}  // namespace

std::unique_ptr<Reachability> Reachability::forHost(const QString& host)
{
    if (host.trimmed().isEmpty())
        return nullptr;
    std::unique_ptr<Reachability> r(new Reachability);
    r->m_host = host.trimmed();
    return r;
}

std::unique_ptr<Reachability> Reachability::forAddress(const QHostAddress& address)
{
    const auto protocol = address.protocol();
    if (protocol != QAbstractSocket::IPv4Protocol && protocol != QAbstractSocket::IPv6Protocol)
        return nullptr;
    std::unique_ptr<Reachability> r(new Reachability);
    r->m_address = address;
    return r;
}

std::unique_ptr<Reachability> Reachability::forInternet()
{
    return forAddress(QHostAddress(QHostAddress::AnyIPv4));
}

std::optional<quint32> Reachability::flags() const
{
    // The machine itself is always reachable, whatever the outside network does.
    if (m_address.isLoopback() || m_host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return quint32(Reachable);
    return systemFlags();
}

namespace location {
bool servicesEnabled() { return false; }
}  // namespace location

}  // namespace platform
