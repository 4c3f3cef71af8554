#include "platform/SettingsTable.h"

#include <QString>

#include <array>
#include <string_view>

namespace platform::settings {

namespace {

constexpr bool kSensitive = true;
constexpr bool kPlain = false;

// clang-format off
constexpr std::array<Setting, std::size_t(Key::Count)> kTable{{
    {Key::ApiHost,         "hosts/api",         "https://api.velmo.example", Kind::Text, kPlain, "VELMO_API_HOST"},
    {Key::DnsHost,         "hosts/dns",         "https://dns.velmo.example", Kind::Text, kPlain},
    {Key::WebHost,         "hosts/web",         "https://www.velmo.example", Kind::Text, kPlain},
    // The collector sits on the API host unless a deployment names another: events carry device
    // ids and profiles, so they never go in clear to whatever listens on a local port.
    {Key::AnalyticsHost,   "hosts/analytics",   "https://api.velmo.example/za?project=procuction2", Kind::Text, kPlain,
                           "VELMO_API_HOST", "/za?project=procuction2", Key::ApiHost},
    {Key::MeasurementHost, "hosts/measurement", "http://www.google-analytics.com/collect", Kind::Text, kPlain},
    // Empty: no review page, nothing is opened.
    {Key::ReviewPage,      "hosts/reviewPage",  "", Kind::Text, kPlain},
    // Cloud storage that holds the daily network detection's built-in file.
    {Key::DetectionHost,   "hosts/detection",   "https://oss.velmo.example", Kind::Text, kPlain},
    // The link-tracking host of the download link of the store edition.
    {Key::AppStoreLinkHost, "hosts/appStoreLink", "https://go.velmo.example", Kind::Text, kPlain},
    // The iOS client's page in the App Store, the download page's first tile.
    {Key::AppStorePage,     "hosts/appStore",   "https://apps.velmo.example/app/velmo", Kind::Text, kPlain},
    // The page where the user manages the auto-renew subscription; a web link, opened in the browser.
    {Key::SubscriptionManageHost, "hosts/subscriptionManage", "https://apps.velmo.example/account/subscriptions", Kind::Text, kPlain},
    // The host (name only; always reached over https) of the service's VIP web pages, such as card payment.
    {Key::VipWebHost,      "hosts/vipWeb",      "vip.velmo.example", Kind::Text, kPlain},
    // The DNS server handed to the tunnel when the rule file names none.
    {Key::DefaultDnsServer, "hosts/defaultDns", "223.5.5.5", Kind::Text, kPlain},

    {Key::AppShortVersion,  "app/shortVersion", "1.0.0", Kind::Text, kPlain},
    {Key::BundleIdentifier, "bundleIdentifier", "cc.holvane.major", Kind::Text, kPlain},
    {Key::SupportEmail,     "support/email",    "support@velmo.example", Kind::Text, kPlain},
    {Key::MeasurementId,    "measurement/id",   "UA-000000-1", Kind::Text, kPlain},
    {Key::CaptchaId,        "captcha/id",       "7e4c19a0d53f86b2c71e0a9f4d2b6e83", Kind::Text, kPlain},
    // The verification service's hosts, separated by commas or blanks: the only remote pages the
    // behaviour verification may show.
    {Key::CaptchaHosts,     "captcha/hosts",    "captcha.velmo.example", Kind::Text, kPlain},

    {Key::TouristPassword,      "account/touristPassword",     "482957", Kind::Text, kSensitive},
    // The envelope's key sets; the compress set is also the tunnel library's own.
    {Key::NormalKey,            "keys/normal/key",             "Rq7vTn2xLp9wKd4s", Kind::Text, kSensitive},
    {Key::NormalIv,             "keys/normal/iv",              "8hWm3zQc6yFb1nVj", Kind::Text, kSensitive},
    {Key::NormalSalt,           "keys/normal/salt",            "Gt5kPw9rXe2uMa7h", Kind::Text, kSensitive},
    {Key::CompressKey,          "keys/compress/key",           "Zb4nYq8dRf1sLc6m", Kind::Text, kSensitive},
    {Key::CompressIv,           "keys/compress/iv",            "Vp2eJt7kWx5hQr9a", Kind::Text, kSensitive},
    {Key::CompressSalt,         "keys/compress/salt",          "Hc8uNz3gTy6wEp1d", Kind::Text, kSensitive},
    {Key::PayMethodKey,         "keys/paymethod/key",          "Pm3kQ7zLw2Xc9vBn", Kind::Text, kSensitive},
    {Key::PayMethodIv,          "keys/paymethod/iv",           "Jt6yHe1rUa8sDf4g", Kind::Text, kSensitive},
    {Key::PayMethodSalt,        "keys/paymethod/salt",         "Nq5wZx2cVb7mLk3p", Kind::Text, kSensitive},
    {Key::Des3Iv,               "keys/des3/iv",                "58203914", Kind::Text, kSensitive},
    {Key::DefaultProxyPassword, "tunnel/defaultProxyPassword", "quorvx5827", Kind::Text, kSensitive},

    {Key::DefaultProxyA,        "tunnel/defaultProxyA",   "203.0.113.10", Kind::Text, kPlain},
    {Key::DefaultProxyB,        "tunnel/defaultProxyB",   "203.0.113.11", Kind::Text, kPlain},
    {Key::DefaultProxyC,        "tunnel/defaultProxyC",   "203.0.113.12", Kind::Text, kPlain},
    // A relative path is taken from the application's folder.
    {Key::TunnelExtensionPath,  "tunnel/extensionPath",   "velmo-tunnel-extension", Kind::Text, kPlain},
    {Key::TunnelStopGraceMs,    "tunnel/stopGraceMs",     "3000", Kind::Number, kPlain},
    {Key::TunnelProbeTimeoutMs, "tunnel/probeTimeoutMs",  "5000", Kind::Number, kPlain},
    // How long a client of the tunnel's local proxy may take to send its whole request, and a
    // line server to answer before its silence is reported.
    {Key::TunnelHandshakeTimeoutMs, "tunnel/handshakeTimeoutMs", "15000", Kind::Number, kPlain},
    // A connection of the local proxy that moved no byte either way for this long is closed
    // (long-lived connections send keep-alives well within it).
    {Key::TunnelIdleTimeoutMs,  "tunnel/idleTimeoutMs",   "300000", Kind::Number, kPlain},
    // Makes saving a tunnel configuration fail, to reach that error path.
    {Key::TunnelRefuseSave,     "tunnel/refuseSave",      "false", Kind::Flag, kPlain},
    // While connected the extension is asked every interval whether it still runs; one that has
    // not answered within the timeout is taken for dead and ended.
    {Key::TunnelAliveIntervalMs, "tunnel/aliveIntervalMs", "2000", Kind::Number, kPlain},
    {Key::TunnelAliveTimeoutMs,  "tunnel/aliveTimeoutMs",  "10000", Kind::Number, kPlain, "VELMO_TUNNEL_ALIVE_TIMEOUT_MS"},
    // A client of the tunnel's control socket that sends no line for this long is closed. Ten
    // minutes: a client that found a tunnel still connecting says nothing until it connects (up to
    // the connect deadline and the line probes' time-outs), and one that is connected asks every
    // alive interval.
    {Key::TunnelControlIdleMs,   "tunnel/controlIdleMs",   "600000", Kind::Number, kPlain},
    // The control socket's clients at once (the quietest makes room for a new one), and the longest
    // line it takes from one.
    {Key::TunnelControlMaxClients, "tunnel/controlMaxClients", "32", Kind::Number, kPlain, "VELMO_TUNNEL_CONTROL_MAX_CLIENTS"},
    {Key::TunnelControlMaxLine,  "tunnel/controlMaxLine",   "4096", Kind::Number, kPlain, "VELMO_TUNNEL_CONTROL_MAX_LINE"},
    // How often a connect to a control socket whose queue is full is tried again.
    {Key::TunnelConnectRetryMs,  "tunnel/connectRetryMs",  "20", Kind::Number, kPlain, "VELMO_TUNNEL_CONNECT_RETRY_MS"},
    // The tunnel's own log passes this before it is rotated to one ".1" copy.
    {Key::TunnelLogCapBytes,     "tunnel/logCapBytes",     "1048576", Kind::Number, kPlain, "VELMO_TUNNEL_LOG_CAP_BYTES"},
    // The system-extension layer's listing tool; a relative path is taken from the application's folder.
    {Key::ExtensionListTool,    "sysext/listTool",        "velmo-extensionctl", Kind::Text, kPlain},
    {Key::VpnStopWaitMs,        "VIZAZA/stopWaitMs",      "15000", Kind::Number, kPlain},
    {Key::LineProbePort,        "lines/probePort",        "61002", Kind::Number, kPlain},
    // How long a call on the app-group defaults waits for the other process's hold on the file.
    {Key::AppGroupBusyTimeoutMs, "appGroup/busyTimeoutMs", "10000", Kind::Number, kPlain},
    // The main thread waits this long at most (the other process may be stopped while it holds
    // the file); what it could not write is kept and tried again every retry step.
    {Key::AppGroupMainThreadBusyMs, "appGroup/mainThreadBusyMs", "100", Kind::Number, kPlain,
                                "VELMO_APP_GROUP_MAIN_THREAD_BUSY_MS"},
    {Key::AppGroupDeferredRetryMs,  "appGroup/deferredRetryMs",  "250", Kind::Number, kPlain,
                                "VELMO_APP_GROUP_DEFERRED_RETRY_MS"},
    // At quit, how often the flush looks whether another thread has finished writing the kept values.
    {Key::AppGroupQuitFlushPollMs,  "appGroup/quitFlushPollMs",  "5", Kind::Number, kPlain},
    // The longest a connect attempt may take from the click to the tunnel's answer.
    {Key::ConnectDeadlineMs,    "connection/connectDeadlineMs", "45000", Kind::Number, kPlain},

    {Key::ApiReplyBytes,          "limits/apiReplyBytes",          "33554432", Kind::Number, kPlain},
    {Key::CollectorReplyBytes,    "limits/collectorReplyBytes",    "1048576", Kind::Number, kPlain},
    {Key::RemoteConfigReplyBytes, "limits/remoteConfigReplyBytes", "1048576", Kind::Number, kPlain},
    // The most bytes one probe connection receives, and one probe body inflates to (256 MiB).
    {Key::DialTestMaxResponseBytes, "DialTest/maxResponseBytes", "268435456", Kind::Number, kPlain},
}};
// clang-format on

constexpr bool rowsInKeyOrder()
{
    for (std::size_t i = 0; i < kTable.size(); ++i)
        if (std::size_t(kTable[i].id) != i)
            return false;
    return true;
}
static_assert(rowsInKeyOrder(), "each Key has its row, in the order of the enum");

constexpr bool namesUnique()
{
    for (std::size_t i = 0; i < kTable.size(); ++i)
        for (std::size_t j = i + 1; j < kTable.size(); ++j)
            if (std::string_view(kTable[i].name) == std::string_view(kTable[j].name))
                return false;
    return true;
}
static_assert(namesUnique(), "a settings.ini key is declared once");

}  // namespace

const Setting& setting(Key key) { return kTable.at(std::size_t(key)); }

std::span<const Setting> table() { return kTable; }

const Setting* find(QAnyStringView name)
{
    for (const Setting& s : kTable)
        if (name == QLatin1StringView(s.name))
            return &s;
    return nullptr;
}

}  // namespace platform::settings
