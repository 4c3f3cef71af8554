#include "platform/Settings.h"
#include "platform/Paths.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QSettings>
#include <mutex>

namespace platform::settings {

namespace {
std::mutex g_mutex;
QHash<QString, QVariant> g_overrides;

// Keys and hosts are read on hot paths (every cipher call): the file is parsed again only when
// its path, time or size changes.
struct FileSnapshot {
    QString path;
    QDateTime modified;
    qint64 size = -1;
    QHash<QString, QVariant> values;
};
FileSnapshot g_file;

const QHash<QString, QVariant>& fileValues()
{
    const QString path = paths::config() + "/settings.ini";
    const QFileInfo info(path);
    const QDateTime modified = info.exists() ? info.lastModified() : QDateTime();
    const qint64 size = info.exists() ? info.size() : -1;
    if (g_file.path != path || g_file.modified != modified || g_file.size != size) {
        g_file = {path, modified, size, {}};
        if (info.exists()) {
            QSettings file(path, QSettings::IniFormat);
            for (const QString& key : file.allKeys())
                g_file.values.insert(key, file.value(key));
        }
    }
    return g_file.values;
}
}  // namespace

QVariant value(const QString& key, const QVariant& builtIn)
{
    std::lock_guard lock(g_mutex);
    auto it = g_overrides.constFind(key);
    if (it != g_overrides.constEnd())
        return *it;
    return fileValues().value(key, builtIn);
}

QString text(const QString& key, const QString& builtIn)
{
    return value(key, builtIn).toString();
}

void setOverride(const QString& key, const QVariant& v)
{
    std::lock_guard lock(g_mutex);
    if (v.isNull())
        g_overrides.remove(key);
    else
        g_overrides.insert(key, v);
}

}  // namespace platform::settings
