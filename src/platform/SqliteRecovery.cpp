#include "platform/SqliteRecovery.h"

#include "platform/Clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

const char* const kCompanions[] = {"-wal", "-journal"};  // what SQLite reads along with the file
const char* const kAllCompanions[] = {"-wal", "-shm", "-journal"};

QByteArray native(const QString& path) { return QFile::encodeName(path); }

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// What one file has gone through, shared by every connection of the process to it: a store
// may be opened afresh for each call, and the once-a-minute report must still hold.
struct FileState {
    std::optional<qint64> lastReport;
    qint64 unreported = 0;
    std::optional<qint64> lastFailedRecovery;
};

// Never destroyed: a store's background queue may still be failing on its file while the
// process runs its exit handlers.
std::mutex& statesMutex()
{
    static auto* m = new std::mutex;
    return *m;
}

FileState& stateOf(const QString& path)
{
    static auto* states = new std::map<QString, FileState>;
    return (*states)[path];
}

// Owner-only from the first byte, whatever the process umask is.
int createExclusive(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0)
        (void)::fchmod(fd, 0600);
    return fd;
}

bool writeAll(int fd, const char* data, ssize_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// Copies what src holds into a new owner-only file.
bool copyFile(int src, const QByteArray& target, QString* error)
{
    const int dst = createExclusive(target);
    if (dst < 0) {
        *error = systemError(errno);
        return false;
    }
    char buffer[64 * 1024];
    off_t offset = 0;
    bool ok = true;
    for (;;) {
        const ssize_t n = ::pread(src, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            break;
        if (n < 0 || !writeAll(dst, buffer, n)) {
            ok = false;
            break;
        }
        offset += n;
    }
    if (!ok)
        *error = systemError(errno);
    ::close(dst);
    if (!ok)
        ::unlink(target.constData());
    return ok;
}

bool copyFileAt(const QByteArray& source, const QByteArray& target, QString* error)
{
    const int src = ::open(source.constData(), O_RDONLY | O_CLOEXEC);
    if (src < 0) {
        if (errno == ENOENT)
            return true;  // nothing to keep
        *error = systemError(errno);
        return false;
    }
    const bool ok = copyFile(src, target, error);
    ::close(src);
    return ok;
}

void removeWithCompanions(const QString& path)
{
    ::unlink(native(path).constData());
    for (const char* suffix : kAllCompanions)
        ::unlink(native(path + QLatin1String(suffix)).constData());
}

// "<name>.damaged-yyyyMMdd-HHmmss" and, when that is taken, "...-2", "...-3".
QString damagedName(const QString& path)
{
    const QString base = path + QStringLiteral(".damaged-") +
                         clock::now().toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString name = base;
    for (int n = 2; QFileInfo::exists(name) || QFileInfo::exists(name + QStringLiteral("-wal")) ||
                    QFileInfo::exists(name + QStringLiteral("-journal"));
         ++n)
        name = base + QLatin1Char('-') + QString::number(n);
    return name;
}

void pruneDamagedCopies(const QString& path)
{
    const QFileInfo file(path);
    const QString prefix = file.fileName() + QStringLiteral(".damaged-");
    struct Copy {
        QString stamp;
        int n;
        QString base;
    };
    std::vector<Copy> copies;
    const QDir dir = file.absoluteDir();
    for (const QString& entry : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!entry.startsWith(prefix))
            continue;
        QString rest = entry.mid(prefix.size());
        bool companion = false;
        for (const char* suffix : kAllCompanions)
            companion = companion || rest.endsWith(QLatin1String(suffix));
        if (companion)
            continue;
        const int n = rest.size() > 16 && rest.at(15) == QLatin1Char('-') ? rest.mid(16).toInt() : 1;
        copies.push_back({rest.left(15), n, dir.filePath(entry)});
    }
    std::sort(copies.begin(), copies.end(),
              [](const Copy& a, const Copy& b) { return a.stamp != b.stamp ? a.stamp < b.stamp : a.n < b.n; });
    for (size_t i = 0; i + SqliteRecovery::kKeptDamagedCopies < copies.size(); ++i)
        removeWithCompanions(copies[i].base);
}

struct Statement {
    sqlite3_stmt* stmt = nullptr;
    Statement(sqlite3* db, const std::string& sql)
    {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            sqlite3_finalize(stmt);
            stmt = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    explicit operator bool() const { return stmt != nullptr; }
};

std::string quoted(const char* name) { return '"' + std::string(name) + '"'; }

int columnCount(const char* columns) { return int(std::count(columns, columns + std::strlen(columns), ',')) + 1; }

// Copies a table's rows in rowid order. A read that fails is resumed past the rows it cannot
// reach: the failing row alone when its rowid still reads, else the first rowid from which
// the table reads again (found by doubling, then halving, the distance). Rows that do not go
// into the fresh table (a damaged key that repeats another) are left out.
qint64 copyTable(sqlite3* src, sqlite3* dst, const SqliteRecovery::Table& table)
{
    const std::string name = quoted(table.name);
    const int columns = columnCount(table.columns);
    Statement read(src, "SELECT rowid, " + std::string(table.columns) + " FROM " + name +
                            " WHERE rowid >= ?1 ORDER BY rowid");
    Statement probe(src, "SELECT rowid FROM " + name + " WHERE rowid >= ?1 ORDER BY rowid LIMIT 1");
    std::string params = "?1";
    for (int i = 0; i < columns; ++i)
        params += ",?" + std::to_string(i + 2);
    Statement insert(dst, "INSERT INTO " + name + "(rowid, " + table.columns + ") VALUES(" + params + ")");
    if (!read || !probe || !insert)
        return 0;

    // A rowid above the largest one is a damaged cell, not a row.
    qint64 last = LLONG_MAX;
    {
        Statement max(src, "SELECT max(rowid) FROM " + name);
        if (max && sqlite3_step(max.stmt) == SQLITE_ROW && sqlite3_column_type(max.stmt, 0) == SQLITE_INTEGER)
            last = sqlite3_column_int64(max.stmt, 0);
    }

    enum class Probe { Row, Done, Failed };
    qint64 found = 0;
    // A rowid outside [from, last] is a damaged cell that the seek landed on.
    auto probeAt = [&](qint64 from) {
        sqlite3_reset(probe.stmt);
        sqlite3_bind_int64(probe.stmt, 1, from);
        const int rc = sqlite3_step(probe.stmt);
        found = rc == SQLITE_ROW ? sqlite3_column_int64(probe.stmt, 0) : 0;
        sqlite3_reset(probe.stmt);
        if (rc == SQLITE_ROW)
            return found >= from && found <= last ? Probe::Row : Probe::Failed;
        return rc == SQLITE_DONE ? Probe::Done : Probe::Failed;
    };
    // The first rowid at or after from that a read can start at; none when the table ends.
    auto resumeFrom = [&](qint64 from) -> std::optional<qint64> {
        switch (probeAt(from)) {
        case Probe::Done:
            return std::nullopt;
        case Probe::Row:
            if (found > from)
                return found;  // the rows before it do not read
            if (found >= last)
                return std::nullopt;
            return found + 1;  // its rowid reads, its content does not
        case Probe::Failed:
            break;
        }
        qint64 bad = from;
        qint64 good = 0;
        for (qint64 step = 1;; step = step > LLONG_MAX / 2 ? LLONG_MAX : step * 2) {
            const qint64 next = bad > last - step ? last : bad + step;
            if (next <= bad)
                return std::nullopt;
            const Probe p = probeAt(next);
            if (p == Probe::Done)
                return std::nullopt;
            if (p == Probe::Row) {
                good = next;
                break;
            }
            bad = next;
        }
        while (good - bad > 1) {
            const qint64 mid = bad + (good - bad) / 2;
            if (probeAt(mid) != Probe::Row)
                bad = mid;
            else
                good = mid;
        }
        return good;
    };

    qint64 copied = 0;
    qint64 from = LLONG_MIN;
    for (;;) {
        sqlite3_reset(read.stmt);
        sqlite3_bind_int64(read.stmt, 1, from);
        int rc;
        bool ended = false;
        while ((rc = sqlite3_step(read.stmt)) == SQLITE_ROW) {
            const qint64 rowid = sqlite3_column_int64(read.stmt, 0);
            if (rowid > last)
                continue;
            sqlite3_bind_int64(insert.stmt, 1, rowid);
            for (int i = 0; i < columns; ++i)
                sqlite3_bind_value(insert.stmt, i + 2, sqlite3_column_value(read.stmt, i + 1));
            if (sqlite3_step(insert.stmt) == SQLITE_DONE)
                ++copied;
            sqlite3_reset(insert.stmt);
            sqlite3_clear_bindings(insert.stmt);
            if (rowid >= last) {
                ended = true;
                break;
            }
            from = std::max(from, rowid + 1);
        }
        sqlite3_reset(read.stmt);
        if (ended || rc == SQLITE_DONE)
            break;
        const std::optional<qint64> resume = resumeFrom(from);
        if (!resume)
            break;
        from = *resume;
    }
    return copied;
}

// AUTOINCREMENT counters, so that no rowid the damaged file ever gave out is given out again.
void copySequences(sqlite3* src, sqlite3* dst, const std::vector<SqliteRecovery::Table>& tables)
{
    Statement has(dst, "SELECT 1 FROM sqlite_master WHERE name='sqlite_sequence'");
    if (!has || sqlite3_step(has.stmt) != SQLITE_ROW)
        return;
    Statement read(src, "SELECT name, seq FROM sqlite_sequence");
    Statement raise(dst, "UPDATE sqlite_sequence SET seq=?2 WHERE name=?1 AND seq<?2");
    Statement add(dst, "INSERT INTO sqlite_sequence(name, seq) SELECT ?1, ?2 "
                       "WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name=?1)");
    if (!read || !raise || !add)
        return;
    while (sqlite3_step(read.stmt) == SQLITE_ROW) {
        const char* name = reinterpret_cast<const char*>(sqlite3_column_text(read.stmt, 0));
        if (!name || std::none_of(tables.begin(), tables.end(),
                                  [&](const SqliteRecovery::Table& t) { return std::strcmp(t.name, name) == 0; }))
            continue;
        const qint64 seq = sqlite3_column_int64(read.stmt, 1);
        for (Statement* s : {&raise, &add}) {
            sqlite3_bind_text(s->stmt, 1, name, -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(s->stmt, 2, seq);
            sqlite3_step(s->stmt);
            sqlite3_reset(s->stmt);
        }
    }
}

struct Rebuilt {
    enum Kind { Replaced, AlreadyReplaced, Failed } kind = Failed;
    qint64 rows = 0;
    QString damaged;
    QString error;
};

// Builds the fresh file beside the damaged one and renames it into place, so that the path
// always names a whole file: the damaged one until the fresh one is complete.
qint64 buildFresh(const QString& damaged, const QString& fresh, const std::vector<SqliteRecovery::Table>& tables,
                  const SqliteRecovery::CreateSchema& createSchema)
{
    sqlite3* src = nullptr;
    // Read-write, so that a journal or write-ahead log kept with the copy is applied as SQLite
    // would apply it to the original.
    const int rc = sqlite3_open_v2(native(damaged).constData(), &src, SQLITE_OPEN_READWRITE, nullptr);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> srcGuard(src, sqlite3_close);
    if (rc != SQLITE_OK)
        src = nullptr;
    else
        // A file shorter than its header says is read as far as it goes; damaged cells show as
        // errors rather than as rows.
        sqlite3_exec(src, "PRAGMA writable_schema=ON; PRAGMA cell_size_check=ON", nullptr, nullptr, nullptr);

    const int fd = createExclusive(native(fresh));
    if (fd < 0)
        throw SQLite::Exception(("cannot create " + fresh + ": " + systemError(errno)).toStdString());
    ::close(fd);
    SQLite::Database db(native(fresh).toStdString(), SQLite::OPEN_READWRITE);
    createSchema(db);
    db.exec("BEGIN");
    qint64 rows = 0;
    if (src) {
        for (const SqliteRecovery::Table& table : tables)
            rows += copyTable(src, db.getHandle(), table);
        copySequences(src, db.getHandle(), tables);
    }
    db.exec("COMMIT");
    return rows;
}

void syncFolder(const QString& path)
{
    const int fd = ::open(native(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

Rebuilt rebuild(const QString& path, const std::vector<SqliteRecovery::Table>& tables,
                const SqliteRecovery::CreateSchema& createSchema, const std::optional<struct stat>& expected)
{
    Rebuilt out;
    const QByteArray local = native(path);
    struct stat named {};
    if (::stat(local.constData(), &named) != 0) {
        if (errno == ENOENT) {
            out.kind = Rebuilt::AlreadyReplaced;  // reopening makes a new file
            return out;
        }
        out.error = systemError(errno);
        return out;
    }
    // Another connection (this process or the other one) has already put a fresh file there.
    // Checked before opening: closing a descriptor of a file drops this process's SQLite locks on it.
    if (expected && (expected->st_dev != named.st_dev || expected->st_ino != named.st_ino)) {
        out.kind = Rebuilt::AlreadyReplaced;
        return out;
    }
    const int fd = ::open(local.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        out.error = systemError(errno);
        return out;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }  // also lets go of the flock
    } closer{fd};
    // One recovery at a time across processes; the later one finds the file already replaced.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            out.error = systemError(errno);
            return out;
        }
    }
    struct stat held {};
    if (::fstat(fd, &held) != 0 || ::stat(local.constData(), &named) != 0 || held.st_dev != named.st_dev ||
        held.st_ino != named.st_ino) {
        out.kind = Rebuilt::AlreadyReplaced;
        return out;
    }

    const QString damaged = damagedName(path);
    const QString fresh = path + QStringLiteral(".recovering");
    removeWithCompanions(fresh);  // left by an attempt that did not finish
    if (!copyFile(fd, native(damaged), &out.error)) {
        removeWithCompanions(damaged);
        return out;
    }
    for (const char* suffix : kCompanions) {
        if (!copyFileAt(native(path + QLatin1String(suffix)), native(damaged + QLatin1String(suffix)), &out.error)) {
            removeWithCompanions(damaged);
            return out;
        }
    }
    try {
        out.rows = buildFresh(damaged, fresh, tables, createSchema);
    } catch (const std::exception& e) {
        out.error = QString::fromUtf8(e.what());
        removeWithCompanions(fresh);
        removeWithCompanions(damaged);
        return out;
    }
    // The damaged file's log and index would be read into the fresh file.
    for (const char* suffix : kAllCompanions)
        ::unlink(native(path + QLatin1String(suffix)).constData());
    if (::rename(native(fresh).constData(), local.constData()) != 0) {
        out.error = systemError(errno);
        removeWithCompanions(fresh);
        return out;  // the copy keeps what the removed log held
    }
    syncFolder(path);
    // The index SQLite built to read the copy is of no use once the copy is closed.
    ::unlink(native(damaged + QStringLiteral("-shm")).constData());
    pruneDamagedCopies(path);
    out.kind = Rebuilt::Replaced;
    out.damaged = damaged;
    return out;
}

}  // namespace

SqliteRecovery::SqliteRecovery(const QString& path, std::vector<Table> tables, CreateSchema createSchema, Log log)
    : m_path(path), m_tables(std::move(tables)), m_createSchema(std::move(createSchema)), m_log(std::move(log))
{
}

void SqliteRecovery::setPath(const QString& path)
{
    if (path == m_path)
        return;
    m_path = path;
    m_opened.reset();
}

bool SqliteRecovery::isDamage(const std::exception& e)
{
    const auto* sqliteError = dynamic_cast<const SQLite::Exception*>(&e);
    if (!sqliteError)
        return false;
    for (const int code : {sqliteError->getErrorCode(), sqliteError->getExtendedErrorCode()}) {
        if (code >= 0 && ((code & 0xff) == SQLITE_NOTADB || (code & 0xff) == SQLITE_CORRUPT))
            return true;
    }
    return false;
}

bool SqliteRecovery::createPrivateFile(const QString& path)
{
    const QByteArray local = native(path);
    const int fd = createExclusive(local);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno != EEXIST)
        return false;
    struct stat st {};
    if (::stat(local.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    return (st.st_mode & 077) == 0 || ::chmod(local.constData(), st.st_mode & 0700) == 0;
}

std::optional<SqliteRecovery::Identity> SqliteRecovery::identityOf(const QString& path)
{
    struct stat st {};
    if (::stat(native(path).constData(), &st) != 0)
        return std::nullopt;
    return Identity{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}

void SqliteRecovery::opened() { m_opened = identityOf(m_path); }

bool SqliteRecovery::replacedSinceOpened() const { return m_opened && identityOf(m_path) != m_opened; }

bool SqliteRecovery::recover(const std::exception& e)
{
    if (!isDamage(e) || m_path.isEmpty())
        return false;
    const qint64 now = clock::nowMSecs();
    {
        std::lock_guard lock(statesMutex());
        const FileState& state = stateOf(m_path);
        // A recovery that failed (a full disk, say) is tried again a minute later, not on each call.
        if (state.lastFailedRecovery && now >= *state.lastFailedRecovery &&
            now - *state.lastFailedRecovery < kReportIntervalMs)
            return false;
    }
    std::optional<struct stat> expected;
    if (m_opened) {
        struct stat st {};
        st.st_dev = dev_t(m_opened->device);
        st.st_ino = ino_t(m_opened->inode);
        expected = st;
    }
    const Rebuilt result = rebuild(m_path, m_tables, m_createSchema, expected);
    m_opened.reset();
    switch (result.kind) {
    case Rebuilt::Replaced:
        if (m_log)
            m_log(QStringLiteral("%1 could not be read (%2): %3 rows copied into a fresh file, the damaged file kept as %4")
                      .arg(m_path, QString::fromUtf8(e.what()))
                      .arg(result.rows)
                      .arg(QFileInfo(result.damaged).fileName()));
        return true;
    case Rebuilt::AlreadyReplaced:
        return true;
    case Rebuilt::Failed:
        break;
    }
    {
        std::lock_guard lock(statesMutex());
        stateOf(m_path).lastFailedRecovery = now;
    }
    failed(QStringLiteral("recovery of the damaged file"), result.error);
    return false;
}

void SqliteRecovery::failed(const QString& what, const std::exception& e) { failed(what, QString::fromUtf8(e.what())); }

void SqliteRecovery::failed(const QString& what, const QString& error)
{
    const qint64 now = clock::nowMSecs();
    qint64 unreported = 0;
    {
        std::lock_guard lock(statesMutex());
        FileState& state = stateOf(m_path);
        if (state.lastReport && now >= *state.lastReport && now - *state.lastReport < kReportIntervalMs) {
            ++state.unreported;
            return;
        }
        unreported = state.unreported;
        state.unreported = 0;
        state.lastReport = now;
    }
    if (!m_log)
        return;
    QString line = QStringLiteral("%1 failed on %2: %3").arg(what, m_path, error);
    if (unreported > 0)
        line += QStringLiteral(" (%1 more failures since the last report)").arg(unreported);
    m_log(line);
}

}  // namespace platform
