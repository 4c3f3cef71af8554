// The request path's pure parts: path table, hosts, host keys, retry targets and common values.
#include "core/net/WINetworkClient.h"
#include "platform/Clock.h"
#include "platform/Settings.h"

#include <gtest/gtest.h>

namespace {

// Saves and clears VELMO_API_HOST on construction. On destruction it drops both host overrides and
// puts the variable back, or clears it, so a failed expectation leaves no host setting for the
// next test.
struct HostSettings {
    HostSettings()
    {
        m_env = qgetenv("VELMO_API_HOST");
        qunsetenv("VELMO_API_HOST");
    }
    ~HostSettings()
    {
        platform::settings::setOverride("hosts/api", QVariant());
        platform::settings::setOverride("hosts/dns", QVariant());
        if (!m_env.isNull())
            qputenv("VELMO_API_HOST", m_env);
        else
            qunsetenv("VELMO_API_HOST");
    }
    QByteArray m_env;
};

TEST(ApiPathTable, AbsoluteEntriesFollowTheConfiguredHosts)
{
    HostSettings restore;
    // With nothing set, entry 1 is the default API base. Entries 2 and 3 are full URLs: the first
    // is built on the API host, the second on the DNS host.
    EXPECT_EQ(ApiPathTable::entry(1), "https://api.velmo.example");
    EXPECT_EQ(ApiPathTable::entry(2), "https://api.velmo.example/v4/client/conf.do");
    EXPECT_EQ(ApiPathTable::entry(3), "https://dns.velmo.example/v4/utils/dns.do");
    // The trailing slash of the override is not doubled when the path is joined to it.
    platform::settings::setOverride("hosts/api", "https://api.example.org/");
    platform::settings::setOverride("hosts/dns", "https://names.example.org");
    EXPECT_EQ(ApiPathTable::entry(2), "https://api.example.org/v4/client/conf.do");
    EXPECT_EQ(ApiPathTable::entry(3), "https://names.example.org/v4/utils/dns.do");
    // The environment wins over the settings file; only the in-process override is above it.
    qputenv("VELMO_API_HOST", "http://127.0.0.1:18080");
    // The variable is set, but the in-process override still wins. Only after the override is
    // cleared does the variable show.
    EXPECT_EQ(ApiPathTable::baseUrl(), "https://api.example.org");
    platform::settings::setOverride("hosts/api", QVariant());
    EXPECT_EQ(ApiPathTable::baseUrl(), "http://127.0.0.1:18080");

    EXPECT_EQ(ApiPathTable::entry(4), "/v4/user/login.do");
    EXPECT_EQ(ApiPathTable::entry(11), "/v4/user/logout.do");
    EXPECT_EQ(ApiPathTable::entry(23), "Order.do");
    EXPECT_EQ(ApiPathTable::entry(38), "/v4/probe/probe.do");
    EXPECT_EQ(ApiPathTable::entry(47), "/v4/user/cancel.do");
    // Numbers outside the table, here 0 and 48, give an empty string rather than failing.
    EXPECT_EQ(ApiPathTable::entry(0), "");
    EXPECT_EQ(ApiPathTable::entry(48), "");
    // Entries 4 through kCount are relative paths of the form /v4/….do. Entry 23 is a bare name
    // and is skipped.
    for (int n = 4; n <= ApiPathTable::kCount; ++n) {
        if (n != 23) {
            EXPECT_TRUE(ApiPathTable::entry(n).startsWith("/v4/") && ApiPathTable::entry(n).endsWith(".do")) << n;
        }
    }
}

TEST(ApiClientParts, WsHostIsTakenOnlyWithTheConfiguredScheme)
{
    HostSettings restore;
    const struct {
        const char* wsHost;
        bool accepted;
    } cases[] = {
        {"https://api2.velmo.example", true},
        {"HTTPS://API2.VELMO.EXAMPLE:8443", true},
        {"https://api2.velmo.example/base", true},
        {"http://api2.velmo.example", false},  // a downgrade
        {"api2.velmo.example", false},
        {"https://", false},
        {"", false},
        {"https://user@api2.velmo.example", false},
        {"https://api2.velmo.example?x=1", false},
    };
    // A host is accepted only when its scheme matches the configured one (https by default,
    // compared without regard to case) and it has a non-empty host with no user part and no query.
    // A port or a path is allowed, and http is refused.
    for (const auto& c : cases)
        EXPECT_EQ(WINetworkClient::acceptsWsHost(QString::fromUtf8(c.wsHost)), c.accepted) << c.wsHost;

    // hostText uses the service-supplied host only when acceptsWsHost takes it. Otherwise, and
    // after the source is cleared, it falls back to the configured host.
    WINetworkClient::setWsHostSource([] { return QStringLiteral("http://api2.velmo.example"); });
    EXPECT_EQ(WINetworkClient::hostText(), "https://api.velmo.example");
    WINetworkClient::setWsHostSource([] { return QStringLiteral("https://api2.velmo.example"); });
    EXPECT_EQ(WINetworkClient::hostText(), "https://api2.velmo.example");
    WINetworkClient::setWsHostSource(nullptr);
    EXPECT_EQ(WINetworkClient::hostText(), "https://api.velmo.example");
}

TEST(ApiClientParts, HostKeyIsTheTextBetweenTheSchemeAndThePath)
{
    const struct {
        const char* url;
        std::optional<QString> key;
    } cases[] = {
        {"https://api.velmo.example/v4/user/refresh.do", "api.velmo.example"},
        {"http://127.0.0.2:8080/v4/client/conf.do", "127.0.0.2:8080"},
        {"https://api.velmo.example", std::nullopt},
        {"/v4/user/refresh.do", std::nullopt},
    };
    // hostKey returns the host with its port only when a scheme comes before it and a path
    // follows. A bare origin or a relative path gives nullopt.
    for (const auto& c : cases)
        EXPECT_EQ(WINetworkClient::hostKey(QString::fromUtf8(c.url)), c.key) << c.url;
}

TEST(ApiClientParts, RetryKeepsSchemePortAndPathAndNamesTheOriginalHost)
{
    const struct {
        const char* url;
        const char* ip;
        const char* retryUrl;  // null: no retry
        const char* hostHeader;
        const char* verifyName;
    } cases[] = {
        {"https://api.velmo.example/v4/user/refresh.do", "203.0.113.9", "https://203.0.113.9/v4/user/refresh.do",
         "api.velmo.example", "api.velmo.example"},
        {"http://api.velmo.example:8080/v4/client/conf.do", "203.0.113.9", "http://203.0.113.9:8080/v4/client/conf.do",
         "api.velmo.example:8080", ""},
        {"https://api.velmo.example/v4/probe/probe.do", " 2001:db8::1 ", "https://[2001:db8::1]/v4/probe/probe.do",
         "api.velmo.example", "api.velmo.example"},
        {"https://api.velmo.example/v4/x.do", "evil.example/steal?", nullptr, nullptr, nullptr},
        {"https://api.velmo.example/v4/x.do", "", nullptr, nullptr, nullptr},
        {"ftp://api.velmo.example/v4/x.do", "203.0.113.9", nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // The retry URL swaps in the address and keeps the scheme, port and path. IPv6 is trimmed
        // and bracketed. The Host header keeps the original name and port. The verify name is the
        // original host for https and empty for plain http. An address carrying a path or query,
        // an empty address, or a non-http scheme gives no target.
        const auto target = WINetworkClient::retryTargetFor(QString::fromUtf8(c.url), QString::fromUtf8(c.ip));
        if (!c.retryUrl) {
            EXPECT_FALSE(target.has_value());
            continue;
        }
        ASSERT_TRUE(target.has_value());
        EXPECT_EQ(target->url.toString(), QString::fromUtf8(c.retryUrl));
        EXPECT_EQ(target->hostHeader, QByteArray(c.hostHeader));
        EXPECT_EQ(target->peerVerifyName, QString::fromUtf8(c.verifyName));
    }
}

TEST(ApiClientParts, CommonValues)
{
    WINetworkClient& client = WINetworkClient::sharedWINetworkClient();
    // Each call returns the same instance.
    EXPECT_EQ(&client, &WINetworkClient::sharedWINetworkClient());
    EXPECT_EQ(client.currentLanguage(), "zh-cn");

    // The format is year, month, day, hours, minutes, seconds and three-digit milliseconds:
    // 23:59:59.007 gives …235959007. The clock source is reset afterwards so later tests read real
    // time.
    platform::clock::setSource([] { return QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59, 7)); });
    EXPECT_EQ(client.currentTimeStr(), "20261231235959007");
    platform::clock::setSource([] { return QDateTime(QDate(2027, 1, 2), QTime(3, 4, 5, 600)); });
    EXPECT_EQ(client.currentTimeStr(), "20270102030405600");
    platform::clock::setSource(nullptr);

    // Ten digits appear across many nonces, leading zeros included.
    QSet<QChar> digits;
    bool leadingZero = false;
    // In 400 draws of exactly eight digits, all ten digits should appear and at least one nonce
    // should keep a leading zero.
    for (int i = 0; i < 400; ++i) {
        const QString nonce = client.getNonce();
        ASSERT_EQ(nonce.size(), 8);
        for (QChar c : nonce) {
            ASSERT_TRUE(c.isDigit());
            digits.insert(c);
        }
        leadingZero = leadingZero || nonce.startsWith(u'0');
    }
    EXPECT_EQ(digits.size(), 10);
    EXPECT_TRUE(leadingZero);
}

}  // namespace
