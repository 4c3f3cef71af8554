#pragma once
// What the app's SQLite stores do when their file fails them. A damaged file ("not a database",
// "malformed") is rebuilt from every row it still yields; the damaged file is kept beside the
// fresh one (owner-only, the last three kept). A failure that leaves the data in place (a full
// disk, a read-only file, an I/O error) fails the call and is logged at most once a minute per
// file, by the app's clock. One object per store connection; the store serialises its calls.
#include <QString>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

namespace SQLite {
class Database;
}

namespace platform {

class SqliteRecovery {
public:
    struct Table {
        const char* name;
        const char* columns;  // comma-separated; each row keeps its rowid
    };
    // Makes the store's tables in the fresh file, exactly as the store makes them.
    using CreateSchema = std::function<void(SQLite::Database&)>;
    using Log = std::function<void(const QString&)>;

    SqliteRecovery(const QString& path, std::vector<Table> tables, CreateSchema createSchema, Log log);

    QString path() const { return m_path; }
    void setPath(const QString& path);

    // SQLITE_NOTADB or SQLITE_CORRUPT.
    static bool isDamage(const std::exception& e);
    // Creates the file 0600 when it is missing and takes group and other access off an existing
    // one. Never opens an existing file: closing a descriptor would drop the locks SQLite holds
    // on it in this process.
    static bool createPrivateFile(const QString& path);

    // Call right after a connection to the file is made: a file that another connection has
    // already replaced is then left alone, and replacedSinceOpened() notices the change.
    void opened();
    bool replacedSinceOpened() const;

    // Call with every connection of this object to the file closed. When e reports a damaged
    // file, a fresh file with the readable rows takes its place (or another connection has
    // already put one there): true, and the caller reopens the path and may try again once.
    bool recover(const std::exception& e);

    // Runs op (which opens or reuses the store's connection and does one call's work). When the
    // file proves damaged, drop() lets go of the store's connections, the file is rebuilt and op
    // runs once more; any other failure, or a second one, is reported through failed() and
    // answers otherwise.
    template <typename T, typename Op, typename Drop>
    T run(const char* what, T otherwise, Op&& op, Drop&& drop)
    {
        for (int attempt = 0;; ++attempt) {
            try {
                return op();
            } catch (const std::exception& e) {
                if (isDamage(e)) {
                    drop();
                    if (attempt == 0 && recover(e))
                        continue;
                }
                failed(QString::fromLatin1(what), e);
                return otherwise;
            }
        }
    }

    // A failed call that leaves the data as it was. Logged at most once a minute per file.
    void failed(const QString& what, const std::exception& e);
    void failed(const QString& what, const QString& error);

    static constexpr int kKeptDamagedCopies = 3;
    static constexpr qint64 kReportIntervalMs = 60 * 1000;

private:
    struct Identity {
        unsigned long long device = 0;
        unsigned long long inode = 0;
        bool operator==(const Identity&) const = default;
    };
    static std::optional<Identity> identityOf(const QString& path);

    QString m_path;
    std::vector<Table> m_tables;
    CreateSchema m_createSchema;
    Log m_log;
    std::optional<Identity> m_opened;
};

}  // namespace platform
