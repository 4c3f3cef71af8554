// The look-up messages of the address rules.
#include "DnsMessage.h"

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
    const auto found = dns::addresses(answer, 0x1234);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (QList<QHostAddress>{QHostAddress("192.0.2.7"), QHostAddress("10.0.0.1")}));

    EXPECT_FALSE(dns::addresses(answer, 0x1235)) << "another query's answer";
    for (qsizetype cut : {0, 11, 20, 40, int(answer.size()) - 1})
        EXPECT_FALSE(dns::addresses(answer.left(cut), 0x1234)) << "cut at " << cut;
    QByteArray refused = answer;
    refused[3] = char(0x83);  // name error
    EXPECT_FALSE(dns::addresses(refused, 0x1234));
    QByteArray query = answer;
    query[2] = 0x01;  // not an answer
    EXPECT_FALSE(dns::addresses(query, 0x1234));
}
