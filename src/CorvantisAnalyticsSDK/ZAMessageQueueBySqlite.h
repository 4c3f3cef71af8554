#pragma once
// The event queue: one SQLite table of JSON records in insertion order, capped at the SDK's
// maximum cache size by dropping the oldest rows. Records leave it by the ids they were read
// with, so a row that could not be read never makes a later removal take the wrong rows. The
// number of rows is counted once at open and kept by every change after that.
#include "CorvantisAnalyticsSDK/ZAJSONUtil.h"
#include "platform/SqliteRecovery.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace SQLite {
class Database;
class Statement;
}  // namespace SQLite

class ZAMessageQueueBySqlite {
public:
    // None when the database cannot be prepared. A damaged file is rebuilt from the records it
    // still holds (at open or later), and kept beside the fresh one. The file is owner-only.
    // The cache size comes from maxCacheSize, else from the shared SDK; it is asked for outside
    // the queue's lock, so the caller may answer under a lock of its own.
    static std::unique_ptr<ZAMessageQueueBySqlite> initWithFilePath(const QString& filePath,
                                                                     std::function<quint64()> maxCacheSize = {});
    ~ZAMessageQueueBySqlite();

    void addObejct(const QVariantMap& obj, const QString& type);

    // Up to count records, oldest first, each with "_flush_time"; an empty list for an empty queue;
    // none on a database failure. Rows that can never be sent (no content, not UTF-8, not a JSON
    // object) are left out and deleted. ids receives the ids of the records returned.
    std::optional<QStringList> getFirstRecords(quint64 recordSize, const QString& type, QList<qint64>* ids = nullptr);
    // Deletes the count oldest rows, whatever they hold.
    bool removeFirstRecords(quint64 recordSize, const QString& type);
    // Deletes exactly the rows with these ids (those returned by getFirstRecords). When that
    // fails, the next getFirstRecords deletes them first and reads nothing until it can, so a
    // batch that was sent is never read out again.
    bool removeRecords(const QList<qint64>& ids, const QString& type);
    void deleteAll();

    qint64 count() const;
    qint64 sqliteCount();
    bool vacuum();
    void closeDatabase();

    // A prepared statement for the SQL text, reset for reuse; kept for the queue's life.
    SQLite::Statement* dbCacheStmt(const QString& sql);

private:
    ZAMessageQueueBySqlite() = default;
    static platform::SqliteRecovery makeRecovery();
    bool open(const QString& filePath);
    // The rest run under m_mutex. The ...OrThrow ones leave SQLite's exceptions to run(), which
    // recovers a damaged file and tries once more, or reports the failure.
    void openOrThrow();
    void closeLocked();
    template <typename Fn>
    bool run(const char* what, Fn&& op);
    SQLite::Statement& statementOrThrow(const QString& sql);
    qint64 countOrThrow();
    void removeFirstRecordsOrThrow(quint64 recordSize);
    void deleteIdsOrThrow(const QList<qint64>& ids);
    quint64 maxCacheSize() const;

    mutable std::mutex m_mutex;  // the caller of deleteAll may be on another thread
    QString m_filePath;
    bool m_closed = false;
    std::unique_ptr<SQLite::Database> m_database;
    ZAJSONUtil m_jsonUtil;
    qint64 m_messageCount = 0;
    QList<qint64> m_unremoved;  // sent, but their removal failed
    std::map<QString, std::unique_ptr<SQLite::Statement>> m_dbStmtCache;
    std::function<quint64()> m_maxCacheSize;
    platform::SqliteRecovery m_recovery = makeRecovery();
};
