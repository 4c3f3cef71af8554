// Line authority from the stand-in service, and the entries of the connect line list built from it.
#include "ConnectionEnvironment.h"

using namespace connectiontest;

namespace {

// Builds a pool line from an address and a provider; the provider defaults to "TOBREL".
LinePtr poolLine(const QString& host, qint32 port, const QString& provider = QStringLiteral("TOBREL"))
{
    auto l = std::make_shared<WISDServerLineInfo>();
    l->host = host;
    l->port = port;
    l->provider = provider;
    return l;
}

// Each test signs in user 4242 with token "tok-4242" and gets a fresh LineViewModel over the
// shared cache and share data.
class AuthorityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.setUp();
        auto user = std::make_shared<User>();
        user->userId = 4242;
        user->token = QStringLiteral("tok-4242");
        user->groupName = QStringLiteral("vandrel_common");
        users().setUser(user);
        vm = std::make_unique<LineViewModel>(cache(), shareData());
    }
    void TearDown() override
    {
        vm.reset();
        env.tearDown();
    }

    // Waits for the reply and returns it; EXPECT, not ASSERT, because this function returns a
    // value.
    Outcome request()
    {
        Outcome o;
        vm->getAuthorityInfoCompletion(o.completion());
        EXPECT_TRUE(o.wait());
        return o;
    }

    ConnectionEnvironment env;
    std::unique_ptr<LineViewModel> vm;
};

}  // namespace

TEST_F(AuthorityTest, AcceptedReplyIsStoredAsItsCredentialsPlusThePackageAndARefusalKeepsIt)
{
    const Outcome o = request();
    ASSERT_EQ(o.status, 1);
    // An accepted reply is stored as exactly these six keys, with the token taken from the
    // signed-in user; the share data holds the same map.
    const QVariantMap stored = cache().getAuthorityInfo();
    EXPECT_EQ(QSet<QString>(stored.keyBegin(), stored.keyEnd()),
              (QSet<QString>{"token", "authKey", "cpOrderNo", "flowLimit", "flowCurrent", "packageName"}));
    EXPECT_EQ(stored.value("token"), "tok-4242");
    EXPECT_EQ(stored.value("cpOrderNo"), "CP4242");
    EXPECT_EQ(stored.value("packageName"), "cc.holvane.major");
    EXPECT_FALSE(stored.value("authKey").toString().isEmpty());
    EXPECT_EQ(shareData().authInfo(), stored);

    // "-3" makes the service refuse the next request; the token is changed, so any rewrite of the
    // store would differ from stored.
    env.writeData("authority-statuses", "-3\n");
    users().user()->token = QStringLiteral("tok-other");
    const Outcome refused = request();
    // A refusal is still a delivered reply (success true), but its status −3 leaves the stored
    // credentials untouched.
    EXPECT_TRUE(refused.success);
    EXPECT_EQ(refused.status, -3);
    EXPECT_EQ(cache().getAuthorityInfo(), stored);

    vm->removeAuthInfo();
    EXPECT_TRUE(cache().getAuthorityInfo().isEmpty());
}

TEST_F(AuthorityTest, NobodySignedInAsksNothing)
{
    users().setUser(nullptr);
    Outcome o;
    // With nobody signed in, the completion runs synchronously, once, with failure and status 0;
    // after a 50 ms spin the service has seen no request.
    vm->getAuthorityInfoCompletion(o.completion());
    EXPECT_EQ(o.calls, 1);
    EXPECT_FALSE(o.success);
    EXPECT_EQ(o.status, 0);
    testsupport::spin(std::chrono::milliseconds(50));
    EXPECT_EQ(env.requestsTo("/v4/zodoz/getAuthority.do"), 0);
}

TEST_F(AuthorityTest, EntriesCarryTheLineAndTheStoredCredentials)
{
    // Nothing stored: no entry for a line, yet one address-only entry per pool line.
    vm->setAllFreeLineList({poolLine("10.0.0.1", 8388), poolLine("10.0.0.2", 8389)});
    // Without stored credentials, no entry is made for a line, yet getAllFreeLine still lists an
    // entry with ip, port and provider for each pool line.
    EXPECT_FALSE(vm->getAuthorityInfoWithCurrentLine(poolLine("10.0.0.1", 8388)));
    EXPECT_EQ(vm->getAllFreeLine(),
              (QVariantList{QVariantMap{{"ip", "10.0.0.1"}, {"port", 8388}, {"provider", "TOBREL"}},
                            QVariantMap{{"ip", "10.0.0.2"}, {"port", 8389}, {"provider", "TOBREL"}}}));

    ASSERT_EQ(request().status, 1);
    const QVariantMap credentials = cache().getAuthorityInfo();

    const std::optional<QVariantMap> single =
        vm->getAuthorityInfoWithCurrentLine(poolLine("h.example", 443, QString()));
    ASSERT_TRUE(single);
    QVariantMap expected = credentials;
    expected.insert("ip", "h.example");
    expected.insert("port", 443);
    EXPECT_EQ(*single, expected);
    EXPECT_FALSE(single->contains("provider"));
    EXPECT_EQ(shareData().authInfo(), *single);

    // An auto-select line with no line copied into it has no address.
    const std::optional<QVariantMap> bare = vm->getAuthorityInfoWithCurrentLine(LineGrouping::autoSelectLine(1));
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->contains("ip"));

    vm->setAllVipLineList(
        {poolLine("10.1.0.1", 1001), poolLine("10.1.0.2", 1002), poolLine("10.1.0.3", 1003, "DX_21CN")});
    const QVariantList entries = vm->getAllVipLine();
    ASSERT_EQ(entries.size(), 3);
    // Entry i carries address 10.1.0.(i+1) and port 1001 + i next to the shared credentials; the
    // third keeps its own provider, "DX_21CN".
    for (int i = 0; i < 3; ++i) {
        const QVariantMap e = entries[i].toMap();
        EXPECT_EQ(e.value("ip"), QStringLiteral("10.1.0.%1").arg(i + 1));
        EXPECT_EQ(e.value("port"), 1001 + i);
        for (const char* key : {"token", "authKey", "cpOrderNo", "packageName"})
            EXPECT_EQ(e.value(key), credentials.value(key)) << key;
    }
    EXPECT_EQ(entries[2].toMap().value("provider"), "DX_21CN");
    // An empty VIP list gives no entries.
    vm->setAllVipLineList({});
    EXPECT_TRUE(vm->getAllVipLine().isEmpty());
}
