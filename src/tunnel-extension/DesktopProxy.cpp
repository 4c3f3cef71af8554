/*
 * Points the desktop's system proxy at a local port and later puts it back, for GNOME through
 * GSettings and for KDE through the kioslaverc file. apply() detects which desktops are present
 * and records their current proxy values in a JSON file at the save path. Only once that file is
 * on disk does it change anything, and it returns the desktops whose change reads back as written.
 * restore() reads the JSON file, writes the recorded values back, removes a KDE group or file that
 * apply created, and deletes the save file while ok stays true. Only the KDE steps can make ok
 * false. restoreLeftover() runs restore when a save file remains from an earlier run.
 */
#include "DesktopProxy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

// GLib names a struct member "signals", which Qt defines as a keyword.
#undef signals
#include <gio/gio.h>

namespace tunnel {

namespace {

// The base schema that holds "mode" and "ignore-hosts"; the per-protocol host and port keys live
// in its child schemas.
constexpr char kProxySchema[] = "org.gnome.system.proxy";

struct GnomeKey {
    const char* schema;
    const char* key;
};

// gnomeSave records these keys and gnomeRestore writes them back in reverse order, so "mode",
// listed first, is written last.
constexpr GnomeKey kGnomeKeys[] = {
    {"org.gnome.system.proxy", "mode"},          {"org.gnome.system.proxy", "ignore-hosts"},
    {"org.gnome.system.proxy.http", "host"},     {"org.gnome.system.proxy.http", "port"},
    {"org.gnome.system.proxy.https", "host"},    {"org.gnome.system.proxy.https", "port"},
    {"org.gnome.system.proxy.socks", "host"},    {"org.gnome.system.proxy.socks", "port"},
};

// group() matches this header against whole lines only, so a header with extra spaces is not
// found.
constexpr char kKdeGroup[] = "[Proxy Settings]";
// The six keys stored under "values" in the save file; restore writes back only these.
constexpr const char* kKdeKeys[] = {"ProxyType", "httpProxy", "httpsProxy", "socksProxy", "NoProxyFor", "ReversedException"};

// The key in the saved map; for example, the http port becomes "org.gnome.system.proxy.http/port".
QString savedName(const GnomeKey& k) { return QString::fromLatin1(k.schema) + u'/' + QLatin1String(k.key); }

// True only when the default schema source exists and all four proxy schemas are installed;
// withSettings is reached only after this check.
bool gnomePresent()
{
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source)
        return false;
    for (const char* name : {kProxySchema, "org.gnome.system.proxy.http", "org.gnome.system.proxy.https",
                             "org.gnome.system.proxy.socks"}) {
        GSettingsSchema* schema = g_settings_schema_source_lookup(source, name, TRUE);
        if (!schema)
            return false;
        g_settings_schema_unref(schema);
    }
    return true;
}

// Runs fn with the settings object of a schema (which gnomePresent() has found).
template <typename Fn>
void withSettings(const char* schema, Fn&& fn)
{
    GSettings* settings = g_settings_new(schema);
    fn(settings);
    g_object_unref(settings);
}

// Only user-set values are recorded: a key at its default comes back null from
// g_settings_get_user_value and is stored as null, so restore resets it instead of writing a
// value.
QVariantMap gnomeSave()
{
    QVariantMap saved;
    for (const GnomeKey& k : kGnomeKeys)
        withSettings(k.schema, [&](GSettings* s) {
            GVariant* value = g_settings_get_user_value(s, k.key);
            if (!value) {
                saved.insert(savedName(k), QVariant::fromValue(nullptr));
                return;
            }
            // The printed text carries type annotations so that g_variant_parse can read it back
            // with the key's type.
            gchar* text = g_variant_print(value, TRUE);
            saved.insert(savedName(k), QString::fromUtf8(text));
            g_free(text);
            g_variant_unref(value);
        });
    return saved;
}

// True when the setting reads back as written (a backend that cannot write keeps the old one).
bool gnomeApply(quint16 port, const QStringList& exceptions)
{
    // hosts owns the UTF-8 bytes that strv points into; strv ends with a null entry, as
    // g_settings_set_strv needs.
    QList<QByteArray> hosts;
    for (const QString& e : exceptions)
        hosts.append(e.toUtf8());
    std::vector<const gchar*> strv;
    for (const QByteArray& h : hosts)
        strv.push_back(h.constData());
    strv.push_back(nullptr);
    withSettings(kProxySchema, [&](GSettings* s) {
        g_settings_set_strv(s, "ignore-hosts", strv.data());
        g_settings_set_string(s, "mode", "manual");
    });
    for (const char* schema : {"org.gnome.system.proxy.http", "org.gnome.system.proxy.https", "org.gnome.system.proxy.socks"})
        withSettings(schema, [&](GSettings* s) {
            // http, https and socks all point at loopback with the same port.
            g_settings_set_string(s, "host", "127.0.0.1");
            g_settings_set_int(s, "port", port);
        });
    // Flushes the pending writes before they are read back below.
    g_settings_sync();

    // took becomes false if mode, ignore-hosts (same entries in the same order), or any host or
    // port differs from what was written.
    bool took = true;
    withSettings(kProxySchema, [&](GSettings* s) {
        gchar* mode = g_settings_get_string(s, "mode");
        took = took && qstrcmp(mode, "manual") == 0;
        g_free(mode);
        gchar** ignore = g_settings_get_strv(s, "ignore-hosts");
        QStringList read;
        for (gchar** h = ignore; h && *h; ++h)
            read.append(QString::fromUtf8(*h));
        g_strfreev(ignore);
        took = took && read == exceptions;
    });
    for (const char* schema : {"org.gnome.system.proxy.http", "org.gnome.system.proxy.https", "org.gnome.system.proxy.socks"})
        withSettings(schema, [&](GSettings* s) {
            gchar* host = g_settings_get_string(s, "host");
            took = took && qstrcmp(host, "127.0.0.1") == 0 && g_settings_get_int(s, "port") == port;
            g_free(host);
        });
    return took;
}

void gnomeRestore(const QVariantMap& saved)
{
    // The mode last, so that no moment points at a half-restored proxy.
    for (auto it = std::rbegin(kGnomeKeys); it != std::rend(kGnomeKeys); ++it) {
        const GnomeKey& k = *it;
        // Keys missing from the saved map are left as they are.
        if (!saved.contains(savedName(k)))
            continue;
        const QVariant v = saved.value(savedName(k));
        withSettings(k.schema, [&](GSettings* s) {
            // A null or non-string entry resets the key to its schema default.
            if (v.isNull() || v.typeId() != QMetaType::QString) {
                g_settings_reset(s, k.key);
                return;
            }
            GSettingsSchema* schema = nullptr;
            // The key's own type drives parsing, so a saved port string parses as the key's
            // integer type.
            g_object_get(s, "settings-schema", &schema, nullptr);
            GSettingsSchemaKey* key = g_settings_schema_get_key(schema, k.key);
            const GVariantType* type = g_settings_schema_key_get_value_type(key);
            GVariant* value = g_variant_parse(type, v.toString().toUtf8().constData(), nullptr, nullptr, nullptr);
            // A value that fails to parse or falls outside the schema's range leaves the key
            // unchanged; sinking and unrefing frees the floating value.
            if (value && g_settings_schema_key_range_check(key, value))
                g_settings_set_value(s, k.key, value);  // takes the floating reference
            else if (value)
                g_variant_unref(g_variant_ref_sink(value));
            g_settings_schema_key_unref(key);
            g_settings_schema_unref(schema);
        });
    }
    g_settings_sync();
}

// kioslaverc as lines; the group's keys are edited in place, everything else is kept as it is.
struct KdeFile {
    QStringList lines;
    bool read(const QString& path)
    {
        QFile f(path);
        // A missing file counts as a successful read of zero lines, so apply can create it.
        if (!f.exists())
            return true;
        if (!f.open(QIODevice::ReadOnly))
            return false;
        lines = QString::fromUtf8(f.readAll()).split(u'\n');
        // The final newline splits off one empty element; dropping it lets write's added newline
        // give back the same lines, which apply's read-back comparison relies on.
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return true;
    }
    bool write(const QString& path) const
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QSaveFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write((lines.join(u'\n') + u'\n').toUtf8());
        return f.commit();
    }
    // [first, end) of the group's entries; first == -1 when the group is absent.
    std::pair<qsizetype, qsizetype> group() const
    {
        // For lines ["[A]","x=1","[Proxy Settings]","ProxyType=1","","[B]"], first is 3 and end
        // stops at "[B]", giving {3, 5}.
        const qsizetype first = lines.indexOf(QLatin1String(kKdeGroup));
        if (first < 0)
            return {-1, -1};
        qsizetype end = first + 1;
        while (end < lines.size() && !lines.at(end).startsWith(u'['))
            ++end;
        return {first + 1, end};
    }
    qsizetype find(const QString& key) const
    {
        const auto [first, end] = group();
        // The first >= 0 test keeps the loop from starting at -1 when the group is absent.
        for (qsizetype i = first; first >= 0 && i < end; ++i)
            if (lines.at(i).section(u'=', 0, 0).trimmed() == key)
                return i;
        return -1;
    }
    QVariant value(const QString& key) const
    {
        const qsizetype at = find(key);
        // A missing key gives null, which set() later treats as "remove the line".
        return at < 0 ? QVariant::fromValue(nullptr) : QVariant(lines.at(at).section(u'=', 1));
    }
    void set(const QString& key, const QVariant& value)
    {
        const qsizetype at = find(key);
        // A null or non-string value deletes the line; this is how restore drops keys that did not
        // exist before apply.
        if (value.isNull() || value.typeId() != QMetaType::QString) {
            if (at >= 0)
                lines.removeAt(at);
            return;
        }
        const QString line = key + u'=' + value.toString();
        if (at >= 0) {
            lines[at] = line;
            return;
        }
        auto [first, end] = group();
        // Without the group, a blank separator is added unless the last line is already blank,
        // then the header; first and end both point just past it.
        if (first < 0) {
            if (!lines.isEmpty() && !lines.last().isEmpty())
                lines.append(QString());
            lines.append(QLatin1String(kKdeGroup));
            first = end = lines.size();
        }
        // After the group's last entry, before the blank lines that end it.
        while (end > first && lines.at(end - 1).trimmed().isEmpty())
            --end;
        lines.insert(end, line);
    }
};

// KDE counts as present when the desktop variable names it or a kioslaverc already exists.
bool kdePresent()
{
    return qEnvironmentVariable("XDG_CURRENT_DESKTOP").contains(QLatin1String("KDE"), Qt::CaseInsensitive) ||
           QFileInfo::exists(DesktopProxy::kdeFile());
}

bool writeSaved(const QString& path, const QVariantMap& saved)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // The save file is readable and writable by its owner only.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    f.write(QJsonDocument::fromVariant(saved).toJson());
    return f.commit();
}

}  // namespace

QStringList proxyExceptions(const QString& skipProxy)
{
    QStringList out;
    for (const QString& entry : skipProxy.split(u','))
        if (const QString e = entry.trimmed(); !e.isEmpty())
            out.append(e);
    return out;
}

DesktopProxy::DesktopProxy(QString savePath) : m_savePath(std::move(savePath)) {}

QString DesktopProxy::kdeFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/kioslaverc");
}

QStringList DesktopProxy::desktops()
{
    QStringList found;
    if (gnomePresent())
        found.append(QStringLiteral("gnome"));
    if (kdePresent())
        found.append(QStringLiteral("kde"));
    return found;
}

bool DesktopProxy::restoreLeftover(QString* error)
{
    // Returns whether a leftover existed, not whether restoring it worked; failures reach only
    // error.
    if (!QFileInfo::exists(m_savePath))
        return false;
    restore(error);
    return true;
}

QStringList DesktopProxy::apply(quint16 port, const QStringList& exceptions, QString* error, QStringList* failed)
{
    const QStringList present = desktops();
    // Without a known desktop nothing is saved or changed.
    if (present.isEmpty())
        return {};
    QVariantMap saved;
    KdeFile kde;
    const QString kdePath = kdeFile();
    if (present.contains(QStringLiteral("gnome")))
        saved.insert(QStringLiteral("gnome"), gnomeSave());
    if (present.contains(QStringLiteral("kde"))) {
        // An unreadable kioslaverc stops the call before anything is saved or changed, GNOME
        // included.
        if (!kde.read(kdePath)) {
            if (error)
                *error = QStringLiteral("cannot read %1").arg(kdePath);
            return {};
        }
        QVariantMap values;
        for (const char* key : kKdeKeys)
            values.insert(QLatin1String(key), kde.value(QLatin1String(key)));
        // "existed" and "hadGroup" are taken before any write, so restore can tell a file or group
        // that apply created.
        saved.insert(QStringLiteral("kde"),
                     QVariantMap{{"file", kdePath}, {"existed", QFileInfo::exists(kdePath)},
                                 {"hadGroup", kde.group().first >= 0}, {"values", values}});
    }
    // Nothing changes unless the way back is on disk.
    if (!writeSaved(m_savePath, saved)) {
        if (error)
            *error = QStringLiteral("cannot save the desktop's proxy setting to %1").arg(m_savePath);
        return {};
    }
    QStringList set;
    // Collects the failing desktops and joins their messages with "; ".
    const auto fail = [&](const QString& desktop, const QString& why) {
        if (failed)
            failed->append(desktop);
        if (error)
            *error = error->isEmpty() ? why : *error + QStringLiteral("; ") + why;
    };
    // Each desktop is applied on its own: a GNOME failure does not stop KDE, and set lists only
    // those that took.
    if (saved.contains(QStringLiteral("gnome"))) {
        if (gnomeApply(port, exceptions))
            set.append(QStringLiteral("gnome"));
        else
            fail(QStringLiteral("gnome"), QStringLiteral("the GNOME proxy setting did not take the write"));
    }
    if (saved.contains(QStringLiteral("kde"))) {
        const QString proxy = QStringLiteral("127.0.0.1 %1").arg(port);
        kde.set(QStringLiteral("ProxyType"), QStringLiteral("1"));
        kde.set(QStringLiteral("httpProxy"), QStringLiteral("http://") + proxy);
        kde.set(QStringLiteral("httpsProxy"), QStringLiteral("http://") + proxy);
        kde.set(QStringLiteral("socksProxy"), QStringLiteral("socks://") + proxy);
        kde.set(QStringLiteral("NoProxyFor"), exceptions.join(u','));
        kde.set(QStringLiteral("ReversedException"), QStringLiteral("false"));
        // The file is read back and compared line by line to confirm the write.
        KdeFile written;
        if (kde.write(kdePath) && written.read(kdePath) && written.lines == kde.lines)
            set.append(QStringLiteral("kde"));
        else
            fail(QStringLiteral("kde"), QStringLiteral("cannot write %1").arg(kdePath));
    }
    return set;
}

bool DesktopProxy::restore(QString* error)
{
    QFile f(m_savePath);
    if (!f.exists())
        return false;
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1").arg(m_savePath);
        return false;
    }
    // Text that is not valid JSON gives an empty map; nothing is restored, ok stays true and the
    // save file is removed.
    const QVariantMap saved = QJsonDocument::fromJson(f.readAll()).toVariant().toMap();
    f.close();
    bool ok = true;
    // GNOME is restored only if its schemas are still installed, and its outcome does not affect
    // ok.
    if (saved.contains(QStringLiteral("gnome")) && gnomePresent())
        gnomeRestore(saved.value(QStringLiteral("gnome")).toMap());
    if (saved.contains(QStringLiteral("kde"))) {
        const QVariantMap k = saved.value(QStringLiteral("kde")).toMap();
        const QString path = k.value(QStringLiteral("file")).toString();
        KdeFile kde;
        if (!path.isEmpty() && kde.read(path)) {
            // Kept so that an unchanged file that still exists is not rewritten.
            const QStringList before = kde.lines;
            const QVariantMap values = k.value(QStringLiteral("values")).toMap();
            for (const char* key : kKdeKeys)
                if (values.contains(QLatin1String(key)))
                    kde.set(QLatin1String(key), values.value(QLatin1String(key)));
            // A group (or a file) this tunnel made goes again once it is empty.
            if (const auto [first, end] = kde.group(); first >= 0 && !k.value(QStringLiteral("hadGroup")).toBool()) {
                bool blank = true;
                for (qsizetype i = first; i < end; ++i)
                    blank = blank && kde.lines.at(i).trimmed().isEmpty();
                if (blank) {
                    // Removes the header and its entries: with the header at 2 and entries {3, 5},
                    // three lines from index 2 go.
                    kde.lines.remove(first - 1, end - first + 1);
                    // When the group ended the file, the blank separator that apply added before
                    // it is now last and is dropped too.
                    if (first - 1 > 0 && first - 1 == kde.lines.size() && kde.lines.last().isEmpty())
                        kde.lines.removeLast();
                }
            }
            // True when only blank lines or a bare group header remain.
            bool empty = true;
            for (const QString& line : kde.lines)
                empty = empty && (line.trimmed().isEmpty() || line == QLatin1String(kKdeGroup));
            // A file that the write never reached is left as it is (its folder may not be writable).
            if (!k.value(QStringLiteral("existed")).toBool() && empty)
                ok = QFile::remove(path) || !QFileInfo::exists(path);
            else
                ok = (QFileInfo::exists(path) && kde.lines == before) || kde.write(path);
        } else {
            ok = false;
        }
        if (!ok && error)
            *error = QStringLiteral("cannot restore %1").arg(path);
    }
    // Kept when something could not be put back, so that a later start tries again.
    if (ok)
        QFile::remove(m_savePath);
    return ok;
}

}  // namespace tunnel
