// The rules in force: order, the three name kinds, address blocks on literal and looked-up
// addresses, when a look-up is asked for, and FINAL.
#include "RuleEngine.h"

#include <gtest/gtest.h>

using namespace tunnel;

namespace {

const QStringList kRules{
    "DOMAIN-SUFFIX,direct.test,DIRECT",
    "DOMAIN, exact.test, REJECT",  // blanks as the configuration keeps them
    "DOMAIN-KEYWORD,tracker,REJECT",
    "IP-CIDR,10.0.0.0/8,DIRECT",
    "DOMAIN-SUFFIX,late.test,REJECT",  // after an address rule: a name needs its address first
    "IP-CIDR,192.0.2.7,REJECT",
    "IP-CIDR6,2001:db8::/32,DIRECT",
    "GEOIP,CN,DIRECT",
    "DOMAIN-SUFFIX,,DIRECT",
    "IP-CIDR,not-an-address,DIRECT",
    "FINAL,PROXY",
};

}  // namespace

TEST(RuleEngine, MatchesInOrderAndFinalDecidesTheRest)
{
    // Eleven lines give 7 rules: the three skipped lines are dropped, and FINAL is kept apart as
    // the final policy.
    const RuleEngine engine = RuleEngine::fromLines(kRules);
    EXPECT_EQ(engine.rules().size(), 7);
    EXPECT_EQ(engine.skipped(), 3) << "GEOIP, the empty suffix and the bad block";
    using Addresses = std::optional<QList<QHostAddress>>;
    // An empty optional means no look-up has been made; an empty list means a look-up that found
    // nothing.
    const struct {
        const char* host;
        Addresses addresses;
        bool needsAddresses;
        Policy policy;
    } cases[] = {
        {"direct.test", std::nullopt, false, Policy::Direct},
        {"www.Direct.Test.", std::nullopt, false, Policy::Direct},
        {"notdirect.test", std::nullopt, true, Policy::Proxy},  // suffix at a label boundary only
        {"exact.test", std::nullopt, false, Policy::Reject},
        {"www.exact.test", std::nullopt, true, Policy::Proxy},
        {"ads.tracker.example", std::nullopt, false, Policy::Reject},
        {"10.1.2.3", std::nullopt, false, Policy::Direct},
        {"[2001:db8::1]", std::nullopt, false, Policy::Direct},
        {"192.0.2.7", std::nullopt, false, Policy::Reject},
        {"192.0.2.8", std::nullopt, false, Policy::Proxy},
        {"late.test", std::nullopt, true, Policy::Proxy},
        {"late.test", Addresses(QList<QHostAddress>{QHostAddress("10.9.9.9")}), false, Policy::Direct},
        {"late.test", Addresses(QList<QHostAddress>{QHostAddress("203.0.113.1")}), false, Policy::Reject},
        {"other.test", Addresses(QList<QHostAddress>{QHostAddress("203.0.113.1"), QHostAddress("192.0.2.7")}), false,
         Policy::Reject},
        {"other.test", Addresses(QList<QHostAddress>{}), false, Policy::Proxy},  // the look-up failed
    };
    // Any name not decided before the first address rule asks for addresses. Literal addresses
    // decide at once, without a look-up.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        const RuleEngine::Decision d = engine.match(QByteArray(c.host), c.addresses);
        EXPECT_EQ(d.needsAddresses, c.needsAddresses);
        // While addresses are asked for, the decision is not final, so its policy is not checked.
        if (!c.needsAddresses) {
            EXPECT_EQ(d.policy, c.policy);
        }
    }
}

TEST(RuleEngine, PolicyTextsAndTheLastFinal)
{
    // Policy text is trimmed and case-insensitive, and REJECT-TINYGIF counts as Reject. An unknown
    // text such as ProxyA means Proxy through that group. The last FINAL wins.
    const RuleEngine engine = RuleEngine::fromLines({"FINAL, DIRECT", "DOMAIN,a.test, proxy", "DOMAIN,b.test,REJECT-TINYGIF",
                                                     "DOMAIN,c.test,ProxyA", "FINAL,REJECT"});
    EXPECT_EQ(engine.finalPolicy(), Policy::Reject);
    EXPECT_EQ(engine.match("a.test", std::nullopt).policy, Policy::Proxy);
    EXPECT_EQ(engine.match("b.test", std::nullopt).policy, Policy::Reject);
    const RuleEngine::Decision group = engine.match("c.test", std::nullopt);
    EXPECT_EQ(group.policy, Policy::Proxy);
    EXPECT_EQ(group.group, "ProxyA");
    EXPECT_EQ(engine.match("d.test", std::nullopt).policy, Policy::Reject);
    // With no FINAL line, unmatched names go through the tunnel as Proxy.
    EXPECT_EQ(RuleEngine::fromLines({}).match("x", std::nullopt).policy, Policy::Proxy) << "no FINAL: through the tunnel";
}
