/*
 * Reads machine facts from text files under /etc, /sys and /proc, and runs child programs under a
 * time and output cap. osReleaseText finds the os-release text, osReleaseField picks one key from
 * it, and systemVersion joins the two. tcpListenerCommands uses listeningInodes to pull socket
 * inodes from the TCP tables, then scans each process's descriptor links to find which processes
 * hold those sockets.
 */
#include "platform/DeviceInfo.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>

#include <algorithm>
#include <unistd.h>

namespace platform::device {

namespace {

// A file that cannot be opened reads as empty, and callers treat that the same as a file with no
// content.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

}  // namespace

QString osReleaseField(const QByteArray& osRelease, const QByteArray& key)
{
    const QByteArray prefix = key + '=';
    // Lines are trimmed before matching, so indented keys still match; the first matching line
    // wins and later ones are ignored.
    for (const QByteArray& rawLine : osRelease.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (!line.startsWith(prefix))
            continue;
        QByteArray value = line.mid(prefix.size()).trimmed();
        // Quotes are stripped only when both ends carry the same mark: "12" gives 12, while "12'
        // or a lone " stays as it is.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        return QString::fromUtf8(value).trimmed();
    }
    return QStringLiteral("");
}

QString osReleaseVersion(const QByteArray& osRelease) { return osReleaseField(osRelease, "VERSION_ID"); }

QByteArray osReleaseText()
{
    QByteArray text = readFile(QStringLiteral("/etc/os-release"));
    if (text.isEmpty())
        text = readFile(QStringLiteral("/usr/lib/os-release"));
    return text;
}

QString systemVersion()
{
    return osReleaseVersion(osReleaseText());
}

QString machineModel()
{
    return QString::fromUtf8(readFile(QStringLiteral("/sys/class/dmi/id/product_name"))).trimmed();
}

QString runProgram(const QString& program, const QStringList& arguments, int timeoutMs, qsizetype maxOutputBytes)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    // Not read, so not kept: a program that fills it must not stall on a full pipe.
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments, QIODevice::ReadOnly);
    if (!process.waitForStarted(timeoutMs))
        return QStringLiteral("");
    QElapsedTimer clock;
    clock.start();
    QByteArray output;
    for (;;) {
        // Takes at most what is left under the cap, so the output never grows past maxOutputBytes:
        // with a cap of 10 and 4 bytes held, at most 6 more are read.
        output.append(process.read(maxOutputBytes - output.size()));
        if (output.size() >= maxOutputBytes || process.state() == QProcess::NotRunning)
            break;
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0)
            break;
        // Returns on new output, on the program's end or when the time is up; the loop looks again.
        // A program that closed its output can only end: wait for that instead of spinning.
        if (!process.waitForReadyRead(int(left)) && process.state() != QProcess::NotRunning)
            process.waitForFinished(int(std::max<qint64>(0, timeoutMs - clock.elapsed())));
    }
    // A program still running here hit the cap or the time limit and is killed; one that ended may
    // still have buffered output, which is read up to the cap.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(1000);
    } else {
        output.append(process.read(maxOutputBytes - output.size()));
    }
    return QString::fromUtf8(output);
}

QList<quint64> listeningInodes(const QByteArray& procNetTcp, quint16 port)
{
    // Lines: "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ..."
    QList<quint64> inodes;
    const QList<QByteArray> lines = procNetTcp.split('\n');
    // Starts at 1 to skip the header line; simplified() collapses the column padding, so split
    // gives one field per column.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> f = lines[i].simplified().split(' ');
        if (f.size() < 10)
            continue;
        const QByteArray& local = f[1];
        const qsizetype colon = local.lastIndexOf(':');
        if (colon < 0)
            continue;
        bool ok = false;
        // The port follows the last colon and is in hex: "...:1F90" parses to 8080.
        const uint localPort = local.mid(colon + 1).toUInt(&ok, 16);
        if (!ok || localPort != port || f[3] != "0A")  // 0A: listening
            continue;
        // An inode that does not parse, or that is 0, is left out.
        const quint64 inode = f[9].toULongLong(&ok);
        if (ok && inode != 0)
            inodes << inode;
    }
    return inodes;
}

QStringList tcpListenerCommands(quint16 port)
{
    QSet<quint64> wanted;
    // Both the IPv4 and the IPv6 tables are read; the set keeps an inode seen twice from being
    // counted twice.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"})
        for (quint64 inode : listeningInodes(readFile(QString::fromLatin1(table)), port))
            wanted.insert(inode);
    if (wanted.isEmpty())
        return {};

    QStringList commands;
    QSet<quint64> found;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        bool isPid = false;
        pid.toUInt(&isPid);
        if (!isPid)
            continue;
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        const QStringList entries = fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& fd : entries) {
            char buf[64];
            const ssize_t n = ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), buf, sizeof buf - 1);
            if (n <= 0)
                continue;
            const QString target = QString::fromLatin1(buf, n);
            if (!target.startsWith(QLatin1String("socket:[")))
                continue;
            // A target such as socket:[12345] gives 12345: mid(8) drops the prefix and chopped(1)
            // drops the closing bracket.
            const quint64 inode = QStringView(target).mid(8).chopped(1).toULongLong();
            // An inode already matched is skipped, so a socket shared by several processes is
            // named once, after the first process the listing reaches.
            if (!wanted.contains(inode) || found.contains(inode))
                continue;
            found.insert(inode);
            commands << QString::fromUtf8(readFile(QStringLiteral("/proc/%1/comm").arg(pid))).trimmed();
        }
    }
    // Each wanted inode that no readable process held adds one empty entry, so the list has one
    // entry per distinct listening socket, with the named ones first.
    for (qsizetype i = found.size(); i < wanted.size(); ++i)
        commands << QStringLiteral("");
    return commands;
}

}  // namespace platform::device
