#include "core/net/FFNetworkAgent.h"

#include "core/model/WISDServerLineInfo.h"
#include "platform/Settings.h"

#include "platform/Async.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QLoggingCategory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

Q_LOGGING_CATEGORY(lcProber, "velmo.prober")

// A response head larger than this is not a probe answer.
constexpr qsizetype kMaxHeadBytes = 64 * 1024;

struct Target {
    QString host;
    qint32 port = 0;
};

std::optional<Target> targetOf(const QVariant& item)
{
    if (item.canConvert<ModelPtr>()) {
        if (auto line = std::dynamic_pointer_cast<WISDServerLineInfo>(item.value<ModelPtr>()))
            return Target{line->host, line->port};
        return std::nullopt;
    }
    if (item.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = item.toMap();
        return Target{map.value(QStringLiteral("host")).toString(), map.value(QStringLiteral("port")).toInt()};
    }
    return std::nullopt;
}

QNetworkReply::NetworkError networkErrorOf(int error)
{
    switch (error) {
    case ECONNREFUSED:
        return QNetworkReply::ConnectionRefusedError;
    case ECONNRESET:
    case EPIPE:
        return QNetworkReply::RemoteHostClosedError;
    case ETIMEDOUT:
        return QNetworkReply::TimeoutError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

QUrl urlFor(const QString& host, quint16 port, const QString& file)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host);
    url.setPort(port);
    url.setPath(u'/' + file);
    return url;
}

QByteArray requestFor(const QUrl& url)
{
    return "GET " + url.path(QUrl::FullyEncoded).toLatin1() + " HTTP/1.1\r\n"
           "Host: " + url.authority(QUrl::FullyEncoded).toLatin1() + "\r\n"
           "Accept: */*\r\n"
           "Cache-Control: no-cache\r\n"
           "Pragma: no-cache\r\n"
           "Connection: close\r\n\r\n";
}

// A socket descriptor, closed with its owner.
struct Socket {
    int fd = -1;

    Socket() = default;
    Socket(Socket&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Socket& operator=(Socket&& other) noexcept
    {
        std::swap(fd, other.fd);
        return *this;
    }
    ~Socket() { close(); }
    void close()
    {
        if (fd >= 0)
            ::close(std::exchange(fd, -1));
    }
};

// One fetch: connect, send the request, read up to the end of the response head.
struct Fetch {
    QUrl url;
    QString description;  // the line's port
    Socket socket;
    bool connected = false;
    QByteArray request;
    qsizetype sent = 0;
    QElapsedTimer clock;  // from the connect
    std::optional<double> responseStart;  // milliseconds after the connect
    QByteArray head;
    std::optional<FFNetworkAgentError> error;
    bool done = false;

    void fail(QNetworkReply::NetworkError code, const QString& text)
    {
        error = FFNetworkAgentError{code, text, url};
        done = true;
    }
    void failWithErrno(int code)
    {
        fail(networkErrorOf(code), code == ECONNRESET || code == EPIPE
                                       ? QStringLiteral("The remote host closed the connection")
                                       : qt_error_string(code));
    }
    qint64 msLeft() const { return FFNetworkAgent::kTimeoutMilliseconds - clock.elapsed(); }
};

// The fetch of a target that cannot even start: no host, or a name that did not resolve.
Fetch unresolvedFetch(const Target& target, quint16 port)
{
    Fetch fetch;
    fetch.url = urlFor(target.host, port, FFNetworkAgent::kProbeFileName);
    fetch.description = QString::number(target.port);
    const QString host = fetch.url.host();
    fetch.fail(QNetworkReply::HostNotFoundError,
               host.isEmpty() ? QStringLiteral("No host name") : QStringLiteral("Host %1 not found").arg(host));
    return fetch;
}

// The host as the URL takes it: text that is no host name never reaches the resolver or the
// request head, and fails as a host not found.
QString urlHost(const Target& target, quint16 port)
{
    return urlFor(target.host, port, FFNetworkAgent::kProbeFileName).host();
}

// Starts the connect to an address; a fetch that cannot start ends here.
Fetch startFetch(const Target& target, quint16 port, const QHostAddress& address)
{
    if (address.isNull())
        return unresolvedFetch(target, port);
    Fetch fetch;
    fetch.url = urlFor(target.host, port, FFNetworkAgent::kProbeFileName);
    fetch.description = QString::number(target.port);
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, bytes.c, sizeof bytes.c);
        in6->sin6_scope_id = address.scopeId().toUInt();
        length = sizeof(sockaddr_in6);
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
        in4->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof(sockaddr_in);
    }
    // Line servers are reached directly, never through the user's proxy.
    fetch.socket.fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fetch.socket.fd < 0) {
        fetch.failWithErrno(errno);
        return fetch;
    }
    fetch.request = requestFor(fetch.url);
    fetch.clock.start();
    if (::connect(fetch.socket.fd, reinterpret_cast<const sockaddr*>(&storage), length) == 0)
        fetch.connected = true;
    else if (errno != EINPROGRESS)
        fetch.failWithErrno(errno);
    return fetch;
}

// Moves one fetch on by what poll said of its socket.
void advance(Fetch& fetch, short events)
{
    if (!fetch.connected) {
        if (!(events & (POLLOUT | POLLERR | POLLHUP)))
            return;
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fetch.socket.fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            error = errno;
        if (error != 0) {
            fetch.failWithErrno(error);
            return;
        }
        fetch.connected = true;
    }
    while (fetch.sent < fetch.request.size()) {
        const ssize_t n = ::send(fetch.socket.fd, fetch.request.constData() + fetch.sent, size_t(fetch.request.size() - fetch.sent),
                                 MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            if (errno == EINTR)
                continue;
            fetch.failWithErrno(errno);
            return;
        }
        fetch.sent += n;
    }
    if (!(events & (POLLIN | POLLERR | POLLHUP)))
        return;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fetch.socket.fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            if (!fetch.responseStart)
                fetch.responseStart = double(fetch.clock.nsecsElapsed()) / 1e6;
            fetch.head.append(buffer, std::min<qsizetype>(n, kMaxHeadBytes + 1 - fetch.head.size()));
            // The time is taken; the rest of the answer is not needed once its head is in.
            if (fetch.head.contains("\r\n\r\n") || fetch.head.size() > kMaxHeadBytes) {
                fetch.done = true;
                return;
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // A server that closes after its answer has answered.
        if (!fetch.head.isEmpty())
            fetch.done = true;
        else if (n == 0)
            fetch.fail(QNetworkReply::RemoteHostClosedError,
                       QStringLiteral("The server closed the connection without an answer."));
        else
            fetch.failWithErrno(errno);
        return;
    }
}

}  // namespace

const QString FFNetworkAgent::kProbeFileName = QStringLiteral("velmo-probe.bin");

// What the main thread, the fetch loop and the lookups share. Targets wait in pending until the
// loop takes them; one loop runs at a time, on a thread of its own, and takes new targets as they
// come. A host given by name is looked up on a thread of its own too, all at once, and joins
// pending with its address. Nobody waits for the loop or a lookup: a cancelled prober leaves them
// to see the cancel when they next wake, and their results go nowhere.
struct FFNetworkAgent::Fetches : std::enable_shared_from_this<Fetches> {
    struct Pending {
        Target target;
        quint16 port = 0;
        std::optional<QHostAddress> address;  // none: not looked up yet
    };

    std::mutex mutex;
    QList<Pending> pending;
    int lookups = 0;  // lookups still running
    bool looping = false;
    std::atomic<bool> cancelled{false};
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);  // new targets, an address or a cancel
    platform::ContextGuard reports;
    FFNetworkAgent* agent = nullptr;  // reached through reports only, on the main thread

    ~Fetches()
    {
        if (wake >= 0)
            ::close(wake);
    }

    void signal() const
    {
        const quint64 one = 1;
        if (wake >= 0) {
            [[maybe_unused]] const ssize_t n = ::write(wake, &one, sizeof one);
        }
    }

    // Starts the loop unless it runs; called with the lock held.
    void ensureLoop()
    {
        if (std::exchange(looping, true)) {
            signal();
            return;
        }
        std::thread([self = shared_from_this()] { self->loop(); }).detach();
    }

    void add(QList<Pending> targets)
    {
        std::lock_guard lock(mutex);
        pending.append(std::move(targets));
        ensureLoop();
    }

    void lookUp(Pending target)
    {
        ++lookups;
        std::thread([self = shared_from_this(), target = std::move(target)]() mutable {
            const QHostInfo info = QHostInfo::fromName(urlHost(target.target, target.port));
            target.address = info.addresses().isEmpty() ? QHostAddress() : info.addresses().constFirst();
            std::lock_guard lock(self->mutex);
            --self->lookups;
            if (self->cancelled)
                return;
            self->pending.append(std::move(target));
            self->ensureLoop();
        }).detach();
    }

    void report(const Fetch& fetch) const
    {
        FFNetworkAgent* to = agent;
        if (fetch.error) {
            qCWarning(lcProber).noquote()
                << QStringLiteral("error: %1 (%2)").arg(fetch.error->description, fetch.error->failingUrl.toString());
            reports.post([to, port = fetch.description] { to->report(QUrl(), port, std::nullopt, 0); });
            reports.post([to, port = fetch.description, error = fetch.error] {
                to->report(error->failingUrl, port, error, 0);
            });
        } else {
            reports.post([to, url = fetch.url, port = fetch.description, ms = fetch.responseStart.value_or(0)] {
                to->report(url, port, std::nullopt, ms);
            });
        }
    }

    // Ends a fetch: its timing, then its error if it has one.
    void finish(Fetch& fetch) const
    {
        if (!fetch.error && !fetch.head.startsWith("HTTP/"))
            fetch.fail(QNetworkReply::ProtocolFailure, QStringLiteral("The server's answer is not HTTP."));
        fetch.socket.close();
        report(fetch);
    }

    // Runs until nothing is left to fetch or look up, or the prober is cancelled.
    void loop()
    {
        std::vector<Fetch> running;
        for (;;) {
            QList<Pending> starting;
            {
                std::lock_guard lock(mutex);
                if (cancelled || (pending.isEmpty() && running.empty() && lookups == 0)) {
                    looping = false;
                    return;
                }
                starting = std::exchange(pending, {});
                // All of one call's fetches start together, in the items' order; names go to
                // their lookups first.
                for (Pending& p : starting) {
                    if (p.address)
                        continue;
                    const QString host = urlHost(p.target, p.port);
                    QHostAddress literal;
                    if (host.isEmpty() || literal.setAddress(host))
                        p.address = literal;
                    else
                        lookUp(std::exchange(p, Pending{}));
                }
            }
            for (const Pending& p : starting) {
                if (!p.address)
                    continue;
                Fetch fetch = startFetch(p.target, p.port, *p.address);
                if (fetch.done)
                    report(fetch);
                else
                    running.push_back(std::move(fetch));
            }

            std::vector<pollfd> polled{{wake, POLLIN, 0}};
            qint64 waitMs = -1;
            for (const Fetch& f : running) {
                const bool sending = !f.connected || f.sent < f.request.size();
                polled.push_back({f.socket.fd, short(sending ? POLLOUT : POLLIN), 0});
                const qint64 left = std::max<qint64>(f.msLeft(), 0);
                waitMs = waitMs < 0 ? left : std::min(waitMs, left);
            }
            {
                // Only lookups are left: sleep until one of them (or a cancel) wakes the loop.
                std::lock_guard lock(mutex);
                if (running.empty() && (!pending.isEmpty() || cancelled))
                    continue;
            }
            if (::poll(polled.data(), nfds_t(polled.size()), int(waitMs)) < 0) {
                if (errno != EINTR)
                    for (Fetch& f : running)
                        f.failWithErrno(errno);
                polled.assign(polled.size(), pollfd{-1, 0, 0});
            }
            if (polled[0].revents & POLLIN) {
                quint64 count = 0;
                [[maybe_unused]] const ssize_t n = ::read(wake, &count, sizeof count);
            }
            if (cancelled)
                continue;
            for (std::size_t i = 0; i < running.size(); ++i) {
                Fetch& fetch = running[i];
                if (!fetch.done)
                    advance(fetch, polled[i + 1].revents);
                if (!fetch.done && fetch.msLeft() <= 0)
                    fetch.fail(QNetworkReply::TimeoutError, QStringLiteral("The request timed out."));
                if (fetch.done)
                    finish(fetch);
            }
            std::erase_if(running, [](const Fetch& f) { return f.done; });
        }
    }
};

quint16 FFNetworkAgent::probePort()
{
    using platform::settings::Key;
    const int port = platform::settings::number(Key::LineProbePort);
    return port > 0 && port <= 65535 ? quint16(port) : quint16(platform::settings::builtIn(Key::LineProbePort).toUInt());
}

QByteArray FFNetworkAgent::probeFileContent()
{
    // Small enough to arrive in the first segment.
    return QByteArray(512, 'v');
}

QUrl FFNetworkAgent::probeUrl(const QString& host)
{
    return urlFor(host, probePort(), kProbeFileName);
}

FFNetworkAgent::FFNetworkAgent()
    : m_mainContext(std::make_unique<QObject>()), m_fetches(std::make_shared<Fetches>())
{
    // Reports travel to the main thread in the order they were made; the prober's state is read
    // there, at delivery.
    m_fetches->reports = platform::ContextGuard(m_mainContext.get());
    m_fetches->agent = this;
}

FFNetworkAgent::~FFNetworkAgent()
{
    cancelAll();
    // Reports still queued for the main thread go with their context; the loop and the lookups
    // end by themselves.
    m_mainContext.reset();
}

void FFNetworkAgent::startTasks(const QVariantList& items)
{
    if (m_cancelled)
        return;
    const quint16 port = probePort();
    QList<Fetches::Pending> targets;
    for (const QVariant& item : items)
        if (const std::optional<Target> target = targetOf(item))
            targets.append({*target, port, std::nullopt});
    if (!targets.isEmpty())
        m_fetches->add(std::move(targets));
}

void FFNetworkAgent::report(const QUrl& url, const QString& port, const std::optional<FFNetworkAgentError>& error,
                            double milliseconds)
{
    // Read at the moment of delivery: a cancel made before (even by an earlier report) stops it.
    if (m_cancelled || !m_block)
        return;
    const Block block = m_block;
    block(url, port, error, milliseconds);
}

void FFNetworkAgent::cancelAll()
{
    m_cancelled = true;
    m_block = nullptr;
    m_fetches->cancelled = true;
    m_fetches->signal();
}
