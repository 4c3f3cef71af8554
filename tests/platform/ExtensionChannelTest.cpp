/*
 * Checks the extension channel's history record format, its status datagrams and the boot-time
 * reader. History lines are encoded as a fixed header followed by one record per line. Each record
 * is a two-byte little-endian length field and the line's bytes XOR-scrambled with
 * history::table(). Decoding stops at the first incomplete record. A status datagram carries a
 * four-byte code, then a UTF-8 name capped at 256 bytes.
 */
#include "platform/netext/ExtensionChannel.h"

#include <gtest/gtest.h>

using namespace platform::netext;

TEST(HistoryRecord, LinesSurviveTheRecordFormat)
{
    const QStringList lines{"tcp 0 20240101120000 1.2.3.4:443 12", "udp 20240101120001 x", "", "线路 9 9"};
    const QByteArray data = history::encode(lines);
    // The encoding begins with the same four header bytes every time, so header() on its own
    // decodes to no lines.
    EXPECT_EQ(data.left(4), QByteArray::fromHex("89504e47"));
    EXPECT_EQ(history::decode(data), lines);
    EXPECT_EQ(history::decode(history::header()), QStringList());
    EXPECT_EQ(history::decode(QByteArray()), QStringList());
}

TEST(HistoryRecord, LengthFieldAndScrambling)
{
    // A 5-byte line: field 5 + 1000 * 5 = 5005, little-endian; bytes scrambled with table[(5 + i) % 11].
    const QByteArray record = history::encodeRecord("hello");
    ASSERT_EQ(record.size(), 7);
    EXPECT_EQ(quint8(record[0]) | (quint8(record[1]) << 8), 5005);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(quint8(record[2 + i]), quint8("hello"[i]) ^ history::table()[size_t((5 + i) % 11)]);
    // A 512-character line is refused with an empty record, while 511 characters give the two-byte
    // field plus 511 scrambled bytes.
    EXPECT_EQ(history::encodeRecord(QString(512, 'x')), QByteArray()) << "longer than a record may be";
    EXPECT_EQ(history::encodeRecord(QString(511, 'x')).size(), 513);
}

TEST(HistoryRecord, ATruncatedRecordEndsTheReadKeepingTheLinesBefore)
{
    QByteArray data = history::encode({"first line here", "second line here"});
    // Chopping three bytes leaves the second record short of its length, so only the first line
    // comes back.
    data.chop(3);
    EXPECT_EQ(history::decode(data), QStringList{"first line here"});
    QByteArray oneByteMore = history::encode({"abc"});
    oneByteMore.append('\x01');  // half a length field
    EXPECT_EQ(history::decode(oneByteMore), QStringList{"abc"});
}

TEST(HistoryRecord, ClearingComparesTimesAsNumbersAndKeepsWhatItCannotCompare)
{
    const QStringList lines{"tcp name 9 x", "tcp name 10 x", "udp 11 x", "udp 08 x", "tcp short", "udp 2", "udp abc x"};
    // tcp lines carry their time in the third field and udp lines in the second. "9" and "08"
    // compare below 10 as numbers, though "9" sorts after "10" as text. "udp abc x" is kept
    // because "abc" is no number, while "tcp short" and "udp 2" end up in neither list.
    const auto c = history::clearUntil(lines, "10");
    EXPECT_EQ(c.kept, (QStringList{"udp 11 x", "udp abc x"})) << "9 is earlier than 10 as a number";
    EXPECT_EQ(c.deleted, (QStringList{"tcp name 9 x", "tcp name 10 x", "udp 08 x"}));
}

TEST(StatusDatagram, CodeAndNameRoundTrip)
{
    // Four bytes of code, three of name and the terminating zero make 8.
    const QByteArray d = encodeStatusDatagram(3, "abc");
    EXPECT_EQ(d.size(), 8);
    EXPECT_EQ(d.back(), '\0');
    const auto back = decodeStatusDatagram(d);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->code, 3);
    EXPECT_EQ(back->name, "abc");
}

TEST(StatusDatagram, EdgeForms)
{
    struct Case {
        const char* name;
        QByteArray datagram;
        bool decodes;
        QString expectedName;
    };
    const qint32 seven = 7;
    // The code is the raw four bytes of a qint32, in the machine's byte order.
    const QByteArray c7(reinterpret_cast<const char*>(&seven), 4);
    // Four bytes alone, or none, do not decode. A name needs no terminating zero, ends at the
    // first zero and must be valid UTF-8 up to the 256-byte cap. It is cut back to 255 bytes when
    // the cap would split a three-byte character, and bytes past the cap are ignored.
    const std::vector<Case> cases = {
        {"probe", QByteArray("abcd"), false, {}},
        {"empty", QByteArray(), false, {}},
        {"no terminating zero", c7 + "abc", true, "abc"},
        {"text after the zero", c7 + QByteArray("ab\0cd", 5), true, "ab"},
        {"empty name", c7 + QByteArray(1, '\0'), true, ""},
        {"not UTF-8", c7 + QByteArray("\xff\xfe", 2) + QByteArray(1, '\0'), false, {}},
        {"Chinese", c7 + QString("连接").toUtf8() + QByteArray(1, '\0'), true, "连接"},
        {"name of the cap", c7 + QByteArray(256, 'n') + QByteArray(1, '\0'), true, QString(256, u'n')},
        {"longer name cut at the cap", c7 + QByteArray(70000, 'n'), true, QString(256, u'n')},
        // 255 bytes, then a three-byte character the cap would split.
        {"character across the cap", c7 + QByteArray(255, 'n') + QString("连接").toUtf8(), true, QString(255, u'n')},
        {"bad bytes past the cap", c7 + QByteArray(256, 'n') + QByteArray("\xff\xfe", 2), true, QString(256, u'n')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto d = decodeStatusDatagram(c.datagram);
        ASSERT_EQ(d.has_value(), c.decodes);
        if (d) {
            EXPECT_EQ(d->code, 7);
            EXPECT_EQ(d->name, c.expectedName);
        }
    }
}

TEST(BootTime, ReadFromProcStat)
{
    // The value comes from the "btime" line; a missing line or a non-numeric value gives 0.
    EXPECT_EQ(bootTimeFromProcStat("cpu  1 2 3\nbtime 1718000000\nprocesses 5\n"), 1718000000);
    EXPECT_EQ(bootTimeFromProcStat("cpu  1 2 3\n"), 0);
    EXPECT_EQ(bootTimeFromProcStat("btime x\n"), 0);
    // On the running system the boot time is a real count of epoch seconds, above 10^9.
    EXPECT_GT(bootTime(), 1000000000);
}
