#pragma once
// The standard user defaults: a small INI file in the config folder, flushed on synchronize().
#include <QString>
#include <QVariant>

namespace platform {

class UserDefaults {
public:
    static UserDefaults& standard();

    QVariant objectForKey(const QString& key) const;
    QString stringForKey(const QString& key) const;   // null text when absent
    bool boolForKey(const QString& key) const;
    qint64 integerForKey(const QString& key) const;
    void setObject(const QString& key, const QVariant& value);
    void removeObjectForKey(const QString& key);
    // Removes every key of the app's defaults.
    void removePersistentDomain();
    bool synchronize();
    // Drops the cached file handle so the next call reads the file under the current root.
    void reload();

private:
    UserDefaults() = default;
};

}  // namespace platform
