/*
 * Checks DateStringMapper's conversions between dates and pattern texts, millisecond timestamps
 * and clock texts. A parameterised fixture swaps the process default locale for each case and
 * restores it afterwards, so output must stay Gregorian with ASCII digits whatever the user's
 * locale. Plain tests cover null or invalid input giving nullopt, quoted literals in patterns, day
 * comparison, and seconds to clock texts and back.
 */
#include "core/util/DateStringMapper.h"

#include <QLocale>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace {

// Some users run a locale with another calendar or other digits; stored and sent dates must
// not follow it.
class DateStringMapperLocale : public ::testing::TestWithParam<QLocale> {
protected:
    // Saves the current default before replacing it, so TearDown can restore it for the tests that
    // run later.
    void SetUp() override
    {
        m_previous = QLocale();
        QLocale::setDefault(GetParam());
    }
    void TearDown() override { QLocale::setDefault(m_previous); }
    QLocale m_previous;
};

TEST_P(DateStringMapperLocale, TextsAreGregorianWithAsciiDigits)
{
    const QDateTime date(QDate(2024, 3, 9), QTime(7, 5, 4, 321));
    // Fields are zero-padded, and the 321 ms are dropped because the pattern has no SSS.
    EXPECT_EQ(DateStringMapper::dateToString(date, "yyyy-MM-dd HH:mm:ss"), QString("2024-03-09 07:05:04"));
    // SSS prints milliseconds, so 321 ends the text.
    EXPECT_EQ(DateStringMapper::dateToString(date, "yyyyMMddHHmmssSSS"), QString("20240309070504321"));
    EXPECT_EQ(DateStringMapper::dateToString(date, "yyyy-MM-dd"), QString("2024-03-09"));
    EXPECT_EQ(DateStringMapper::dateToString(date, "yyyy"), QString("2024"));
    EXPECT_EQ(DateStringMapper::stringToDate("2024-03-09 07:05:04", "yyyy-MM-dd HH:mm:ss"),
              QDateTime(QDate(2024, 3, 9), QTime(7, 5, 4)));
    // Parsing with SSS restores the milliseconds, so the result equals the original date exactly.
    EXPECT_EQ(DateStringMapper::stringToDate("20240309070504321", "yyyyMMddHHmmssSSS"), date);
    const QString now = DateStringMapper::getNowTimeTimestamp3();
    EXPECT_EQ(now.size(), 13);
    // Checked character by character, so digits from a locale's own numbering system would fail.
    for (const QChar c : now)
        EXPECT_TRUE(c >= u'0' && c <= u'9');
}

// US English as a baseline, then three locales with their own scripts and conventions.
INSTANTIATE_TEST_SUITE_P(Locales, DateStringMapperLocale,
                         ::testing::Values(QLocale(QLocale::English, QLocale::UnitedStates),
                                           QLocale(QLocale::Arabic, QLocale::SaudiArabia),
                                           QLocale(QLocale::Thai, QLocale::Thailand),
                                           QLocale(QLocale::Persian, QLocale::Iran)));

TEST(DateStringMapper, NoneInNoneOut)
{
    EXPECT_EQ(DateStringMapper::stringToDate(QString(), "yyyy"), std::nullopt);
    EXPECT_EQ(DateStringMapper::stringToDate("2024", QString()), std::nullopt);
    // Month 13 and day 40 do not exist, so parsing fails instead of rolling over into a later
    // date.
    EXPECT_EQ(DateStringMapper::stringToDate("2024-13-40", "yyyy-MM-dd"), std::nullopt);
    EXPECT_EQ(DateStringMapper::stringToDate("yesterday", "yyyy-MM-dd"), std::nullopt);
    EXPECT_EQ(DateStringMapper::dateToString(std::nullopt, "yyyy"), std::nullopt);
    EXPECT_EQ(DateStringMapper::dateToString(QDateTime::currentDateTime(), QString()), std::nullopt);
}

TEST(DateStringMapper, PatternsWithLiterals)
{
    // SSS becomes Qt's zzz, while quoted literal text is left untouched.
    EXPECT_EQ(DateStringMapper::qtFormat("yyyy-MM-dd'T'HH:mm:ss.SSS"), "yyyy-MM-dd'T'HH:mm:ss.zzz");
    EXPECT_EQ(DateStringMapper::qtFormat("yyyy'year'"), "yyyy'year'");
    const QDateTime date(QDate(2024, 1, 2), QTime(3, 4, 5, 6));
    // 6 ms prints as "006", and the quoted T appears bare.
    EXPECT_EQ(DateStringMapper::dateToString(date, "yyyy-MM-dd'T'HH:mm:ss.SSS"), QString("2024-01-02T03:04:05.006"));
}

// 1 when the first day is later, -1 when earlier, and 0 when equal or when either text does not
// parse.
TEST(DateStringMapper, CompareOneDay)
{
    const struct {
        const char *a, *b;
        int expected;
    } cases[] = {
        {"2024-03-10", "2024-03-09", 1},
        {"2024-03-09", "2024-03-10", -1},
        {"2024-03-09", "2024-03-09", 0},
        {"nonsense", "2024-03-09", 0},
        {"2024-03-09", "nonsense", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DateStringMapper::compareOneDay(c.a, c.b), c.expected) << c.a << " " << c.b;
}

TEST(DateStringMapper, TimestampSwitchTimeKeepsMilliseconds)
{
    const QDateTime date(QDate(2023, 12, 31), QTime(23, 59, 58, 999));
    // The millisecond value is converted and printed back, so 999 must survive without rounding or
    // truncation.
    EXPECT_EQ(DateStringMapper::timestampSwitchTime(date.toMSecsSinceEpoch(), "yyyyMMddHHmmssSSS"),
              "20231231235958999");
}

TEST(DateStringMapper, ClockTexts)
{
    // "1:02:05" is 3600 + 2 * 60 + 5 = 3725 and "02:05" is 125; one part or four parts give 0, and
    // "10x:5" gives 10 * 60 + 5 = 605.
    const std::pair<const char*, double> intervals[] = {
        {"1:02:05", 3725}, {"02:05", 125}, {"5", 0}, {"1:2:3:4", 0}, {"10x:5", 605}, {"", 0},
    };
    for (const auto& [text, seconds] : intervals)
        EXPECT_DOUBLE_EQ(DateStringMapper::stringToTimeInterval(text), seconds) << text;
    EXPECT_DOUBLE_EQ(DateStringMapper::stringToTimeInterval(QString()), 0);

    // Under an hour prints MM:SS, e.g. 599 as "09:59"; 3725 or more prints HH:MM:SS, e.g. 32400 as
    // "09:00:00"; 359999 gives "99:59:59".
    const std::pair<qint32, const char*> clocks[] = {
        {0, "00:00"}, {599, "09:59"}, {600, "10:00"}, {125, "02:05"}, {3725, "01:02:05"},
        {32400, "09:00:00"}, {36000, "10:00:00"}, {359999, "99:59:59"},
    };
    for (const auto& [seconds, text] : clocks)
        EXPECT_EQ(DateStringMapper::timeIntervalToString(seconds), text) << seconds;
}

}  // namespace
