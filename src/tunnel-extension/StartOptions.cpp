/*
 * Turns the JSON start options and the INI-style configuration text into the values the tunnel
 * runs on. StartOptions::parse reads the JSON object, requires the configuration text and both
 * ids, and checks that the ids are plain names. It then fills the optional fields with defaults
 * for anything absent. proxyServers and tunnelSettings each read the configuration text through
 * configtext::read on their own: the first builds the server list with cipher keys, the second
 * builds rules, groups and the General values. The small helpers accept values written either as
 * JSON types or as strings.
 */
#include "StartOptions.h"

#include "platform/Paths.h"
#include "platform/netext/ConfigText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Reads a switch: the string "1" counts as true and any other string as false. Otherwise only a
// JSON boolean can be true, because toBool(false) gives false for numbers, null and a missing key.
bool flag(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() == QLatin1String("1") : v.toBool(false);
}

QString text(const QJsonObject& o, const char* key) { return o.value(QLatin1String(key)).toString(); }

// Accepts a JSON number or a numeric string. For example 8080 or "8080" give 8080, while "80a", a
// fraction, an absent key or any other type give fallback.
int number(const QJsonObject& o, const char* key, int fallback)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isDouble())
        return v.toInt(fallback);
    if (v.isString()) {
        bool ok = false;
        const int n = v.toString().toInt(&ok);
        return ok ? n : fallback;
    }
    return fallback;
}

// Builds one server. The cipher name is trimmed and lowercased before lookup, so " AES-256-GCM" is
// looked up as "aes-256-gcm". The key is derived only when the cipher is known, at the length that
// cipher asks for; otherwise cipherInfo and key stay empty.
ProxyServer server(const QString& name, const QString& host, quint16 port, const QString& password, const QString& cipher)
{
    ProxyServer s;
    s.name = name;
    s.host = host;
    s.port = port;
    s.password = password.toUtf8();
    s.cipher = cipher.trimmed().toLower();
    s.cipherInfo = tunnel::findCipher(s.cipher.toLatin1());
    if (s.cipherInfo)
        s.key = tunnel::passwordKey(s.password, s.cipherInfo->keyLength);
    return s;
}

std::optional<ProxyServer> serverOf(const QString& name, const QString& value)
{
    const QStringList fields = value.split(u',');
    if (fields.size() < 3 || fields.at(0).trimmed() != QLatin1String("ine"))
        return std::nullopt;
    bool ok = false;
    const uint port = fields.at(2).trimmed().toUInt(&ok);
    const QString host = fields.at(1).trimmed();
    // A port that fails to parse, is 0 or exceeds 65535, or an empty host, drops the entry rather
    // than building a server with a wrapped quint16 port.
    if (!ok || port == 0 || port > 65535 || host.isEmpty())
        return std::nullopt;
    // The key is taken as written: a blank in it is part of it.
    return server(name, host, quint16(port), fields.value(3), fields.value(4));
}

}  // namespace

// error is written through without a null check on every failure path, so callers must pass a
// valid pointer. Fields absent from the JSON keep their struct defaults, for example
// messageServerPort -1 and every flag false.
std::optional<StartOptions> StartOptions::parse(const QByteArray& json, QString* error)
{
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        *error = QStringLiteral("the start options are not a JSON object");
        return std::nullopt;
    }
    const QJsonObject o = doc.object();
    StartOptions s;
    s.letter = text(o, "Letter");
    s.tunnelId = text(o, "tunnelId");
    s.groupId = text(o, "groupId");
    if (s.letter.isEmpty() || s.tunnelId.isEmpty() || s.groupId.isEmpty()) {
        *error = QStringLiteral("the start options lack the configuration text, the tunnel id or the group id");
        return std::nullopt;
    }
    // Both name folders and files of the app group: a path would lead out of it.
    if (!platform::paths::isIdentifier(s.groupId)) {
        *error = QStringLiteral("the group id is not a plain name (letters, digits, \".\", \"-\", \"_\")");
        return std::nullopt;
    }
    if (!platform::paths::isIdentifier(s.tunnelId)) {
        *error = QStringLiteral("the tunnel id is not a plain name (letters, digits, \".\", \"-\", \"_\")");
        return std::nullopt;
    }
    s.dns = text(o, "dns");
    s.manualRemoteServerConfig = text(o, "ManualRemoteServerConfig");
    s.flowPackage = text(o, "FlowPackage");
    s.messageServerPort = number(o, "MessageServerPort", -1);
    s.smartExpireSeconds = number(o, "SmartExpireSeconds", 0);
    // Codes may be numbers or numeric strings. A string that does not parse is appended as 0 by
    // QString::toInt, and entries of other types are skipped.
    for (const QJsonValue& v : o.value(QLatin1String("closeCodes")).toArray()) {
        if (v.isDouble())
            s.closeCodes.append(v.toInt());
        else if (v.isString())
            s.closeCodes.append(v.toString().toInt());
    }
    s.stopVpnOnLock = flag(o, "StopVpnOnLockConfig");
    s.stopVpnOnWifi = flag(o, "StopVpnOnWifiConfig");
    s.stopVpnOnTrafficExceed = flag(o, "StopVpnOnTrafficExceed");
    s.enableIpv6 = flag(o, "EnableIpv6");
    s.enableLog = flag(o, "EnableLog");
    s.enablePingAn = flag(o, "EnablePingAn");
    s.enableUdpFlowInHistory = flag(o, "EnableUdpFlowInHistory");
    s.enableDirectFlowInHistory = flag(o, "EnableDirectFlowInHistory");
    s.enableWifiDirect = flag(o, "EnableWifiDirect");
    s.udpOverTcp = flag(o, "udpOverTcp");
    s.dnsOverTcp = flag(o, "dnsOverTcp");
    s.offlineLog = flag(o, "offlineLog");
    s.extraLoop = flag(o, "extraLoop");
    s.enableSmartMode = flag(o, "EnableSmartMode");
    return s;
}

// The iteration runs over a QVariantMap, so the "Proxy" servers come in sorted key order, not the
// order in the text. A text that configtext::read cannot read yields no section and so no servers.
QList<ProxyServer> proxyServers(const QString& iniText, const QString& manualRemoteServerConfig)
{
    QList<ProxyServer> servers;
    const QVariantMap proxy = platform::netext::configtext::read(iniText).value_or(QVariantMap()).value("Proxy").toMap();
    for (auto it = proxy.begin(); it != proxy.end(); ++it)
        if (auto server = serverOf(it.key(), it.value().toString()))
            servers.append(*server);
    // "type ip port password method extra dns dnsPort dnsType"
    const QStringList manual = manualRemoteServerConfig.split(u' ');
    if (manual.size() >= 3) {
        bool ok = false;
        const uint port = manual.at(2).toUInt(&ok);
        const QString host = manual.at(1);
        // Leaves out the manual server when a "Proxy" entry already has the same host and port, so
        // one address is not listed twice.
        const bool known = std::any_of(servers.begin(), servers.end(), [&](const ProxyServer& s) {
            return s.host == host && s.port == port;
        });
        if (ok && port > 0 && port <= 65535 && !host.isEmpty() && !known)
            servers.append(server(QStringLiteral("remote"), host, quint16(port), manual.value(3), manual.value(4)));
    }
    return servers;
}

// Each part is read independently: a missing section leaves its field at the struct default rather
// than failing the whole call.
TunnelSettings tunnelSettings(const QString& iniText)
{
    const QVariantMap ini = platform::netext::configtext::read(iniText).value_or(QVariantMap());
    TunnelSettings t;
    const QVariant rules = ini.value("Rule");
    // Takes rules only when the reader produced a string list for "Rule". Any other shape leaves
    // rules empty.
    if (rules.metaType().id() == QMetaType::QStringList)
        t.rules = rules.toStringList();
    const QVariantMap general = ini.value("General").toMap();
    t.dnsServer = general.value("dns-server").toString();
    t.skipProxy = general.value("skip-proxy").toString();
    // " TRUE " and "true" both enable it. Any other text, or a missing key, leaves it false.
    t.bypassSystem = general.value("bypass-system").toString().trimmed().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    const QVariantMap groups = ini.value("Proxy Group").toMap();
    for (auto it = groups.begin(); it != groups.end(); ++it) {
        QStringList fields = it.value().toString().split(u',');
        // The size test comes first, so takeFirst only runs on lists of two or more fields. For
        // example "select, 0,1" passes and leaves [" 0", "1"], while a bare "select" or a value of
        // another kind is skipped.
        if (fields.size() < 2 || fields.takeFirst().trimmed() != QLatin1String("select"))
            continue;
        QStringList names;
        for (const QString& f : fields)
            if (const QString n = f.trimmed(); !n.isEmpty())
                names.append(n);
        t.groups.insert(it.key(), names);
    }
    return t;
}
