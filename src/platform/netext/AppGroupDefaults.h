#pragma once
// The app group's shared defaults: one SQLite key-value file in the group folder that the client
// and the tunnel extension read and write at the same time. Values are typed like a property
// list: text, number (integer, real, flag), map, list, bytes and date, nested freely. Every write
// is committed when the call returns, so synchronize() only reports whether the file is usable.
// A damaged file is rebuilt from the rows it still yields (SqliteRecovery); a connection whose
// file another process has replaced that way reopens the path.
#include "platform/SqliteRecovery.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <memory>
#include <optional>
#include <mutex>
#include <utility>
#include <vector>

namespace SQLite {
class Database;
}

namespace platform {

class AppGroupDefaults {
public:
    explicit AppGroupDefaults(const QString& groupId);
    ~AppGroupDefaults();
    AppGroupDefaults(const AppGroupDefaults&) = delete;
    AppGroupDefaults& operator=(const AppGroupDefaults&) = delete;

    QString groupId() const { return m_groupId; }
    // <app group folder>/defaults.sqlite; empty when the group is not an identifier (see paths::appGroup).
    static QString filePath(const QString& groupId);

    // An invalid QVariant when the key is absent or its stored value cannot be read.
    QVariant objectForKey(const QString& key) const;
    QString stringForKey(const QString& key) const;          // null unless the value is text
    QVariantMap dictionaryForKey(const QString& key) const;  // empty unless the value is a map
    QVariantList arrayForKey(const QString& key) const;      // empty unless the value is a list
    QByteArray dataForKey(const QString& key) const;         // null unless the value is bytes
    QStringList allKeys() const;

    // A null or invalid value removes the key. A value of another kind (anywhere inside it) is
    // refused and nothing is stored.
    bool setObject(const QString& key, const QVariant& value);
    bool removeObjectForKey(const QString& key);
    bool synchronize();

    // A main-thread write that finds the file locked is kept and written later from the event
    // loop (see the source). A process, or the stretch of one, whose main thread runs no event
    // loop (the extension's guard, its restore at the client's start) says so: its writes then
    // wait for the lock as other threads' do.
    static void setEventLoopExpected(bool expected);

    // The value encoding of the file, open for the tests of unreadable values.
    static std::optional<QByteArray> encodeValue(const QVariant& value);
    static QVariant decodeValue(const QByteArray& bytes);

private:
    SQLite::Database& database() const;  // opened on first use; throws when the file cannot be opened
    // Runs op on the connection; a damaged file is recovered and op runs once more. With busy,
    // a file that stays locked past busyMs answers failed and sets *busy instead of failing.
    template <typename T, typename Fn>
    T withDatabase(const char* what, T failed, Fn&& op, int busyMs = -1, bool* busy = nullptr) const;
    // A value or (none) a removal; on the main thread a locked file defers it (see the source).
    bool write(const QString& key, const std::optional<QByteArray>& encoded);
    enum class Written { Yes, Busy, Failed };
    using Write = std::pair<QString, std::optional<QByteArray>>;
    // The writes in one transaction, in their order.
    Written writeNow(const std::vector<Write>& writes, int busyMs);
    // What is kept for the group, then `extra`, in one transaction; the caller holds the group's flush lock.
    static Written writeKept(const QString& groupId, AppGroupDefaults& store, const std::optional<Write>& extra,
                             int busyMs);
    static void retryKept(const QString& groupId);
    static void flushKeptAtQuit();

    QString m_groupId;
    mutable std::mutex m_mutex;
    mutable std::unique_ptr<SQLite::Database> m_db;
    mutable SqliteRecovery m_recovery;
};

}  // namespace platform
