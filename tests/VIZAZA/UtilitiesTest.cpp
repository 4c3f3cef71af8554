/*
 * Checks the utility classes against fixed answers: digests and the DES, triple DES and AES
 * ciphers, text helpers for markers, queries and markup, device helpers and the verify code,
 * pattern checks, and the JSON, date and object mappers. The verify code is checked by
 * serviceAccepts, which takes a code apart the way the receiving side does and recomputes its
 * digest. Only the triple DES test changes shared state, a settings override that it clears again
 * before returning.
 */
#include "TestObjects.h"
#include "VIZAZA/INEArrayJsonMapper.h"
#include "VIZAZA/INEDataUtil.h"
#include "VIZAZA/INEDateStringMapper.h"
#include "VIZAZA/INEDictJsonMapper.h"
#include "VIZAZA/INEObjectDictMapper.h"
#include "VIZAZA/INEStringUtil.h"
#include "VIZAZA/INEUIUtils.h"
#include "VIZAZA/INEValidityCheck.h"
#include "platform/Settings.h"

#include <QRegularExpression>
#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {
// This is the base64 alphabet order. The verify code encodes its split point as the character at
// index split - 1, so split runs from 1 to 64.
const QString kAlphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
}

// ---- digests and ciphers -------------------------------------------------------------------

TEST(INEDataUtil, Sha1IsBase64OfTheDigestOverAllUtf8Bytes)
{
    EXPECT_EQ(INEDataUtil::sha1HashData({}), QStringLiteral("2jmj7l5rSw0yVb/vlWAYkK/YBwk="));
    EXPECT_EQ(INEStringUtil::sha1HashString("abc"), QStringLiteral("qZk+NkcGgWq6PiVxeFDCbJzQ2J0="));
    // Two characters, six UTF-8 bytes: all six are hashed (python hashlib's answer).
    EXPECT_EQ(INEStringUtil::sha1HashString(QStringLiteral("中文")), QStringLiteral("e+LS0gwQbu4INsm8K5OYkKeOj7M="));
    // MD5 results come back as lowercase hex, unlike the SHA-1 helpers above, which return base64.
    EXPECT_EQ(INEDataUtil::md5HashData({}), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    EXPECT_EQ(INEStringUtil::md5HashString("abc"), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
}

TEST(INEDataUtil, SingleDesMatchesOpensslCommandLine)
{
    // openssl enc -des-ecb -K <first 8 key bytes, zero-filled> -provider legacy -provider default
    struct Case {
        const char* key;
        QByteArray plain;
        const char* base64;
    };
    // The first key is cut to eight bytes and the second is zero-filled to eight. The empty
    // plaintext still yields one full eight-byte block, so padding is always added.
    const Case cases[] = {
        {"12345678abc", "hello", "uhbGoCVxJa8="},
        {"ab", "hello", "iavQdc1+mrA="},
        {"12345678", "", "/rlZt9RkL8s="},
    };
    for (const Case& c : cases) {
        const auto cipher = INEDataUtil::desEncryptWithKey(c.key, c.plain);
        ASSERT_TRUE(cipher.has_value()) << c.key;
        EXPECT_EQ(INEDataUtil::base64EncodingData(*cipher), QLatin1String(c.base64)) << c.key;
        // The text form takes the plaintext as base64 and must give the same base64 cipher as the
        // byte form.
        EXPECT_EQ(INEStringUtil::encryptUseDES(c.key, INEDataUtil::base64EncodingData(c.plain)),
                  QLatin1String(c.base64));
    }
    // Input that is not base64 gives nullopt.
    EXPECT_EQ(INEStringUtil::encryptUseDES("k", "not base64!"), std::nullopt);
}

TEST(INEDataUtil, TripleDesUsesTheIvOfTheSettingsPlace)
{
    const QByteArray plain = "tunnel text";
    const auto viaDefault = INEDataUtil::des3EncryptWithKey("key", plain);
    ASSERT_TRUE(viaDefault.has_value());
    // Operation 0 is encryption here. With no override, the default IV is the one passed
    // explicitly, so both calls must give the same bytes.
    EXPECT_EQ(viaDefault, INEDataUtil::des3Operation(0, "key", "58203914", plain));
    EXPECT_EQ(INEDataUtil::des3DecryptWithKey("key", *viaDefault), plain);

    const auto text = INEStringUtil::des3EncryptString("key", QStringLiteral("文本"));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(INEStringUtil::des3DecryptString("key", *text), QStringLiteral("文本"));

    // Overriding keys/des3/iv changes the IV that des3EncryptWithKey reads, so its output must
    // follow the override and differ from before.
    platform::settings::setOverride("keys/des3/iv", QStringLiteral("11112222"));
    EXPECT_EQ(INEDataUtil::des3EncryptWithKey("key", plain), INEDataUtil::des3Operation(0, "key", "11112222", plain));
    EXPECT_NE(INEDataUtil::des3EncryptWithKey("key", plain), viaDefault);
    // An empty QVariant clears the override, so the changed IV does not outlast this test.
    platform::settings::setOverride("keys/des3/iv", QVariant());
}

TEST(INEDataUtil, AesTakesItsArgumentsInLibraryOrder)
{
    // The envelope's known answer under the normal key set (hashlib and openssl enc).
    const QString key = QStringLiteral("Rq7vTn2xLp9wKd4s");
    const QString iv = QStringLiteral("8hWm3zQc6yFb1nVj");
    const QString salt = QStringLiteral("Gt5kPw9rXe2uMa7h");
    const QString known = QStringLiteral("GUg66xKrKfSMAq+If6eFsA==");
    EXPECT_EQ(INEStringUtil::aes128EncryptString(key, iv, salt, QStringLiteral("{\"a\":1}")), known);
    // The raw operation takes key, iv and salt in that order, with 0 again meaning encrypt; its
    // base64 must equal the string helper's result.
    const auto data = INEDataUtil::aes128Operation(0, key, iv, salt, QByteArray("{\"a\":1}"));
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(INEDataUtil::base64EncodingData(*data), known);
    EXPECT_EQ(INEStringUtil::aes128DecryptString(key, iv, salt, known), QStringLiteral("{\"a\":1}"));
    EXPECT_EQ(INEDataUtil::aes128Decrypt(key, iv, salt, *data), QByteArray("{\"a\":1}"));
    // Empty plaintext gives nullopt here, unlike DES, which still produced a block for empty
    // input.
    EXPECT_EQ(INEDataUtil::aes128Encrypt(key, iv, salt, {}), std::nullopt);
}

// ---- texts ---------------------------------------------------------------------------------

TEST(INEStringUtil, MarkerSubstrings)
{
    // The start marker matches without regard to case, and the end marker is the first one after
    // it, so the text stops at [END] and not at the later [end].
    EXPECT_EQ(INEStringUtil::substring("[General]x=1[END]y[end]", "[general]", "[end]"), QStringLiteral("x=1"));
    EXPECT_EQ(INEStringUtil::substring("abc", "x", "c"), std::nullopt);
    EXPECT_EQ(INEStringUtil::substring("abc", "a", "x"), std::nullopt);
    EXPECT_EQ(INEStringUtil::substring("cba", "b", "c"), std::nullopt) << "the end marker must follow";
    // An empty start marker is refused rather than matching at the start.
    EXPECT_EQ(INEStringUtil::substring("abc", "", "c"), std::nullopt);
    // Both single-marker forms cut at the first occurrence, keeping the text after it or the text
    // before it.
    EXPECT_EQ(INEStringUtil::substringFromString("a=b=c", "="), QStringLiteral("b=c"));
    EXPECT_EQ(INEStringUtil::substringFromString("aBc", "b"), std::nullopt) << "case-sensitive";
    EXPECT_EQ(INEStringUtil::substringToString("a=b=c", "="), QStringLiteral("a"));
    EXPECT_EQ(INEStringUtil::substringToString("abc", "z"), std::nullopt);
}

TEST(INEStringUtil, SortStringAndWhitespace)
{
    // Empty strings are dropped and the rest are sorted by code point, upper case before lower,
    // then joined: b, a and B give Bab.
    EXPECT_EQ(INEStringUtil::getSortString({"b", "", "a", "B"}), QStringLiteral("Bab"));
    EXPECT_EQ(INEStringUtil::getSortString({}), QString());
    EXPECT_TRUE(INEStringUtil::isWhitespaceAndNewlinesString("\n"));
    // A lone newline passes the whitespace-and-newlines check but not the empty-or-whitespace one,
    // which passes for spaces.
    EXPECT_FALSE(INEStringUtil::isEmptyOrWhitespaceString("\n"));
    EXPECT_TRUE(INEStringUtil::isEmptyOrWhitespaceString("  "));
}

TEST(INEStringUtil, QueryTextsBothForms)
{
    const auto utf8 = QStringConverter::Utf8;
    // Pairs split on both & and ;. The dictionary form keeps only pieces with an = sign, one value
    // per key. The contents form lists every value and gives a bare key a null.
    EXPECT_EQ(INEStringUtil::queryDictionaryUsingEncoding(utf8, "a=1&b=2;c"), (QVariantMap{{"a", "1"}, {"b", "2"}}));
    EXPECT_EQ(INEStringUtil::queryContentsUsingEncoding(utf8, "a=1&b=2;c"),
              (QVariantMap{{"a", QVariantList{"1"}},
                           {"b", QVariantList{"2"}},
                           {"c", QVariantList{QVariant::fromValue(nullptr)}}}));

    // Later duplicates win, empty pieces are skipped, and a piece with two = signs is dropped.
    EXPECT_EQ(INEStringUtil::queryDictionaryUsingEncoding(utf8, "a=1&&a=2;;x=y=z"), (QVariantMap{{"a", "2"}}));
    EXPECT_EQ(INEStringUtil::queryContentsUsingEncoding(utf8, "a=1&a=2&a"),
              (QVariantMap{{"a", QVariantList{"1", "2", QVariant::fromValue(nullptr)}}}));
    // Percent escapes decode in the given encoding, but + stays a literal plus rather than
    // becoming a space.
    EXPECT_EQ(INEStringUtil::queryDictionaryUsingEncoding(utf8, "%E4%B8%AD=%20x+y"),
              (QVariantMap{{QStringLiteral("中"), " x+y"}}));
    // Under Latin-1 the single byte %E9 decodes. Under UTF-8 it is an incomplete sequence, which
    // is why b is dropped below.
    EXPECT_EQ(INEStringUtil::queryDictionaryUsingEncoding(QStringConverter::Latin1, "k=%E9"),
              (QVariantMap{{"k", QStringLiteral("é")}}));
    // Escapes that do not decode drop their piece rather than the whole query.
    EXPECT_EQ(INEStringUtil::queryDictionaryUsingEncoding(utf8, "a=%zz&b=%E9&c=%4&d=1"), (QVariantMap{{"d", "1"}}));
    EXPECT_TRUE(INEStringUtil::queryDictionaryUsingEncoding(utf8, "").isEmpty());
    EXPECT_TRUE(INEStringUtil::queryContentsUsingEncoding(utf8, "").isEmpty());
}

TEST(INEStringUtil, AddingQueries)
{
    // The joiner is ? when the path has no query yet and & when it already has one.
    EXPECT_EQ(INEStringUtil::stringByAddingQueryDictionary({{"k", "v"}}, "/p"), QStringLiteral("/p?k=v"));
    EXPECT_EQ(INEStringUtil::stringByAddingQueryDictionary({{"k", "v"}}, "/p?x=1"), QStringLiteral("/p?x=1&k=v"));
    // The URL-encoded form escapes space as %20 and & as %26 in keys and values, and non-ASCII as
    // its UTF-8 bytes.
    EXPECT_EQ(INEStringUtil::stringByAddingURLEncodedQueryDictionary({{"a b", "c d&"}}, "/p"),
              QStringLiteral("/p?a%20b=c%20d%26"));
    EXPECT_EQ(INEStringUtil::urlEncodedString(QStringLiteral("a b中")), QStringLiteral("a%20b%E4%B8%AD"));
}

TEST(INEStringUtil, VersionCompareTurnsTheArgumentsAround)
{
    // The sign is reversed from the usual compare: 1 when the first version is lower, -1 when it
    // is higher.
    EXPECT_EQ(INEStringUtil::versionStringCompare("1.2", "1.3"), 1);
    EXPECT_EQ(INEStringUtil::versionStringCompare("1.3", "1.2"), -1);
    EXPECT_EQ(INEStringUtil::versionStringCompare("1.3", "1.3"), 0);
}

TEST(INEStringUtil, MarkupIsStripped)
{
    struct Case {
        const char* html;
        const char* text;
    };
    // Tags are removed, and script and style elements go with their contents. Named, decimal and
    // hex entities decode once, so &amp;lt; becomes &lt;. Comments leave the spaces around them,
    // and a < that starts no tag stays. An unclosed tag drops everything after it. Unknown
    // entities, and numeric ones for zero, a surrogate or a value beyond Unicode, are kept as
    // written.
    const Case cases[] = {
        {"<p class=\"x\">a &amp; b</p>", "a & b"},
        {"<b>1 &lt; 2</b><br/>&#20013;&#x6587;", "1 < 2中文"},
        {"x<script>var a = '<b>';</script>y<style>p{}</style>z", "xyz"},
        {"a <!-- note --> b", "a  b"},
        {"a < b && c", "a < b && c"},
        {"&unknown; &amp;lt;", "&unknown; &lt;"},
        {"<div", ""},
        {"&#0; &#xD800; &#99999999;", "&#0; &#xD800; &#99999999;"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(INEStringUtil::stringByRemovingHTMLTagsString(QString::fromUtf8(c.html)), QString::fromUtf8(c.text))
            << c.html;
}

// ---- device and verify code -----------------------------------------------------------------

TEST(INEUIUtils, SmallHelpers)
{
    // Brackets, spaces and dashes are removed, leaving only the digits.
    EXPECT_EQ(INEUIUtils::cleanPhoneNumber("(010) 123-4567"), QStringLiteral("0101234567"));

    // The result is 32 uppercase hex digits with no dashes, and two calls must differ.
    const QString uuid = INEUIUtils::generateUUIDString();
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{32}$").match(uuid).hasMatch()) << uuid.toStdString();
    EXPECT_NE(uuid, INEUIUtils::generateUUIDString());

    // An empty character set gives nullopt and a zero length gives an empty text; otherwise every
    // character is drawn from the set.
    EXPECT_EQ(INEUIUtils::getRandomString("", 3), std::nullopt);
    EXPECT_EQ(INEUIUtils::getRandomString("ab", 0), QString());
    const QString random = INEUIUtils::getRandomString("xy", 50).value_or(QString());
    EXPECT_EQ(random.size(), 50);
    EXPECT_TRUE(QRegularExpression("^[xy]+$").match(random).hasMatch());

    // Each colon-separated group is left-padded to two hex digits and the groups are joined, so a
    // one-digit input gets a leading zero.
    EXPECT_EQ(INEUIUtils::getNewMacString("0:1a:2b:3:4:5"), QStringLiteral("001a2b030405"));
    EXPECT_EQ(INEUIUtils::getNewMacString("a"), QStringLiteral("0a"));
    EXPECT_EQ(INEUIUtils::getNewMacString("ab"), QStringLiteral("ab"));

    // Invalid and null variants become an empty text; any other value passes through unchanged.
    EXPECT_EQ(INEUIUtils::getContorlLog(QVariant()), QVariant(QString()));
    EXPECT_EQ(INEUIUtils::getContorlLog(QVariant::fromValue(nullptr)), QVariant(QString()));
    EXPECT_EQ(INEUIUtils::getContorlLog(5), QVariant(5));

    // The number is formatted as currency in the given locale, with grouping and two decimals.
    EXPECT_EQ(INEUIUtils::getLocalFormatNum(1234.5, QLocale(QLocale::English, QLocale::UnitedStates)),
              QStringLiteral("$1,234.50"));
}

namespace {

// What the service does with a verify code: find the split point, take the inserted
// characters out and recompute the digest from the code and time it was sent with.
bool serviceAccepts(const QString& verify, const QString& code, const QString& time, int randomPos)
{
    // A valid code is the 44 base64 characters of the 32-byte MD5 hex text, plus the filler, plus
    // one split character, with the last two inserted at randomPos.
    const int filler = INEUIUtils::kVerifyFillerCount;
    if (verify.size() != 44 + filler + 1)
        return false;
    // The character right after the filler holds the split point. Adding 1 turns its alphabet
    // index back into a length, so 'A' means 1.
    const qsizetype split = kAlphabet.indexOf(verify.at(randomPos + filler)) + 1;
    // Dropping the filler and the split character leaves the 44 base64 characters.
    const QString b = verify.left(randomPos) + verify.mid(randomPos + filler + 1);
    QString s = code + time;
    const QString head = s.left(split);
    const QString tail = s.mid(split);
    // digit(n) is the n-th character from the end of time, read as a number. For the time used
    // below, the last four characters are 5, 1, 2 and 3.
    auto digit = [&](int fromEnd) { return time.at(time.size() - fromEnd).unicode() - u'0'; };
    // Four characters are appended, two from each part, chosen by those digits. With code and time
    // totalling 29 characters and a split of 14, head has 14 characters and tail has 15, so the
    // picks are head[5], head[12], tail[2] and tail[11].
    s += QString(head.at(digit(4) % head.size())) + head.at(head.size() - digit(3) % head.size() - 1)
        + tail.at(digit(2) % tail.size()) + tail.at(tail.size() - digit(1) % tail.size() - 1);
    const QByteArray md5 = INEStringUtil::md5HashString(s).toLatin1();
    // The code passes only if the decoded base64 equals the MD5 hex text of the extended string.
    return QByteArray::fromBase64(b.toLatin1()) == md5;
}

}  // namespace

TEST(INEUIUtils, VerifyCodeIsWhatTheServiceChecks)
{
    const QString mac = QStringLiteral("001a2b030405");
    const QString time = QStringLiteral("20261212140305123");
    // The filler and split point come out random, so several rounds are run. Positions 0, 5 and 44
    // put the insertion at the start, in the middle and after the last base64 character.
    for (int round = 0; round < 40; ++round) {
        for (const int pos : {0, 5, 44}) {
            const QString verify = INEUIUtils::makeVerifyCode(mac, time, pos);
            ASSERT_TRUE(serviceAccepts(verify, mac, time, pos)) << verify.toStdString() << " at " << pos;
            const qsizetype split = kAlphabet.indexOf(verify.at(pos + INEUIUtils::kVerifyFillerCount)) + 1;
            const qsizetype length = mac.size() + time.size();
            // The split point must fall strictly within length / kVerifyOffsetDivisor of the
            // midpoint. Here length is 12 + 17 = 29, so the midpoint is 14.
            EXPECT_GT(split, length / 2 - length / INEUIUtils::kVerifyOffsetDivisor);
            EXPECT_LT(split, length / 2 + length / INEUIUtils::kVerifyOffsetDivisor);
        }
    }
}

TEST(INEUIUtils, VerifyCodeRefusesWhatItCannotIndex)
{
    const QString mac = QStringLiteral("001a2b030405");
    const QString time = QStringLiteral("20261212140305123");
    EXPECT_EQ(INEUIUtils::makeVerifyCode("", time, 0), QString());
    EXPECT_EQ(INEUIUtils::makeVerifyCode(mac, "", 0), QString());
    // A time of 16 characters is refused outright, while the very short inputs on the next line
    // come back as their plain concatenation.
    EXPECT_EQ(INEUIUtils::makeVerifyCode(mac, "2026121214030512", 0), QString()) << "time text of 16";
    EXPECT_EQ(INEUIUtils::makeVerifyCode("ab", "12", 0), QStringLiteral("ab12")) << "short: unchanged";
    // Insertion positions run from 0 to 44, the length of the base64 part, so -1 and 45 are
    // refused.
    EXPECT_EQ(INEUIUtils::makeVerifyCode(mac, time, -1), QString());
    // 400 characters would need a split point far beyond the 64 the alphabet can encode.
    EXPECT_EQ(INEUIUtils::makeVerifyCode(mac, time, 45), QString());
    // A split point past the alphabet cannot be encoded.
    EXPECT_EQ(INEUIUtils::makeVerifyCode(QString(400, u'a'), time, 0), QString());

    // Time digits that are not digits give positions outside the parts: nothing is appended.
    const QString oddTime = QStringLiteral("2026121214030////");
    // '/' is one code point below '0', so each of the last four time digits counts as -1.
    const QString verify = INEUIUtils::makeVerifyCode(mac, oddTime, 3);
    // 49 is 44 base64 characters, the filler and one split character, so the filler here is four
    // characters.
    ASSERT_EQ(verify.size(), 49);
    const QString b = verify.left(3) + verify.mid(3 + INEUIUtils::kVerifyFillerCount + 1);
    EXPECT_EQ(QByteArray::fromBase64(b.toLatin1()), INEStringUtil::md5HashString(mac + oddTime).toLatin1());
}

// ---- pattern tests -------------------------------------------------------------------------

TEST(INEValidityCheck, PatternsAreSearchedNotAnchored)
{
    using Check = bool (*)(const QString&);
    struct Case {
        const char* name;
        Check check;
        const char* text;
        bool expected;
    };
    const Case cases[] = {
        {"email", INEValidityCheck::emailValid, "mail me at a.b+c@mail.example.com now", true},
        {"email", INEValidityCheck::emailValid, "no at sign", false},
        {"phone", INEValidityCheck::phoneNumberValid, "13812345678", true},
        {"phone", INEValidityCheck::phoneNumberValid, "1381234567", false},
        {"phone", INEValidityCheck::phoneNumberValid, "16812345678", false},
        {"qq", INEValidityCheck::qqNumberValid, "qq 12345", true},
        {"qq", INEValidityCheck::qqNumberValid, "01234", false},
        {"url", INEValidityCheck::urlValid, "see http://x", true},
        {"url", INEValidityCheck::urlValid, "http:/x", false},
        {"chinese", INEValidityCheck::chineseCharacterValid, "abc中", true},
        {"chinese", INEValidityCheck::chineseCharacterValid, "abc", false},
        {"ip", INEValidityCheck::ipAddressValid, "localhost", false},
        {"ip", INEValidityCheck::ipAddressValid, "300.1.1.1", true},
        {"ip", INEValidityCheck::ipAddressValid, "10.0.0.0/8", true},
        {"ip", INEValidityCheck::ipAddressValid, "host-1.2.3.4.example", true},
        {"ip", INEValidityCheck::ipAddressValid, "1.2.3", false},
        {"domain", INEValidityCheck::matchTheDomainName, "https://example.com:8080/a?b=c", true},
        {"domain", INEValidityCheck::matchTheDomainName, "www.example.org", true},
        {"domain", INEValidityCheck::matchTheDomainName, "example", false},
        {"time", INEValidityCheck::timeValid, "at 23:59", true},
        {"time", INEValidityCheck::timeValid, "ab:cd", false},
        {"blank", INEValidityCheck::blankCharacterInFirstOrLastPlaceValid, "x", true},
        {"blank", INEValidityCheck::blankCharacterInFirstOrLastPlaceValid, "", false},
        {"number", INEValidityCheck::numberOnlyValid, "0123", true},
        {"number", INEValidityCheck::numberOnlyValid, "12a", false},
        {"number", INEValidityCheck::numberOnlyValid, "", false},
        {"password", INEValidityCheck::passWordValid, "ab cd\n", true},
        {"password", INEValidityCheck::passWordValid, "abcde", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.check(QString::fromUtf8(c.text)), c.expected) << c.name << ": " << c.text;
}

// ---- mappers -------------------------------------------------------------------------------

TEST(INEJsonMappers, ArraysAndDictionaries)
{
    // Only a list turns into text; an invalid variant and a map both give an empty string.
    EXPECT_EQ(INEArrayJsonMapper::arrayToJsonString(QVariant()), QString());
    EXPECT_EQ(INEArrayJsonMapper::arrayToJsonString(QVariantMap{{"a", 1}}), QString());
    const QVariantList list{1, "x", QVariantMap{{"k", true}}};
    const QString text = INEArrayJsonMapper::arrayToJsonString(list);
    EXPECT_TRUE(text.contains(u'\n')) << "indented";
    EXPECT_EQ(INEArrayJsonMapper::jsonStringToArray(text), QVariant(list));

    // Any top-level JSON value is accepted, not only arrays: an object, a number as qlonglong, a
    // string, or null as a nullptr variant.
    EXPECT_EQ(INEArrayJsonMapper::jsonStringToArray("{}"), QVariant(QVariantMap()));
    EXPECT_EQ(INEArrayJsonMapper::jsonStringToArray("5"), QVariant(qlonglong(5)));
    EXPECT_EQ(INEArrayJsonMapper::jsonStringToArray("\"s\""), QVariant("s"));
    EXPECT_EQ(INEArrayJsonMapper::jsonStringToArray("null")->metaType().id(), QMetaType::Nullptr);
    // Empty text, bare words, trailing content after one value and unbalanced brackets all give
    // nullopt.
    for (const char* bad : {"", "bad", "1,2", "1],[2", "[1", "1,"})
        EXPECT_EQ(INEArrayJsonMapper::jsonStringToArray(bad), std::nullopt) << bad;

    EXPECT_EQ(INEDictJsonMapper::dictToJsonString(QVariant()), QString());
    // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly, so the round trip proves
    // integers are not passed through a double.
    const QVariantMap dict{{"n", qlonglong(9007199254740993LL)}, {"s", QStringLiteral("中")}};
    EXPECT_EQ(INEDictJsonMapper::jsonStringToDict(INEDictJsonMapper::dictToJsonString(dict)), dict);
    // Only an object is accepted: array text, a truncated object and empty text give nullopt.
    EXPECT_EQ(INEDictJsonMapper::jsonStringToDict("[]"), std::nullopt);
    EXPECT_EQ(INEDictJsonMapper::jsonStringToDict("{"), std::nullopt);
    EXPECT_EQ(INEDictJsonMapper::jsonStringToDict(QString()), std::nullopt);
}

TEST(INEDateStringMapper, UnicodePatterns)
{
    const QDateTime date(QDate(2026, 12, 12), QTime(14, 3, 5, 123));
    EXPECT_EQ(INEDateStringMapper::dateToString(date, "yyyy-MM-dd HH:mm:ss"), QStringLiteral("2026-12-12 14:03:05"));
    // SSS gives milliseconds, and text in single quotes is copied literally.
    EXPECT_EQ(INEDateStringMapper::dateToString(date, "yyyyMMddHHmmssSSS"), QStringLiteral("20261212140305123"));
    EXPECT_EQ(INEDateStringMapper::dateToString(date, "yyyy'年'MM'月' 'at' HH:mm"), QStringLiteral("2026年12月 at 14:03"));
    EXPECT_EQ(INEDateStringMapper::stringToDate("20261212140305123", "yyyyMMddHHmmssSSS"), date);
    EXPECT_EQ(INEDateStringMapper::stringToDate("2026-12-12 14:03:05", "yyyy-MM-dd HH:mm:ss"),
              QDateTime(QDate(2026, 12, 12), QTime(14, 3, 5)));
    EXPECT_EQ(INEDateStringMapper::stringToDate("garbage", "yyyy-MM-dd"), std::nullopt);
    // An invalid date gives nullopt rather than an empty text.
    EXPECT_EQ(INEDateStringMapper::dateToString(QDateTime(), "yyyy"), std::nullopt);
}

TEST(INEObjectDictMapper, OwnPropertiesOnly)
{
    MapperSample sample;
    sample.name = QStringLiteral("line");
    sample.count = 3;
    // Only properties declared by the object's own class are read, and a null QObject* property is
    // left out.
    EXPECT_EQ(INEObjectDictMapper::objectToDict(&sample), (QVariantMap{{"name", "line"}, {"count", 3}}))
        << "no inherited property, no empty child";
    EXPECT_TRUE(INEObjectDictMapper::objectToDict(nullptr).isEmpty());

    // The object is built through its invokable constructor from the meta object. Keys for its own
    // properties are set, and an inherited key is ignored.
    const auto made = INEObjectDictMapper::dictToObject({{"name", "n"}, {"count", 9}, {"inherited", "x"}},
                                                        MapperSample::staticMetaObject);
    ASSERT_NE(made, nullptr);
    auto* typed = qobject_cast<MapperSample*>(made.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->name, QStringLiteral("n"));
    EXPECT_EQ(typed->count, 9);
    EXPECT_EQ(typed->inherited, QStringLiteral("base")) << "inherited properties are not set";
    // Without an invokable constructor nothing can be built, so the result is null.
    EXPECT_EQ(INEObjectDictMapper::dictToObject({}, NotMakeable::staticMetaObject), nullptr);
}
