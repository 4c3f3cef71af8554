#include "core/store/WICKeyValueDao.h"

#include <QFile>
#include <QLoggingCategory>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

Q_LOGGING_CATEGORY(lcKeyValue, "velmo.store.keyvalue")

namespace {

constexpr int kBusyTimeoutMs = 60000;
const char* const kTable = "key_value";

SQLite::Database openDatabase(const QString& path)
{
    // The file is created owner-only before SQLite opens it; its journal takes the same mode.
    platform::SqliteRecovery::createPrivateFile(path);
    return SQLite::Database(QFile::encodeName(path).toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                            kBusyTimeoutMs);
}

// A file whose table is missing (new, cleared, or dropped) gets it again, so writes never fail
// silently afterwards.
void ensureTable(SQLite::Database& db)
{
    // "if not exists" keeps two processes from failing each other; SQLite stores the statement
    // without that clause, so the schema text is the same as createTable's.
    if (!db.tableExists(kTable))
        db.exec("create table if not exists key_value(key char(64) not null, value text);");
}

}  // namespace

platform::SqliteRecovery WICKeyValueDao::recoveryFor(const QString& dbPath)
{
    return platform::SqliteRecovery(
        dbPath, {{kTable, "key, value"}}, [](SQLite::Database& db) { db.exec(tableStatement()); },
        [](const QString& line) { qCWarning(lcKeyValue, "%s", qUtf8Printable(line)); });
}

template <typename T, typename Fn>
T WICKeyValueDao::withDatabase(const char* what, T failed, Fn&& op)
{
    // The default store has no file: it fails quietly, as it always has.
    if (m_dbPath.isEmpty())
        return failed;
    // The connection is closed when op is left, so a transaction it held is rolled back.
    return m_recovery.run(
        what, failed,
        [&]() -> T {
            SQLite::Database db = openDatabase(m_dbPath);
            m_recovery.opened();
            return op(db);
        },
        [] {});
}

WICKeyValueDao::WICKeyValueDao(const QString& encryptKey, const QString& iv, const QString& salt,
                               const QString& dbPath)
    : m_dbPath(dbPath), m_encryptHelper(encryptKey, iv, salt), m_recovery(recoveryFor(dbPath))
{
}

const char* WICKeyValueDao::tableStatement()
{
    return "create table key_value(key char(64) not null, value text);";
}

QString WICKeyValueDao::dbPath() const
{
    std::lock_guard lock(m_mutex);
    return m_dbPath;
}

void WICKeyValueDao::setDbPath(const QString& dbPath)
{
    std::lock_guard lock(m_mutex);
    m_dbPath = dbPath;
    m_recovery.setPath(dbPath);
}

WICEncryptHelper WICKeyValueDao::encryptHelper() const
{
    std::lock_guard lock(m_mutex);
    return m_encryptHelper;
}

void WICKeyValueDao::setEncryptHelper(const WICEncryptHelper& helper)
{
    std::lock_guard lock(m_mutex);
    m_encryptHelper = helper;
}

QString WICKeyValueDao::seal(const QString& text) const
{
    return m_encryptHelper.aes128EncryptString(text).value_or(QStringLiteral(""));
}

bool WICKeyValueDao::createTable()
{
    std::lock_guard lock(m_mutex);
    return withDatabase("create table", false, [](SQLite::Database& db) {
        if (db.tableExists(kTable))
            return false;
        db.exec(tableStatement());
        return true;
    });
}

bool WICKeyValueDao::write(Op op, const QString& key, const QString& value)
{
    return withDatabase("write", false, [&](SQLite::Database& db) {
        ensureTable(db);
        return write(db, op, key, value);
    });
}

bool WICKeyValueDao::write(SQLite::Database& db, Op op, const QString& key, const QString& value) const
{
    const std::string k = seal(key).toStdString();
    switch (op) {
    case Op::Add: {
        SQLite::Statement st(db, "insert into key_value(key,value) values(?,?);");
        st.bind(1, k);
        st.bind(2, seal(value).toStdString());
        return st.exec() > 0;
    }
    case Op::Update: {
        SQLite::Statement st(db, "update key_value set value=? where key=?;");
        st.bind(1, seal(value).toStdString());
        st.bind(2, k);
        return st.exec() > 0;
    }
    case Op::Remove: {
        SQLite::Statement st(db, "delete from key_value where key=?;");
        st.bind(1, k);
        return st.exec() > 0;
    }
    }
    return false;
}

bool WICKeyValueDao::add(const QString& key, const QString& value)
{
    std::lock_guard lock(m_mutex);
    return write(Op::Add, key, value);
}

bool WICKeyValueDao::update(const QString& key, const QString& value)
{
    std::lock_guard lock(m_mutex);
    return write(Op::Update, key, value);
}

bool WICKeyValueDao::remove(const QString& key)
{
    std::lock_guard lock(m_mutex);
    return write(Op::Remove, key, QString());
}

bool WICKeyValueDao::set(const QString& key, const QString& value)
{
    // Update and insert run under the instance lock and in one immediate transaction, so neither
    // another thread nor another process can add a second row for the key in between.
    std::lock_guard lock(m_mutex);
    return withDatabase("write", false, [&](SQLite::Database& db) {
        ensureTable(db);
        db.exec("begin immediate;");
        const bool written = write(db, Op::Update, key, value) || write(db, Op::Add, key, value);
        db.exec("commit;");
        return written;
    });
}

std::optional<QString> WICKeyValueDao::get(const QString& key)
{
    std::lock_guard lock(m_mutex);
    return withDatabase("read", std::optional<QString>(), [&](SQLite::Database& db) -> std::optional<QString> {
        ensureTable(db);
        SQLite::Statement st(db, "select key,value from key_value where key=?;");
        st.bind(1, seal(key).toStdString());
        if (!st.executeStep())
            return std::nullopt;
        const SQLite::Column column = st.getColumn("value");
        const QString stored = column.isNull() ? QString() : QString::fromUtf8(column.getText());
        if (stored.isEmpty())
            return QStringLiteral("");
        // A value that does not decrypt reads as none, like a missing one.
        return m_encryptHelper.aes128DecryptString(stored);
    });
}
