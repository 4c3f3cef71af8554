/*
 * Tests WICStringCategory's text helpers: blank checks, percent-encoding, query building,
 * extraction of CJK runs, version ordering, digests, list membership and the AES text wrapper,
 * plus objectCheckedAtIndex on lists parsed from JSON. Most checks are tables run in a loop, with
 * the input attached to any failure message. The AES part pins the wrapper's failure forms:
 * undecodable or undecryptable input gives the empty text, while decrypted bytes that are not
 * UTF-8 give none.
 */
#include "core/ext/WICDataCategory.h"
#include "core/ext/WICStringCategory.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {
const QString kKey = "Rq7vTn2xLp9wKd4s", kIv = "8hWm3zQc6yFb1nVj", kSalt = "Gt5kPw9rXe2uMa7h";
}

TEST(StringCategory, WhitespaceTests)
{
    // The two checks differ only on line breaks: isWhitespaceAndNewlines accepts '\n' and '\r',
    // isEmptyOrWhitespace does not. Both are true for the empty text and for U+3000, so they do
    // not stop at ASCII blanks.
    const struct {
        const char* in;
        bool whitespaceAndNewlines;
        bool emptyOrWhitespace;
    } cases[] = {
        {"", true, true},          {" ", true, true},        {"\t \t", true, true},
        {"\n", true, false},       {" \r\n ", true, false},  {" a ", false, false},
        {"\xe3\x80\x80", true, true},  // ideographic space is a blank
    };
    for (const auto& c : cases) {
        const QString s = QString::fromUtf8(c.in);
        EXPECT_EQ(WICStringCategory::isWhitespaceAndNewlines(s), c.whitespaceAndNewlines) << c.in;
        EXPECT_EQ(WICStringCategory::isEmptyOrWhitespace(s), c.emptyOrWhitespace) << c.in;
    }
}

TEST(StringCategory, UrlEncoded)
{
    // Only letters, digits and - . _ ~ pass through; every other character, '%' included, becomes
    // % plus the upper-case hex of each UTF-8 byte, for example "中" gives three escapes.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {" ", "%20"},
        {"&", "%26"},
        {"中", "%E4%B8%AD"},
        {"aZ09-._~", "aZ09-._~"},
        {"!#$%&'()*+,/:;=?@[]", "%21%23%24%25%26%27%28%29%2A%2B%2C%2F%3A%3B%3D%3F%40%5B%5D"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WICStringCategory::urlEncoded(QString::fromUtf8(c.in)), c.out) << c.in;
}

TEST(StringCategory, QueryDictionary)
{
    // '?' is added when the base has none and '&' otherwise, even for an empty map, giving "/p?"
    // and "/p?x&". In keys and values '=', '?', '&' and '#' are escaped and numbers are written as
    // text. Pairs follow QVariantMap's sorted key order.
    const struct {
        const char* base;
        QVariantMap query;
        const char* out;
    } cases[] = {
        {"/p", {{"k", "a=b?c"}}, "/p?k=a%3Db%3Fc"},
        {"/p?x=1", {{"k", "v"}}, "/p?x=1&k=v"},
        {"/p", {}, "/p?"},
        {"/p?x", {}, "/p?x&"},
        {"/p", {{"a", "1"}, {"b", 2}}, "/p?a=1&b=2"},
        // "&" and "#" must not split the query, in keys as in values.
        {"/p", {{"a&b=c", "d&e#f"}}, "/p?a%26b%3Dc=d%26e%23f"},
        {"/p", {{"k#", "?"}}, "/p?k%23=%3F"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WICStringCategory::stringByAddingQueryDictionary(c.base, c.query), c.out) << c.out;

    // The URL-encoded variant also escapes spaces and non-ASCII, as urlEncoded does.
    EXPECT_EQ(WICStringCategory::stringByAddingURLEncodedQueryDictionary("/p", {{"k", "a b&中"}, {"n", "1"}}),
              "/p?k=a%20b%26%E4%B8%AD&n=1");
}

TEST(StringCategory, ChineseRuns)
{
    // Gives each maximal run of characters strictly between U+4E00 and U+9FFF, skipping a run
    // equal to an earlier one, or none when there is no run, including for empty text.
    const struct {
        const char* in;
        std::optional<QStringList> runs;
    } cases[] = {
        {"Latin only", std::nullopt},
        {"", std::nullopt},
        {"中文a字", QStringList{"中文", "字"}},
        {"中a中", QStringList{"中", "中"}},  // a repeated run keeps the earlier one
        {"x线路y测速z", QStringList{"线路", "测速"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WICStringCategory::getChineseString(QString::fromUtf8(c.in)), c.runs) << c.in;
    // Both ends of the block are outside the range.
    EXPECT_EQ(WICStringCategory::getChineseString(QString(QChar(0x4E00)) + QChar(0x9FFF)), std::nullopt);
    EXPECT_EQ(WICStringCategory::getChineseString(QString(QChar(0x4E01)) + QChar(0x9FFE)),
              QStringList{QString(QChar(0x4E01)) + QChar(0x9FFE)});
}

TEST(StringCategory, VersionCompare)
{
    // Parts split on '.' compare as numbers of any size: leading zeros are ignored and missing
    // parts count as 0. An "a" part marks an alpha, which is older than the same number without it
    // and is ordered by its own number, so 1.2a2 is older than 1.2a10. The last row uses parts too
    // large for 64 bits.
    const struct {
        const char* a;
        const char* b;
        int result;
    } cases[] = {
        {"1.2", "1.2a1", 1},     // without an alpha part is newer
        {"1.2a1", "1.2", -1},
        {"1.2a2", "1.2a10", -1},
        {"1.2a10", "1.2a2", 1},
        {"1.2a3", "1.2a3", 0},
        {"1.2", "1.2", 0},
        {"1.10", "1.9", 1},      // numbers, not text
        {"1.9", "1.10", -1},
        {"1.0", "1", 0},         // missing parts count as 0
        {"1.0.1", "1", 1},
        {"1.02", "1.2", 0},
        {"2.0a1", "1.9", 1},
        {"10.0", "9.9.9", 1},
        {"1.2.99999999999999999999", "1.2.100000000000000000000", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WICStringCategory::versionStringCompare(c.a, c.b), c.result) << c.a << " vs " << c.b;
}

TEST(StringCategory, TextDigestsAndMembership)
{
    EXPECT_EQ(WICStringCategory::md5Hash(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(WICStringCategory::md5Hash("中文"), "a7bac2239fcdcb3a067903d8077c4a07");
    // Membership is exact equality; an empty list holds nothing, not even the empty text.
    EXPECT_TRUE(WICStringCategory::isEqualToStringArray("b", {"a", "b"}));
    EXPECT_FALSE(WICStringCategory::isEqualToStringArray("c", {"a", "b"}));
    EXPECT_FALSE(WICStringCategory::isEqualToStringArray("", {}));
}

TEST(StringCategory, AesTextRoundTripAndFailureForms)
{
    for (const QString& text : {QString("x"), QString("{\"msg\":\"无网络\"}"), QString(40, u'z')}) {
        const auto e = WICStringCategory::aes128EncryptString(text, kKey, kIv, kSalt);
        ASSERT_TRUE(e);
        // The IV is fixed, so the same text always gives the same cipher text.
        EXPECT_EQ(WICStringCategory::aes128EncryptString(text, kKey, kIv, kSalt), e) << "fixed IV: deterministic";
        EXPECT_EQ(WICStringCategory::aes128DecryptString(*e, kKey, kIv, kSalt), text);
    }
    // Empty text is refused rather than encrypted.
    EXPECT_FALSE(WICStringCategory::aes128EncryptString("", kKey, kIv, kSalt));

    // Undecodable or undecryptable input is the empty text; bytes that are not UTF-8 are none.
    const struct {
        const char* name;
        QString in;
        std::optional<QString> out;
    } cases[] = {
        {"empty", "", QString()},
        {"bad base64", "@@@@", QString()},
        {"missing padding", "QUI", QString()},
        {"plain JSON", "{\"a\":1}", QString()},
        {"not a multiple of 16", "QUJD", QString()},
        {"not UTF-8",
         WICDataCategory::base64Encoding(*WICDataCategory::aes128Encrypt("\xff\xfe\xc3", kKey, kIv, kSalt)),
         std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WICStringCategory::aes128DecryptString(c.in, kKey, kIv, kSalt), c.out) << c.name;

    // White space inside the Base64 text is skipped.
    const QString e = *WICStringCategory::aes128EncryptString("spaced", kKey, kIv, kSalt);
    // The Base64 is cut after five characters and rejoined with CR, LF, tab and space.
    EXPECT_EQ(WICStringCategory::aes128DecryptString(e.left(5) + "\r\n\t " + e.mid(5), kKey, kIv, kSalt), "spaced");
}

TEST(ArrayCategory, ObjectCheckedAtIndex)
{
    // JSON null becomes a null element, so the list still has three entries.
    const QVariantList list = QJsonDocument::fromJson("[1, null, \"x\"]").toVariant().toList();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(objectCheckedAtIndex(list, 0).toInt(), 1);
    EXPECT_FALSE(objectCheckedAtIndex(list, 1).isValid()) << "JSON null is none";
    EXPECT_EQ(objectCheckedAtIndex(list, 2).toString(), "x");
    // Indices outside 0 to count - 1 give an invalid QVariant instead of failing, as does JSON
    // null.
    EXPECT_FALSE(objectCheckedAtIndex(list, 3).isValid()) << "index equal to the count";
    EXPECT_FALSE(objectCheckedAtIndex(list, -1).isValid());
    EXPECT_FALSE(objectCheckedAtIndex({}, 0).isValid());
}
