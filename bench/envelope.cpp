// Pack and unpack of a ~2 kB parameter dictionary against the bare work on the same bytes
// (JSON, AES-256-CBC with a key derived once, Base64). Goal: PackUnpack within 2x of Bare.
#include "core/crypto/WICKeySets.h"
#include "core/net/WICNetworkPackRequest.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <benchmark/benchmark.h>
#include <cstring>
#include <openssl/evp.h>

namespace {

QVariantMap parameters()
{
    QVariantMap params;
    // Adds entries until the compact JSON reaches 2048 bytes; keys run key00, key01 and so on, and
    // every third value (i % 3 == 0) is a 64-bit number, the rest strings.
    for (int i = 0; params.isEmpty() || QJsonDocument(QJsonObject::fromVariantMap(params)).toJson().size() < 2048; ++i)
        params.insert(QStringLiteral("key%1").arg(i, 2, 10, QLatin1Char('0')),
                      i % 3 ? QVariant(QStringLiteral("value-%1-abcdefghijklmnopqrstuvwxyz").arg(i))
                            : QVariant(qlonglong(1700000000000LL + i)));
    return params;
}

// The key is derived once here with PBKDF2-HMAC-SHA1, 100 rounds, 32 bytes, from the key set's key
// and the first 16 bytes of its salt; the IV is the first 16 bytes of the key set's iv, which must
// be at least that long.
struct BareCipher {
    unsigned char key[32];
    unsigned char iv[16];

    BareCipher()
    {
        const WICKeySet set = WICKeySets::normal();
        const QByteArray pass = set.key.toUtf8();
        const QByteArray salt = set.salt.toUtf8().left(16);
        PKCS5_PBKDF2_HMAC_SHA1(pass.constData(), int(pass.size()), reinterpret_cast<const unsigned char*>(salt.constData()),
                               int(salt.size()), 100, 32, key);
        std::memcpy(iv, set.iv.toUtf8().constData(), 16);
    }

    QByteArray run(const QByteArray& in, bool encrypt) const
    {
        // CBC padding adds at most one 16-byte block, so input size + 16 fits either direction;
        // the resize keeps only the n + m bytes written.
        QByteArray out(in.size() + 16, Qt::Uninitialized);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int n = 0, m = 0;
        EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0);
        EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                         reinterpret_cast<const unsigned char*>(in.constData()), int(in.size()));
        EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &m);
        EVP_CIPHER_CTX_free(ctx);
        out.resize(n + m);
        return out;
    }
};

void PackUnpack(benchmark::State& state)
{
    const QVariantMap params = parameters();
    // Arg(0) and Arg(1) run the uncompressed and compressed envelopes; a failed pack passes an
    // empty body to unpack.
    const bool compressed = state.range(0) != 0;
    WICNetworkPackRequest pack;
    for (auto _ : state) {
        const auto body = pack.packDict(params, compressed);
        auto back = pack.unPackData(body.value_or(QByteArray()), compressed);
        benchmark::DoNotOptimize(back);
    }
    state.SetLabel(compressed ? "compressed" : "normal");
}
BENCHMARK(PackUnpack)->Arg(0)->Arg(1);

void Bare(benchmark::State& state)
{
    const QVariantMap params = parameters();
    const BareCipher cipher;
    for (auto _ : state) {
        // Indented JSON and a fresh cipher context per call, with only the key derivation kept
        // outside the loop.
        const QByteArray json = QJsonDocument(QJsonObject::fromVariantMap(params)).toJson(QJsonDocument::Indented);
        const QByteArray body = cipher.run(json, true).toBase64();
        const QByteArray plain = cipher.run(QByteArray::fromBase64(body), false);
        auto back = QJsonDocument::fromJson(plain).object().toVariantMap();
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(Bare);

}  // namespace

BENCHMARK_MAIN();
