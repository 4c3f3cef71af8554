#pragma once
// One SQLite table of encrypted keys and values. Every operation opens the file, runs one
// statement and closes it again; SQLite failures are caught inside and answer NO or none. A
// damaged file is rebuilt from the rows it still yields (platform::SqliteRecovery).
#include "core/crypto/WICEncryptHelper.h"
#include "platform/SqliteRecovery.h"

#include <QString>
#include <mutex>
#include <optional>

namespace SQLite {
class Database;
}

class WICKeyValueDao {
public:
    // No file and no key set: every operation fails.
    WICKeyValueDao() = default;
    WICKeyValueDao(const QString& encryptKey, const QString& iv, const QString& salt, const QString& dbPath);

    QString dbPath() const;
    void setDbPath(const QString& dbPath);
    WICEncryptHelper encryptHelper() const;
    void setEncryptHelper(const WICEncryptHelper& helper);

    // YES when the table was missing and has been created; NO when it exists or on failure.
    bool createTable();
    bool alterTable() { return true; }

    bool set(const QString& key, const QString& value);
    std::optional<QString> get(const QString& key);
    bool add(const QString& key, const QString& value);
    bool update(const QString& key, const QString& value);
    bool remove(const QString& key);

    // The table statement, exactly as files of every version hold it.
    static const char* tableStatement();

private:
    enum class Op { Add, Update, Remove };
    bool write(Op op, const QString& key, const QString& value);
    // Runs op on a fresh connection; a damaged file is recovered and op runs once more.
    template <typename T, typename Fn>
    T withDatabase(const char* what, T failed, Fn&& op);
    bool write(SQLite::Database& db, Op op, const QString& key, const QString& value) const;
    // The stored form of a text: Base64 of its encryption; the empty text for an empty text.
    QString seal(const QString& text) const;

    mutable std::recursive_mutex m_mutex;
    QString m_dbPath;
    WICEncryptHelper m_encryptHelper;
    platform::SqliteRecovery m_recovery{recoveryFor(QString())};

    static platform::SqliteRecovery recoveryFor(const QString& dbPath);
};
