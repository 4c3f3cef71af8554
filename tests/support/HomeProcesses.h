#pragma once
// The tunnel extension outlives whoever started it: tests find the processes of their own data root
// to end them, and speak to a tunnel's control socket as another user would.
#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <algorithm>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

// The live processes of the program that run with the home as their data root; with tunnelsOnly,
// those started without arguments (a tunnel, not its guard or a desktop restore).
inline QList<qint64> processesOfHome(const QString& program, const QString& home, bool tunnelsOnly = false)
{
    const QString wanted = QFileInfo(program).canonicalFilePath();
    const QByteArray marker = "VELMO_HOME=" + QFile::encodeName(home);
    QList<qint64> found;
    QDirIterator entries(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        const QString dir = entries.next();
        bool number = false;
        const qint64 pid = entries.fileName().toLongLong(&number);
        if (!number || QFileInfo(dir + QStringLiteral("/exe")).canonicalFilePath() != wanted)
            continue;
        QFile stat(dir + QStringLiteral("/stat"));
        QFile environ(dir + QStringLiteral("/environ"));
        QFile cmdline(dir + QStringLiteral("/cmdline"));
        if (!stat.open(QIODevice::ReadOnly) || !environ.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const QByteArray state = line.mid(line.lastIndexOf(')') + 2, 1);
        if (state == "Z" || state == "X" || !environ.readAll().split('\0').contains(marker))
            continue;
        if (tunnelsOnly && cmdline.readAll().split('\0').size() > 2)
            continue;
        found << pid;
    }
    return found;
}

// What uid 65534 gets for one command line at a control socket, from a child process.
enum class ForeignAnswer { Answered = 1, Refused = 0, NotConnected = 2, NoUser = 3, Silent = 4, Lost = -1 };

inline ForeignAnswer anotherUsersAnswer(const QString& socket, const char* command, int waitMs)
{
    const QByteArray path = QFile::encodeName(socket);
    const size_t size = std::strlen(command);
    if (size_t(path.size()) >= sizeof(sockaddr_un::sun_path) || size >= 31)
        return ForeignAnswer::Lost;
    const pid_t child = ::fork();
    if (child == 0) {
        // Only plain system calls here.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(int(ForeignAnswer::NoUser));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ::_exit(int(ForeignAnswer::NotConnected));
        char line[32];
        std::memcpy(line, command, size);
        line[size] = '\n';
        ::send(fd, line, size + 1, MSG_NOSIGNAL);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, waitMs) != 1)
            ::_exit(int(ForeignAnswer::Silent));
        char c;
        ::_exit(::read(fd, &c, 1) > 0 ? int(ForeignAnswer::Answered) : int(ForeignAnswer::Refused));
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return ForeignAnswer::Lost;
    return ForeignAnswer(WEXITSTATUS(status));
}

// Connections to a listening Unix socket that nobody accepts, until its queue refuses more: the
// backlog of a stopped tunnel that no client can get past. The caller closes them.
inline std::vector<int> fillBacklog(const QString& socket)
{
    std::vector<int> held;
    const QByteArray path = QFile::encodeName(socket);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), std::min(size_t(path.size()), sizeof address.sun_path - 1));
    for (int i = 0; i < 256; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            break;
        }
        held.push_back(fd);
    }
    return held;
}

}  // namespace testsupport
