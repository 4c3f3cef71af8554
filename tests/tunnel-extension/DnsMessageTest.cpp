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

TEST(NameResolver, TakesOnlyTheAnswerToItsQuestionAndItsIdsCannotBeGuessed)
{
    // A server that first sends a forged answer (the question's id, another name, 10.9.9.9),
    // then the real one (127.0.0.1), and keeps the ids it was asked with.
    QUdpSocket server;
    ASSERT_TRUE(server.bind(QHostAddress::LocalHost, 0));
    QList<quint16> ids;
    QObject::connect(&server, &QUdpSocket::readyRead, &server, [&] {
        while (server.hasPendingDatagrams()) {
            const QNetworkDatagram q = server.receiveDatagram();
            QByteArray a = q.data();
            ids.append(quint16(quint8(a[0]) << 8 | quint8(a[1])));
            a[2] = char(0x81);
            a[3] = char(0x80);
            a[7] = 1;
            QByteArray forged = a;
            forged[13] = char(forged[13] ^ 0x01);
            server.writeDatagram(forged + QByteArray::fromHex("c00c000100010000003c00040a090909"), q.senderAddress(),
                                 q.senderPort());
            server.writeDatagram(a + QByteArray::fromHex("c00c000100010000003c00047f000001"), q.senderAddress(), q.senderPort());
        }
    });
    tunnel::NameResolver resolver(tunnel::dnsServers(QStringLiteral("127.0.0.1:%1").arg(server.localPort())), 3000);
    QObject context;
    for (int i = 0; i < 8; ++i) {
        std::optional<QList<QHostAddress>> found;
        resolver.resolve("name" + QByteArray::number(i) + ".test", &context, [&](const QList<QHostAddress>& a) { found = a; });
        ASSERT_TRUE(testsupport::waitUntil([&] { return found.has_value(); }));
        EXPECT_EQ(*found, QList<QHostAddress>{QHostAddress("127.0.0.1")}) << i;
    }
    ASSERT_EQ(ids.size(), 8);
    int counting = 0;
    for (qsizetype i = 1; i < ids.size(); ++i)
        counting += ids[i] == quint16(ids[i - 1] + 1) ? 1 : 0;
    EXPECT_LT(counting, 2) << "ids counted up from " << ids.first();
    EXPECT_GT(QSet<quint16>(ids.begin(), ids.end()).size(), 6);
}
