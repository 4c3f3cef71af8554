/*
 * Tests the StringUtil helpers one group at a time. The groups cover marker-based substrings, URL
 * checks, conversion between key=value texts and maps, percent-encoding, traffic and price
 * parsing, product code mapping, decimal formatting and phone masking. Each test feeds fixed
 * inputs to a helper and compares the results with expected outputs, sharing no state with the
 * others.
 */
#include "core/util/StringUtil.h"

#include <gtest/gtest.h>

namespace {

struct SubstringCase {
    QString text, begin, end;
    std::optional<QString> expected;
};

TEST(StringUtil, SubstringFindsMarkersIgnoringCaseAndTakesFirstEndAfterBegin)
{
    // The end marker is the first one after the begin marker: in xxBEGINabc.def.END the first "."
    // after BEGIN ends the result at "abc". A missing marker, a missing end or a null text gives
    // none.
    const SubstringCase cases[] = {
        {"xxBEGINabc.def.END", "begin", ".", QString("abc")},
        {"a.b[Start]mid[END]x[end]", "[start]", "[end]", QString("mid")},
        {"no markers", "[", "]", std::nullopt},
        {"only [begin", "[", "]", std::nullopt},
        {QString(), "[", "]", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StringUtil::substring(c.text, c.begin, c.end), c.expected) << c.text.toStdString();
    // substringFromString returns what follows the first occurrence and substringToString what
    // precedes it, so a=b=c gives b=c and a.
    EXPECT_EQ(StringUtil::substringFromString("a=b=c", "="), QString("b=c"));
    EXPECT_EQ(StringUtil::substringFromString("aXb", "x"), std::nullopt);  // case-sensitive
    EXPECT_EQ(StringUtil::substringToString("a=b=c", "="), QString("a"));
    EXPECT_EQ(StringUtil::substringToString("abc", "-"), std::nullopt);
}

TEST(StringUtil, IsValidUrlMatchesWholeTextWithThePatternAsWritten)
{
    const std::pair<QString, bool> cases[] = {
        {"https://example.test/a?b=c", true},
        {"ftp://x", true},
        {"a_b://x", true},  // "_" lies in the range A-z as the pattern writes it
        {"https://exa mple.test", false},
        {"example.test", false},
        {" https://example.test", false},
        {"", false},
    };
    // The pattern must match the whole text, so a leading blank or an inner blank fails.
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(StringUtil::isValidUrl(text), valid) << text.toStdString();
}

TEST(StringUtil, KeyValueTexts)
{
    const auto dict = StringUtil::dictToKeyValueStr("a=1&b=2=3&c=");
    ASSERT_TRUE(dict);
    EXPECT_EQ(dict->value("a").toString(), "1");
    EXPECT_EQ(dict->value("b").toString(), "2");  // a piece after a second "=" is dropped
    EXPECT_EQ(dict->value("c").toString(), "");
    // A part without "=" is not a key=value text: none instead of a crash.
    EXPECT_EQ(StringUtil::dictToKeyValueStr("a=1&broken"), std::nullopt);
    EXPECT_EQ(StringUtil::dictToKeyValueStr(""), std::nullopt);

    EXPECT_EQ(StringUtil::keyValueStrToDict(std::nullopt), std::nullopt);
    EXPECT_EQ(StringUtil::keyValueStrToDict(QVariantMap{}), QString(""));
    // QVariantMap keeps its keys sorted, so the pairs come out as a, b, c joined by "&". true is
    // written as 1.
    EXPECT_EQ(StringUtil::keyValueStrToDict(QVariantMap{{"a", 1}, {"b", "x"}, {"c", true}}), QString("a=1&b=x&c=1"));
}

TEST(StringUtil, ChineseRunsAreEncodedInOnePass)
{
    const QString zhong = QString::fromUtf8("中");
    const QString zhongguo = QString::fromUtf8("中国");
    // "中" is a run of its own and also part of the later run "中国"; replacing run texts one after
    // another would encode part of "中国" twice over.
    const QString text = zhong + "/a/" + zhongguo + ".png";
    EXPECT_EQ(StringUtil::chineseCharUrlEncodedWithString(text), "%E4%B8%AD/a/%E4%B8%AD%E5%9B%BD.png");
    EXPECT_EQ(StringUtil::chineseCharUrlEncodedWithString(zhongguo + "x" + zhong), "%E4%B8%AD%E5%9B%BDx%E4%B8%AD");
    // Text with no Chinese characters is returned unchanged, blanks included.
    EXPECT_EQ(StringUtil::chineseCharUrlEncodedWithString("https://a.test/b c"), "https://a.test/b c");
}

TEST(StringUtil, FormatTraffic)
{
    const std::pair<QString, double> cases[] = {
        {"1.5 MB", 1536.0},
        {"1.23456 KB", 1.23456},       // kilobytes keep every decimal
        {"0.001 MB", 1.02},            // two decimals
        {"2 GB", 2.0 * 1024 * 1024},
        {"3 xMBx", 3072.0},            // contains "MB"
        {"7 bytes", 7.0},
        {"12abc MB", 12288.0},         // the number is read from the text's start
        {"5", 0.0},                    // no blank: none of the stated form
        {"", 0.0},
    };
    // Results are in kilobytes: 1.5 MB is 1.5 × 1024 = 1536, and 0.001 MB is 1.024, cut to two
    // decimals as 1.02. An unmatched unit such as bytes leaves the number as read.
    for (const auto& [text, kb] : cases)
        EXPECT_DOUBLE_EQ(StringUtil::formatTraffic(text), kb) << text.toStdString();
}

TEST(StringUtil, GoodsCodes)
{
    const QString vip = QStringLiteral("vandrel") + QStringLiteral("vip");
    EXPECT_EQ(StringUtil::changeGoodsCode(vip + ".month"), "cc.holvane.major.month");
    // Blanks around the code are trimmed, and the Svip form gets its own svip segment. An unknown
    // prefix maps to an empty string.
    EXPECT_EQ(StringUtil::changeGoodsCode(" vandrelSvip.year "), "cc.holvane.major.svip.year");
    EXPECT_EQ(StringUtil::changeGoodsCode("other.month"), "");
    EXPECT_EQ(StringUtil::changebackGoodsCode("cc.holvane.major.subscription.month"), vip + ".subscription.month");
    EXPECT_EQ(StringUtil::changebackGoodsCode("cc.holvane.major.svip.subscription.y"), "vandrelSvip.subscription.y");
    EXPECT_EQ(StringUtil::changebackGoodsCode("cc.holvane.major.svip.year"), "vandrelSvip.year");
    // Only the first word after the prefix is kept, so a further segment such as .x is dropped.
    // subscription keeps the word that follows it.
    EXPECT_EQ(StringUtil::changebackGoodsCode("cc.holvane.major.week.x"), vip + ".week");
    // Mapping there and back must give the original code for each of these periods.
    for (const QString word : {"month", "year", "quarter"}) {
        const QString code = vip + "." + word;
        EXPECT_EQ(StringUtil::changebackGoodsCode(StringUtil::changeGoodsCode(code)), code);
    }
}

TEST(StringUtil, Prices)
{
    const std::pair<QString, QString> decimal[] = {
        {"12.00", "12"}, {"12.50", "12.5"}, {"12.05", "12.05"}, {"9", "9"}, {"1.2.3", "1.2.3"}, {"", ""},
    };
    // Trailing zeros after the point are removed, and the point too when nothing is left after it.
    // A text with two points is returned unchanged.
    for (const auto& [in, out] : decimal)
        EXPECT_EQ(StringUtil::decimalPrice(in), out) << in.toStdString();
    const std::pair<QString, int> digits[] = {{"9.9", 1}, {"10", 0}, {"1.234", 3}, {"5", 0}, {"1.2.34", 2}};
    // The count is of digits after the last point, so 1.2.34 gives 2 and a whole number gives 0.
    for (const auto& [in, n] : digits)
        EXPECT_EQ(StringUtil::getPriceNumber(in), n) << in.toStdString();
}

TEST(StringUtil, UrlEncodedssssEscapesReservedButKeepsItsPassSet)
{
    EXPECT_EQ(StringUtil::urlEncodedssss("aZ09-._~$&',%"), "aZ09-._~$&',%");
    // Each reserved character becomes % and two uppercase hex digits, and the blank becomes %20,
    // not +.
    EXPECT_EQ(StringUtil::urlEncodedssss(":/?#[]@!()*+;= "), "%3A%2F%3F%23%5B%5D%40%21%28%29%2A%2B%3B%3D%20");
    // Non-ASCII text is encoded by its UTF-8 bytes: U+2019 becomes E2 80 99.
    EXPECT_EQ(StringUtil::urlEncodedssss(QString(QChar(0x2019))), "%E2%80%99");
    EXPECT_EQ(StringUtil::urlEncodedssss(QString::fromUtf8("元")), "%E5%85%83");
}

TEST(StringUtil, FormatDecimalNumberDropsEncodedNoBreakSpaces)
{
    // Without a locale nothing is formatted and the result is empty.
    EXPECT_EQ(StringUtil::formatDecimalNumberWithStr("12.5", std::nullopt), "");
    const QString text = StringUtil::formatDecimalNumberWithStr("12.5", QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_TRUE(text.startsWith("12.50")) << text.toStdString();
    EXPECT_FALSE(text.contains("%C2%A0"));
    EXPECT_FALSE(text.contains(' '));
}

TEST(StringUtil, PhoneMasking)
{
    // The number after the first "-" keeps its first three digits, has the next four replaced by *
    // and keeps the rest, so 13812345678 becomes 138****5678. Text without "-" gives none.
    const std::pair<QString, std::optional<QString>> cases[] = {
        {"86-13812345678", QString("138****5678")},
        {"1-5551234", QString("555****")},
        {"86-123456", std::nullopt},  // shorter than 7: nothing to mask safely
        {"13812345678", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(StringUtil::replacePhoneNumberMiddle(in), out) << in.toStdString();
}

}  // namespace
