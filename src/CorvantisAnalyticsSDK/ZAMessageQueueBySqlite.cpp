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

const char* const kCreateSql =
    "create table if not exists dataCache (id INTEGER PRIMARY KEY AUTOINCREMENT, type TEXT, content TEXT)";
const char* const kInsertSql = "INSERT INTO dataCache(type, content) values(?, ?)";
const char* const kReadSql = "SELECT id, content FROM dataCache ORDER BY id ASC LIMIT %llu";
const char* const kRemoveFirstSql =
    "DELETE FROM dataCache WHERE id IN (SELECT id FROM dataCache ORDER BY id ASC LIMIT %llu);";
const char* const kRemoveIdSql = "DELETE FROM dataCache WHERE id = ?";
const char* const kRemoveAllSql = "DELETE FROM dataCache";
const char* const kCountSql = "select count(*) from dataCache";

constexpr quint64 kDefaultMaxCacheSize = 10000;
constexpr quint64 kRowsDroppedWhenFull = 100;

bool isUnreadableFile(const SQLite::Exception& e)
{
    const int code = e.getErrorCode() & 0xff;
    return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

bool isUtf8(const char* data, int size)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)decoder.decode(QByteArrayView(data, size));
    return !decoder.hasError();
}

QString describe(const ZAMessageQueueBySqlite* queue) { return zaDescribe("ZAMessageQueueBySqlite", queue); }

}  // namespace

std::unique_ptr<ZAMessageQueueBySqlite> ZAMessageQueueBySqlite::initWithFilePath(const QString& filePath,
                                                                                 std::function<quint64()> maxCacheSize)
{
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
    const std::string path = QFile::encodeName(filePath).toStdString();
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            m_database = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        } catch (const SQLite::Exception&) {
            ZALog(QStringLiteral("failed to open SQLite db."));
            return false;
        }
        try {
            // Each record is its own transaction; with a write-ahead log a commit needs no
            // flush to disk, and a crash still leaves every committed record in place.
            m_database->exec("PRAGMA journal_mode=WAL");
            m_database->exec("PRAGMA synchronous=NORMAL");
            m_database->exec(kCreateSql);
            ZALog(QStringLiteral("Create dataCache Success."));
            // Counting walks the whole table, so a damaged file shows here rather than later.
            (void)m_database->execAndGet(kCountSql).getInt64();
            std::lock_guard lock(m_mutex);
            m_messageCount = sqliteCountLocked();
            ZALog(QStringLiteral("SQLites is opened. current count is %1").arg(m_messageCount));
            return true;
        } catch (const SQLite::Exception& e) {
            m_dbStmtCache.clear();
            m_database.reset();
            if (attempt == 0 && isUnreadableFile(e)) {
                // Whatever was queued there cannot be read back; start over with an empty queue
                // rather than running without one.
                ZALog(QStringLiteral("queue file is not a readable database (%1), replacing it")
                          .arg(QString::fromUtf8(e.what())));
                for (const char* suffix : {"", "-journal", "-wal", "-shm"})
                    QFile::remove(filePath + QLatin1String(suffix));
                continue;
            }
            ZALog(QStringLiteral("Create dataCache Failure %1").arg(QString::fromUtf8(e.what())));
            return false;
        }
    }
    return false;
}

ZAMessageQueueBySqlite::~ZAMessageQueueBySqlite() { closeDatabase(); }

quint64 ZAMessageQueueBySqlite::maxCacheSize() const
{
    if (m_maxCacheSize)
        return m_maxCacheSize();
    if (CorvantisAnalyticsSDK* sdk = CorvantisAnalyticsSDK::sharedInstance())
        return sdk->getMaxCacheSize();
    return kDefaultMaxCacheSize;
}

SQLite::Statement* ZAMessageQueueBySqlite::dbCacheStmt(const QString& sql)
{
    if (sql.isEmpty() || !m_database)
        return nullptr;
    auto it = m_dbStmtCache.find(sql);
    if (it != m_dbStmtCache.end()) {
        it->second->reset();
        return it->second.get();
    }
    try {
        auto stmt = std::make_unique<SQLite::Statement>(*m_database, sql.toStdString());
        auto* raw = stmt.get();
        m_dbStmtCache.emplace(sql, std::move(stmt));
        return raw;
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
    std::lock_guard lock(m_mutex);
    if (!m_database)
        return;
    const quint64 max = maxCacheSize();
    if (quint64(m_messageCount) >= max) {
        ZALog(QStringLiteral("touch MAX_MESSAGE_SIZE:%1, try to delete some old events").arg(max));
        if (!removeFirstRecordsLocked(kRowsDroppedWhenFull)) {
            ZALog(QStringLiteral("touch MAX_MESSAGE_SIZE:%1, try to delete some old events FAILED").arg(max));
            return;
        }
        m_messageCount = sqliteCountLocked();
    }
    const QByteArray json = m_jsonUtil.JSONSerializeObject(obj);
    // A record that does not encode would be stored without content and could never be sent.
    if (json.isNull())
        return;
    SQLite::Statement* stmt = dbCacheStmt(QString::fromLatin1(kInsertSql));
    if (!stmt) {
        ZALog(QStringLiteral("insert into dataCache error"));
        return;
    }
    try {
        stmt->bind(1, type.toStdString());
        stmt->bind(2, std::string(json.constData(), size_t(json.size())));
        stmt->executeStep();
        stmt->reset();
        ++m_messageCount;
        ZALog(QStringLiteral("insert into dataCache success, current count is %1").arg(m_messageCount));
    } catch (const SQLite::Exception& e) {
        try {
            stmt->reset();
        } catch (const SQLite::Exception&) {
        }
        ZALog(QStringLiteral("insert into dataCache fail, rc is %1").arg(e.getErrorCode()));
    }
}

std::optional<QStringList> ZAMessageQueueBySqlite::getFirstRecords(quint64 recordSize, const QString&,
                                                                   QList<qint64>* ids)
{
    std::lock_guard lock(m_mutex);
    if (ids)
        ids->clear();
    if (m_messageCount == 0)
        return QStringList();
    SQLite::Statement* stmt = dbCacheStmt(QString::asprintf(kReadSql, static_cast<unsigned long long>(recordSize)));
    if (!stmt) {
        ZALog(QStringLiteral("Failed to prepare statement, error:%1")
                  .arg(m_database ? QString::fromUtf8(m_database->getErrorMsg()) : QString()));
        return std::nullopt;
    }
    QStringList records;
    QList<qint64> readIds;
    QList<qint64> unusable;
    try {
        while (stmt->executeStep()) {
            const qint64 id = stmt->getColumn(0).getInt64();
            SQLite::Column content = stmt->getColumn(1);
            if (content.isNull()) {
                ZALog(QStringLiteral("Failed to query column_text, error:%1")
                          .arg(QString::fromUtf8(m_database->getErrorMsg())));
                unusable.append(id);
                continue;
            }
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
            record.insert(QStringLiteral("_flush_time"), quint64(QDateTime::currentMSecsSinceEpoch()));
            const QByteArray json = m_jsonUtil.JSONSerializeObject(record);
            if (json.isNull()) {
                unusable.append(id);
                continue;
            }
            records.append(QString::fromUtf8(json));
            readIds.append(id);
        }
        stmt->reset();
    } catch (const SQLite::Exception& e) {
        try {
            stmt->reset();
        } catch (const SQLite::Exception&) {
        }
        ZALog(QStringLiteral("Failed to prepare statement, error:%1").arg(QString::fromUtf8(e.what())));
        return std::nullopt;
    }
    // Such rows never become sendable; leaving them at the head would stall every later read.
    if (!unusable.isEmpty() && deleteIds(unusable))
        m_messageCount = sqliteCountLocked();
    if (ids)
        *ids = std::move(readIds);
    return records;
}

bool ZAMessageQueueBySqlite::removeFirstRecordsLocked(quint64 recordSize)
{
    if (!m_database)
        return false;
    const quint64 n = std::min<quint64>(recordSize, quint64(m_messageCount));
    try {
        m_database->exec(QString::asprintf(kRemoveFirstSql, static_cast<unsigned long long>(n)).toStdString());
    } catch (const SQLite::Exception& e) {
        ZALog(QStringLiteral("Failed to delete record msg=%1").arg(QString::fromUtf8(e.what())));
        return false;
    }
    m_messageCount = sqliteCountLocked();
    return true;
}

bool ZAMessageQueueBySqlite::removeFirstRecords(quint64 recordSize, const QString&)
{
    std::lock_guard lock(m_mutex);
    return removeFirstRecordsLocked(recordSize);
}

bool ZAMessageQueueBySqlite::deleteIds(const QList<qint64>& ids)
{
    if (!m_database)
        return false;
    SQLite::Statement* stmt = dbCacheStmt(QString::fromLatin1(kRemoveIdSql));
    if (!stmt)
        return false;
    try {
        SQLite::Transaction transaction(*m_database);
        for (qint64 id : ids) {
            stmt->reset();
            stmt->bind(1, static_cast<int64_t>(id));
            stmt->executeStep();
        }
        stmt->reset();
        transaction.commit();
    } catch (const SQLite::Exception& e) {
        try {
            stmt->reset();
        } catch (const SQLite::Exception&) {
        }
        ZALog(QStringLiteral("Failed to delete record msg=%1").arg(QString::fromUtf8(e.what())));
        return false;
    }
    return true;
}

bool ZAMessageQueueBySqlite::removeRecords(const QList<qint64>& ids, const QString&)
{
    std::lock_guard lock(m_mutex);
    if (!deleteIds(ids))
        return false;
    m_messageCount = sqliteCountLocked();
    return true;
}

void ZAMessageQueueBySqlite::deleteAll()
{
    std::lock_guard lock(m_mutex);
    if (!m_database)
        return;
    try {
        m_database->exec(kRemoveAllSql);
    } catch (const SQLite::Exception& e) {
        ZALog(QStringLiteral("Failed to delete record msg=%1").arg(QString::fromUtf8(e.what())));
    }
    m_messageCount = sqliteCountLocked();
}

qint64 ZAMessageQueueBySqlite::count() const
{
    std::lock_guard lock(m_mutex);
    return m_messageCount;
}

qint64 ZAMessageQueueBySqlite::sqliteCount()
{
    std::lock_guard lock(m_mutex);
    return sqliteCountLocked();
}

qint64 ZAMessageQueueBySqlite::sqliteCountLocked()
{
    SQLite::Statement* stmt = dbCacheStmt(QString::fromLatin1(kCountSql));
    if (!stmt) {
        ZALog(QStringLiteral("Failed to prepare statement"));
        return 0;
    }
    qint64 n = 0;
    try {
        if (stmt->executeStep())
            n = stmt->getColumn(0).getInt64();
        stmt->reset();
    } catch (const SQLite::Exception& e) {
        ZALog(QStringLiteral("Failed to count records: %1").arg(QString::fromUtf8(e.what())));
        try {
            stmt->reset();
        } catch (const SQLite::Exception&) {
        }
    }
    return n;
}

bool ZAMessageQueueBySqlite::vacuum() { return true; }

void ZAMessageQueueBySqlite::closeDatabase()
{
    std::lock_guard lock(m_mutex);
    if (!m_database)
        return;
    m_dbStmtCache.clear();
    m_database.reset();
    ZALog(QStringLiteral("%1 close database").arg(describe(this)));
}
