/*
 * Keeps analytics events in one SQLite table, one JSON row each, behind a single mutex. Public
 * methods take m_mutex and hand their work to run(). run() reopens a missing connection, and on a
 * damage error it closes, asks m_recovery to rebuild the file once and repeats the work; other
 * failures are reported through m_recovery. Prepared statements are cached by their SQL text and
 * dropped with the connection. m_messageCount is set by one count at open and then adjusted by
 * every insert and delete through SQLite's change count.
 */
#include "CorvantisAnalyticsSDK/ZAMessageQueueBySqlite.h"

#include "CorvantisAnalyticsSDK/CorvantisAnalyticsSDK.h"
#include "CorvantisAnalyticsSDK/ZALogger.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>

namespace {

// AUTOINCREMENT never reuses an id, so ordering by id ascending gives the oldest rows first.
const char* const kCreateSql =
    "create table if not exists dataCache (id INTEGER PRIMARY KEY AUTOINCREMENT, type TEXT, content TEXT)";
const char* const kInsertSql = "INSERT INTO dataCache(type, content) values(?, ?)";
// QString::asprintf fills in the batch size, so each different size is its own SQL text and gets
// its own cached statement.
const char* const kReadSql = "SELECT id, content FROM dataCache ORDER BY id ASC LIMIT %llu";
const char* const kRemoveFirstSql =
    "DELETE FROM dataCache WHERE id IN (SELECT id FROM dataCache ORDER BY id ASC LIMIT %llu);";
const char* const kRemoveIdSql = "DELETE FROM dataCache WHERE id = ?";
const char* const kRemoveAllSql = "DELETE FROM dataCache";
const char* const kCountSql = "select count(*) from dataCache";

// Used only when there is neither a callback nor a shared SDK.
constexpr quint64 kDefaultMaxCacheSize = 10000;
// Example: with a cap of 10000 and 10000 rows, an insert first drops to 9900 rows and then ends at
// 9901.
constexpr quint64 kRowsDroppedWhenFull = 100;

// The stateless decoder reports an error for any invalid sequence in the buffer; an empty buffer
// passes.
bool isUtf8(const char* data, int size)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)decoder.decode(QByteArrayView(data, size));
    return !decoder.hasError();
}

// A statement that failed keeps its error until reset; that error has been handled already.
void resetQuietly(SQLite::Statement& stmt)
{
    try {
        stmt.reset();
    } catch (const SQLite::Exception&) {
    }
}

QString describe(const ZAMessageQueueBySqlite* queue) { return zaDescribe("ZAMessageQueueBySqlite", queue); }

}  // namespace

// The path is left empty here and set in open. The rebuild salvages the type and content columns
// of dataCache, creates the schema in the new file through the callback, and logs through ZALog.
platform::SqliteRecovery ZAMessageQueueBySqlite::makeRecovery()
{
    return platform::SqliteRecovery(
        QString(), {{"dataCache", "type, content"}}, [](SQLite::Database& db) { db.exec(kCreateSql); },
        [](const QString& line) { ZALog(line); });
}

std::unique_ptr<ZAMessageQueueBySqlite> ZAMessageQueueBySqlite::initWithFilePath(const QString& filePath,
                                                                                 std::function<quint64()> maxCacheSize)
{
    // The callback is stored before open, so the first insert already uses it; when open fails,
    // the unique_ptr destroys the half-built queue.
    std::unique_ptr<ZAMessageQueueBySqlite> queue(new ZAMessageQueueBySqlite);
    queue->m_maxCacheSize = std::move(maxCacheSize);
    if (!queue->open(filePath))
        return nullptr;
    return queue;
}

bool ZAMessageQueueBySqlite::open(const QString& filePath)
{
    if (sqlite3_initialize() != SQLITE_OK) {
        ZALog(QStringLiteral("failed to initialize SQLite."));
        return false;
    }
    std::lock_guard lock(m_mutex);
    m_filePath = filePath;
    m_recovery.setPath(filePath);
    // At most one recovery: a first failure whose recover succeeds opens again; a second failure,
    // or a failed recover, returns false.
    for (int attempt = 0;; ++attempt) {
        try {
            openOrThrow();
            ZALog(QStringLiteral("SQLites is opened. current count is %1").arg(m_messageCount));
            return true;
        } catch (const SQLite::Exception& e) {
            // The statements and the connection go before recovery, so a failed open leaves no
            // connection behind.
            closeLocked();
            if (attempt == 0 && m_recovery.recover(e))
                continue;
            ZALog(QStringLiteral("Create dataCache Failure %1").arg(QString::fromUtf8(e.what())));
            return false;
        }
    }
}

// The steps run in order: create the file, open, tell m_recovery, set the journal, create the
// table, count. A throw can leave m_database set, so every caller follows a failure with
// closeLocked.
void ZAMessageQueueBySqlite::openOrThrow()
{
    // Owner-only from its first byte; SQLite gives the -wal and -shm files the same mode.
    platform::SqliteRecovery::createPrivateFile(m_filePath);
    try {
        m_database = std::make_unique<SQLite::Database>(QFile::encodeName(m_filePath).toStdString(),
                                                        SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    } catch (const SQLite::Exception&) {
        ZALog(QStringLiteral("failed to open SQLite db."));
        throw;
    }
    m_recovery.opened();
    // Each record is its own transaction; with a write-ahead log a commit needs no flush to
    // disk, and a crash still leaves every committed record in place.
    m_database->exec("PRAGMA journal_mode=WAL");
    m_database->exec("PRAGMA synchronous=NORMAL");
    m_database->exec(kCreateSql);
    ZALog(QStringLiteral("Create dataCache Success."));
    // The one count of the queue's life. It walks the whole table, so a damaged file shows here
    // rather than later.
    m_messageCount = countOrThrow();
}

// The statements are cleared before the connection because each one is prepared on it.
void ZAMessageQueueBySqlite::closeLocked()
{
    m_dbStmtCache.clear();
    m_database.reset();
}

// Runs under m_mutex held by the caller. After closeDatabase it refuses without reopening. op may
// run twice after a recovery, so op must reset whatever it collects.
template <typename Fn>
bool ZAMessageQueueBySqlite::run(const char* what, Fn&& op)
{
    if (m_closed)
        return false;
    for (int attempt = 0;; ++attempt) {
        try {
            if (!m_database) {
                // A recovery that failed earlier left the queue without a connection.
                try {
                    // A failed reopen is closed again, so the next call also starts from
                    // openOrThrow.
                    openOrThrow();
                } catch (const SQLite::Exception&) {
                    closeLocked();
                    throw;
                }
            }
            op();
            return true;
        } catch (const SQLite::Exception& e) {
            // Only damage leads to recovery, and only on the first attempt; any other error keeps
            // the connection and is just reported.
            if (platform::SqliteRecovery::isDamage(e)) {
                closeLocked();
                if (attempt == 0 && m_recovery.recover(e))
                    continue;
            }
            m_recovery.failed(QString::fromLatin1(what), e);
            return false;
        }
    }
}

ZAMessageQueueBySqlite::~ZAMessageQueueBySqlite() { closeDatabase(); }

// The callback comes first, then the shared SDK, then the default of 10000.
quint64 ZAMessageQueueBySqlite::maxCacheSize() const
{
    if (m_maxCacheSize)
        return m_maxCacheSize();
    if (CorvantisAnalyticsSDK* sdk = CorvantisAnalyticsSDK::sharedInstance())
        return sdk->getMaxCacheSize();
    return kDefaultMaxCacheSize;
}

// The cache is keyed by the SQL text. A cached statement is reset before reuse, and each caller
// binds every parameter again. A prepare that throws stores nothing.
SQLite::Statement& ZAMessageQueueBySqlite::statementOrThrow(const QString& sql)
{
    auto it = m_dbStmtCache.find(sql);
    if (it != m_dbStmtCache.end()) {
        resetQuietly(*it->second);
        return *it->second;
    }
    auto stmt = std::make_unique<SQLite::Statement>(*m_database, sql.toStdString());
    return *m_dbStmtCache.emplace(sql, std::move(stmt)).first->second;
}

// The pointer points into m_dbStmtCache and is valid until closeLocked clears the cache; null for
// empty SQL, no connection or a failed prepare.
SQLite::Statement* ZAMessageQueueBySqlite::dbCacheStmt(const QString& sql)
{
    std::lock_guard lock(m_mutex);
    if (sql.isEmpty() || !m_database)
        return nullptr;
    try {
        return &statementOrThrow(sql);
    } catch (const SQLite::Exception& e) {
        ZALog(QStringLiteral("%1 line:%2 sqlite stmt prepare error (%3): %4")
                  .arg(QString::fromLatin1(__func__))
                  .arg(__LINE__)
                  .arg(e.getErrorCode())
                  .arg(QString::fromUtf8(e.what())));
        return nullptr;
    }
}

void ZAMessageQueueBySqlite::addObejct(const QVariantMap& obj, const QString& type)
{
    // Asked for before the queue's lock is taken: the SDK answers under its own lock, and its
    // destructor holds that lock while it closes the queue.
    const quint64 max = maxCacheSize();
    std::lock_guard lock(m_mutex);
    // The record is encoded once, outside run, so a retry after recovery inserts the same bytes.
    const QByteArray json = m_jsonUtil.JSONSerializeObject(obj);
    // A record that does not encode would be stored without content and could never be sent.
    if (json.isNull())
        return;
    run("insert into dataCache", [&] {
        // The cap is checked against the kept count and not against a query.
        if (quint64(m_messageCount) >= max) {
            ZALog(QStringLiteral("touch MAX_MESSAGE_SIZE:%1, try to delete some old events").arg(max));
            removeFirstRecordsOrThrow(kRowsDroppedWhenFull);
        }
        SQLite::Statement& stmt = statementOrThrow(QString::fromLatin1(kInsertSql));
        stmt.bind(1, type.toStdString());
        stmt.bind(2, std::string(json.constData(), size_t(json.size())));
        stmt.executeStep();
        stmt.reset();
        // The count grows only after the step has succeeded, so a failed insert leaves it
        // unchanged.
        ++m_messageCount;
        ZALog(QStringLiteral("insert into dataCache success, current count is %1").arg(m_messageCount));
    });
}

std::optional<QStringList> ZAMessageQueueBySqlite::getFirstRecords(quint64 recordSize, const QString&,
                                                                   QList<qint64>* ids)
{
    std::lock_guard lock(m_mutex);
    // Cleared first, so the caller sees no ids when the read fails.
    if (ids)
        ids->clear();
    QStringList records;
    QList<qint64> readIds;
    const bool read = run("read dataCache", [&] {
        // run may call this lambda a second time after a recovery, so anything gathered by the
        // first try is dropped.
        records.clear();
        readIds.clear();
        // A batch already sent leaves before anything is read for the next one.
        if (!m_unremoved.isEmpty()) {
            deleteIdsOrThrow(m_unremoved);
            m_unremoved.clear();
        }
        // An empty queue returns an empty list without any query.
        if (m_messageCount == 0)
            return;
        SQLite::Statement& stmt =
            statementOrThrow(QString::asprintf(kReadSql, static_cast<unsigned long long>(recordSize)));
        QList<qint64> unusable;
        while (stmt.executeStep()) {
            const qint64 id = stmt.getColumn(0).getInt64();
            SQLite::Column content = stmt.getColumn(1);
            if (content.isNull()) {
                ZALog(QStringLiteral("Failed to query column_text, error:%1")
                          .arg(QString::fromUtf8(m_database->getErrorMsg())));
                unusable.append(id);
                continue;
            }
            // The text is read as raw bytes, and fromRawData does not copy them, so it is parsed
            // before the next step.
            const char* text = static_cast<const char*>(content.getBlob());
            const int size = content.getBytes();
            QJsonDocument doc;
            if (isUtf8(text, size))
                doc = QJsonDocument::fromJson(QByteArray::fromRawData(text, size));
            if (!doc.isObject()) {
                ZALog(QStringLiteral("Found NON UTF8 String, ignore"));
                unusable.append(id);
                continue;
            }
            QVariantMap record = doc.object().toVariantMap();
            // The stamp is in milliseconds at read time, and it replaces any stored key of that
            // name; each read stamps the record anew.
            record.insert(QStringLiteral("_flush_time"), quint64(QDateTime::currentMSecsSinceEpoch()));
            const QByteArray json = m_jsonUtil.JSONSerializeObject(record);
            if (json.isNull()) {
                unusable.append(id);
                continue;
            }
            records.append(QString::fromUtf8(json));
            readIds.append(id);
        }
        stmt.reset();
        // Such rows never become sendable; leaving them at the head would stall every later
        // read. Dropping them can wait for another read if it fails now.
        if (!unusable.isEmpty()) {
            try {
                deleteIdsOrThrow(unusable);
            } catch (const SQLite::Exception& e) {
                // Damage is rethrown so run can recover; any other error only gets reported, and
                // the records already read are still returned.
                if (platform::SqliteRecovery::isDamage(e))
                    throw;
                m_recovery.failed(QStringLiteral("delete unsendable records"), e);
            }
        }
    });
    // None means a failure, while an empty list means the queue holds nothing to send.
    if (!read)
        return std::nullopt;
    if (ids)
        *ids = std::move(readIds);
    return records;
}

void ZAMessageQueueBySqlite::removeFirstRecordsOrThrow(quint64 recordSize)
{
    // The limit is clamped to the kept count: with 30 rows, a request for 100 deletes 30.
    const quint64 n = std::min<quint64>(recordSize, quint64(std::max<qint64>(m_messageCount, 0)));
    m_database->exec(QString::asprintf(kRemoveFirstSql, static_cast<unsigned long long>(n)).toStdString());
    // The count is lowered by the rows the delete really removed, and it never goes below zero.
    m_messageCount = std::max<qint64>(0, m_messageCount - m_database->getChanges());
}

bool ZAMessageQueueBySqlite::removeFirstRecords(quint64 recordSize, const QString&)
{
    std::lock_guard lock(m_mutex);
    return run("delete from dataCache", [&] { removeFirstRecordsOrThrow(recordSize); });
}

void ZAMessageQueueBySqlite::deleteIdsOrThrow(const QList<qint64>& ids)
{
    SQLite::Statement& stmt = statementOrThrow(QString::fromLatin1(kRemoveIdSql));
    // All ids go in one transaction. If anything throws before the commit, the Transaction's
    // destructor rolls it back, and the count stays unchanged.
    SQLite::Transaction transaction(*m_database);
    qint64 removed = 0;
    for (qint64 id : ids) {
        // The previous step left the statement finished, so it is reset before the next bind.
        resetQuietly(stmt);
        stmt.bind(1, static_cast<int64_t>(id));
        stmt.executeStep();
        // An unknown or repeated id removes nothing and adds zero.
        removed += m_database->getChanges();
    }
    stmt.reset();
    transaction.commit();
    m_messageCount = std::max<qint64>(0, m_messageCount - removed);
}

bool ZAMessageQueueBySqlite::removeRecords(const QList<qint64>& ids, const QString&)
{
    std::lock_guard lock(m_mutex);
    if (run("delete sent records", [&] { deleteIdsOrThrow(ids); }))
        return true;
    // Failed batches pile up here until getFirstRecords deletes them all.
    m_unremoved.append(ids);
    return false;
}

void ZAMessageQueueBySqlite::deleteAll()
{
    std::lock_guard lock(m_mutex);
    run("delete all records", [&] {
        m_database->exec(kRemoveAllSql);
        m_messageCount = 0;
        // Pending ids are dropped too, because their rows are gone.
        m_unremoved.clear();
    });
}

// Returns the kept number without touching the file.
qint64 ZAMessageQueueBySqlite::count() const
{
    std::lock_guard lock(m_mutex);
    return m_messageCount;
}

// A real count that does not update m_messageCount; it gives 0 when run fails, the same as an
// empty table.
qint64 ZAMessageQueueBySqlite::sqliteCount()
{
    std::lock_guard lock(m_mutex);
    qint64 n = 0;
    run("count records", [&] { n = countOrThrow(); });
    return n;
}

qint64 ZAMessageQueueBySqlite::countOrThrow()
{
    SQLite::Statement& stmt = statementOrThrow(QString::fromLatin1(kCountSql));
    const qint64 n = stmt.executeStep() ? stmt.getColumn(0).getInt64() : 0;
    stmt.reset();
    return n;
}

bool ZAMessageQueueBySqlite::vacuum() { return true; }

void ZAMessageQueueBySqlite::closeDatabase()
{
    std::lock_guard lock(m_mutex);
    // Set even when there is no connection, so run refuses from now on; a second call stops at the
    // null check.
    m_closed = true;
    if (!m_database)
        return;
    closeLocked();
    ZALog(QStringLiteral("%1 close database").arg(describe(this)));
}
