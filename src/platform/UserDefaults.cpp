#include "platform/UserDefaults.h"
#include "platform/Paths.h"

#include <QSettings>
#include <memory>
#include <mutex>

namespace platform {

namespace {
std::recursive_mutex g_mutex;
std::unique_ptr<QSettings> g_file;

QSettings& file()
{
    const QString path = paths::config() + "/defaults.ini";
    if (!g_file || g_file->fileName() != path)
        g_file = std::make_unique<QSettings>(path, QSettings::IniFormat);
    return *g_file;
}
}  // namespace

UserDefaults& UserDefaults::standard()
{
    static UserDefaults defaults;
    return defaults;
}

QVariant UserDefaults::objectForKey(const QString& key) const
{
    std::lock_guard lock(g_mutex);
    return file().value(key);
}

QString UserDefaults::stringForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    return v.isValid() ? v.toString() : QString();
}

bool UserDefaults::boolForKey(const QString& key) const { return objectForKey(key).toBool(); }

qint64 UserDefaults::integerForKey(const QString& key) const { return objectForKey(key).toLongLong(); }

void UserDefaults::setObject(const QString& key, const QVariant& value)
{
    std::lock_guard lock(g_mutex);
    if (value.isNull())
        file().remove(key);
    else
        file().setValue(key, value);
}

void UserDefaults::removeObjectForKey(const QString& key)
{
    std::lock_guard lock(g_mutex);
    file().remove(key);
}

void UserDefaults::removePersistentDomain()
{
    std::lock_guard lock(g_mutex);
    file().clear();
    file().sync();
}

bool UserDefaults::synchronize()
{
    std::lock_guard lock(g_mutex);
    file().sync();
    return file().status() == QSettings::NoError;
}

void UserDefaults::reload()
{
    std::lock_guard lock(g_mutex);
    if (g_file)
        g_file->sync();
    g_file.reset();
}

}  // namespace platform
