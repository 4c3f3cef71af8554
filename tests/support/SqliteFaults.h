#pragma once
// Faults for the tests of the SQLite stores: a damaged page in the middle of a file, a full disk
// (a file-size limit, or a small tmpfs where the test may mount one), a clock that moves only
// when told, and the log lines written meanwhile.
#include "platform/Clock.h"
#include "support/MessageCapture.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStringList>
#include <QtGlobal>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <random>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

inline QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline int sqlitePageSize(const QByteArray& file)
{
    if (file.size() < 100)
        return 4096;
    const int raw = (uchar(file.at(16)) << 8) | uchar(file.at(17));
    return raw == 1 ? 65536 : raw;
}

// The 0-based page of a SQLite file that holds marker, or -1.
inline int pageOf(const QByteArray& file, const QByteArray& marker)
{
    const qsizetype at = file.indexOf(marker);
    return at < 0 ? -1 : int(at / sqlitePageSize(file));
}

// Overwrites `bytes` bytes at `offset` in the table leaf page nearest the middle of the file
// that holds rows (pages where a marker is found), in place. Answers the page, or -1.
inline int damageMiddleLeaf(const QString& path, const QList<QByteArray>& markers, int offset = 0, int bytes = 1024)
{
    const QByteArray file = readAll(path);
    const int pageSize = sqlitePageSize(file);
    const int middle = int(file.size() / pageSize / 2);
    int chosen = -1;
    for (const QByteArray& marker : markers) {
        const int page = pageOf(file, marker);
        if (page <= 0 || file.at(qsizetype(page) * pageSize) != '\x0d')
            continue;
        if (chosen < 0 || std::abs(page - middle) < std::abs(chosen - middle))
            chosen = page;
    }
    if (chosen < 0)
        return -1;
    QByteArray junk(bytes, '\0');
    std::minstd_rand random(7);
    for (char& c : junk)
        c = char(random());
    if (offset == 0)
        junk[0] = '\xff';  // no page type
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite) || !f.seek(qint64(chosen) * pageSize + offset) || f.write(junk) != bytes)
        return -1;
    return chosen;
}

// The copies kept beside path (<name>.damaged-...), without SQLite's companion files.
inline QStringList damagedCopies(const QString& path)
{
    const QFileInfo info(path);
    QStringList copies;
    for (const QString& name : info.absoluteDir().entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
        if (name.startsWith(info.fileName() + QStringLiteral(".damaged-")) && !name.endsWith(QStringLiteral("-wal")) &&
            !name.endsWith(QStringLiteral("-shm")) && !name.endsWith(QStringLiteral("-journal")))
            copies.append(info.absoluteDir().filePath(name));
    }
    return copies;
}

inline int modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// The largest file in folder, for a file-size limit just above what is there.
inline qint64 largestFileIn(const QString& folder)
{
    qint64 largest = 0;
    for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden))
        largest = std::max(largest, f.size());
    return largest;
}

// A full disk without privileges: no file this process writes may grow past `bytes`.
class FileSizeLimit {
public:
    explicit FileSizeLimit(qint64 bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_previous;
        limit.rlim_cur = rlim_t(bytes);
        m_set = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() { lift(); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool set() const { return m_set; }
    void lift()
    {
        if (!m_set)
            return;
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_handler);
        m_set = false;
    }

private:
    rlimit m_previous{};
    void (*m_handler)(int) = nullptr;
    bool m_set = false;
};

// A real full disk: a small tmpfs mounted on folder. Needs root (and a kernel that lets this
// process mount); mounted() says whether it is there.
class SmallTmpfs {
public:
    explicit SmallTmpfs(const QString& folder, const char* size = "300k") : m_folder(QFile::encodeName(folder))
    {
        QDir().mkpath(folder);
        const QByteArray options = QByteArray("size=") + size + ",mode=0700";
        m_mounted = ::geteuid() == 0 && ::mount("tmpfs", m_folder.constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                                                options.constData()) == 0;
    }
    ~SmallTmpfs()
    {
        if (m_mounted)
            ::umount2(m_folder.constData(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;
    bool mounted() const { return m_mounted; }

private:
    QByteArray m_folder;
    bool m_mounted = false;
};

// The app's clock, standing still until advanced.
class ManualClock {
public:
    ManualClock()
    {
        platform::clock::setSource([this] { return QDateTime::fromMSecsSinceEpoch(m_msecs.load()); });
    }
    ~ManualClock() { platform::clock::setSource({}); }
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;
    void advance(qint64 msecs) { m_msecs += msecs; }

private:
    std::atomic<qint64> m_msecs{1750000000000};
};

}  // namespace testsupport
