#include "platform/netext/ControlChannel.h"

#include "platform/Paths.h"
#include "platform/Settings.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcControl, "velmo.tunnel.control")

namespace platform::netext::control {

namespace {

// How long listen() waits for a tunnel already at the path to answer: a running one answers at
// once from its loop; a stopped one is not waited for any longer than this.
constexpr int kPeerAnswerMs = 3000;

bool fits(const QByteArray& path) { return !path.isEmpty() && size_t(path.size()) < sizeof(sockaddr_un::sun_path); }

sockaddr_un address(const QByteArray& path)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.constData(), size_t(path.size()));
    return a;
}

std::optional<VpnStatus> answeredStatus(const QByteArray& line)
{
    if (line == protocol::kConnectingAnswer)
        return VpnStatus::Connecting;
    if (line == protocol::kConnectedLine)
        return VpnStatus::Connected;
    if (line == protocol::kReassertingLine)
        return VpnStatus::Reasserting;
    return std::nullopt;
}

// Why the folder may not hold a control socket: not a real folder, not this user's, or open to
// others' writes (they could swap the socket for one of theirs). Empty when it may, or when it
// does not exist yet.
QString unsafeFolder(const QString& folder)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0)
        return errno == ENOENT ? QString() : QStringLiteral("%1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("%1 is not a folder").arg(folder);
    if (info.st_uid != ::geteuid())
        return QStringLiteral("%1 belongs to another user").arg(folder);
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("others may write to %1").arg(folder);
    return {};
}

// Whether a tunnel of this user still answers at the path. The connect does not block: a stopped
// tunnel whose backlog is full never accepts, and it is not waited for past the bound either.
bool answersAt(const QByteArray& path, pid_t* pid)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    const auto closed = [fd](bool answered) {
        ::close(fd);
        return answered;
    };
    const sockaddr_un a = address(path);
    const QDeadlineTimer deadline(kPeerAnswerMs);
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int soError = 0;
            socklen_t size = sizeof soError;
            if (::poll(&p, 1, int(deadline.remainingTime())) != 1 ||
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &size) != 0 || soError != 0)
                return closed(false);
            break;
        }
        // A full backlog: the queue may drain while the bound lasts.
        if (errno != EAGAIN || deadline.hasExpired())
            return closed(false);
        QThread::msleep(20);
    }
    const auto peer = peerCredentials(fd);
    if (!peer || peer->uid != ::geteuid())
        return closed(false);
    const QByteArray query = QByteArray(protocol::kAliveQuery) + '\n';
    if (::send(fd, query.constData(), size_t(query.size()), MSG_NOSIGNAL | MSG_DONTWAIT) != query.size())
        return closed(false);
    QByteArray buffer;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return closed(false);
        char chunk[256];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return closed(false);
        buffer.append(chunk, n);
        qsizetype newline;
        // Pushed lines ("connected", ...) may come before the answer.
        while ((newline = buffer.indexOf('\n')) >= 0) {
            if (buffer.left(newline).trimmed() == protocol::kAliveAnswer) {
                *pid = peer->pid;
                return closed(true);
            }
            buffer.remove(0, newline + 1);
        }
        if (buffer.size() > kMaxLine)
            return closed(false);
    }
}

}  // namespace

QString socketPath(const QString& configurationId, QString* error)
{
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return QString();
    };
    if (!paths::isIdentifier(configurationId))
        return fail(QStringLiteral("the configuration identifier is not a plain name"));
    const QString primary = paths::root() + QStringLiteral("/Tunnels/") + configurationId + QStringLiteral(".sock");
    if (fits(QFile::encodeName(primary))) {
        if (const QString why = unsafeFolder(QFileInfo(primary).path()); !why.isEmpty())
            return fail(QStringLiteral("no control socket: ") + why);
        return primary;
    }
    // A deep data root leaves no room for the address: the user's runtime folder is owner-only too.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        const QByteArray hash = QCryptographicHash::hash(QFile::encodeName(primary), QCryptographicHash::Sha256).toHex().left(24);
        const QString fallback = runtime + QStringLiteral("/velmo-tunnel-") + QString::fromLatin1(hash) + QStringLiteral(".sock");
        if (fits(QFile::encodeName(fallback))) {
            QString why = unsafeFolder(runtime);
            if (why.isEmpty() && !QFileInfo(runtime).isDir())
                why = QStringLiteral("%1 does not exist").arg(runtime);
            if (!why.isEmpty())
                return fail(QStringLiteral("no control socket: ") + why);
            return fallback;
        }
    }
    return fail(QStringLiteral("no control socket path fits a socket address under %1").arg(paths::root()));
}

bool ensureSocketFolder(const QString& socketPath, QString* error)
{
    const QString folder = QFileInfo(socketPath).path();
    QString why = unsafeFolder(paths::ensureDir(folder));
    if (why.isEmpty() && !QFileInfo(folder).isDir())
        why = QStringLiteral("the control socket folder cannot be made: %1").arg(folder);
    if (error)
        *error = why;
    return why.isEmpty();
}

std::optional<PeerCredentials> peerCredentials(int fd)
{
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred)
        return std::nullopt;
    return PeerCredentials{cred.pid, cred.uid};
}

Probe probe(const QString& socketPath, std::chrono::milliseconds bound)
{
    Probe result;
    const QByteArray path = QFile::encodeName(socketPath);
    if (!fits(path))
        return result;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return result;
    const sockaddr_un a = address(path);
    int rc;
    while ((rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a)) != 0 && errno == EINTR) {
    }
    const auto peer = rc == 0 ? peerCredentials(fd) : std::nullopt;
    // Only a tunnel of this user is ours to drive; anything else at the path is not a tunnel.
    if (!peer || peer->uid != ::geteuid()) {
        if (peer)
            qCWarning(lcControl, "the control socket %s belongs to another user: ignored", path.constData());
        ::close(fd);
        return result;
    }
    result.pid = peer->pid;
    const QByteArray query = QByteArray(protocol::kStatusQuery) + '\n';
    if (::send(fd, query.constData(), size_t(query.size()), MSG_NOSIGNAL) != query.size()) {
        ::close(fd);
        return result;
    }
    QByteArray buffer;
    const QDeadlineTimer deadline(bound);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            result.outcome = Probe::Outcome::Silent;
            break;
        }
        char chunk[512];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;  // it ended while asked: nothing runs
        buffer.append(chunk, n);
        qsizetype newline;
        while ((newline = buffer.indexOf('\n')) >= 0) {
            const QByteArray line = buffer.left(newline).trimmed();
            buffer.remove(0, newline + 1);
            if (const auto status = answeredStatus(line)) {
                result.outcome = Probe::Outcome::Answered;
                result.status = *status;
                result.fd = fd;
                result.rest = buffer;
                return result;
            }
            if (line.startsWith(protocol::kErrorPrefix))
                result.error = QString::fromUtf8(line.mid(qsizetype(sizeof protocol::kErrorPrefix) - 1));
        }
        if (buffer.size() > kMaxLine)
            break;
    }
    ::close(fd);
    return result;
}

// --- Server ---

struct Server::Client {
    int fd = -1;
    quint64 serial = 0;  // tells this client from a later one that got the same descriptor
    QSocketNotifier* notifier = nullptr;
    QTimer* idle = nullptr;
    QByteArray buffer;
};

Server::Server(Handlers handlers, QObject* parent) : QObject(parent), m_handlers(std::move(handlers)) {}

Server::~Server()
{
    while (!m_clients.empty())
        drop(m_clients.back()->fd);
    if (m_listener >= 0) {
        ::close(m_listener);
        // Only our own socket file: a later tunnel may have put its own at the path since.
        struct stat info {};
        const QByteArray path = QFile::encodeName(m_path);
        if (::lstat(path.constData(), &info) == 0 && info.st_dev == m_device && info.st_ino == m_inode)
            ::unlink(path.constData());
    }
}

bool Server::listen(const QString& path, QString* error)
{
    m_anotherServes = false;
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        if (m_listener >= 0)
            ::close(m_listener);
        m_listener = -1;
        return false;
    };
    const auto another = [&](pid_t pid) {
        m_anotherServes = true;
        return fail(QStringLiteral("another tunnel of this configuration runs (process %1) at %2").arg(pid).arg(path));
    };
    const QByteArray local = QFile::encodeName(path);
    if (!fits(local))
        return fail(QStringLiteral("the control socket path does not fit a socket address: %1").arg(path));
    if (QString why; !ensureSocketFolder(path, &why))
        return fail(why);
    struct stat info {};
    pid_t other = 0;
    if (::lstat(local.constData(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode))
            return fail(QStringLiteral("something other than a socket is at %1").arg(path));
        // One tunnel per configuration: a running one keeps its socket.
        if (answersAt(local, &other))
            return another(other);
        // Left by a tunnel that was killed, or by one that was stopped to make way for this one.
        ::unlink(local.constData());
    }
    m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listener < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    const sockaddr_un a = address(local);
    if (::bind(m_listener, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        const int bindError = errno;
        // Another tunnel that started at the same moment bound first.
        if (bindError == EADDRINUSE && answersAt(local, &other))
            return another(other);
        return fail(QStringLiteral("cannot bind %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(bindError))));
    }
    // The folder is owner-only already; the socket is too, in case the folder is ever not.
    if (::chmod(local.constData(), 0600) != 0 || ::lstat(local.constData(), &info) != 0 ||
        ::listen(m_listener, 16) != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        ::unlink(local.constData());
        return fail(QStringLiteral("cannot listen at %1: %2").arg(path, why));
    }
    m_device = info.st_dev;
    m_inode = info.st_ino;
    m_path = path;
    m_acceptNotifier = new QSocketNotifier(m_listener, QSocketNotifier::Read, this);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, [this] { accept(); });
    return true;
}

int Server::clientCount() const { return int(m_clients.size()); }

Server::Client* Server::find(int fd, quint64 serial) const
{
    for (const auto& c : m_clients)
        if (c->fd == fd && c->serial == serial)
            return c.get();
    return nullptr;
}

void Server::accept()
{
    for (;;) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        const auto peer = peerCredentials(fd);
        if (!peer || peer->uid != ::geteuid()) {
            // Not a word to another user, whatever it asks.
            qCWarning(lcControl, "refused a control client of user %d", peer ? int(peer->uid) : -1);
            ::close(fd);
            continue;
        }
        // A few clients are all a tunnel ever has; more would only hold descriptors.
        if (m_clients.size() >= size_t(kMaxClients)) {
            qCWarning(lcControl, "refused a control client: %d are connected already", kMaxClients);
            ::close(fd);
            continue;
        }
        auto client = std::make_unique<Client>();
        client->fd = fd;
        client->serial = ++m_nextSerial;
        const quint64 serial = client->serial;
        client->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(client->notifier, &QSocketNotifier::activated, this, [this, fd, serial] { readFrom(fd, serial); });
        // A client that went quiet for good (hung, or a leftover connection) gives its place back.
        client->idle = new QTimer(this);
        client->idle->setSingleShot(true);
        client->idle->setInterval(std::max(1, settings::number(settings::Key::TunnelControlIdleMs)));
        connect(client->idle, &QTimer::timeout, this, [this, fd, serial] {
            if (find(fd, serial)) {
                qCInfo(lcControl, "closed a control client that said nothing for %d ms",
                       settings::number(settings::Key::TunnelControlIdleMs));
                drop(fd);
            }
        });
        client->idle->start();
        m_clients.push_back(std::move(client));
    }
}

void Server::readFrom(int fd, quint64 serial)
{
    Client* client = find(fd, serial);
    if (!client)
        return;
    char chunk[1024];
    // A few reads at a time: a client that writes without pause must not hold the loop.
    for (int round = 0; round < 64; ++round) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n <= 0) {
            drop(fd);
            return;
        }
        client->buffer.append(chunk, n);
        // Each line as it comes, so that only an unfinished line is ever held.
        qsizetype newline;
        while ((newline = client->buffer.indexOf('\n')) >= 0) {
            const QByteArray line = client->buffer.left(newline).trimmed();
            client->buffer.remove(0, newline + 1);
            client->idle->start();
            serve(fd, line);
            // The answer may have dropped it: a client that does not read them is let go.
            if (!(client = find(fd, serial)))
                return;
        }
        if (client->buffer.size() > kMaxLine) {
            qCWarning(lcControl, "closed a control client whose line passed %lld bytes", qlonglong(kMaxLine));
            drop(fd);
            return;
        }
    }
}

void Server::serve(int fd, const QByteArray& line)
{
    if (line == protocol::kStatusQuery) {
        send(fd, m_handlers.status ? m_handlers.status() : QByteArray(protocol::kConnectingAnswer));
    } else if (line == protocol::kAliveQuery) {
        send(fd, protocol::kAliveAnswer);
    } else if (line == protocol::kFilterConfigCommand) {
        if (m_handlers.takeConfiguration)
            m_handlers.takeConfiguration();
        send(fd, protocol::kConfiguredAnswer);
    } else if (line == protocol::kStopLine) {
        if (m_handlers.stop)
            m_handlers.stop();
    }
}

void Server::send(int fd, const QByteArray& line)
{
    // Only to a client still held: a dropped one's number may belong to another file by now.
    if (std::none_of(m_clients.begin(), m_clients.end(), [fd](const auto& c) { return c->fd == fd; }))
        return;
    const QByteArray data = line + '\n';
    const ssize_t n = ::send(fd, data.constData(), size_t(data.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    // A client that does not read its answers is not waited for.
    if (n != data.size())
        drop(fd);
}

void Server::broadcast(const QByteArray& line)
{
    std::vector<int> fds;
    for (const auto& c : m_clients)
        fds.push_back(c->fd);
    for (const int fd : fds)
        send(fd, line);
}

void Server::drop(int fd)
{
    auto it = std::find_if(m_clients.begin(), m_clients.end(), [fd](const auto& c) { return c->fd == fd; });
    if (it == m_clients.end())
        return;
    (*it)->notifier->setEnabled(false);
    (*it)->notifier->deleteLater();
    // Its own time-out may be what drops it.
    (*it)->idle->stop();
    (*it)->idle->deleteLater();
    ::close(fd);
    m_clients.erase(it);
}

}  // namespace platform::netext::control
