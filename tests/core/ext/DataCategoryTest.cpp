/*
 * Tests WICDataCategory's byte helpers (digests, AES envelope, Base64, 3DES, gzip) and the
 * WICStringCategory wrappers over them. Key sets are given as three text fields that aes128Encrypt
 * and aes128Decrypt turn into the real AES key and IV. The derived key and IV published in
 * envelope.json are checked against an independent OpenSSL AES-256-CBC call, which pins both the
 * derivation and the padding. The byte level reports failure as an empty optional, while the
 * string AES wrapper answers the empty text for undecodable or undecryptable input.
 */
#include "core/ext/WICDataCategory.h"
#include "core/ext/WICStringCategory.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace {

// The three text inputs of a key set; they are not the AES key and IV themselves, which are
// derived from them (see derivedKey and derivedIv).
struct KeySet {
    const char* key;
    const char* iv;
    const char* salt;
};
// These must give the same answers as the built-in key sets, since this file and EncryptHelperTest
// check the same text_encrypt vectors.
const KeySet kNormal{"Rq7vTn2xLp9wKd4s", "8hWm3zQc6yFb1nVj", "Gt5kPw9rXe2uMa7h"};
const KeySet kCompress{"Zb4nYq8dRf1sLc6m", "Vp2eJt7kWx5hQr9a", "Hc8uNz3gTy6wEp1d"};

// Any name other than "compress" gives the normal set.
const KeySet& keySetNamed(const QString& name) { return name == "compress" ? kCompress : kNormal; }

// Reads and parses the whole vectors file on each call. EXPECT_TRUE is used because gtest's ASSERT
// macros cannot appear in a function that returns a value; a missing file yields an empty object,
// so later lookups come back empty and the tests fail there.
QJsonObject vectors()
{
    QFile f(testsupport::vectorsDir() + "/envelope.json");
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
    return QJsonDocument::fromJson(f.readAll()).object();
}

// Both wrappers pass the key set's three fields in the order the AES helpers take them: key, IV,
// salt.
std::optional<QByteArray> encrypt(const QByteArray& data, const KeySet& k)
{
    return WICDataCategory::aes128Encrypt(data, k.key, k.iv, k.salt);
}

std::optional<QByteArray> decrypt(const QByteArray& data, const KeySet& k)
{
    return WICDataCategory::aes128Decrypt(data, k.key, k.iv, k.salt);
}

// Plain AES-256-CBC with a given key and IV and no padding, as an outside reference.
QByteArray rawAesNoPadding(const QByteArray& block, const QByteArray& key, const QByteArray& iv)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // One spare block is allocated, although with padding off and whole-block input the final call
    // writes nothing and tail stays 0.
    QByteArray out(block.size() + 16, '\0');
    int len = 0, tail = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                       reinterpret_cast<const unsigned char*>(iv.constData()));
    // Padding is switched off so the caller's block, whether correctly padded by hand or
    // deliberately malformed, is encrypted exactly as given.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                      reinterpret_cast<const unsigned char*>(block.constData()), int(block.size()));
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &tail);
    EVP_CIPHER_CTX_free(ctx);
    // Trims the buffer to the bytes actually written by the update and final calls.
    out.truncate(len + tail);
    return out;
}

// Looks up derived_keys.<set>.<field> in the vectors and decodes its hex; an absent entry gives
// empty bytes.
QByteArray derivedHex(const char* set, const char* field)
{
    const QJsonObject keys = vectors()["derived_keys"].toObject()[QLatin1String(set)].toObject();
    return QByteArray::fromHex(keys[QLatin1String(field)].toString().toLatin1());
}
QByteArray derivedKey(const char* set) { return derivedHex(set, "aes_key_hex"); }
QByteArray derivedIv(const char* set) { return derivedHex(set, "iv_hex"); }

}  // namespace

TEST(Digests, KnownAnswers)
{
    struct Case {
        QByteArray in;
        const char* md5;
        const char* sha1;
        const char* sha256;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    for (const auto& c : cases) {
        // The byte digests are lower-case hex text, and the text forms hash the UTF-8 bytes, so
        // both must give the same digest.
        EXPECT_EQ(WICDataCategory::md5Hash(c.in), c.md5);
        EXPECT_EQ(WICDataCategory::sha1Hash(c.in), c.sha1);
        EXPECT_EQ(WICDataCategory::sha256Hash(c.in), c.sha256);
        EXPECT_EQ(WICStringCategory::md5Hash(QString::fromUtf8(c.in)), c.md5);
        EXPECT_EQ(WICStringCategory::sha1Hash(QString::fromUtf8(c.in)), c.sha1);
    }
}

TEST(Envelope, TextKnownAnswersOfBothKeySets)
{
    const QJsonArray cases = vectors()["text_encrypt"].toArray();
    ASSERT_FALSE(cases.isEmpty());
    for (const auto& v : cases) {
        const QJsonObject c = v.toObject();
        const KeySet& k = keySetNamed(c["key_set"].toString());
        const QString plain = c["plain_text"].toString();
        const QString b64 = c["base64"].toString();
        // The plain text is shown in any failure message, so a failing vector can be found.
        SCOPED_TRACE(plain.toStdString());
        EXPECT_EQ(WICStringCategory::aes128EncryptString(plain, k.key, k.iv, k.salt), b64);
        EXPECT_EQ(WICStringCategory::aes128DecryptString(b64, k.key, k.iv, k.salt), plain);
    }
}

TEST(Envelope, DerivedKeysMatchTheKnownAnswers)
{
    // Our output must equal plain AES-256-CBC under the published key and IV, PKCS#7 padded by hand.
    for (const char* set : {"normal", "compress"}) {
        const KeySet& k = keySetNamed(set);
        for (const QByteArray& plain : {QByteArray("x"), QByteArray(16, 'y'), QByteArray(40, 'z')}) {
            // PKCS#7 always adds 1 to 16 bytes: "x" gets 15 bytes of 0x0F, the 16-byte input gets
            // a whole block of 0x10, and 40 bytes (40 % 16 = 8) get 8 bytes of 0x08 to reach 48.
            const int pad = 16 - plain.size() % 16;
            const QByteArray padded = plain + QByteArray(pad, char(pad));
            EXPECT_EQ(encrypt(plain, k), rawAesNoPadding(padded, derivedKey(set), derivedIv(set))) << set;
        }
    }
}

TEST(Envelope, CompressedRepliesDecryptThenGunzip)
{
    const QJsonArray cases = vectors()["compressed_reply"].toArray();
    ASSERT_FALSE(cases.isEmpty());
    for (const auto& v : cases) {
        const QJsonObject c = v.toObject();
        // A compressed reply is Base64 of AES cipher text of a gzip stream, so it is unwrapped in
        // that order: decode, decrypt with the named set, inflate.
        const auto bytes = WICDataCategory::dataWithBase64EncodedString(c["body"].toString());
        ASSERT_TRUE(bytes);
        const auto zipped = decrypt(*bytes, keySetNamed(c["key_set"].toString()));
        ASSERT_TRUE(zipped);
        const auto json = WICDataCategory::gzipInflate(*zipped);
        ASSERT_TRUE(json);
        EXPECT_EQ(QString::fromUtf8(*json), c["json"].toString());
        // The wrong set could still pass the padding check by chance, so the test only requires
        // that its result does not also inflate.
        EXPECT_FALSE(decrypt(*bytes, kNormal) && WICDataCategory::gzipInflate(*decrypt(*bytes, kNormal)))
            << "the normal key set must not open a compressed reply";
    }
}

TEST(Aes, OutputLengthIsTheNextFullBlock)
{
    // Output is 16 * (n / 16 + 1) bytes: 15 becomes 16, 16 becomes 32 since a full padding block
    // is added, and 31 becomes 32.
    const struct {
        int in;
        int out;
    } cases[] = {{1, 16}, {15, 16}, {16, 32}, {17, 32}, {31, 32}, {32, 48}};
    for (const auto& c : cases) {
        const auto e = encrypt(QByteArray(c.in, 'q'), kNormal);
        ASSERT_TRUE(e) << c.in;
        EXPECT_EQ(e->size(), c.out) << c.in;
        EXPECT_EQ(decrypt(*e, kNormal), QByteArray(c.in, 'q'));
    }
    // Empty input is refused both ways rather than padded to one block.
    EXPECT_FALSE(encrypt({}, kNormal));
    EXPECT_FALSE(decrypt({}, kNormal));
    // Operation code 2 is not accepted, so aes128Operation gives none.
    EXPECT_FALSE(WICDataCategory::aes128Operation(2, "abc", kNormal.key, kNormal.iv, kNormal.salt));
}

TEST(Aes, DecryptFailuresGiveNone)
{
    // good is 32 bytes, so left(31) and left(1) are not whole blocks.
    const QByteArray good = *encrypt("sixteen bytes!!!", kNormal);
    const QByteArray key = derivedKey("normal");
    const QByteArray iv = derivedIv("normal");
    // Each padding case is one block encrypted raw, so it decrypts but breaks PKCS#7: a last byte
    // of 0, a last byte of 17 (more than the block), and a last byte of 3 whose two predecessors
    // are 3 and 1 instead of 3 and 3.
    const struct {
        const char* name;
        QByteArray cipher;
    } cases[] = {
        {"not a multiple of 16", good.left(31)},
        {"one byte", good.left(1)},
        {"pad byte zero", rawAesNoPadding(QByteArray(16, 'a').replace(15, 1, QByteArray(1, '\0')), key, iv)},
        {"pad byte above 16", rawAesNoPadding(QByteArray(15, 'a') + char(17), key, iv)},
        {"pad bytes disagree", rawAesNoPadding(QByteArray(13, 'a') + "\x01\x03\x03", key, iv)},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(decrypt(c.cipher, kNormal)) << c.name;
        const QString b64 = WICDataCategory::base64Encoding(c.cipher);
        // The string extension answers the empty text for undecryptable input.
        EXPECT_EQ(WICStringCategory::aes128DecryptString(b64, kNormal.key, kNormal.iv, kNormal.salt), QString())
            << c.name;
    }
}

TEST(Base64, DecoderRules)
{
    // Decoding needs full '=' padding, skips ASCII white space anywhere, refuses data after the
    // padding and any character outside its alphabet; the standard form takes + and /, the URL
    // form - and _, and neither takes the other's pair. Empty input decodes to empty bytes, not to
    // none.
    const struct {
        const char* in;
        std::optional<QByteArray> standard;
        std::optional<QByteArray> url;
    } cases[] = {
        {"", QByteArray(), QByteArray()},
        {"QQ==", QByteArray("A"), QByteArray("A")},
        {"QUI=", QByteArray("AB"), QByteArray("AB")},
        {"QUJD", QByteArray("ABC"), QByteArray("ABC")},
        {" Q\tU\nJ\vD\f\r ", QByteArray("ABC"), QByteArray("ABC")},  // white space skipped
        {"QQ", std::nullopt, std::nullopt},                         // missing padding
        {"QUI", std::nullopt, std::nullopt},
        {"QQ=", std::nullopt, std::nullopt},
        {"Q===", std::nullopt, std::nullopt},
        {"=QQQ", std::nullopt, std::nullopt},
        {"QQ==QUJD", std::nullopt, std::nullopt},  // data after the padding
        {"QQ=A", std::nullopt, std::nullopt},
        {"QUJ*", std::nullopt, std::nullopt},      // foreign character
        {"QU.D", std::nullopt, std::nullopt},
        {"QU\xc2\xa0JD", std::nullopt, std::nullopt},  // no-break space is not white space here
        {"+/+/", QByteArray("\xfb\xff\xbf"), std::nullopt},
        {"-_-_", std::nullopt, QByteArray("\xfb\xff\xbf")},
    };
    for (const auto& c : cases) {
        const QString in = QString::fromUtf8(c.in);
        EXPECT_EQ(WICDataCategory::dataWithBase64EncodedString(in), c.standard) << c.in;
        // The QByteArray overload must agree with the QString one on each case.
        EXPECT_EQ(WICDataCategory::dataWithBase64EncodedString(QByteArray(c.in)), c.standard) << c.in << " (bytes)";
        EXPECT_EQ(WICDataCategory::dataWithBase64UrlEncodedString(in), c.url) << c.in;
    }
}

TEST(Base64, EncoderMatchesRfc4648AndRoundTrips)
{
    auto* rng = QRandomGenerator::global();
    // Lengths 0 to 69 cover every remainder mod 3, so each padding form (none, one '=', two '=')
    // is compared with Qt's own encoder.
    for (int n = 0; n < 70; ++n) {
        QByteArray bytes(n, '\0');
        for (auto& b : bytes)
            b = char(rng->bounded(256));
        const QString std64 = WICDataCategory::base64Encoding(bytes);
        const QString url64 = WICDataCategory::base64UrlEncoding(bytes);
        EXPECT_EQ(std64, QString::fromLatin1(bytes.toBase64()));
        EXPECT_EQ(url64, QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding)));
        EXPECT_EQ(WICDataCategory::dataWithBase64EncodedString(std64), bytes);
        EXPECT_EQ(WICDataCategory::dataWithBase64UrlEncodedString(url64), bytes);
    }
    // The text is encoded as UTF-8 before Base64.
    EXPECT_EQ(WICStringCategory::base64String("中"), "5Lit");
}

TEST(TripleDes, KnownAnswerAndFailures)
{
    // Reference: openssl enc -des-ede3-cbc, key SHA-1(key)[0..16] + [0..8], IV "58203914".
    const auto e = WICDataCategory::des3EncryptWithKey("hello 3DES", kNormal.key);
    ASSERT_TRUE(e);
    // 3DES output for this input is two 8-byte blocks, which is 24 Base64 characters.
    EXPECT_EQ(WICDataCategory::base64Encoding(*e), "qGW8DtHEtI6uZnJIjR3q6w==");
    EXPECT_EQ(WICDataCategory::des3DecryptWithKey(*e, kNormal.key), QByteArray("hello 3DES"));
    EXPECT_EQ(WICStringCategory::des3EncryptString("hello 3DES", kNormal.key), "qGW8DtHEtI6uZnJIjR3q6w==");

    // Texts of one byte, exactly one 8-byte block, and multi-byte UTF-8 round-trip under an
    // arbitrary key text.
    for (const QString& text : {QString("x"), QString("12345678"), QString("三重数据加密")}) {
        const auto s = WICStringCategory::des3EncryptString(text, "any key");
        ASSERT_TRUE(s);
        EXPECT_EQ(WICStringCategory::des3DecryptString(*s, "any key"), text);
    }
    EXPECT_FALSE(WICDataCategory::des3EncryptWithKey({}, "k"));
    // Seven bytes are less than one 8-byte 3DES block.
    EXPECT_FALSE(WICDataCategory::des3DecryptWithKey(e->left(7), kNormal.key));
    // Text that is not Base64 gives none here, whereas the AES string wrapper gives the empty
    // text.
    EXPECT_FALSE(WICStringCategory::des3DecryptString("not base64!", "k"));
}

TEST(Gzip, RoundTripAndBadStreams)
{
    QByteArray big;
    for (int i = 0; i < 5000; ++i)
        big += QByteArray::number(i) + ',';
    // Inputs are short JSON, a long list of 5000 numbers, and a single zero byte.
    for (const QByteArray& in : {QByteArray("{\"a\":1}"), big, QByteArray(1, '\0')}) {
        const auto z = WICDataCategory::gzipDeflate(in);
        ASSERT_TRUE(z);
        EXPECT_TRUE(z->startsWith("\x1f\x8b")) << "must be an RFC 1952 stream";
        EXPECT_EQ(WICDataCategory::gzipInflate(*z), in);
        // Dropping the last six bytes cuts into the 8-byte gzip trailer (CRC-32 and length), so
        // inflate must notice the stream is incomplete.
        EXPECT_FALSE(WICDataCategory::gzipInflate(z->left(z->size() - 6))) << "truncated stream";
    }
    // Empty input and text without the gzip magic bytes both give none.
    EXPECT_FALSE(WICDataCategory::gzipInflate({}));
    EXPECT_FALSE(WICDataCategory::gzipInflate("plain text, not gzip"));
}
