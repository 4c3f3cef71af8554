/*
 * Keeps key-value pairs in one SQLite table, with both sides encrypted by the library's compress
 * key, IV and salt before binding. get, update and remove find rows by comparing the encrypted key
 * text. Each call takes the store's lock, opens the file afresh and closes it on return. Only
 * createTable may create the file; the rest fail when the file or table is missing, and SQLite
 * errors are logged and turned into false or none.
 */
#include "VIZAZA/Dao/INEKeyValueDao.h"

#include "VIZAZA/INELibrarySettings.h"
#include "VIZAZA/INEStringUtil.h"
#include "platform/Paths.h"

#include <QFile>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Each open waits up to 60 seconds on a locked database before SQLite reports it busy.
constexpr int kBusyTimeoutMs = 60000;
constexpr char kTable[] = "key_value_cache";

std::optional<QString> encrypt(const QString& text)
{
    return INEStringUtil::aes128EncryptString(INELibrarySettings::compressKey(), INELibrarySettings::compressIv(),
                                              INELibrarySettings::compressSalt(), text);
}

std::optional<QString> decrypt(const QString& text)
{
    return INEStringUtil::aes128DecryptString(INELibrarySettings::compressKey(), INELibrarySettings::compressIv(),
                                              INELibrarySettings::compressSalt(), text);
}

std::string utf8(const QString& text) { return text.toStdString(); }

// The store holds credentials' settings: the file is made owner-only before SQLite touches it
// (SQLite gives its journal the same mode).
void ensureOwnerOnlyFile(const QString& path)
{
    const QByteArray local = QFile::encodeName(path);
    // O_CREAT with mode 0600 makes a missing file owner-only from the start.
    const int fd = ::open(local.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    // Also tightens an existing file, whose mode open leaves alone, and runs even when the open
    // failed.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

SQLite::Database openExisting()
{
    // Without OPEN_CREATE a missing file throws here, which the callers catch and report as
    // failure.
    return SQLite::Database(utf8(INEKeyValueDao::databasePath()), SQLite::OPEN_READWRITE, kBusyTimeoutMs);
}

struct EncryptedPair {
    std::string key;
    std::string value;
};

std::optional<EncryptedPair> encryptPair(const QString& key, const QString& value)
{
    // A null key or value is refused; an empty but non-null text is still encrypted and stored.
    if (key.isNull() || value.isNull())
        return std::nullopt;
    const std::optional<QString> encryptedKey = encrypt(key);
    const std::optional<QString> encryptedValue = encrypt(value);
    if (!encryptedKey || !encryptedValue)
        return std::nullopt;
    return EncryptedPair{utf8(*encryptedKey), utf8(*encryptedValue)};
}

// One write statement with its texts bound in order; NO when the table is missing, nothing
// changed or SQLite fails.
bool execWrite(const char* operation, const char* sql, std::initializer_list<std::string> texts)
{
    try {
        SQLite::Database db = openExisting();
        if (!db.tableExists(kTable))
            return false;
        SQLite::Statement statement(db, sql);
        // SQLite parameters count from 1 and the texts bind in list order, so each caller lists
        // them in the order of its placeholders.
        int index = 1;
        for (const std::string& text : texts)
            statement.bind(index++, text);
        // exec returns the changed row count: an update matching no row gives 0, hence false,
        // which set uses to fall back to insert.
        return statement.exec() > 0;
    } catch (const std::exception& e) {
        qCWarning(lcVIZAZA, "INEKeyValueDao %s %s", operation, e.what());
        return false;
    }
}

}  // namespace

QString INEKeyValueDao::databasePath() { return platform::paths::documents() + u'/' + QLatin1String(kFileName); }

bool INEKeyValueDao::createTable()
{
    std::lock_guard lock(m_lock);
    try {
        const QString path = databasePath();
        ensureOwnerOnlyFile(path);
        SQLite::Database db(utf8(path), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, kBusyTimeoutMs);
        // Returns false for an existing table, so the factory runs alterTable rather than
        // initTable.
        if (db.tableExists(kTable))
            return false;
        // key_cache has no unique constraint, so an add with an existing key inserts a second row.
        db.exec("create table key_value_cache(key_cache char(64) not null, value_cache text);");
        return true;
    } catch (const std::exception& e) {
        qCWarning(lcVIZAZA, "INEKeyValueDao createTable %s", e.what());
        return false;
    }
}

bool INEKeyValueDao::alterTable() { return true; }

std::optional<QString> INEKeyValueDao::get(const QString& key)
{
    std::lock_guard lock(m_lock);
    if (key.isNull())
        return std::nullopt;
    const std::optional<QString> encryptedKey = encrypt(key);
    if (!encryptedKey)
        return std::nullopt;
    try {
        SQLite::Database db = openExisting();
        if (!db.tableExists(kTable))
            return std::nullopt;
        // The key is matched in its encrypted form; with duplicate rows the first step returns one
        // of them.
        SQLite::Statement query(db, "select key_cache,value_cache from key_value_cache where key_cache=?;");
        query.bind(1, utf8(*encryptedKey));
        // No matching row gives none, which is distinct from a stored value.
        if (!query.executeStep())
            return std::nullopt;
        const SQLite::Column column = query.getColumn("value_cache");
        // A NULL value column is passed to decrypt as an empty text rather than answered as none.
        const QString stored = column.isNull() ? QString(QLatin1String("")) : QString::fromStdString(column.getString());
        return decrypt(stored);
    } catch (const std::exception& e) {
        qCWarning(lcVIZAZA, "INEKeyValueDao get %s", e.what());
        return std::nullopt;
    }
}

bool INEKeyValueDao::add(const QString& key, const QString& value)
{
    std::lock_guard lock(m_lock);
    return addLocked(key, value);
}

bool INEKeyValueDao::addLocked(const QString& key, const QString& value)
{
    const std::optional<EncryptedPair> row = encryptPair(key, value);
    return row && execWrite("add", "insert into key_value_cache(key_cache,value_cache) values(?,?);",
                            {row->key, row->value});
}

bool INEKeyValueDao::update(const QString& key, const QString& value)
{
    std::lock_guard lock(m_lock);
    return updateLocked(key, value);
}

bool INEKeyValueDao::updateLocked(const QString& key, const QString& value)
{
    const std::optional<EncryptedPair> row = encryptPair(key, value);
    return row && execWrite("update", "update key_value_cache set value_cache=? where key_cache=?;",
                            {row->value, row->key});
}

bool INEKeyValueDao::set(const QString& key, const QString& value)
{
    std::lock_guard lock(m_lock);
    // Both steps run under one lock hold, so no other call on this store slips between the failed
    // update and the insert; the Locked helpers exist because the mutex is not recursive.
    if (updateLocked(key, value))
        return true;
    return addLocked(key, value);
}

bool INEKeyValueDao::remove(const QString& key)
{
    std::lock_guard lock(m_lock);
    // A null key is refused before encryption; a remove that matches no row returns false.
    if (key.isNull())
        return false;
    const std::optional<QString> encryptedKey = encrypt(key);
    return encryptedKey && execWrite("remove", "delete from key_value_cache where key_cache=?;", {utf8(*encryptedKey)});
}
