/*
 * Checks the request envelope of WICNetworkPackRequest. packDict writes a map as JSON, gzips it on
 * the compressed path, encrypts it with the normal or compress key set and Base64-encodes the
 * result. unPackData undoes those steps and gives nullopt on any failure, or when the top-level
 * JSON value is not an object. Known answers come from envelope.json in the test vectors
 * directory. The fixture's helpers build reply bodies from arbitrary plain text, so malformed or
 * unusual plaintexts can be fed to unPackData.
 */
#include "core/crypto/WICKeySets.h"
#include "core/ext/WICDataCategory.h"
#include "core/model/JsonMappers.h"
#include "core/net/WICNetworkPackRequest.h"
#include "support/TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

// A missing vectors file gives an empty map. Each test's ASSERT_FALSE(cases.isEmpty()) then fails
// instead of passing with no cases.
QVariantMap vectors()
{
    QFile f(testsupport::vectorsDir() + "/envelope.json");
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return json::parse(f.readAll()).toMap();
}

class PackEnvelope : public ::testing::Test {
protected:
    WICNetworkPackRequest pack;
    // These helpers hold the same key sets that the default-constructed pack uses, so bodies built
    // here are readable by pack.
    WICEncryptHelper normal{WICKeySets::normal()};
    WICEncryptHelper compress{WICKeySets::compress()};

    // A body the service could send: the Base64 text of the encrypted bytes.
    QByteArray normalBody(const QByteArray& plain) const
    {
        // A failed encryption falls back to an empty body, which unPackData rejects, so a helper
        // failure shows up as a failed expectation.
        return WICDataCategory::base64Encoding(normal.aes128EncryptData(plain).value_or(QByteArray())).toUtf8();
    }
    QByteArray compressedBody(const QByteArray& plain) const
    {
        // Gzip first, then encrypt with the compress key set, then Base64: the order that
        // unPackData reverses on the compressed path.
        const QByteArray zipped = WICDataCategory::gzipDeflate(plain).value_or(QByteArray());
        return WICDataCategory::base64Encoding(compress.aes128EncryptData(zipped).value_or(QByteArray())).toUtf8();
    }
};

TEST_F(PackEnvelope, CompressedReplyKnownAnswers)
{
    const QVariantList cases = vectors().value("compressed_reply").toList();
    ASSERT_FALSE(cases.isEmpty());
    for (const QVariant& c : cases) {
        const QVariantMap v = c.toMap();
        const QByteArray body = v.value("body").toString().toUtf8();
        // Each vector body must unpack on the compressed path to exactly the map parsed from its
        // json field.
        const auto reply = pack.unPackData(body, true);
        ASSERT_TRUE(reply.has_value()) << qPrintable(v.value("json").toString());
        EXPECT_EQ(*reply, json::parse(v.value("json").toString().toUtf8()).toMap());
        // The normal path neither uses the compress key set nor gunzips.
        EXPECT_FALSE(pack.unPackData(body, false).has_value());
    }
}

TEST_F(PackEnvelope, TextKnownAnswersUnpackOnlyWhenTheyHoldAnObject)
{
    const QVariantList cases = vectors().value("text_encrypt").toList();
    ASSERT_FALSE(cases.isEmpty());
    for (const QVariant& c : cases) {
        const QVariantMap v = c.toMap();
        // Only normal-set vectors apply, because unPackData with false decrypts with the normal
        // key set alone.
        if (v.value("key_set") != "normal")
            continue;
        const QString plain = v.value("plain_text").toString();
        const QVariant parsed = json::parse(plain.toUtf8());
        const auto reply = pack.unPackData(v.value("base64").toString().toUtf8(), false);
        // The parsed plain text decides the expectation. An object must come back as the same map;
        // an array, number, string or null must give nullopt.
        if (parsed.metaType().id() == QMetaType::QVariantMap) {
            ASSERT_TRUE(reply.has_value()) << qPrintable(plain);
            EXPECT_EQ(*reply, parsed.toMap());
        } else {
            EXPECT_FALSE(reply.has_value()) << qPrintable(plain);
        }
    }
}

TEST_F(PackEnvelope, PacksToTheKnownBodyAndTheSameBodyTwice)
{
    const QVariantMap params{{"lang", "zh-cn"}, {"nonce", "12345678"}};
    const auto body = pack.packDict(params, false);
    ASSERT_TRUE(body.has_value());
    // No per-call random value enters the body, so packing the same map twice gives identical
    // bytes. The literal pins the exact output for the normal key set.
    EXPECT_EQ(*body, QByteArray("I1r5Ra6o0BP96Flyt4tHL9AmYX3SKh2pa6jAIzElvy11jy6XJLWMQnbJdNG+RkOI"));
    EXPECT_EQ(pack.packDict(params, false), body);
    EXPECT_EQ(pack.packDict(params, true), pack.packDict(params, true));
}

TEST_F(PackEnvelope, PackAndUnpackRoundTripBothWays)
{
    // The values stress the round trip: 2^53 + 1, non-ASCII text, a JSON null inside a list, and a
    // nested map.
    const QVariantMap params{{"userId", 9007199254740993LL}, {"name", QString::fromUtf8("无网络")},
                             {"list", QVariantList{1LL, "a", json::null()}}, {"nested", QVariantMap{{"x", true}}}};
    for (bool compressed : {false, true}) {
        const auto body = pack.packDict(params, compressed);
        ASSERT_TRUE(body.has_value());
        EXPECT_EQ(pack.unPackData(*body, compressed), params) << compressed;
        // A body read on the other path must fail, since the key set differs and only the
        // compressed path gunzips.
        EXPECT_FALSE(pack.unPackData(*body, !compressed).has_value()) << compressed;
    }
}

TEST_F(PackEnvelope, NothingToPackGivesNoBody)
{
    // An empty map yields no body on either path.
    EXPECT_FALSE(pack.packDict({}, false).has_value());
    EXPECT_FALSE(pack.packDict({}, true).has_value());
    // A value JSON cannot hold fails the write, and a failed write sends no body.
    EXPECT_FALSE(pack.packDict({{"raw", QByteArray("\x01")}}, false).has_value());
}

TEST_F(PackEnvelope, BadRepliesUnpackToNothing)
{
    const QByteArray valid = normalBody("{\"status\":1}");
    QByteArray flipped = QByteArray::fromBase64(valid);
    // Flipping bits in the last ciphertext byte garbles the final decrypted block, which normally
    // breaks the padding; the ASSERT below confirms it does for this input.
    flipped[flipped.size() - 1] = char(flipped[flipped.size() - 1] ^ 0x5a);
    // Precondition of the bad-padding case: this ciphertext really fails the padding check.
    ASSERT_FALSE(normal.aes128DecryptData(flipped).has_value());

    // Each case pairs a name with a body and the path to read it on; none may unpack.
    const std::vector<std::pair<const char*, std::pair<QByteArray, bool>>> cases{
        {"empty", {QByteArray(), false}},
        {"empty compressed", {QByteArray(), true}},
        {"plain JSON", {"{\"status\":1,\"msg\":\"\"}", false}},
        {"plain JSON compressed", {"{\"status\":1,\"msg\":\"\"}", true}},
        {"not a multiple of 16", {QByteArray("0123456789").toBase64(), false}},
        {"not a multiple of 16 compressed", {QByteArray("0123456789").toBase64(), true}},
        {"bad padding", {flipped.toBase64(), false}},
        {"foreign character", {valid.left(8) + "*" + valid.mid(8), false}},
        {"missing padding", {normalBody("{\"a\":1}").replace("=", ""), false}},
        {"not UTF-8", {QByteArray("\xff\xfe") + valid, false}},
        {"array", {normalBody("[{\"status\":1}]"), false}},
        {"bare number", {normalBody("7"), false}},
        {"bare text", {normalBody("\"ok\""), false}},
        {"null", {normalBody("null"), false}},
        {"array compressed", {compressedBody("[1,2]"), true}},
        {"number compressed", {compressedBody("42"), true}},
        {"compressed but not gzip", {normalBody("{\"a\":1}"), true}},
        // A compressed reply on the normal path: never gunzipped there.
        {"gzip on the normal path", {normalBody(WICDataCategory::gzipDeflate("{\"a\":1}").value()), false}},
    };
    for (const auto& [name, c] : cases)
        EXPECT_FALSE(pack.unPackData(c.first, c.second).has_value()) << name;

    // White space in the Base64 text is skipped.
    QByteArray spaced = valid;
    // Inserting CR, LF and a space at offset 4 must still decode to {"status": 1}.
    spaced.insert(4, "\r\n ");
    EXPECT_EQ(pack.unPackData(spaced, false), QVariantMap({{"status", 1LL}}));
}

// What the plain text of a reply may hold besides plain JSON. Pinned on the text decoder that the
// unpack used before it kept the body in bytes: every case reads the same on both paths.
TEST_F(PackEnvelope, RepliesReadTheSameWhateverTheirTextHolds)
{
    // compressed is set only where the compressed path reads the text differently; value_or(reply)
    // falls back to the normal expectation otherwise.
    struct Case {
        const char* name;
        QByteArray plain;
        std::optional<QVariantMap> reply;
        std::optional<std::optional<QVariantMap>> compressed = {};  // when the compressed path reads it otherwise
    };
    // The UTF-8 byte order mark, EF BB BF.
    const QByteArray bom("\xEF\xBB\xBF");
    const std::vector<Case> cases{
        // The normal path keeps a leading byte order mark as a character, the compressed one drops it.
        {"byte order mark", bom + "{\"a\":1}", std::nullopt, QVariantMap{{"a", 1LL}}},
        {"byte order mark alone", bom, std::nullopt},
        {"two byte order marks", bom + bom + "{\"a\":1}", std::nullopt},
        {"byte order mark after blank", " " + bom + "{\"a\":1}", std::nullopt},
        {"blank around", " \n{\"a\":1}\t ", QVariantMap{{"a", 1LL}}},
        {"only blank", "  ", std::nullopt},
        {"non-ASCII text", "{\"a\":\"\xE7\xBA\xBF\xF0\x9F\x98\x80\"}", QVariantMap{{"a", QString::fromUtf8("\xE7\xBA\xBF\xF0\x9F\x98\x80")}}},
        {"noncharacter", "{\"a\":\"\xEF\xBF\xBE\"}", QVariantMap{{"a", QString(QChar(0xFFFE))}}},
        {"overlong slash", "{\"a\":\"\xC0\xAF\"}", std::nullopt},
        {"encoded surrogate", "{\"a\":\"\xED\xA0\x80\"}", std::nullopt},
        {"past U+10FFFF", "{\"a\":\"\xF4\x90\x80\x80\"}", std::nullopt},
        {"lone continuation byte", "{\"a\":\"\x80\"}", std::nullopt},
        {"cut sequence at the end", "{\"a\":1}\xE7\xBA", std::nullopt},
        {"Latin-1 byte", "{\"a\":\"\xE9\"}", std::nullopt},
        {"escaped lone surrogate", "{\"a\":\"\\ud800\"}", QVariantMap{{"a", QString(QChar(0xD800))}}},
        {"NUL in a string", QByteArray("{\"a\":\"x\0y\"}", 11), QVariantMap{{"a", QString::fromUtf8("x\0y", 3)}}},
        {"NUL after the object", QByteArray("{\"a\":1}\0", 8), std::nullopt},
        {"lenient number", "{\"a\":.5}", QVariantMap{{"a", 0.5}}},
    };
    // The body's own text: a leading byte order mark is dropped, and white space is skipped.
    EXPECT_EQ(pack.unPackData(bom + normalBody("{\"a\":1}"), false), QVariantMap({{"a", 1LL}}));
    // A byte order mark before the Base64 text is dropped on the compressed path too.
    EXPECT_EQ(pack.unPackData(bom + compressedBody("{\"a\":1}"), true), QVariantMap({{"a", 1LL}}));
    EXPECT_EQ(pack.unPackData(bom, false), std::nullopt);
    // Only one leading byte order mark is dropped; a second one makes the body invalid.
    EXPECT_EQ(pack.unPackData(bom + bom + normalBody("{\"a\":1}"), false), std::nullopt);
    EXPECT_EQ(pack.unPackData(" " + normalBody("{\"a\":1}") + "\n", false), QVariantMap({{"a", 1LL}}));
    // Every case is wrapped both ways and must give the same result on each path, unless
    // compressed overrides it.
    for (const Case& c : cases) {
        EXPECT_EQ(pack.unPackData(normalBody(c.plain), false), c.reply) << c.name;
        EXPECT_EQ(pack.unPackData(compressedBody(c.plain), true), c.compressed.value_or(c.reply))
            << c.name << " (compressed)";
    }
}

TEST_F(PackEnvelope, ExplicitKeySetsAreTheOnesUsed)
{
    // The constructor takes the normal key, IV and salt first and the compress triple second.
    // Passing the compress set first makes swapped write its normal path with the compress set, so
    // the default pack cannot read the body but swapped can.
    const WICKeySet n = WICKeySets::normal();
    const WICKeySet c = WICKeySets::compress();
    // Swapped on purpose: what the normal path writes, only the normal path of a twin reads.
    WICNetworkPackRequest swapped(c.key, c.iv, c.salt, n.key, n.iv, n.salt);
    const auto body = swapped.packDict({{"a", 1}}, false);
    ASSERT_TRUE(body.has_value());
    EXPECT_FALSE(pack.unPackData(*body, false).has_value());
    EXPECT_TRUE(swapped.unPackData(*body, false).has_value());
}

}  // namespace
