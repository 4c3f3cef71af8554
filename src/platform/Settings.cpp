/*
 * Resolves each settings Key under one mutex, trying in turn the in-process override, the key's
 * environment variable, settings.ini under the config folder, a value derived from the key it
 * follows, and the table's built-in text. The file is held as a snapshot that is parsed again only
 * when its path, modification time or size changes. Typed readers check the table's declared kind
 * and fall back to the built-in value when a configured text does not fit. String-named forms look
 * the name up in the table and report misuse with qCritical in release builds and qFatal
 * otherwise.
 */
#include "platform/Settings.h"
#include "platform/Paths.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QSettings>
#include <QUrl>
#include <mutex>

namespace platform::settings {

namespace {
std::mutex g_mutex;
// Guarded by g_mutex, like g_file.
QHash<Key, QVariant> g_overrides;

// Keys and hosts are read on hot paths (every cipher call): the file is parsed again only when
// its path, time or size changes.
struct FileSnapshot {
    QString path;
    QDateTime modified;
    qint64 size = -1;
    QHash<QString, QVariant> values;
};
FileSnapshot g_file;

// Called only with g_mutex held, from resolveLocked.
const QHash<QString, QVariant>& fileValues()
{
    const QString path = paths::config() + "/settings.ini";
    const QFileInfo info(path);
    const QDateTime modified = info.exists() ? info.lastModified() : QDateTime();
    // A missing file gets a null time and size -1, so it does not match a snapshot taken while the
    // file existed and the values are emptied.
    const qint64 size = info.exists() ? info.size() : -1;
    if (g_file.path != path || g_file.modified != modified || g_file.size != size) {
        // Values are cleared before parsing again, so a key deleted from the file stops applying.
        g_file = {path, modified, size, {}};
        if (info.exists()) {
            QSettings file(path, QSettings::IniFormat);
            for (const QString& key : file.allKeys())
                g_file.values.insert(key, file.value(key));
        }
    }
    return g_file.values;
}

// A set but empty variable counts as absent, as it always did for the API host.
QVariant fromEnvironment(const Setting& s)
{
    if (!s.environment)
        return {};
    QString text = qEnvironmentVariable(s.environment).trimmed();
    if (text.isEmpty())
        return {};
    if (s.environmentSuffix) {
        while (text.endsWith(u'/'))
            text.chop(1);
        text += QLatin1StringView(s.environmentSuffix);
    }
    return text;
}

QVariant resolveLocked(Key key)
{
    const Setting& s = setting(key);
    if (auto it = g_overrides.constFind(key); it != g_overrides.constEnd())
        return *it;
    if (QVariant v = fromEnvironment(s); v.isValid())
        return v;
    const auto& file = fileValues();
    if (auto it = file.constFind(QLatin1StringView(s.name)); it != file.constEnd())
        return *it;
    // Reached only when the key is set nowhere else; a followed value without a scheme or host
    // falls through to the built-in value.
    if (s.follows != Key::Count) {
        // Calls resolveLocked rather than resolve, because the mutex is already held and is not
        // recursive.
        const QUrl followed(resolveLocked(s.follows).toString().trimmed());
        if (followed.isValid() && !followed.scheme().isEmpty() && !followed.host().isEmpty())
            return followed.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment |
                                     QUrl::RemoveUserInfo)
                       .toString() +
                   QLatin1StringView(s.environmentSuffix ? s.environmentSuffix : "");
    }
    return QString::fromLatin1(s.builtIn);
}

QVariant resolve(Key key)
{
    // The lock covers the whole chain, including a reparse of the file.
    std::lock_guard lock(g_mutex);
    return resolveLocked(key);
}

void reportMisuse(const QString& message)
{
#ifdef QT_NO_DEBUG
    qCritical("settings: %s", qPrintable(message));
#else
    qFatal("settings: %s", qPrintable(message));
#endif
}

const Setting* known(const QString& name)
{
    const Setting* s = find(name);
    if (!s)
        reportMisuse(QStringLiteral("\"%1\" is not in the settings table (src/platform/SettingsTable.cpp)").arg(name));
    return s;
}

void checkKind(Key key, Kind kind)
{
    if (setting(key).kind != kind)
        reportMisuse(QStringLiteral("%1 is read as another kind than the table declares")
                         .arg(QLatin1StringView(setting(key).name)));
}
}  // namespace

QString text(Key key) { return resolve(key).toString(); }

int number(Key key)
{
    checkKind(key, Kind::Number);
    bool ok = false;
    // Example: " 42 " gives 42, while "4k" fails and the built-in value is used.
    const int n = resolve(key).toString().trimmed().toInt(&ok);
    if (ok)
        return n;
    qWarning("settings: %s is not a whole number; the built-in value holds", setting(key).name);
    return builtIn(key).toInt();
}

int limit(Key key)
{
    // number has already replaced a non-numeric text, so only zero or a negative value reaches the
    // check below.
    const int n = number(key);
    if (n > 0)
        return n;
    qWarning("settings: %s must be above zero; the built-in value holds", setting(key).name);
    return builtIn(key).toInt();
}

bool flag(Key key)
{
    checkKind(key, Kind::Flag);
    return resolve(key).toBool();
}

QString builtIn(Key key) { return QString::fromLatin1(setting(key).builtIn); }

QString shown(Key key)
{
    return setting(key).sensitive ? QStringLiteral("(hidden)") : text(key);
}

void setOverride(Key key, const QVariant& v)
{
    std::lock_guard lock(g_mutex);
    if (v.isNull())
        g_overrides.remove(key);
    else
        g_overrides.insert(key, v);
}

void setOverride(const QString& key, const QVariant& v)
{
    if (const Setting* s = known(key))
        setOverride(s->id, v);
}

QVariant value(const QString& key, const QVariant& builtInValue)
{
    const Setting* s = known(key);
    if (!s)
        return builtInValue;
    // Compared as text, so an int 3000 matches a table value of "3000".
    if (builtInValue.toString() != QLatin1StringView(s->builtIn))
        reportMisuse(QStringLiteral("%1 is given a built-in value other than the table's").arg(key));
    return resolve(s->id);
}

QString text(const QString& key, const QString& builtInValue)
{
    // The deprecated value form is called here, so its warning is silenced.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    return value(key, builtInValue).toString();
    QT_WARNING_POP
}

}  // namespace platform::settings
