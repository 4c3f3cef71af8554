// The line servers' encryption, byte for byte: known answers worked out apart from this code
// (the same key derivation, IV or salt and plaintext), then every cipher's round trip however
// the bytes are cut, and the faults a broken or hostile stream must not get past.
#include "ShadowsocksCipher.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

using namespace tunnel;

namespace {

// Seals plain as one connection's whole output from a fresh encoder. An empty iv keeps the
// encoder's own IV or salt; a non-empty one replaces it, so the output can be compared with known
// answers. The result is checked with EXPECT_TRUE, not ASSERT_TRUE, because gtest's fatal
// assertions only compile in functions that return void.
QByteArray encodeAll(const CipherInfo& c, const QByteArray& key, const QByteArray& plain, const QByteArray& iv = {})
{
    ShadowsocksEncoder encoder(c, key);
    if (!iv.isEmpty())
        encoder.setIvForTesting(iv);
    QByteArray out;
    EXPECT_TRUE(encoder.encode(plain, out));
    return out;
}

// Deterministic bytes, so that a chunk cut in the wrong place shows as wrong content. Byte i is (i
// * 131 + 7) mod 256: i = 0 gives 7, i = 1 gives 138, i = 2 gives 269 & 0xff = 13. Because 131 is
// odd, every 256 bytes go through all 256 values.
QByteArray pattern(qsizetype n)
{
    QByteArray b(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i)
        b[i] = char((i * 131 + 7) & 0xff);
    return b;
}

// Gives count consecutive byte values starting at from, e.g. sequence(1, 16) is 01 02 ... 10. Each
// known answer's expected hex begins with exactly these bytes, the forced IV or salt.
QByteArray sequence(int from, int count)
{
    QByteArray b;
    for (int i = 0; i < count; ++i)
        b += char(from + i);
    return b;
}

}  // namespace

// The 16-byte key equals the first half of the 32-byte key. Chaining gives that: a longer key only
// appends further digests and never changes the earlier ones.
TEST(ShadowsocksCipher, KeyFromPasswordIsChainedMd5)
{
    EXPECT_EQ(passwordKey("secret", 32).toHex(), "5ebf137ba84ceea86ddfed7384f089a83103e7642d01da650c862eb0089489f3");
    EXPECT_EQ(passwordKey("secret", 16).toHex(), "5eb65d433a752f20d1da4eb86c784c8a");
}

// Each case is checked both ways. The encoder with the forced IV must produce the expected bytes,
// and a separate decoder must open those same bytes back to "hello". The upper-case "AES-128-GCM"
// also goes through findCipher's case folding.
TEST(ShadowsocksCipher, KnownAnswers)
{
    const struct {
        const char* cipher;
        QByteArray iv;
        const char* expected;
    } cases[] = {
        {"aes-256-cfb", sequence(0, 16), "000102030405060708090a0b0c0d0e0fb374eb1efa"},
        {"chacha20-ietf-poly1305", sequence(1, 32),
         "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f206910f686d6fa53ab4e2ee90c20be5a5d5a0854ad8632a9"
         "10fb9e4c9c1104edbe7888895daab0f2"},
        {"AES-128-GCM", sequence(1, 16),
         "0102030405060708090a0b0c0d0e0f101b3ecc3247e58be95562dfb9af9feeffa08111444cfa6c76ec018cbd94cb47862d8f9b90c43e95"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cipher);
        const CipherInfo* info = findCipher(c.cipher);
        ASSERT_NE(info, nullptr);
        // The key length comes from the cipher's own info, so the AES-128 case derives 16 bytes
        // and the others use their own length.
        const QByteArray key = passwordKey("secret", info->keyLength);
        EXPECT_EQ(encodeAll(*info, key, "hello", c.iv).toHex(), QByteArray(c.expected));
        ShadowsocksDecoder decoder(*info, key);
        QByteArray plain;
        ASSERT_TRUE(decoder.decode(QByteArray::fromHex(c.expected), plain));
        EXPECT_EQ(plain, "hello");
    }
}

TEST(ShadowsocksCipher, EveryCipherRoundTripsHoweverTheBytesAreCut)
{
    // Three full chunks plus 1234 bytes, so the AEAD ciphers' output holds four chunks, the last
    // one only partly filled.
    const QByteArray plain = pattern(3 * kMaxChunkPayload + 1234);
    for (const QString& name : cipherNames()) {
        SCOPED_TRACE(name.toStdString());
        const CipherInfo* info = findCipher(name.toLatin1());
        ASSERT_NE(info, nullptr);
        const QByteArray key = passwordKey("k", info->keyLength);
        // Written in three pieces, as a relay would.
        ShadowsocksEncoder encoder(*info, key);
        QByteArray sealed;
        // One byte, then 40000, then the rest. A write of one byte must still produce a valid
        // chunk, and later writes continue the same stream instead of starting a new IV or salt.
        ASSERT_TRUE(encoder.encode(plain.left(1), sealed));
        ASSERT_TRUE(encoder.encode(plain.mid(1, 40000), sealed));
        ASSERT_TRUE(encoder.encode(plain.mid(40001), sealed));
        // A piece of 1 splits every field (IV, length, tags) across calls, 7 and 19 cut at odd
        // offsets, and the whole size is a single call. pending() being 0 afterwards means the
        // decoder holds no leftover bytes once the stream ends.
        for (int piece : {1, 7, 19, 4096, int(sealed.size())}) {
            ShadowsocksDecoder decoder(*info, key);
            QByteArray out;
            for (qsizetype at = 0; at < sealed.size(); at += piece)
                ASSERT_TRUE(decoder.decode(sealed.mid(at, piece), out)) << "piece " << piece;
            EXPECT_EQ(out, plain) << "piece " << piece;
            EXPECT_EQ(decoder.pending(), 0);
        }
        // Two connections never share an IV or salt.
        EXPECT_NE(encodeAll(*info, key, "x").left(info->ivLength), encodeAll(*info, key, "x").left(info->ivLength));
    }
}

TEST(ShadowsocksCipher, AeadChunksHoldAtMostTheProtocolsPayload)
{
    const CipherInfo* info = findCipher("aes-256-gcm");
    ASSERT_NE(info, nullptr);
    // One byte over the maximum forces exactly two chunks: one full, one of a single byte. Each
    // chunk costs a 2-byte sealed length plus one tag on the length and one on the payload. So the
    // size is the salt + 2 × overhead + kMaxChunkPayload + 1.
    const QByteArray sealed = encodeAll(*info, passwordKey("k", 32), pattern(kMaxChunkPayload + 1));
    const int overhead = 2 + 2 * kAeadTagLength;
    EXPECT_EQ(sealed.size(), info->ivLength + 2 * overhead + kMaxChunkPayload + 1);
}

TEST(ShadowsocksCipher, AeadRefusesWhatDoesNotOpen)
{
    const CipherInfo* info = findCipher("chacha20-ietf-poly1305");
    ASSERT_NE(info, nullptr);
    const QByteArray key = passwordKey("k", 32);
    const QByteArray sealed = encodeAll(*info, key, "payload of the first chunk");

    struct Case {
        const char* name;
        QByteArray bytes;
        QByteArray key;
    };
    QByteArray flippedLength = sealed;
    // The first byte after the salt lies inside the sealed length of the first chunk, so the
    // length's tag must fail.
    flippedLength[info->ivLength] = char(flippedLength[info->ivLength] ^ 1);
    QByteArray flippedPayload = sealed;
    // The stream's last byte belongs to the tag of the one payload chunk.
    flippedPayload[sealed.size() - 1] = char(flippedPayload[sealed.size() - 1] ^ 0x80);
    const Case cases[] = {
        {"a flipped bit in the length", flippedLength, key},
        {"a flipped bit in the tag of the payload", flippedPayload, key},
        {"another key", sealed, passwordKey("other", 32)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShadowsocksDecoder decoder(*info, c.key);
        QByteArray out;
        // A failed decode must not emit any plaintext from the bad chunk. Once a decode has
        // failed, the decoder must keep refusing, even when it is given more bytes.
        EXPECT_FALSE(decoder.decode(c.bytes, out));
        EXPECT_TRUE(out.isEmpty()) << "nothing unverified comes out";
        EXPECT_FALSE(decoder.decode("more", out)) << "the stream stays broken";
    }
}

TEST(ShadowsocksCipher, AeadRefusesAChunkLongerThanTheProtocolAllows)
{
    // The known "hello" stream, then a length of 0x4000 sealed with the right key and nonce: the
    // decoder refuses it rather than wait for (and hold) such a chunk.
    const CipherInfo* info = findCipher("aes-128-gcm");
    ASSERT_NE(info, nullptr);
    const QByteArray stream = QByteArray::fromHex(
        "0102030405060708090a0b0c0d0e0f101b3ecc3247e58be95562dfb9af9feeffa08111444cfa6c76ec018cbd94cb47862d8f9b90c43e95"
        "ae1e8e5a4bc396c8c8acc8b9600b687fe6f5");
    ShadowsocksDecoder decoder(*info, passwordKey("secret", 16));
    QByteArray out;
    EXPECT_FALSE(decoder.decode(stream, out));
    // The first chunk verifies and reaches out before the bad length is seen, so only what follows
    // it is refused.
    EXPECT_EQ(out, "hello");
    EXPECT_EQ(decoder.pending(), 0) << "nothing is held for a stream that broke";
}

TEST(ShadowsocksCipher, NamesAreFoundInAnyCaseAndUnknownOnesAreNot)
{
    // Leading and trailing spaces and upper case are accepted, so lookup trims the name and
    // ignores case.
    EXPECT_NE(findCipher(" AES-256-CFB "), nullptr);
    EXPECT_NE(findCipher("chacha20-ietf-poly1305"), nullptr);
    // None of these names is in the table, and the empty name is refused like any other unknown
    // name.
    for (const char* unknown : {"", "rc4-md5", "aes-256-ofb", "none", "table"})
        EXPECT_EQ(findCipher(unknown), nullptr) << unknown;
}

TEST(ShadowsocksCipher, TargetAddressForms)
{
    // The result is a type byte, the address and a big-endian port: 01, four IPv4 bytes, then 8080
    // = 0x1f90.
    EXPECT_EQ(targetAddress("127.0.0.1", 8080).toHex(), "017f0000011f90");
    // The domain form is 03, a length byte (0x0b = 11 for "example.com"), the name, then 443 =
    // 0x01bb.
    EXPECT_EQ(targetAddress("example.com", 443).toHex(), "030b" + QByteArray("example.com").toHex() + "01bb");
    // The IPv6 form is 04, sixteen address bytes (fifteen zeros then 01), then port 80 = 0x0050.
    EXPECT_EQ(targetAddress("::1", 80).toHex(), "04" + QByteArray(15, '\0').toHex() + "01" + "0050");
    EXPECT_EQ(targetAddress("[::1]", 80), targetAddress("::1", 80));
    // A 256-byte name cannot fit the one-byte length of the domain form, so it gives an empty
    // result, as the empty host does.
    EXPECT_TRUE(targetAddress(QByteArray(256, 'a'), 80).isEmpty());
    EXPECT_TRUE(targetAddress("", 80).isEmpty());
}
