/*
 * Checks the INEChannelRecords parsers against tables of inputs and expected outputs. It covers
 * the four comma-separated total-flow counters, per-address flow lines, and the scrambled history
 * format shared with the platform's network-extension encoder. It also covers numeric comparison
 * of history times and clearing history up to a given time. Adding an edge case means adding one
 * more row to a table.
 */
#include "VIZAZA/INEChannelRecords.h"
#include "platform/netext/ExtensionChannel.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>
#include <limits>

using namespace INEChannelRecords;

namespace {

using Counters = std::array<qint64, 4>;
// Out-of-range total-flow numbers are expected to clamp to these bounds.
constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

// Builds a two-byte length field, low byte first, as the history records store it.
QByteArray field(quint16 value) { return QByteArray(1, char(value & 0xff)) + char(value >> 8); }

}  // namespace

TEST(ChannelRecords, TotalFlowNeedsFourPartsAndKeepsSixtyFourBits)
{
    struct Case {
        const char* text;
        std::optional<Counters> expected;
    };
    // Each part takes its leading number and ignores the rest, so " 12kB" reads 12, "x" reads 0
    // and "+9" reads 9; any count of parts other than four fails.
    const Case cases[] = {
        {"1,2,3,4", Counters{1, 2, 3, 4}},
        {"0,0,5000000000,4294967296", Counters{0, 0, 5000000000LL, 4294967296LL}},
        {" 12kB,-7,x,+9", Counters{12, -7, 0, 9}},
        {",,,", Counters{0, 0, 0, 0}},
        {"99999999999999999999,-99999999999999999999,1,1", Counters{kMax, kMin, 1, 1}},
        {"1,2,3", std::nullopt},
        {"1,2,3,4,5", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readTotalFlow(QString::fromUtf8(c.text)), c.expected) << c.text;
}

TEST(ChannelRecords, IpFlowLinesAreCheckedTokenByToken)
{
    // A line is a kind, a name and four unsigned counters that may exceed 32 bits.
    const auto good = readIpFlowLine("tcp 127.0.0.1:12000 1 2 5000000000 4");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->kind, "tcp");
    EXPECT_EQ(good->name, "127.0.0.1:12000");
    EXPECT_EQ(good->counters, (Counters{1, 2, 5000000000LL, 4}));
    EXPECT_TRUE(readIpFlowLine("udp  name\t1 2 3 4 trailing")) << "blanks of any kind separate; extra tokens are ignored";
    // The kind may be up to 9 bytes and the name up to 37 bytes; one byte more fails.
    EXPECT_TRUE(readIpFlowLine(QString(9, 'k') + " " + QString(37, 'n') + " 0 0 0 0")) << "the longest tokens";

    const char* const bad[] = {
        "tcp name 1 2 3",                       // a counter missing
        "tcp name 1 2 3 -4",                    // signs are not counters
        "tcp name 1 2 3 4x",                    // nor is a number with a tail
        "tcp name 1 2 3 9223372036854775808",   // beyond a signed 64-bit value
        "",
    };
    for (const char* line : bad)
        EXPECT_FALSE(readIpFlowLine(QString::fromUtf8(line))) << line;
    EXPECT_FALSE(readIpFlowLine(QString(10, 'k') + " name 0 0 0 0")) << "kind of 10 bytes";
    EXPECT_FALSE(readIpFlowLine("tcp " + QString(38, 'n') + " 0 0 0 0")) << "name of 38 bytes";
    // 19 copies of U+4E2D are 19 characters but 57 UTF-8 bytes, which is past the 37-byte name
    // limit.
    EXPECT_FALSE(readIpFlowLine("tcp " + QString(19, QChar(0x4e2d)) + " 0 0 0 0")) << "the limit counts UTF-8 bytes";
}

TEST(ChannelRecords, HistoryRoundTripsThroughTheExtensionsEncoder)
{
    const QStringList lines{"tcp host 20240101120000 127.0.0.1:1 5", "udp 20240101120001 x", "中文 行 1"};
    // readHistory accepts the output of both the extension's encoder and writeHistory; a header
    // alone, an empty buffer or three bytes that are not a header give no lines.
    EXPECT_EQ(readHistory(platform::netext::history::encode(lines)), lines);
    EXPECT_EQ(readHistory(writeHistory(lines)), lines);
    EXPECT_EQ(readHistory(platform::netext::history::header()), QStringList());
    EXPECT_EQ(readHistory(QByteArray()), QStringList());
    EXPECT_EQ(readHistory(QByteArray("\x89PN")), QStringList());
}

TEST(ChannelRecords, HistoryReaderChecksEveryLengthFromTheFile)
{
    const QByteArray header = platform::netext::history::header();
    const QByteArray five = platform::netext::history::encodeRecord("abcde");
    // Length fields here hold the record length plus 1000 times that length mod 13, so five bytes
    // give 5005.
    ASSERT_EQ(five.left(2), field(5005)) << "5 + 1000 x 5";

    // A record that runs past the end ends the read; the lines before it stay.
    EXPECT_EQ(readHistory(header + five + five.left(6)), QStringList{"abcde"});
    // A lone byte after the last record is not a length field.
    EXPECT_EQ(readHistory(header + five + QByteArray(1, '\x05')), QStringList{"abcde"});

    // A record longer than a line may be is skipped whole, and the read goes on after it.
    const qsizetype tooLong = kMaxHistoryLineBytes + 1;
    // tooLong is one byte over kMaxHistoryLineBytes, and its field uses the same formula, so only
    // the length is wrong.
    const QByteArray longRecord = field(quint16(tooLong + 1000 * (tooLong % 13))) + QByteArray(tooLong, 'x');
    EXPECT_EQ(readHistory(header + five + longRecord + five), (QStringList{"abcde", "abcde"}));

    // Field 999 (L = 999) on a short buffer, and the largest field value.
    EXPECT_EQ(readHistory(header + field(999) + QByteArray(10, 'x')), QStringList());
    EXPECT_EQ(readHistory(header + field(65535) + QByteArray(600, 'x')), QStringList()) << "L = 535: skipped";

    // Bytes that are not UTF-8 once unscrambled make no line.
    QByteArray broken = five;
    // The first body byte is set so that, XORed with the table entry at index 5 % 11 = 5, it
    // unscrambles to 0xff, a byte that never occurs in valid UTF-8.
    broken[2] = char(quint8(0xff) ^ platform::netext::history::table()[5 % 11]);
    EXPECT_EQ(readHistory(header + broken + five), QStringList{"abcde"});
}

TEST(ChannelRecords, HistoryTimesCompareAsNumbers)
{
    struct Case {
        const char* a;
        const char* b;
        std::optional<int> order;
    };
    // Times compare as unsigned decimals with an optional fraction, ignoring leading and trailing
    // zeros and with no 64-bit limit; any other form gives no order.
    const Case cases[] = {
        {"9", "10", -1},
        {"10", "9", 1},
        {"0010", "10", 0},
        {"20240101120000", "20240101115959", 1},
        {"1.5", "1.25", 1},
        {"2.50", "2.5", 0},
        {"99999999999999999999999", "99999999999999999999998", 1},
        {"", "1", std::nullopt},
        {"1e3", "1", std::nullopt},
        {"-1", "1", std::nullopt},
        {"1.", "1", std::nullopt},
        {"x", "x", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compareHistoryTimes(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

TEST(ChannelRecords, ClearingKeepsLaterTimesAndNeverDropsWhatItCannotCompare)
{
    const QStringList lines{"tcp name 9 x", "tcp name 10 x", "udp 11 x", "udp 08 x", "tcp short", "udp 2", "udp soon x"};
    // With cutoff 9, tcp lines take their time from the third field and udp lines from the second.
    // Times up to and including 9 are deleted, lines with an uncomparable time are kept, and lines
    // of fewer than three fields land in neither list.
    const HistoryClearing c = clearHistory(lines, "9");
    EXPECT_EQ(c.kept, (QStringList{"tcp name 10 x", "udp 11 x", "udp soon x"})) << "10 and 11 are later than 9";
    EXPECT_EQ(c.deleted, (QStringList{"tcp name 9 x", "udp 08 x"}));

    // An uncomparable cutoff deletes nothing, but the two short lines still drop, leaving 5 of the
    // 7.
    const HistoryClearing none = clearHistory(lines, "not a time");
    EXPECT_EQ(none.deleted, QStringList());
    EXPECT_EQ(none.kept.size(), 5) << "only the lines of fewer than three fields go";
}
