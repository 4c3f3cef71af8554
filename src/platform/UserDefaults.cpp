/*
 * Keeps the standard user defaults in one INI file in the config folder, through a single cached
 * QSettings guarded by one mutex. file() opens it lazily and reopens it when the config path
 * changes, each time first making sure the file exists and is owner-only. Typed getters convert
 * objectForKey's variant. reload() drops the cache so the next call reopens the file.
 */
#include "platform/UserDefaults.h"
#include "platform/Paths.h"

#include <QFile>
#include <QSettings>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#include <mutex>

namespace platform {

namespace {
// Guards g_file and every call made on it.
std::recursive_mutex g_mutex;
std::unique_ptr<QSettings> g_file;

// QSettings rewrites the file keeping its mode, and makes a new one by the umask: it gets an
// owner-only file to start from, and one left wider before is tightened.
void makeOwnerOnly(const QString& path)
{
    // O_NOFOLLOW makes open fail on a symlink, which leaves that path untouched. The fchmod gives
    // exactly 0600 whatever the umask, and also narrows an existing file.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    ::fchmod(fd, 0600);
    ::close(fd);
}

QSettings& file()
{
    const QString path = paths::config() + "/defaults.ini";
    // The config path is read on every call, so a changed root is picked up even without reload().
    // Replacing the QSettings destroys the old one, which writes out its unsaved changes.
    if (!g_file || g_file->fileName() != path) {
        makeOwnerOnly(path);
        g_file = std::make_unique<QSettings>(path, QSettings::IniFormat);
    }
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
    // An absent key gives null text, which stays distinct from a stored empty text.
    return v.isValid() ? v.toString() : QString();
}

bool UserDefaults::boolForKey(const QString& key) const { return objectForKey(key).toBool(); }

qint64 UserDefaults::integerForKey(const QString& key) const { return objectForKey(key).toLongLong(); }

void UserDefaults::setObject(const QString& key, const QVariant& value)
{
    std::lock_guard lock(g_mutex);
    // A null variant such as QVariant() deletes the key, the same as removeObjectForKey.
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
    // sync() reports a failed write only through status().
    return file().status() == QSettings::NoError;
}

void UserDefaults::reload()
{
    std::lock_guard lock(g_mutex);
    // Pending writes go to the old file before the handle is dropped.
    if (g_file)
        g_file->sync();
    g_file.reset();
}

}  // namespace platform
