/*
 * Tests DnsParser's lookups and route parsing, the NSLookUpResult mapper and the threading of
 * TaskManager::nslookUp, then runs real lookups inside a network namespace made with NetnsFixture.
 * For those, the test writes the namespace's hosts and resolv.conf, binds a StubDnsServer to port
 * 53 on its loopback, and queries through a helper program that prints a JSON result. The
 * namespace cases check which address wins when both IPv4 and IPv6 exist, that a delayed server
 * shows in the measured time, and which local address the default route gives.
 */
#include "DialTest/DnsParser.h"
#include "DialTest/NSLookUpResult.h"
#include "DialTest/TaskManager.h"
#include "NetnsFixture.h"
#include "platform/Dispatch.h"
#include "support/TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>

namespace {

TEST(DnsParserTest, AddressLiteralsResolveWithoutAServer)
{
    const struct {
        QString host;
        QString ip;
    } cases[] = {{"127.0.0.1", "127.0.0.1"}, {"::1", "::1"}, {"", ""}};
    for (const auto& c : cases) {
        DnsParser parser;
        EXPECT_EQ(parser.getDNSsWithDormain(c.host), c.ip) << c.host.toStdString();
        EXPECT_GE(parser.getParserDNSTime(), 0);
    }
    // An empty name yields no hostent.
    EXPECT_FALSE(DnsParser().gethostbyname(""));
    const auto entry = DnsParser().gethostbyname("127.0.0.1");
    ASSERT_TRUE(entry);
    EXPECT_EQ(DnsParser::getIPWithHostName(*entry), "127.0.0.1");
    // The hostent becomes a map keyed by its field names, with the address list as text.
    const QVariantMap map = DnsParser::conversionHostent(*entry);
    EXPECT_EQ(map.value("h_addrtype").toInt(), AF_INET);
    EXPECT_EQ(map.value("h_length").toInt(), 4);
    EXPECT_EQ(map.value("h_addr_list").toList(), QVariantList{"127.0.0.1"});
    EXPECT_TRUE(map.contains("h_name"));
    EXPECT_TRUE(map.value("h_aliases").toList().isEmpty());
}

TEST(DnsParserTest, TheDefaultRouteWithTheLowestMetricNamesTheInterface)
{
    const QByteArray header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    // In the first case both rows are up default routes, and wlan0's metric of 50 beats eth0's
    // 100.
    const struct {
        QByteArray rows;
        QString interface;
    } cases[] = {
        {"eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
         "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t50\t00000000\t0\t0\t0\n",
         "wlan0"},
        {"eth0\t0000000A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", ""},    // no default route
        {"down0\t00000000\t0100000A\t0002\t0\t0\t0\t00000000\t0\t0\t0\n", ""},   // not up
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DnsParser::defaultRouteInterface(header + c.rows), c.interface) << c.rows.constData();
}

TEST(DnsParserTest, TheLookupRecordTakesOnlyTheKeysGiven)
{
    // The mapper reads only the nested "result" map.
    const NSLookUpResult full = NSLookUpResult::setNSLookUpResultMapper(
        {{"result", QVariantMap{{"localIp", "10.0.0.2"}, {"domain", "a.test"}, {"dns", ""}, {"ip", "1.2.3.4"},
                                {"consum", qint64(12)}}}});
    EXPECT_EQ(full.localIp, "10.0.0.2");
    EXPECT_EQ(full.domain, "a.test");
    EXPECT_EQ(full.ip, "1.2.3.4");
    EXPECT_EQ(full.consum, 12);
    const NSLookUpResult some = NSLookUpResult::setNSLookUpResultMapper({{"result", QVariantMap{{"ip", "x"}}}});
    EXPECT_EQ(some.ip, "x");
    // A key left out stays a null string, and a missing consum stays 0.
    EXPECT_TRUE(some.domain.isNull());
    EXPECT_EQ(some.consum, 0);
}

// The main thread never waits for the resolver: there the result comes back later, on the main
// thread; another thread gets it before the call returns.
TEST(DnsParserTest, ALookupReportsLaterOnTheMainThreadAndAtOnceElsewhere)
{
    // Atomics, since the callback and the test touch these flags from different threads.
    struct Outcome {
        std::atomic<bool> called = false;
        std::atomic<bool> calledBeforeReturn = false;
        std::atomic<bool> onMainThread = false;
        NSLookUpResult result;
    };
    const auto lookUp = [](Outcome& o) {
        TaskManager().nslookUp("127.0.0.1", [&o](const NSLookUpResult& r) {
            o.result = r;
            o.onMainThread = platform::isMainThread();
            o.called = true;
        });
        // Read right after nslookUp returns: true only if the callback already ran inside the
        // call.
        o.calledBeforeReturn = o.called.load();
    };
    Outcome main;
    lookUp(main);
    EXPECT_FALSE(main.calledBeforeReturn);
    // On the main thread the answer arrives afterwards; waitUntil keeps checking until the
    // callback has set called.
    ASSERT_TRUE(testsupport::waitUntil([&] { return main.called.load(); }));
    EXPECT_TRUE(main.onMainThread);

    Outcome worker;
    // Joined at once, so worker is filled in before it is read.
    std::thread([&] { lookUp(worker); }).join();
    EXPECT_TRUE(worker.calledBeforeReturn);
    EXPECT_FALSE(worker.onMainThread);

    for (const NSLookUpResult& r : {main.result, worker.result}) {
        EXPECT_EQ(r.domain, "127.0.0.1");
        EXPECT_EQ(r.ip, "127.0.0.1");
        // Neither result carries a DNS server.
        EXPECT_EQ(r.dns, "");
        EXPECT_FALSE(r.localIp.isEmpty());
    }
}

// Lookups inside a namespace whose hosts file and resolver the test writes.
class NameLookupInNamespaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skips unless the process is root and iproute2's ip is available.
        if (auto why = dialtest::namespaceUnavailableReason(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        m_ns = std::make_unique<dialtest::NetworkNamespace>(
            "10.0.0.5 dual.probe.test\nfd00::5 dual.probe.test\n10.0.0.6 four.probe.test\n",
            "nameserver 127.0.0.1\noptions timeout:5 attempts:1\n");
        ASSERT_TRUE(m_ns->ok()) << m_ns->error().toStdString();
        const int fd = m_ns->socketIn(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(53);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        // The stub holds its A reply for slow.probe.test 1200 ms and answers six.probe.test in
        // both families at once; other names get NXDOMAIN.
        m_dns = std::make_unique<dialtest::StubDnsServer>(
            fd, QMap<QString, dialtest::StubDnsServer::Entry>{
                    {"slow.probe.test", {{QHostAddress("10.0.0.7")}, 1200}},
                    {"six.probe.test", {{QHostAddress("fd00::6"), QHostAddress("10.0.0.8")}, 0}}});
    }

    void TearDown() override
    {
        // The server goes first: its thread is joined and its socket closed before the namespace
        // it lives in is deleted.
        m_dns.reset();
        m_ns.reset();
    }

    QJsonObject lookup(const QString& name) const
    {
        // Runs the helper inside the namespace; a failed run yields an empty object, so the field
        // checks that follow fail too.
        const auto out = m_ns->exec({DIALTEST_NETNS_HELPER, "nslookup", name});
        EXPECT_TRUE(out) << "the helper failed for " << name.toStdString();
        return out ? QJsonDocument::fromJson(*out).object() : QJsonObject();
    }

    std::unique_ptr<dialtest::NetworkNamespace> m_ns;
    std::unique_ptr<dialtest::StubDnsServer> m_dns;
};

TEST_F(NameLookupInNamespaceTest, IPv6AnswersReplaceIPv4Ones)
{
    // dual and four come from the hosts file, six from the stub server; IPv6 wins wherever it
    // exists, and the unknown name gets NXDOMAIN and so no ip.
    const struct {
        QString name;
        QString ip;
    } cases[] = {{"dual.probe.test", "fd00::5"},
                 {"four.probe.test", "10.0.0.6"},
                 {"six.probe.test", "fd00::6"},
                 {"unknown.probe.test", ""}};
    for (const auto& c : cases) {
        const QJsonObject r = lookup(c.name);
        EXPECT_EQ(r.value("domain").toString(), c.name);
        EXPECT_EQ(r.value("ip").toString(), c.ip) << c.name.toStdString();
        EXPECT_EQ(r.value("dns").toString(), "") << "no DNS server list on this platform";
        EXPECT_EQ(r.value("localIp").toString(), "127.0.0.1") << "no default route in this namespace";
    }
}

TEST_F(NameLookupInNamespaceTest, ASlowServerShowsInTheLookupTime)
{
    const QJsonObject r = lookup("slow.probe.test");
    EXPECT_EQ(r.value("ip").toString(), "10.0.0.7");
    // The A reply is held 1200 ms, so consum is at least that.
    EXPECT_GE(r.value("consum").toInt(), 1200);
    // Both queries wait on the server at once; waiting for them one after the other would double it.
    EXPECT_LT(r.value("consum").toInt(), 2000);
}

TEST_F(NameLookupInNamespaceTest, TheDeviceAddressIsThatOfTheDefaultRoute)
{
    QString why;
    // A dummy interface where the kernel has them, else a link pair inside the namespace.
    QString dev = "dtdummy";
    // A dummy link is tried first; where the kernel lacks that type, a veth pair is made instead,
    // and its peer end must be up as well for the link to carry traffic.
    if (!m_ns->ip({"link", "add", dev, "type", "dummy"})) {
        dev = "dtv0";
        ASSERT_TRUE(m_ns->ip({"link", "add", dev, "type", "veth", "peer", "name", "dtv1"}, &why)) << why.toStdString();
        ASSERT_TRUE(m_ns->ip({"link", "set", "dtv1", "up"}, &why)) << why.toStdString();
    }
    ASSERT_TRUE(m_ns->ip({"addr", "add", "10.0.0.2/24", "dev", dev}, &why)) << why.toStdString();
    ASSERT_TRUE(m_ns->ip({"link", "set", dev, "up"}, &why)) << why.toStdString();
    // The default route through dev is what makes its address the local one.
    ASSERT_TRUE(m_ns->ip({"route", "add", "default", "dev", dev}, &why)) << why.toStdString();
    const auto v4Only = m_ns->exec({DIALTEST_NETNS_HELPER, "localip"});
    ASSERT_TRUE(v4Only);
    EXPECT_EQ(*v4Only, "10.0.0.2") << "a link-local IPv6 address does not count";

    // nodad lets the address be used at once, without waiting for duplicate address detection.
    ASSERT_TRUE(m_ns->ip({"addr", "add", "fd00::2/64", "dev", dev, "nodad"}, &why)) << why.toStdString();
    const auto both = m_ns->exec({DIALTEST_NETNS_HELPER, "localip"});
    ASSERT_TRUE(both);
    EXPECT_EQ(*both, "fd00::2");
    EXPECT_EQ(lookup("dual.probe.test").value("localIp").toString(), "fd00::2");
}

}  // namespace
