#pragma once
// The start options as the extension reads them from its standard input.
#include "Upstream.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <optional>

using ProxyServer = tunnel::LineServer;

struct StartOptions {
    QString letter;  // the INI configuration text
    QString tunnelId;
    QString groupId;
    QString dns;
    QString manualRemoteServerConfig;
    QString flowPackage;
    int messageServerPort = -1;
    int smartExpireSeconds = 0;
    QList<int> closeCodes;
    bool stopVpnOnLock = false;
    bool stopVpnOnWifi = false;
    bool stopVpnOnTrafficExceed = false;
    bool enableIpv6 = false;
    bool enableLog = false;
    bool enablePingAn = false;
    bool enableUdpFlowInHistory = false;
    bool enableDirectFlowInHistory = false;
    bool enableWifiDirect = false;
    bool udpOverTcp = false;
    bool dnsOverTcp = false;
    bool offlineLog = false;
    bool extraLoop = false;
    bool enableSmartMode = false;

    // None with a reason when the text is not a JSON object, lacks the configuration text, the
    // tunnel id or the group id, or when either id is not a plain name (paths::isIdentifier).
    static std::optional<StartOptions> parse(const QByteArray& json, QString* error);
};

// The servers of the configuration text's "Proxy" section ("ine,host,port,key,cipher" values, in
// key order), then the manual server when it is not among them. The key is derived for the
// cipher; an unknown cipher leaves cipherInfo empty.
QList<ProxyServer> proxyServers(const QString& iniText, const QString& manualRemoteServerConfig);

// The rest of the configuration text that the tunnel acts on.
struct TunnelSettings {
    QStringList rules;                   // the "Rule" section
    QHash<QString, QStringList> groups;  // "Proxy Group": name -> entry names ("select, 0,1")
    QString dnsServer;                   // "General" "dns-server"
    QString skipProxy;                   // "General" "skip-proxy"
    bool bypassSystem = false;           // "General" "bypass-system": the desktop's proxy points here
};
TunnelSettings tunnelSettings(const QString& iniText);
