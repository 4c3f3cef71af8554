#pragma once
// Every deployment value the program reads (keys, hosts, passwords, limits), each declared once
// in SettingsTable.cpp with its built-in value. Callers name a Key, so a misspelt key does not
// compile. To add one: a Key here, a row in SettingsTable.cpp (the build checks the order).
#include <QAnyStringView>

#include <span>

namespace platform::settings {

enum class Key {
    // Hosts and pages.
    ApiHost,
    DnsHost,
    WebHost,
    AnalyticsHost,
    MeasurementHost,
    ReviewPage,
    DetectionHost,
    AppStoreLinkHost,
    AppStorePage,
    SubscriptionManageHost,
    VipWebHost,
    DefaultDnsServer,
    // Identity of this build.
    AppShortVersion,
    BundleIdentifier,
    SupportEmail,
    MeasurementId,
    CaptchaId,
    CaptchaHosts,
    // Secrets.
    TouristPassword,
    NormalKey,
    NormalIv,
    NormalSalt,
    CompressKey,
    CompressIv,
    CompressSalt,
    PayMethodKey,
    PayMethodIv,
    PayMethodSalt,
    Des3Iv,
    DefaultProxyPassword,
    // The tunnel and the lines.
    DefaultProxyA,
    DefaultProxyB,
    DefaultProxyC,
    TunnelExtensionPath,
    TunnelStopGraceMs,
    TunnelProbeTimeoutMs,
    TunnelHandshakeTimeoutMs,
    TunnelIdleTimeoutMs,
    TunnelRefuseSave,
    TunnelAliveIntervalMs,
    TunnelAliveTimeoutMs,
    TunnelControlIdleMs,
    TunnelControlMaxClients,
    TunnelControlMaxLine,
    TunnelConnectRetryMs,
    TunnelLogCapBytes,
    ExtensionListTool,
    VpnStopWaitMs,
    LineProbePort,
    AppGroupBusyTimeoutMs,
    AppGroupMainThreadBusyMs,
    AppGroupDeferredRetryMs,
    AppGroupQuitFlushPollMs,
    ConnectDeadlineMs,
    // Caps on what outside servers may send.
    ApiReplyBytes,
    CollectorReplyBytes,
    RemoteConfigReplyBytes,
    // The probe library.
    DialTestMaxResponseBytes,
    Count
};

enum class Kind { Text, Number, Flag };

struct Setting {
    Key id;
    const char* name;     // the key in <config>/settings.ini
    const char* builtIn;  // as text, whatever the kind
    Kind kind;
    bool sensitive;  // never logged, never shown
    // The VELMO_* variable that overrides it, or none. With a suffix the variable names a host
    // and the value is that host (no trailing '/') followed by the suffix.
    const char* environment = nullptr;
    const char* environmentSuffix = nullptr;
    // Set nowhere, the value is this key's scheme and host (and port) followed by the suffix;
    // Count: the built-in value.
    Key follows = Key::Count;
};

const Setting& setting(Key key);
std::span<const Setting> table();
// The entry of a settings.ini key name; none for a name the table does not know.
const Setting* find(QAnyStringView name);

}  // namespace platform::settings
