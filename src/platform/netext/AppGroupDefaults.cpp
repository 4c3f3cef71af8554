/*
 * Stores the app group's defaults as rows of one SQLite table. Each value is encoded by Writer
 * into a tagged byte form that starts with a version byte, and Reader decodes it. Reads and writes
 * go through withDatabase, which opens the shared file lazily, retries busy answers until a
 * deadline and hands other failures to the recovery helper. A main-thread write that meets a
 * locked file is kept in a process-wide Deferred table instead. This process's reads and allKeys
 * overlay those kept writes, and a timer chain (retryKept) and an aboutToQuit hook
 * (flushKeptAtQuit) commit them later. Per-group flush locks, plus the rule that later writes join
 * or follow the kept ones, keep commits in the order the writes were made.
 */
#include "platform/netext/AppGroupDefaults.h"

#include "platform/Paths.h"
#include "platform/Settings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QThread>
#include <QTimer>
#include <QtEndian>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <cstring>
#include <sqlite3.h>
#include <stdexcept>
#include <utility>

Q_LOGGING_CATEGORY(lcAppGroup, "velmo.appgroup")

namespace platform {

namespace {

// First byte of every encoded value; decodeValue treats any other first byte as unreadable.
constexpr char kFormatVersion = 1;
// Deepest nesting allowed: the top value is depth 0 and each map entry or list item is one deeper.
// Writer refuses deeper values and Reader treats them as unreadable.
constexpr int kMaxDepth = 32;
// Used by both database() and the recovery helper set up in the constructor, so a rebuilt file
// gets the same table.
const char* const kCreateSql =
    "CREATE TABLE IF NOT EXISTS defaults(key TEXT PRIMARY KEY NOT NULL, value BLOB NOT NULL)";

// Tags of the value encoding.
enum Tag : char {
    // Every encoded value starts with one of these bytes; they are stored in files, so changing
    // one makes existing values unreadable.
    TagNull = '0',
    TagText = 'S',
    TagInt = 'I',
    TagUInt = 'U',
    TagReal = 'D',
    TagFlag = 'B',
    TagMap = 'M',
    TagList = 'L',
    TagBytes = 'Y',
    TagDate = 'T',
};

// Appends one value to out as a tag followed by one of three things: a fixed 8-byte big-endian
// number, a 4-byte big-endian length and that many bytes, or a 4-byte count and the items. For
// example, the text "hi" is the text tag, 00 00 00 02, 'h', 'i'.
class Writer {
public:
    // Returns false for a kind it cannot store or for nesting past kMaxDepth; out then holds a
    // partial encoding, which encodeValue discards.
    bool value(const QVariant& v, int depth)
    {
        if (depth > kMaxDepth)
            return false;
        if (!v.isValid() || v.isNull()) {
            // Null inside a container (a JSON null); the empty text and empty bytes are not null.
            if (v.metaType().id() == QMetaType::QString)
                return text(v.toString());
            if (v.metaType().id() == QMetaType::QByteArray)
                return bytes(TagBytes, QByteArray());
            // Any other null or invalid value becomes the null tag with no payload.
            out.append(TagNull);
            return true;
        }
        switch (v.metaType().id()) {
        case QMetaType::QString:
            return text(v.toString());
        case QMetaType::Bool:
            out.append(TagFlag);
            out.append(v.toBool() ? '\1' : '\0');
            return true;
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::SChar:
            // All signed kinds share one tag and are stored as 64-bit two's-complement bits, so -1
            // becomes FF FF FF FF FF FF FF FF; Reader returns every one of them as a qint64.
            return integer(TagInt, quint64(v.toLongLong()));
        case QMetaType::UInt:
        case QMetaType::UShort:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
        case QMetaType::UChar:
            return integer(TagUInt, v.toULongLong());
        case QMetaType::Double:
        case QMetaType::Float: {
            // Float widens to double, and the exact bits are stored, so the value round-trips bit
            // for bit.
            const double d = v.toDouble();
            quint64 raw;
            static_assert(sizeof raw == sizeof d);
            std::memcpy(&raw, &d, sizeof raw);
            return integer(TagReal, raw);
        }
        case QMetaType::QByteArray:
            return bytes(TagBytes, v.toByteArray());
        case QMetaType::QDateTime: {
            const QDateTime t = v.toDateTime();
            // An invalid date has no millisecond count, so the whole value is refused.
            if (!t.isValid())
                return false;
            // Stored as milliseconds since the epoch; the time zone is not kept, and Reader
            // returns the date in UTC.
            return integer(TagDate, quint64(t.toMSecsSinceEpoch()));
        }
        case QMetaType::QVariantMap:
        case QMetaType::QVariantHash: {
            // Exactly one of map and hash is filled, so the count is that container's size; both
            // kinds decode as a QVariantMap.
            const QVariantMap map = v.metaType().id() == QMetaType::QVariantMap ? v.toMap() : QVariantMap();
            const QVariantHash hash = v.metaType().id() == QMetaType::QVariantHash ? v.toHash() : QVariantHash();
            out.append(TagMap);
            count(quint32(map.size() + hash.size()));
            for (auto it = map.begin(); it != map.end(); ++it)
                if (!entry(it.key(), it.value(), depth))
                    return false;
            for (auto it = hash.begin(); it != hash.end(); ++it)
                if (!entry(it.key(), it.value(), depth))
                    return false;
            return true;
        }
        case QMetaType::QVariantList:
        case QMetaType::QStringList: {
            // A QStringList becomes a list of text values and reads back as a QVariantList.
            const QVariantList list = v.toList();
            out.append(TagList);
            count(quint32(list.size()));
            for (const QVariant& item : list)
                if (!value(item, depth + 1))
                    return false;
            return true;
        }
        default:
            // Any other kind refuses the whole value, wherever it sits in the tree.
            return false;
        }
    }

    QByteArray out;

private:
    // Map keys are written as length-prefixed UTF-8 with no tag; the value sits one level deeper.
    bool entry(const QString& key, const QVariant& v, int depth)
    {
        raw(key.toUtf8());
        return value(v, depth + 1);
    }
    bool text(const QString& s)
    {
        return bytes(TagText, s.toUtf8());
    }
    bool bytes(char tag, const QByteArray& b)
    {
        out.append(tag);
        raw(b);
        return true;
    }
    void raw(const QByteArray& b)
    {
        count(quint32(b.size()));
        out.append(b);
    }
    void count(quint32 n)
    {
        char buf[4];
        qToBigEndian(n, buf);
        out.append(buf, 4);
    }
    // Also carries doubles and dates as raw 64-bit patterns.
    bool integer(char tag, quint64 n)
    {
        out.append(tag);
        char buf[8];
        qToBigEndian(n, buf);
        out.append(buf, 8);
        return true;
    }
};

// Parses what Writer wrote, advancing m_pos as it goes. Every step checks how many bytes are left,
// so damaged input yields false instead of a read past the end.
class Reader {
public:
    explicit Reader(const QByteArray& in) : m_in(in) {}

    bool value(QVariant& v, int depth)
    {
        // Running out of bytes before a tag, or meeting an unknown tag, makes the whole value
        // unreadable.
        if (depth > kMaxDepth || m_pos >= m_in.size())
            return false;
        const char tag = m_in.at(m_pos++);
        switch (tag) {
        case TagNull:
            v = QVariant();
            return true;
        case TagText: {
            QByteArray b;
            if (!raw(b))
                return false;
            v = QString::fromUtf8(b);
            return true;
        }
        case TagBytes: {
            QByteArray b;
            if (!raw(b))
                return false;
            v = b;
            return true;
        }
        case TagFlag:
            if (m_pos >= m_in.size())
                return false;
            // Any nonzero byte reads as true.
            v = m_in.at(m_pos++) != '\0';
            return true;
        case TagInt:
        case TagUInt:
        case TagReal:
        case TagDate: {
            quint64 n;
            if (!integer(n))
                return false;
            if (tag == TagInt) {
                v = qint64(n);
            } else if (tag == TagUInt) {
                v = n;
            } else if (tag == TagReal) {
                double d;
                std::memcpy(&d, &n, sizeof d);
                v = d;
            } else {
                v = QDateTime::fromMSecsSinceEpoch(qint64(n), Qt::UTC);
            }
            return true;
        }
        case TagMap: {
            quint32 n;
            if (!count(n))
                return false;
            QVariantMap map;
            // A key that appears twice in the input keeps its last value.
            for (quint32 i = 0; i < n; ++i) {
                QByteArray key;
                QVariant item;
                if (!raw(key) || !value(item, depth + 1))
                    return false;
                map.insert(QString::fromUtf8(key), item);
            }
            v = map;
            return true;
        }
        case TagList: {
            quint32 n;
            if (!count(n))
                return false;
            QVariantList list;
            for (quint32 i = 0; i < n; ++i) {
                QVariant item;
                if (!value(item, depth + 1))
                    return false;
                list.append(item);
            }
            v = list;
            return true;
        }
        default:
            return false;
        }
    }

    // decodeValue requires this, so trailing bytes after a complete value make it unreadable.
    bool atEnd() const { return m_pos == m_in.size(); }

private:
    // Counts are checked against what is left, so a damaged count never allocates much.
    bool count(quint32& n)
    {
        // Example: with 10 bytes left after the count, a count of 11 fails and 10 passes. For maps
        // and lists it is an item count, and each item takes at least one byte, so the bound still
        // holds.
        if (m_in.size() - m_pos < 4)
            return false;
        n = qFromBigEndian<quint32>(m_in.constData() + m_pos);
        m_pos += 4;
        return qsizetype(n) <= m_in.size() - m_pos;
    }
    bool raw(QByteArray& b)
    {
        quint32 n;
        if (!count(n))
            return false;
        // The count check has already guaranteed that n bytes remain, so mid returns exactly n.
        b = m_in.mid(m_pos, qsizetype(n));
        m_pos += qsizetype(n);
        return true;
    }
    bool integer(quint64& n)
    {
        if (m_in.size() - m_pos < 8)
            return false;
        n = qFromBigEndian<quint64>(m_in.constData() + m_pos);
        m_pos += 8;
        return true;
    }

    // Held by reference, so the Reader must not outlive the array it parses.
    const QByteArray& m_in;
    qsizetype m_pos = 0;
};

// toStdString yields UTF-8, the form in which keys and paths are handed to SQLite.
std::string utf8(const QString& s) { return s.toStdString(); }

// The extension may be stopped while it holds the file's write lock: the main thread waits a
// short bound at most, and what it could not write is kept here and written later from its event
// loop. Reads of this process see it at once. While anything is kept for a group, later writes of
// this process go behind it (the main thread's join it; another thread writes it first, with its
// own), so another process never sees a later write without the earlier ones.
std::atomic<bool> g_eventLoopExpected{true};

// False before a QCoreApplication exists, so writes made then are never kept.
bool onMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// The kept writes of one group, plus the state of its retry chain.
struct KeptGroup {
    // In the order they were made, one per key (its last); the value, or none for a removal.
    std::vector<std::pair<QString, std::optional<QByteArray>>> writes;
    // True while a retryKept round is scheduled for the group; write() checks it so that only one
    // chain runs per group.
    bool retrying = false;
    // Held by whoever writes them, so an older copy never lands after a newer one.
    std::mutex flushing;
};

// Process-wide table of kept writes. mutex guards groups and quitHooked. A group's flushing lock
// may be held while mutex is taken, but never the other way round.
struct Deferred {
    std::mutex mutex;
    std::map<QString, KeptGroup> groups;  // never erased: a flush may hold an entry's lock
    bool quitHooked = false;
};

Deferred& deferred()
{
    // Allocated and never deleted, so no static destructor ever runs on it.
    static auto* d = new Deferred;  // posted retries may run until the very end
    return *d;
}

// An outer nullopt means nothing is kept for the key, so the file is read; an inner nullopt means
// a kept removal. The lookup never creates a group entry.
std::optional<std::optional<QByteArray>> deferredValue(const QString& groupId, const QString& key)
{
    Deferred& d = deferred();
    std::lock_guard lock(d.mutex);
    const auto group = d.groups.find(groupId);
    if (group == d.groups.end())
        return std::nullopt;
    for (auto it = group->second.writes.rbegin(); it != group->second.writes.rend(); ++it)
        if (it->first == key)
            return it->second;
    return std::nullopt;
}

// Lists the keys for the warning logged when a quit flush misses its deadline.
QString keyList(const std::vector<std::pair<QString, std::optional<QByteArray>>>& writes)
{
    QStringList keys;
    for (const auto& write : writes)
        keys.append(write.first);
    return keys.join(QStringLiteral(", "));
}

}  // namespace

// The recovery helper starts with an empty path; database() gives it the real one just before
// opening.
AppGroupDefaults::AppGroupDefaults(const QString& groupId)
    : m_groupId(groupId),
      m_recovery(QString(), {{"defaults", "key, value"}}, [](SQLite::Database& db) { db.exec(kCreateSql); },
                 [](const QString& line) { qCWarning(lcAppGroup, "%s", qUtf8Printable(line)); })
{
}

AppGroupDefaults::~AppGroupDefaults() = default;

QString AppGroupDefaults::filePath(const QString& groupId)
{
    const QString folder = paths::appGroup(groupId);
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/defaults.sqlite");
}

std::optional<QByteArray> AppGroupDefaults::encodeValue(const QVariant& value)
{
    Writer w;
    w.out.append(kFormatVersion);
    if (!w.value(value, 0))
        return std::nullopt;
    return w.out;
}

// Every failure gives an invalid QVariant, the same result as an absent key, so callers cannot
// tell the two apart.
QVariant AppGroupDefaults::decodeValue(const QByteArray& bytes)
{
    if (bytes.isEmpty() || bytes.at(0) != kFormatVersion)
        return {};
    const QByteArray body = bytes.mid(1);
    Reader r(body);
    QVariant v;
    if (!r.value(v, 0) || !r.atEnd())
        return {};
    return v;
}

// The connection is cached in m_db and reused until the other process replaces the file or
// withDatabase drops it after damage.
SQLite::Database& AppGroupDefaults::database() const
{
    // The other process may have put a fresh file in place of a damaged one.
    if (m_db && m_recovery.replacedSinceOpened())
        m_db.reset();
    if (m_db)
        return *m_db;
    const QString path = filePath(m_groupId);  // makes the group folder, on first use
    // A group that is not an identifier has no file (SQLite would open a private one for "").
    if (path.isEmpty())
        throw std::runtime_error("the group is not a plain name");
    m_recovery.setPath(path);
    // Owner-only before SQLite opens it; SQLite gives the -wal and -shm files the same mode.
    SqliteRecovery::createPrivateFile(path);
    // The busy time-out given here is only a starting value; withDatabase resets it on every call
    // to what is left of its own deadline.
    auto db = std::make_unique<SQLite::Database>(utf8(path), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                                                 settings::limit(settings::Key::AppGroupBusyTimeoutMs));
    m_recovery.opened();
    // WAL lets the other process read while this one writes; the mode is kept in the file.
    db->exec("PRAGMA journal_mode=WAL");
    db->exec("PRAGMA synchronous=NORMAL");
    // m_db is set only after every step has succeeded, so a throw above leaves no half-prepared
    // connection and the next call opens the file again.
    db->exec(kCreateSql);
    m_db = std::move(db);
    return *m_db;
}

template <typename T, typename Fn>
T AppGroupDefaults::withDatabase(const char* what, T failed, Fn&& op, int busyMs, bool* busy) const
{
    // The client and the extension write at once. SQLite answers "busy" without waiting where
    // waiting could deadlock (two connections switching a new file to WAL together, say): the
    // call is then made again, until the busy time-out has passed, rather than dropped.
    const int fullMs = int(settings::limit(settings::Key::AppGroupBusyTimeoutMs));
    // Example: a busyMs of 200 with a full time-out of 5000 waits at most 200 ms; a negative
    // busyMs means the full time-out.
    const int boundMs = busyMs >= 0 ? std::min(busyMs, fullMs) : fullMs;
    QDeadlineTimer deadline(boundMs);
    // Pauses between tries double from 1 ms up to a cap of 50: 1, 2, 4, 8, 16, 32, 50, 50.
    int pauseMs = 1;
    auto attempt = [&]() -> T {
        for (;;) {
            try {
                SQLite::Database& db = database();
                // SQLite's own waiting is bounded by the same deadline, so its waits and these
                // pauses together stay within boundMs.
                db.setBusyTimeout(int(std::max<qint64>(0, deadline.remainingTime())));
                return op(db);
            } catch (const SQLite::Exception& e) {
                // The low byte of an extended result code is the primary code, so every variant of
                // busy or locked matches.
                const int code = e.getErrorCode() & 0xff;
                const bool locked = code == SQLITE_BUSY || code == SQLITE_LOCKED;
                // Only a caller that passed busy gets this soft failure; for any other caller the
                // exception goes on to the recovery helper.
                if (locked && busy && deadline.hasExpired()) {
                    *busy = true;
                    return failed;
                }
                // Errors other than busy go straight to the recovery helper; busy ones are
                // rethrown only once the deadline has passed.
                if (!locked || deadline.hasExpired())
                    throw;
                QThread::msleep(pauseMs);
                pauseMs = std::min(pauseMs * 2, 50);
            }
        }
    };
    // Only a damaged file loses the connection: on a full disk a new one might not even open,
    // while this one still reads.
    return m_recovery.run(what, failed, attempt, [this] { m_db.reset(); });
}

// Kept writes of this process override the file, so a deferred write is visible here at once; a
// kept removal reads as absent without touching the file.
QVariant AppGroupDefaults::objectForKey(const QString& key) const
{
    if (const auto kept = deferredValue(m_groupId, key))
        return *kept ? decodeValue(**kept) : QVariant();
    // m_mutex serializes use of the single connection among threads that share this object.
    std::lock_guard lock(m_mutex);
    return withDatabase("read", QVariant(), [&](SQLite::Database& db) {
        SQLite::Statement q(db, "SELECT value FROM defaults WHERE key=?");
        q.bind(1, utf8(key));
        if (!q.executeStep())
            return QVariant();
        const SQLite::Column c = q.getColumn(0);
        // The blob is copied into the QByteArray before the statement is destroyed.
        return decodeValue(QByteArray(static_cast<const char*>(c.getBlob()), c.getBytes()));
    });
}

QString AppGroupDefaults::stringForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    // Only an exact type match counts, so a stored number is never converted to text.
    return v.metaType().id() == QMetaType::QString ? v.toString() : QString();
}

QVariantMap AppGroupDefaults::dictionaryForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    return v.metaType().id() == QMetaType::QVariantMap ? v.toMap() : QVariantMap();
}

QVariantList AppGroupDefaults::arrayForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    // A stored QStringList reads back as a QVariantList, so it is found here.
    return v.metaType().id() == QMetaType::QVariantList ? v.toList() : QVariantList();
}

QByteArray AppGroupDefaults::dataForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    return v.metaType().id() == QMetaType::QByteArray ? v.toByteArray() : QByteArray();
}

// Reads the file's keys first, then overlays the kept writes: a kept removal hides a stored key,
// and a kept value adds its key once. The two locks are taken one after the other, never together.
QStringList AppGroupDefaults::allKeys() const
{
    QStringList keys;
    {
        std::lock_guard lock(m_mutex);
        keys = withDatabase("keys", QStringList(), [](SQLite::Database& db) {
            QStringList stored;
            SQLite::Statement q(db, "SELECT key FROM defaults ORDER BY key");
            while (q.executeStep())
                stored.append(QString::fromStdString(q.getColumn(0).getString()));
            return stored;
        });
    }
    Deferred& d = deferred();
    std::lock_guard lock(d.mutex);
    if (const auto group = d.groups.find(m_groupId); group != d.groups.end() && !group->second.writes.empty()) {
        for (const auto& [key, value] : group->second.writes) {
            keys.removeAll(key);
            if (value)
                keys.append(key);
        }
        // Sorted again because the appended keys went to the end.
        keys.sort();
    }
    return keys;
}

bool AppGroupDefaults::setObject(const QString& key, const QVariant& value)
{
    // A null text or bytes value is stored as empty text or empty bytes rather than removing the
    // key; QVariant(), or a null of any other kind, removes it.
    if (!value.isValid() || (value.isNull() && value.metaType().id() != QMetaType::QString &&
                             value.metaType().id() != QMetaType::QByteArray))
        return removeObjectForKey(key);
    const auto encoded = encodeValue(value);
    if (!encoded) {
        qCWarning(lcAppGroup, "app group defaults: value of %s has a kind that cannot be stored", qPrintable(key));
        return false;
    }
    return write(key, encoded);
}

bool AppGroupDefaults::removeObjectForKey(const QString& key) { return write(key, std::nullopt); }

void AppGroupDefaults::setEventLoopExpected(bool expected) { g_eventLoopExpected = expected; }

bool AppGroupDefaults::write(const QString& key, const std::optional<QByteArray>& encoded)
{
    // Only a main thread that runs an event loop may keep writes, because the retry depends on a
    // timer firing there.
    const bool mayKeep = onMainThread() && g_eventLoopExpected;
    Deferred& d = deferred();
    KeptGroup* behind = nullptr;
    {
        std::lock_guard lock(d.mutex);
        KeptGroup& group = d.groups[m_groupId];
        // Once anything is kept for the group, no write of this process may reach the file ahead
        // of it.
        if (!group.writes.empty()) {
            if (!mayKeep) {
                // The group entry is never erased, so this pointer stays valid after the lock is
                // released.
                behind = &group;
            } else {
                // The key's earlier kept write is dropped and the new one goes last, leaving one
                // entry per key in order of its latest write. The call reports success although
                // nothing is on disk yet.
                std::erase_if(group.writes, [&](const Write& w) { return w.first == key; });
                group.writes.emplace_back(key, encoded);
                return true;
            }
        }
    }
    if (behind) {
        // Off the main thread, the kept writes and this one are committed in a single transaction
        // under the flush lock, waiting up to the full time-out.
        std::lock_guard flushLock(behind->flushing);
        const Written done =
            writeKept(m_groupId, *this, Write{key, encoded}, settings::limit(settings::Key::AppGroupBusyTimeoutMs));
        if (done == Written::Busy)
            qCWarning(lcAppGroup, "app group defaults: the file stayed locked; %s was not written", qPrintable(key));
        return done == Written::Yes;
    }
    const Written done =
        writeNow({{key, encoded}}, mayKeep ? settings::limit(settings::Key::AppGroupMainThreadBusyMs) : -1);
    if (done != Written::Busy)
        return done == Written::Yes;
    {
        std::lock_guard lock(d.mutex);
        KeptGroup& group = d.groups[m_groupId];
        // Kept meanwhile: a newer write of the key.
        if (std::none_of(group.writes.begin(), group.writes.end(), [&](const Write& w) { return w.first == key; }))
            group.writes.emplace_back(key, encoded);
        // The quit hook is connected once per process, on the first kept write.
        if (!d.quitHooked) {
            d.quitHooked = true;
            // Nothing kept is lost when the client quits: written then, within one busy time-out.
            QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] { flushKeptAtQuit(); });
        }
        // If a retry chain is already pending for the group, it will pick this write up; otherwise
        // a new chain starts below.
        if (std::exchange(group.retrying, true))
            return true;
    }
    qCWarning(lcAppGroup, "app group defaults: the file is locked; %s is written later", qPrintable(key));
    // The application object is the timer's context, so retryKept runs in the main thread's event
    // loop.
    QTimer::singleShot(settings::limit(settings::Key::AppGroupDeferredRetryMs), QCoreApplication::instance(),
                       [groupId = m_groupId] { retryKept(groupId); });
    return true;
}

// All writes share one IMMEDIATE transaction, which takes the write lock at its start, so a busy
// file is met before any row changes. If commit is never reached, the SQLiteCpp transaction rolls
// back when it is destroyed.
AppGroupDefaults::Written AppGroupDefaults::writeNow(const std::vector<Write>& writes, int busyMs)
{
    std::lock_guard lock(m_mutex);
    bool busy = false;
    const bool ok = withDatabase(
        writes.size() == 1 && !writes.front().second ? "remove" : "write", false,
        [&](SQLite::Database& db) {
            SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
            for (const auto& [key, encoded] : writes) {
                if (encoded) {
                    SQLite::Statement q(db, "INSERT INTO defaults(key, value) VALUES(?, ?) "
                                            "ON CONFLICT(key) DO UPDATE SET value=excluded.value");
                    q.bind(1, utf8(key));
                    q.bind(2, encoded->constData(), int(encoded->size()));
                    q.exec();
                } else {
                    SQLite::Statement q(db, "DELETE FROM defaults WHERE key=?");
                    q.bind(1, utf8(key));
                    q.exec();
                }
            }
            transaction.commit();
            return true;
        },
        busyMs, busyMs >= 0 ? &busy : nullptr);
    return ok ? Written::Yes : busy ? Written::Busy : Written::Failed;
}

// Takes a snapshot of the kept list, writes it plus extra, then removes only the entries in the
// snapshot.
AppGroupDefaults::Written AppGroupDefaults::writeKept(const QString& groupId, AppGroupDefaults& store,
                                                      const std::optional<Write>& extra, int busyMs)
{
    Deferred& d = deferred();
    std::vector<Write> batch;
    {
        std::lock_guard lock(d.mutex);
        batch = d.groups[groupId].writes;
    }
    const std::size_t kept = batch.size();
    if (extra)
        batch.push_back(*extra);
    if (batch.empty())
        return Written::Yes;
    const Written done = store.writeNow(batch, busyMs);
    // Busy leaves the kept list untouched for a later round.
    if (done == Written::Busy)
        return done;
    // Written, or refused for good; one made meanwhile waits for the next round.
    std::lock_guard lock(d.mutex);
    auto& writes = d.groups[groupId].writes;
    // Entries match on key and value, so a different value kept for the same key while this batch
    // was being written survives. On Failed the snapshot entries are dropped as well.
    for (std::size_t i = 0; i < kept; ++i)
        std::erase(writes, batch[i]);
    return done;
}

// One round of a group's retry chain, run from the main thread's event loop: one try without
// waiting, then another round after the retry interval for as long as anything stays kept.
void AppGroupDefaults::retryKept(const QString& groupId)
{
    Deferred& d = deferred();
    KeptGroup* group;
    {
        std::lock_guard lock(d.mutex);
        // The pointer is used after the lock is released; this is possible because group entries
        // are never erased.
        group = &d.groups[groupId];
    }
    {
        // Another thread writing them now: the next round looks again.
        std::unique_lock flushLock(group->flushing, std::try_to_lock);
        if (flushLock.owns_lock()) {
            // A fresh store opens its own connection, so a round needs no object belonging to the
            // original writer.
            AppGroupDefaults store(groupId);
            // A busyMs of 0 creates a deadline that has already passed, so a busy file answers
            // Busy at once and the event loop is not held.
            writeKept(groupId, store, std::nullopt, 0);
        }
    }
    std::lock_guard lock(d.mutex);
    // Cleared under the same lock that write() sets it under, so a write kept after this point
    // starts a new chain.
    if (group->writes.empty()) {
        group->retrying = false;
        return;
    }
    QTimer::singleShot(settings::limit(settings::Key::AppGroupDeferredRetryMs), QCoreApplication::instance(),
                       [groupId] { retryKept(groupId); });
}

// Runs on aboutToQuit and writes each group's kept list, waiting for its flush lock and for the
// file within one shared deadline. It logs the keys of any group it could not write.
void AppGroupDefaults::flushKeptAtQuit()
{
    // One bound for the whole flush, however many groups and keys wait: the quit is held that long at most.
    const QDeadlineTimer deadline(settings::limit(settings::Key::AppGroupBusyTimeoutMs));
    const auto pollMs = settings::limit(settings::Key::AppGroupQuitFlushPollMs);
    Deferred& d = deferred();
    // A snapshot, by pointer, of the groups that have kept writes; groups are never erased, so the
    // pointers stay valid.
    std::vector<std::pair<QString, KeptGroup*>> groups;
    {
        std::lock_guard lock(d.mutex);
        for (auto& [groupId, group] : d.groups)
            if (!group.writes.empty())
                groups.emplace_back(groupId, &group);
    }
    for (const auto& [groupId, group] : groups) {
        // Polled rather than a timed lock, which the thread sanitizer does not follow.
        std::unique_lock flushLock(group->flushing, std::try_to_lock);
        while (!flushLock.owns_lock() && !deadline.hasExpired()) {
            // Each pause is the poll interval, cut to what remains of the deadline but never below
            // 1 ms.
            QThread::msleep(std::min<qint64>(pollMs, std::max<qint64>(1, deadline.remainingTime())));
            flushLock.try_lock();
        }
        if (flushLock.owns_lock()) {
            AppGroupDefaults store(groupId);
            // The file gets what remains of the shared deadline; a Failed result is not retried
            // and counts as finished here.
            if (writeKept(groupId, store, std::nullopt, int(deadline.remainingTime())) != Written::Busy)
                continue;
        }
        // Reached when the flush lock or the file stayed busy past the deadline; the keys still
        // kept are named in the warning.
        std::lock_guard lock(d.mutex);
        qCWarning(lcAppGroup, "app group defaults: the file of %s stayed locked through the quit; not written: %s",
                  qPrintable(groupId), qPrintable(keyList(group->writes)));
    }
}

// Opens the connection if needed and runs nothing on it, so true means only that the file could be
// opened.
bool AppGroupDefaults::synchronize()
{
    std::lock_guard lock(m_mutex);
    return withDatabase("open", false, [](SQLite::Database&) { return true; });
}

}  // namespace platform
