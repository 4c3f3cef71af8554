#include "platform/netext/ControlChannel.h"

#include "platform/Paths.h"
#include "platform/Settings.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

// Older C library headers lack it; the kernel has had it since 6.5 (the value of most architectures).
#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

Q_LOGGING_CATEGORY(lcControl, "velmo.tunnel.control")

namespace platform::netext::control {

namespace {

// Through the system calls: the C library's declarations of these are not usable from C++ everywhere.
int pidfdOpen(pid_t pid) { return int(::syscall(SYS_pidfd_open, pid, 0)); }

qsizetype maxLine() { return settings::limit(settings::Key::TunnelControlMaxLine); }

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

// Connects the non-blocking socket before the deadline. A listener whose queue is full refuses at
// once (EAGAIN) instead of making the caller wait; a stopped one never drains it, so the deadline
// ends the tries. 0 when connected, else the last errno (EAGAIN: full to the end).
int connectWithin(int fd, const QByteArray& path, const QDeadlineTimer& deadline)
{
    const sockaddr_un a = address(path);
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0)
            return 0;
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error != EAGAIN || deadline.hasExpired())
            return error;
        const qint64 step = std::max(1, settings::number(settings::Key::TunnelConnectRetryMs));
        ::poll(nullptr, 0, int(std::min<qint64>(step, deadline.remainingTime())));
    }
}

std::chrono::milliseconds aliveBound() { return std::chrono::milliseconds(settings::limit(settings::Key::TunnelAliveTimeoutMs)); }

// Whether a tunnel of this user still answers at the path, asked as any client asks and judged by
// the liveness bound a client's look uses: a busy tunnel is not taken for a dead one sooner here.
bool answersAt(const QString& path, pid_t* pid)
{
    const Probe found = probe(path, aliveBound());
    if (found.outcome != Probe::Outcome::Answered)
        return false;
    ::close(found.fd);
    *pid = found.pid;
    return true;
}

// Held by a tunnel while it checks what is at its socket's path, removes it and binds its own, and
// while it removes its own at its end: two tunnels that found one stale socket must not remove each
// other's fresh one. Bounded, as a stopped tunnel could hold it; past the bound the work goes on
// without it, as it did before there was one.
class FolderLock {
public:
    explicit FolderLock(const QString& folder)
        : m_fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        const QDeadlineTimer deadline(aliveBound());
        while (m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK || deadline.hasExpired()) {
                qCWarning(lcControl, "went on without the lock of %s: %s", qPrintable(folder),
                          errno == EWOULDBLOCK ? "held past the bound" : std::strerror(errno));
                break;
            }
            const qint64 step = std::max(1, settings::number(settings::Key::TunnelConnectRetryMs));
            ::poll(nullptr, 0, int(std::min<qint64>(step, deadline.remainingTime())));
        }
    }
    ~FolderLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int m_fd;
};

// Whether the file at the path is still the one described.
bool isFile(const QByteArray& path, dev_t device, ino_t inode)
{
    struct stat now {};
    return ::lstat(path.constData(), &now) == 0 && now.st_dev == device && now.st_ino == inode;
}

// The peer of a connected socket, held: the kernel's own pidfd for the process that listened, else,
// on a kernel without it, the peer's number opened while the connection is still open.
HeldProcess peerProcess(int fd, pid_t pid)
{
    int pidfd = -1;
    socklen_t size = sizeof pidfd;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &size) == 0 && size == sizeof pidfd && pidfd >= 0)
        return HeldProcess(pidfd, pid);
    // Any other failure (the peer is gone) leaves its number to whoever gets it next.
    if (errno != ENOPROTOOPT)
        return {};
    pidfd = pidfdOpen(pid);
    return pidfd >= 0 ? HeldProcess(pidfd, pid) : HeldProcess();
}

// The name /proc/PID/exe gives `program`: the real folder and the file's name, so that a binary
// removed since has a name to compare with too.
QByteArray executableName(const QString& program)
{
    const QFileInfo info(program);
    if (const QString canonical = info.canonicalFilePath(); !canonical.isEmpty())
        return QFile::encodeName(canonical);
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? QByteArray() : QFile::encodeName(folder + QLatin1Char('/') + info.fileName());
}

// Whether the process is this user's and runs the executable. The kernel names a binary that was
// removed or replaced since the process started "<path> (deleted)": after an upgrade the tunnel
// still runs the old one.
bool runs(pid_t pid, const QByteArray& executable)
{
    const QByteArray folder = "/proc/" + QByteArray::number(pid);
    struct stat owner {};
    if (executable.isEmpty() || ::stat(folder.constData(), &owner) != 0 || owner.st_uid != ::geteuid())
        return false;
    char buffer[4096];
    const ssize_t n = ::readlink((folder + "/exe").constData(), buffer, sizeof buffer);
    if (n <= 0 || size_t(n) >= sizeof buffer)
        return false;
    const QByteArray exe(buffer, n);
    return exe == executable || exe == executable + " (deleted)";
}

// The device by which the kernel's socket diagnostics name the file's file system: that of its
// superblock, as the mount table gives it. stat's device differs where a file system gives each of
// its parts a device of its own (btrfs, every subvolume). None when the kernel cannot say.
std::optional<dev_t> mountDevice(const QByteArray& path)
{
    struct statx info {};
    if (::statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &info) != 0 || !(info.stx_mask & STATX_MNT_ID))
        return std::nullopt;
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray id = QByteArray::number(quint64(info.stx_mnt_id)) + ' ';
    // Read whole: the size of a file in /proc is 0, so it is never "at its end" before it is read.
    for (const QByteArray& line : table.readAll().split('\n')) {
        if (!line.startsWith(id))
            continue;
        // The mount's id, its parent's, then the device as "major:minor".
        const QList<QByteArray> fields = line.split(' ');
        const QList<QByteArray> device = fields.size() > 2 ? fields[2].split(':') : QList<QByteArray>();
        bool majorOk = false, minorOk = false;
        const uint deviceMajor = device.size() == 2 ? device[0].toUInt(&majorOk) : 0;
        const uint deviceMinor = device.size() == 2 ? device[1].toUInt(&minorOk) : 0;
        if (!majorOk || !minorOk)
            return std::nullopt;
        return makedev(deviceMajor, deviceMinor);
    }
    return std::nullopt;
}

// The listening sockets bound to this very file, from the kernel's socket diagnostics: a socket
// bound at a path since unlinked and replaced, or at another path that only ends the same way, is
// bound to another file. None when the kernel gave no answer.
std::optional<std::vector<quint64>> listenersOfFile(const QByteArray& path)
{
    struct stat file {};
    if (::lstat(path.constData(), &file) != 0 || !S_ISSOCK(file.st_mode))
        return std::vector<quint64>();
    // Where the superblock's device is not the file's own, inode numbers are unique only within
    // the part of the file system that the file's device names (on btrfs the first file of every
    // subvolume has the same one), so the bound name must be the path too.
    const std::optional<dev_t> mount = mountDevice(path);
    const bool byName = mount && *mount != file.st_dev;
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return std::nullopt;
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = AF_UNIX;
    message.request.udiag_states = 1u << 10;  // listening
    message.request.udiag_show = UDIAG_SHOW_VFS | UDIAG_SHOW_NAME;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) != sizeof message) {
        ::close(fd);
        return std::nullopt;
    }
    // The kernel's own device number: major above the low 20 bits.
    const auto kernelDevice = [](quint32 device) { return makedev(device >> 20, device & 0xfffffu); };
    std::vector<quint64> found;
    bool known = false;
    alignas(nlmsghdr) char buffer[32768];
    for (bool done = false; !done;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        int left = int(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE) {
                known = true;
                done = true;
                break;
            }
            if (h->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg)))
                continue;
            const auto* diag = static_cast<const unix_diag_msg*>(NLMSG_DATA(h));
            std::optional<unix_diag_vfs> vfs;
            QByteArray name;
            int attributes = int(h->nlmsg_len - NLMSG_LENGTH(sizeof *diag));
            for (auto* a = reinterpret_cast<rtattr*>(const_cast<unix_diag_msg*>(diag) + 1); RTA_OK(a, attributes);
                 a = RTA_NEXT(a, attributes)) {
                if (a->rta_type == UNIX_DIAG_VFS && RTA_PAYLOAD(a) >= sizeof(unix_diag_vfs)) {
                    vfs.emplace();
                    std::memcpy(&*vfs, RTA_DATA(a), sizeof *vfs);
                } else if (a->rta_type == UNIX_DIAG_NAME) {
                    // As bound, with the terminating zero that a path's address carries.
                    const auto* bytes = static_cast<const char*>(RTA_DATA(a));
                    name = QByteArray(bytes, qsizetype(::strnlen(bytes, RTA_PAYLOAD(a))));
                }
            }
            if (!vfs || vfs->udiag_vfs_ino != quint32(file.st_ino))
                continue;
            const dev_t device = kernelDevice(vfs->udiag_vfs_dev);
            if (device == file.st_dev || (byName && device == *mount && name == path))
                found.push_back(diag->udiag_ino);
        }
    }
    ::close(fd);
    if (!known)
        return std::nullopt;
    return found;
}

// Without the diagnostics: the socket table's listeners at exactly this path.
std::vector<quint64> listenersInTableFile(const QByteArray& path)
{
    QFile table(QStringLiteral("/proc/net/unix"));
    return table.open(QIODevice::ReadOnly) ? listenersInTable(table.readAll(), path) : std::vector<quint64>();
}

}  // namespace

HeldProcess::HeldProcess(HeldProcess&& other) noexcept
    : m_pidfd(std::exchange(other.m_pidfd, -1)), m_pid(std::exchange(other.m_pid, 0))
{
}

HeldProcess& HeldProcess::operator=(HeldProcess&& other) noexcept
{
    if (this != &other) {
        if (m_pidfd >= 0)
            ::close(m_pidfd);
        m_pidfd = std::exchange(other.m_pidfd, -1);
        m_pid = std::exchange(other.m_pid, 0);
    }
    return *this;
}

HeldProcess::~HeldProcess()
{
    if (m_pidfd >= 0)
        ::close(m_pidfd);
}

bool HeldProcess::signal(int signal) const
{
    return m_pidfd >= 0 && ::syscall(SYS_pidfd_send_signal, m_pidfd, signal, nullptr, 0) == 0;
}

HeldProcess holdExtension(pid_t pid, const QString& program, HeldProcess held)
{
    if (!held) {
        const int pidfd = pid > 0 ? pidfdOpen(pid) : -1;
        if (pidfd < 0)
            return {};
        held = HeldProcess(pidfd, pid);
    }
    // /proc is read by number, which a later process may have taken: what it says is of the held
    // process only if that still lives after the reading.
    if (!runs(held.pid(), executableName(program)) || !held.signal(0))
        return {};
    return held;
}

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
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return result;
    const QDeadlineTimer deadline(bound);
    if (const int error = connectWithin(fd, path, deadline); error != 0) {
        if (error == EAGAIN)
            result.outcome = Probe::Outcome::Silent;
        ::close(fd);
        return result;
    }
    const auto peer = peerCredentials(fd);
    // Only a tunnel of this user is ours to drive; anything else at the path is not a tunnel.
    if (!peer || peer->uid != ::geteuid()) {
        if (peer)
            qCWarning(lcControl, "the control socket %s belongs to another user: ignored", path.constData());
        ::close(fd);
        return result;
    }
    result.pid = peer->pid;
    const QByteArray query = QByteArray(protocol::kStatusQuery) + '\n';
    // A fresh socket's buffer takes the short query whole, stopped peer or not.
    if (::send(fd, query.constData(), size_t(query.size()), MSG_NOSIGNAL) != query.size()) {
        ::close(fd);
        return result;
    }
    QByteArray buffer;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            result.outcome = Probe::Outcome::Silent;
            result.process = peerProcess(fd, peer->pid);
            break;
        }
        char chunk[512];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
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
        if (buffer.size() > maxLine())
            break;
    }
    ::close(fd);
    return result;
}

std::vector<quint64> listenersInTable(const QByteArray& table, const QByteArray& path)
{
    std::vector<quint64> found;
    const QList<QByteArray> lines = table.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {  // past the heading
        const QByteArray& line = lines[i];
        // Seven fields, then one blank and the path, which may hold blanks of its own.
        QList<QByteArray> fields;
        qsizetype at = 0;
        while (fields.size() < 7 && at < line.size()) {
            while (at < line.size() && line[at] == ' ')
                ++at;
            const qsizetype start = at;
            while (at < line.size() && line[at] != ' ')
                ++at;
            fields.append(line.mid(start, at - start));
        }
        if (fields.size() < 7 || at >= line.size() || line.mid(at + 1) != path)
            continue;
        bool flagsOk = false, inodeOk = false;
        const uint flags = fields[3].toUInt(&flagsOk, 16);
        const quint64 inode = fields[6].toULongLong(&inodeOk);
        if (flagsOk && inodeOk && (flags & 0x10000u))  // __SO_ACCEPTCON
            found.push_back(inode);
    }
    return found;
}

std::optional<std::vector<quint64>> listenersAt(const QString& socketPath, ListenerReading reading)
{
    const QByteArray path = QFile::encodeName(socketPath);
    if (reading == ListenerReading::Diagnostics)
        return listenersOfFile(path);
    struct stat file {};
    if (::lstat(path.constData(), &file) != 0 || !S_ISSOCK(file.st_mode))
        return std::vector<quint64>();
    std::vector<quint64> found = listenersInTableFile(path);
    if (found.size() > 1)
        return std::nullopt;
    return found;
}

pid_t listeningProcess(const QString& socketPath, const QString& program)
{
    const QByteArray path = QFile::encodeName(socketPath);
    const QByteArray executable = executableName(program);
    if (!fits(path) || executable.isEmpty())
        return 0;
    std::optional<std::vector<quint64>> listeners = listenersAt(socketPath, ListenerReading::Diagnostics);
    if (!listeners)
        listeners = listenersAt(socketPath, ListenerReading::Table);
    // A socket left by a dead tunnel has no listener.
    if (!listeners || listeners->empty())
        return 0;
    const std::vector<quint64>& inodes = *listeners;
    std::vector<QByteArray> targets;
    for (const quint64 inode : inodes)
        targets.push_back("socket:[" + QByteArray::number(inode) + ']');
    QDirIterator processes(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (processes.hasNext()) {
        const QString dir = processes.next();
        bool number = false;
        const pid_t pid = pid_t(processes.fileName().toLong(&number));
        if (!number || pid <= 0 || !runs(pid, executable))
            continue;
        QDirIterator fds(dir + QStringLiteral("/fd"), QDir::Files | QDir::System | QDir::NoDotAndDotDot);
        while (fds.hasNext()) {
            const QByteArray link = QFile::encodeName(fds.next());
            char buffer[64];
            const ssize_t n = ::readlink(link.constData(), buffer, sizeof buffer);
            if (n > 0 && std::find(targets.begin(), targets.end(), QByteArray(buffer, n)) != targets.end())
                return pid;
        }
    }
    return 0;
}

// --- Server ---

struct Server::Client {
    int fd = -1;
    quint64 serial = 0;  // tells this client from a later one that got the same descriptor
    QSocketNotifier* notifier = nullptr;
    QTimer* idle = nullptr;
    std::chrono::steady_clock::time_point heard;  // its last line, or its accept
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
        const QByteArray path = QFile::encodeName(m_path);
        const FolderLock lock(QFileInfo(m_path).path());
        if (isFile(path, m_device, m_inode))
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
    std::optional<std::pair<dev_t, ino_t>> stale;
    if (::lstat(local.constData(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode))
            return fail(QStringLiteral("something other than a socket is at %1").arg(path));
        // One tunnel per configuration: a running one keeps its socket.
        if (answersAt(path, &other))
            return another(other);
        // Left by a tunnel that was killed, or by one that was stopped to make way for this one.
        stale.emplace(info.st_dev, info.st_ino);
    }
    int bindError = 0;
    {
        const FolderLock lock(QFileInfo(path).path());
        // Only the file that was asked: another tunnel that found it too may have put its own
        // socket there since.
        if (stale && isFile(local, stale->first, stale->second))
            ::unlink(local.constData());
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (m_listener < 0)
            return fail(QString::fromLocal8Bit(std::strerror(errno)));
        const sockaddr_un a = address(local);
        if (::bind(m_listener, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
            bindError = errno;
        } else if (::chmod(local.constData(), 0600) != 0 || ::lstat(local.constData(), &info) != 0 ||
                   ::listen(m_listener, 16) != 0) {
            // The folder is owner-only already; the socket is too, in case the folder is ever not.
            const QString why = QString::fromLocal8Bit(std::strerror(errno));
            ::unlink(local.constData());
            return fail(QStringLiteral("cannot listen at %1: %2").arg(path, why));
        }
    }
    if (bindError != 0) {
        // Another tunnel bound first: one that started at the same moment, or that found the same
        // stale socket.
        if (bindError == EADDRINUSE && answersAt(path, &other))
            return another(other);
        return fail(QStringLiteral("cannot bind %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(bindError))));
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
        // A few clients are all a tunnel ever has; more would only hold descriptors. A new one is
        // still served: refused, it would take a running tunnel for none and start a second.
        while (!m_clients.empty() && m_clients.size() >= size_t(settings::limit(settings::Key::TunnelControlMaxClients)))
            makeRoom();
        auto client = std::make_unique<Client>();
        client->fd = fd;
        client->heard = std::chrono::steady_clock::now();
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

void Server::makeRoom()
{
    // The quietest goes, so that a program that holds places and says nothing cannot lock others out.
    const auto quietest = std::min_element(m_clients.begin(), m_clients.end(),
                                           [](const auto& a, const auto& b) { return a->heard < b->heard; });
    const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - (*quietest)->heard);
    qCWarning(lcControl, "closed the control client quiet for %lld ms to make room: %d are connected",
              qlonglong(quiet.count()), clientCount());
    drop((*quietest)->fd);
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
            client->heard = std::chrono::steady_clock::now();
            serve(fd, line);
            // The answer may have dropped it: a client that does not read them is let go.
            if (!(client = find(fd, serial)))
                return;
        }
        if (const qsizetype cap = maxLine(); client->buffer.size() > cap) {
            qCWarning(lcControl, "closed a control client whose line passed %lld bytes", qlonglong(cap));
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
