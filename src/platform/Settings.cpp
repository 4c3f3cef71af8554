#include "platform/Settings.h"
#include "platform/Paths.h"

#include <QHash>
#include <QSettings>
#include <mutex>

namespace platform::settings {

namespace {
std::mutex g_mutex;
QHash<QString, QVariant> g_overrides;
}  // namespace

QVariant value(const QString& key, const QVariant& builtIn)
{
    {
        std::lock_guard lock(g_mutex);
        auto it = g_overrides.constFind(key);
        if (it != g_overrides.constEnd())
            return *it;
    }
    QSettings file(paths::config() + "/settings.ini", QSettings::IniFormat);
    return file.value(key, builtIn);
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
