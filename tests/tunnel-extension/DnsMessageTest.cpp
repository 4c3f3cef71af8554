// The look-up messages of the address rules, and the resolver that sends them.
#include "DnsMessage.h"
#include "NameResolver.h"
#include "support/TestSupport.h"

#include <QNetworkDatagram>
#include <QSet>
#include <QUdpSocket>
#include <gtest/gtest.h>

using namespace tunnel;

TEST(DnsMessage, QueryForTheIpv4AddressesOfAName)
{
    EXPECT_EQ(dns::query(0x1234, "a.bc.").toHex(), "123401000001000000000000" "0161" "026263" "00" "00010001");
    EXPECT_TRUE(dns::query(1, "").isEmpty());
    EXPECT_TRUE(dns::query(1, "a..b").isEmpty());
    EXPECT_TRUE(dns::query(1, QByteArray(64, 'a')).isEmpty());
}

TEST(DnsMessage, AddressesOfAnAnswer)
{
    // Question a.bc, a CNAME by pointer, then two A records and one AAAA record.
    const QByteArray answer = QByteArray::fromHex(
        "1234818000010004000000000161026263000001000"
        "1c00c000500010000003c00020161"
        "c00c000100010000003c0004c0000207"
        "c00c000100010000003c00040a000001"
        "c00c001c00010000003c001000000000000000000000000000000001");
    const auto found = dns::addresses(answer, 0x1234, "a.bc");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (QList<QHostAddress>{QHostAddress("192.0.2.7"), QHostAddress("10.0.0.1")}));
    EXPECT_TRUE(dns::addresses(answer, 0x1234, "A.Bc.")) << "names compare without regard to case";

    EXPECT_FALSE(dns::addresses(answer, 0x1235, "a.bc")) << "another query's answer";
    for (qsizetype cut : {0, 11, 20, 40, int(answer.size()) - 1})
        EXPECT_FALSE(dns::addresses(answer.left(cut), 0x1234, "a.bc")) << "cut at " << cut;
    const auto changed = [&](qsizetype at, char byte) {
        QByteArray m = answer;
        m[at] = byte;
        return m;
    };
    // An answer whose id is right but which answers another question is a forgery.
    const struct {
        const char* name;
        QByteArray message;
    } rejected[] = {
        {"name error", changed(3, char(0x83))},
        {"not an answer", changed(2, 0x01)},
        {"another name", changed(13, 'x')},
        {"another type", changed(19, 0x1c)},
        {"another class", changed(21, 0x03)},
        {"no question", changed(5, 0x00)},
        {"two questions", changed(5, 0x02)},
    };
    for (const auto& r : rejected)
        EXPECT_FALSE(dns::addresses(r.message, 0x1234, "a.bc")) << r.name;
    EXPECT_FALSE(dns::addresses(answer, 0x1234, "a.bcd")) << "asked for another name";
}

namespace {

// The answer to a query: its question, then one A record of the address (4 bytes, hex).
QByteArray answerTo(QByteArray query, const char* addressHex)
{
    query[2] = char(0x81);
    query[3] = char(0x80);
    query[7] = 1;
    return query + QByteArray::fromHex(QByteArray("c00c000100010000003c0004") + addressHex);
}

quint16 idOf(const QByteArray& message) { return quint16(quint8(message[0]) << 8 | quint8(message[1])); }

}  // namespace

TEST(NameResolver, TakesOnlyTheAnswerToItsQuestionFromTheServerAsked)
{
    // Before each real answer (127.0.0.1) a forged one (10.9.9.9) reaches the resolver first: for
    // another name from the server itself, or for the question asked, with its id, from a socket
    // that is not the server.
    struct Case {
        const char* name;
        QHostAddress forgerAddress;  // null: the server itself forges
        bool serverPort;             // the forger uses the server's port on its own address
    };
    const Case cases[] = {
        {"another name from the server", QHostAddress(), false},
        {"the question from another port", QHostAddress(QHostAddress::LocalHost), false},
        {"the question from another address", QHostAddress(QStringLiteral("127.0.0.2")), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QUdpSocket server;
        ASSERT_TRUE(server.bind(QHostAddress::LocalHost, 0));
        QUdpSocket forger;
        if (!c.forgerAddress.isNull()) {
            ASSERT_TRUE(forger.bind(c.forgerAddress, c.serverPort ? server.localPort() : 0));
        }
        int forged = 0;
        QObject::connect(&server, &QUdpSocket::readyRead, &server, [&] {
            while (server.hasPendingDatagrams()) {
                const QNetworkDatagram q = server.receiveDatagram();
                if (c.forgerAddress.isNull()) {
                    QByteArray other = answerTo(q.data(), "0a090909");
                    other[13] = char(other[13] ^ 0x01);
                    server.writeDatagram(other, q.senderAddress(), q.senderPort());
                } else {
                    forger.writeDatagram(answerTo(q.data(), "0a090909"), q.senderAddress(), q.senderPort());
                }
                ++forged;
                server.writeDatagram(answerTo(q.data(), "7f000001"), q.senderAddress(), q.senderPort());
            }
        });
        tunnel::NameResolver resolver(tunnel::dnsServers(QStringLiteral("127.0.0.1:%1").arg(server.localPort())), 3000);
        QObject context;
        for (int i = 0; i < 3; ++i) {
            std::optional<QList<QHostAddress>> found;
            resolver.resolve("name" + QByteArray::number(i) + ".test", &context,
                             [&](const QList<QHostAddress>& a) { found = a; });
            ASSERT_TRUE(testsupport::waitUntil([&] { return found.has_value(); }));
            EXPECT_EQ(*found, QList<QHostAddress>{QHostAddress("127.0.0.1")}) << i;
        }
        EXPECT_EQ(forged, 3);
    }
}

TEST(NameResolver, QueryIdsFollowNoPatternAForgerCouldGuess)
{
    QUdpSocket server;
    ASSERT_TRUE(server.bind(QHostAddress::LocalHost, 0));
    QList<quint16> ids;
    QObject::connect(&server, &QUdpSocket::readyRead, &server, [&] {
        while (server.hasPendingDatagrams()) {
            const QNetworkDatagram q = server.receiveDatagram();
            ids.append(idOf(q.data()));
            server.writeDatagram(answerTo(q.data(), "7f000001"), q.senderAddress(), q.senderPort());
        }
    });
    tunnel::NameResolver resolver(tunnel::dnsServers(QStringLiteral("127.0.0.1:%1").arg(server.localPort())), 3000);
    QObject context;
    constexpr int kQueries = 24;
    for (int i = 0; i < kQueries; ++i) {
        bool done = false;
        resolver.resolve("name" + QByteArray::number(i) + ".test", &context, [&](const QList<QHostAddress>&) { done = true; });
        ASSERT_TRUE(testsupport::waitUntil([&] { return done; }));
    }
    ASSERT_EQ(ids.size(), kQueries);
    // Random 16-bit ids: a repeat among 24 is rare (under 1 %), two are far rarer; the same step
    // between neighbours three times is beyond chance. A counter of any step, a fixed id or a few
    // ids in turn fail.
    EXPECT_GE(QSet<quint16>(ids.begin(), ids.end()).size(), kQueries - 1) << "ids repeat";
    QHash<quint16, int> steps;
    for (qsizetype i = 1; i < ids.size(); ++i)
        ++steps[quint16(ids[i] - ids[i - 1])];
    int mostCommon = 0;
    for (int n : steps)
        mostCommon = std::max(mostCommon, n);
    EXPECT_LE(mostCommon, 2) << "ids follow a fixed step from " << ids.first();
}
