#pragma once
// Whether a started line program really takes connections. ss-server and ss-local log
// "listening at" before they bind, and go on to fail when the port is taken, so their log
// cannot tell; a listening TCP socket that the process itself holds can. Header-only, so that
// the tunnel's tests and benchmark reach it without the stand-in's library.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSet>

#include <unistd.h>

namespace devservice {

// The port of a TCP socket (IPv4 or IPv6) on which process pid listens; 0 while there is none.
inline quint16 listeningPort(qint64 pid)
{
    if (pid <= 0)
        return 0;
    const QString proc = QStringLiteral("/proc/%1/").arg(pid);
    QSet<QByteArray> held;  // inodes of the process's sockets
    const QDir fds(proc + QStringLiteral("fd"));
    for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[64];
        const ssize_t n = ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), target, sizeof target);
        const QByteArray link(target, n > 0 ? n : 0);
        if (link.startsWith("socket:[") && link.endsWith(']'))
            held.insert(link.mid(8, link.size() - 9));
    }
    for (const char* table : {"net/tcp", "net/tcp6"}) {
        QFile f(proc + QLatin1String(table));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        // "sl local_address rem_address st ... uid timeout inode": state 0A is LISTEN.
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 9 && fields[3] == "0A" && held.contains(fields[9]))
                return quint16(fields[1].mid(fields[1].lastIndexOf(':') + 1).toUShort(nullptr, 16));
        }
    }
    return 0;
}

}  // namespace devservice
