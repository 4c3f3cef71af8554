#pragma once
// The probe library's own record store: named text records (task finish times, web and video
// reports) in "DailTest.sqlite" under the Documents folder.
//
// The shared store is handed out as a shared pointer because destroyInstance() may drop it while
// another thread still works with it; the holder keeps it, and its connection, alive.
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <mutex>

namespace SQLite {
class Database;
}

class DailTestSqlite {
public:
    static std::shared_ptr<DailTestSqlite> sharedDailTestSqlite();
    // Drops the shared store; the next sharedDailTestSqlite() makes a new one.
    static void destroyInstance();

    ~DailTestSqlite();
    DailTestSqlite(const DailTestSqlite&) = delete;
    DailTestSqlite& operator=(const DailTestSqlite&) = delete;

    // Opens the file (creating it owner-only) and creates the table; false when either fails,
    // and the store then stays without a connection.
    bool createTable();
    // Events "FinishTask" ({task id text: finish seconds}), "VideoDailTest" and "WebDailTest".
    void addDailTestRecord(const QVariantMap& dict, const QString& eventID);
    // The texts of the records of that name, oldest first; empty when the store is not open.
    QStringList getDailTestRecord(const QString& name);
    void deleteDailTestRecord(const QString& name);
    // Runs one statement as given; empty text does nothing.
    void execSql(const QString& sql);
    QString getFilePath() const { return m_path; }

    // The report texts stored for a video or web test.
    static QString videoReport(const QVariantMap& dict);
    static QString webReport(const QVariantMap& dict);

private:
    DailTestSqlite();

    // The open connection, or none. Once a table was created in this file during this process, a
    // store opens the file on first use, so a store made after destroyInstance() stays usable.
    std::shared_ptr<SQLite::Database> connection();
    void insertRecord(const QString& name, const QString& text);

    const QString m_path;
    std::mutex m_lock;      // every write and the table creation
    std::mutex m_connLock;  // the connection pointer only; reads take just this one
    std::shared_ptr<SQLite::Database> m_db;
};
