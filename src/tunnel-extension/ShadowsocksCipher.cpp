/*
 * Implements the two cipher families on OpenSSL EVP: a fixed table of supported ciphers, the
 * password key, the per-connection HKDF subkey, and one encoder and one decoder per direction. The
 * encoder writes the IV or salt ahead of its first output. It then either runs one cipher stream
 * or seals length and payload units under a nonce that counts up. The decoder buffers until it has
 * the IV or salt, then reverses this, holding at most one partial unit between reads. Both sides
 * step the nonce once per sealed unit, in the same order.
 */
#include "ShadowsocksCipher.h"

#include <QHostAddress>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>
#include <mutex>

namespace tunnel {

namespace {

const EVP_CIPHER* chacha20() { return EVP_chacha20(); }

// CFB here is the 128-bit feedback form the line servers use.
constexpr std::array<CipherInfo, 14> kCiphers{{
    {"aes-128-gcm", true, 16, 16, EVP_aes_128_gcm},
    {"aes-192-gcm", true, 24, 24, EVP_aes_192_gcm},
    {"aes-256-gcm", true, 32, 32, EVP_aes_256_gcm},
    {"chacha20-ietf-poly1305", true, 32, 32, EVP_chacha20_poly1305},
    {"aes-128-cfb", false, 16, 16, EVP_aes_128_cfb128},
    {"aes-192-cfb", false, 24, 16, EVP_aes_192_cfb128},
    {"aes-256-cfb", false, 32, 16, EVP_aes_256_cfb128},
    {"aes-128-ctr", false, 16, 16, EVP_aes_128_ctr},
    {"aes-192-ctr", false, 24, 16, EVP_aes_192_ctr},
    {"aes-256-ctr", false, 32, 16, EVP_aes_256_ctr},
    {"camellia-128-cfb", false, 16, 16, EVP_camellia_128_cfb128},
    {"camellia-192-cfb", false, 24, 16, EVP_camellia_192_cfb128},
    {"camellia-256-cfb", false, 32, 16, EVP_camellia_256_cfb128},
    {"chacha20-ietf", false, 32, 12, chacha20},
}};

constexpr int kNonceLength = 12;

// OpenSSL 3 looks a cipher up in its providers at every init with a built-in EVP_CIPHER; one
// fetched implementation per cipher, kept for the process, spares that on every connection.
const EVP_CIPHER* fetched(const CipherInfo& c)
{
    static std::mutex mutex;
    static std::array<EVP_CIPHER*, kCiphers.size()> cache{};  // kept for the process
    static std::array<bool, kCiphers.size()> tried{};
    // The index of c in kCiphers, so c must point into that table, as findCipher's results do.
    const size_t i = size_t(&c - kCiphers.data());
    std::lock_guard lock(mutex);
    // tried keeps a failed fetch from being repeated; the built-in cipher is then used in its
    // place.
    if (!tried[i]) {
        tried[i] = true;
        cache[i] = EVP_CIPHER_fetch(nullptr, EVP_CIPHER_get0_name(c.evp()), nullptr);
    }
    return cache[i] ? cache[i] : c.evp();
}

bool isChacha20Stream(const CipherInfo& c) { return !c.aead && std::strcmp(c.name, "chacha20-ietf") == 0; }

// OpenSSL's ChaCha20 takes a 32-bit block counter before the 96-bit nonce.
QByteArray streamIv(const CipherInfo& c, const QByteArray& iv)
{
    // A 12-byte IV becomes a 16-byte one whose block counter starts at zero.
    return isChacha20Stream(c) ? QByteArray(4, '\0') + iv : iv;
}

QByteArray randomBytes(int n)
{
    QByteArray b(n, Qt::Uninitialized);
    // Empty on failure, which start then rejects because the size no longer equals ivLength.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(b.data()), n) != 1)
        return {};
    return b;
}

EVP_KDF* hkdf()
{
    static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    return kdf;
}

// Derives the AEAD key of one connection by HKDF-SHA1 from the password key, the connection's salt
// and the info "ss-subkey". The result is as long as the password key, and empty when HKDF is
// unavailable or fails.
QByteArray subkey(const QByteArray& key, const QByteArray& salt)
{
    EVP_KDF* kdf = hkdf();
    EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
    if (!ctx)
        return {};
    char digest[] = "SHA1";
    char info[] = "ss-subkey";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(key.constData()), size_t(key.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.constData()), size_t(salt.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info, std::strlen(info)),
        OSSL_PARAM_construct_end(),
    };
    QByteArray out(key.size(), Qt::Uninitialized);
    const bool ok = EVP_KDF_derive(ctx, reinterpret_cast<unsigned char*>(out.data()), size_t(out.size()), params) == 1;
    EVP_KDF_CTX_free(ctx);
    return ok ? out : QByteArray();
}

// Adds one to the nonce read as a little-endian number: 00 00 … becomes 01 00 …, and ff 00 …
// becomes 00 01 …. The carry stops at the first byte that does not wrap.
void increment(QByteArray& nonce)
{
    for (char& c : nonce) {
        if (++reinterpret_cast<unsigned char&>(c) != 0)
            break;
    }
}

unsigned char* bytes(char* p) { return reinterpret_cast<unsigned char*>(p); }
const unsigned char* bytes(const char* p) { return reinterpret_cast<const unsigned char*>(p); }

}  // namespace

void CipherContextFree::operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }

const CipherInfo* findCipher(QByteArrayView name)
{
    const QByteArray lower = name.trimmed().toByteArray().toLower();
    for (const CipherInfo& c : kCiphers)
        if (lower == c.name)
            return &c;
    return nullptr;
}

QStringList cipherNames()
{
    QStringList names;
    for (const CipherInfo& c : kCiphers)
        names.append(QString::fromLatin1(c.name));
    return names;
}

QByteArray passwordKey(QByteArrayView password, int keyLength)
{
    QByteArray key;
    QByteArray previous;
    unsigned char md[EVP_MAX_MD_SIZE];
    // Each round hashes the previous digest followed by the password. For a 32-byte key, D1 =
    // MD5(password), D2 = MD5(D1 + password) and key = D1 + D2; a 24-byte key takes the first 24
    // of those 32 bytes.
    while (key.size() < keyLength) {
        const QByteArray input = previous + password.toByteArray();
        unsigned int n = 0;
        if (EVP_Digest(input.constData(), size_t(input.size()), md, &n, EVP_md5(), nullptr) != 1)
            return {};
        previous = QByteArray(reinterpret_cast<const char*>(md), int(n));
        key += previous;
    }
    return key.left(keyLength);
}

ShadowsocksEncoder::ShadowsocksEncoder(const CipherInfo& cipher, QByteArray key)
    : m_cipher(cipher), m_key(std::move(key)), m_ctx(EVP_CIPHER_CTX_new())
{
}

bool ShadowsocksEncoder::start(QByteArray& out)
{
    m_started = true;
    if (m_iv.isEmpty())
        m_iv = randomBytes(m_cipher.ivLength);
    if (m_iv.size() != m_cipher.ivLength || !m_ctx)
        return false;
    // The IV or salt goes out unencrypted before any encrypted byte, since the decoder reads it
    // first.
    out += m_iv;
    if (m_cipher.aead) {
        const QByteArray key = subkey(m_key, m_iv);
        m_nonce = QByteArray(kNonceLength, '\0');
        // Here the context gets only the subkey; each unit supplies its own nonce in sealChunk.
        return !key.isEmpty() && EVP_EncryptInit_ex(m_ctx.get(), fetched(m_cipher), nullptr, bytes(key.constData()), nullptr) == 1;
    }
    const QByteArray iv = streamIv(m_cipher, m_iv);
    return EVP_EncryptInit_ex(m_ctx.get(), fetched(m_cipher), nullptr, bytes(m_key.constData()), bytes(iv.constData())) == 1;
}

bool ShadowsocksEncoder::encode(QByteArrayView data, QByteArray& out)
{
    if (!m_started && !start(out))
        return false;
    if (!m_cipher.aead) {
        const qsizetype at = out.size();
        out.resize(at + data.size());
        int n = 0;
        return data.isEmpty() ||
               EVP_EncryptUpdate(m_ctx.get(), bytes(out.data() + at), &n, bytes(data.data()), int(data.size())) == 1;
    }
    // Payloads of at most kMaxChunkPayload bytes, each after its sealed big-endian length. For
    // example, 20000 bytes become 16383 and 3617, written as 18 + 16399 + 18 + 3633 = 20068 bytes.
    // Empty data seals nothing; only the salt goes out on the first call.
    for (qsizetype at = 0; at < data.size(); at += kMaxChunkPayload) {
        const int size = int(std::min<qsizetype>(kMaxChunkPayload, data.size() - at));
        const char length[2] = {char(size >> 8), char(size & 0xff)};
        if (!sealChunk(length, 2, out) || !sealChunk(data.data() + at, size, out))
            return false;
    }
    return true;
}

bool ShadowsocksEncoder::sealChunk(const char* data, int size, QByteArray& out)
{
    const qsizetype at = out.size();
    out.resize(at + size + kAeadTagLength);
    char* p = out.data() + at;
    int n = 0;
    int final = 0;
    // Re-initialising with only a nonce keeps the key and cipher; the tag goes right after the
    // size bytes of ciphertext.
    const bool ok = EVP_EncryptInit_ex(m_ctx.get(), nullptr, nullptr, nullptr, bytes(m_nonce.constData())) == 1 &&
                    EVP_EncryptUpdate(m_ctx.get(), bytes(p), &n, bytes(data), size) == 1 &&
                    EVP_EncryptFinal_ex(m_ctx.get(), bytes(p + n), &final) == 1 &&
                    EVP_CIPHER_CTX_ctrl(m_ctx.get(), EVP_CTRL_AEAD_GET_TAG, kAeadTagLength, p + size) == 1;
    // The nonce advances whether or not sealing worked.
    increment(m_nonce);
    return ok;
}

ShadowsocksDecoder::ShadowsocksDecoder(const CipherInfo& cipher, QByteArray key)
    : m_cipher(cipher), m_key(std::move(key)), m_ctx(EVP_CIPHER_CTX_new())
{
}

bool ShadowsocksDecoder::start()
{
    m_started = true;
    // The first ivLength bytes are the IV or salt; anything after them stays in m_pending for
    // decode.
    const QByteArray iv = m_pending.left(m_cipher.ivLength);
    m_pending.remove(0, m_cipher.ivLength);
    if (!m_ctx)
        return false;
    if (m_cipher.aead) {
        const QByteArray key = subkey(m_key, iv);
        m_nonce = QByteArray(kNonceLength, '\0');
        return !key.isEmpty() && EVP_DecryptInit_ex(m_ctx.get(), fetched(m_cipher), nullptr, bytes(key.constData()), nullptr) == 1;
    }
    // CFB and CTR run the same way in both directions: the decrypting side is a decrypt context.
    const QByteArray full = streamIv(m_cipher, iv);
    return EVP_DecryptInit_ex(m_ctx.get(), fetched(m_cipher), nullptr, bytes(m_key.constData()), bytes(full.constData())) == 1;
}

bool ShadowsocksDecoder::decode(QByteArrayView data, QByteArray& out)
{
    if (m_failed)
        return false;
    if (!m_started) {
        m_pending.append(data);
        if (m_pending.size() < m_cipher.ivLength)
            return true;
        if (!start()) {
            m_failed = true;
            return false;
        }
        // m_pending is emptied before the rest is decoded, because the AEAD path treats m_pending
        // as a partly received unit.
        const QByteArray rest = std::exchange(m_pending, {});
        return rest.isEmpty() || decode(rest, out);
    }
    if (!m_cipher.aead) {
        const qsizetype at = out.size();
        out.resize(at + data.size());
        int n = 0;
        if (!data.isEmpty() &&
            EVP_DecryptUpdate(m_ctx.get(), bytes(out.data() + at), &n, bytes(data.data()), int(data.size())) != 1) {
            m_failed = true;
            return false;
        }
        return true;
    }
    return openChunks(data, out);
}

bool ShadowsocksDecoder::openUnit(const char* unit, QByteArray& out)
{
    // m_chunkLength -1 means the next unit is a sealed two-byte length, 18 bytes with its tag;
    // otherwise it is a payload of that length plus its tag.
    if (m_chunkLength < 0) {
        char length[2];
        if (!open(unit, 2, length))
            return broken();
        m_chunkLength = (int(quint8(length[0])) << 8) | quint8(length[1]);
        // A length above kMaxChunkPayload ends the stream. A length of 0 makes the next unit the
        // 16-byte tag alone, adding nothing to out.
        return m_chunkLength <= kMaxChunkPayload || broken();
    }
    const qsizetype to = out.size();
    out.resize(to + m_chunkLength);
    if (!open(unit, m_chunkLength, out.data() + to)) {
        // Nothing of a payload that fails its seal stays in out.
        out.resize(to);
        return broken();
    }
    m_chunkLength = -1;
    return true;
}

bool ShadowsocksDecoder::openChunks(QByteArrayView data, QByteArray& out)
{
    // Each unit is a sealed length or a sealed payload; only a unit cut by the end of a read is
    // copied aside, the rest is opened where it lies.
    const auto unitSize = [this] { return (m_chunkLength < 0 ? 2 : m_chunkLength) + kAeadTagLength; };
    out.reserve(out.size() + m_pending.size() + data.size());
    // First a unit left unfinished by an earlier read is completed; if data runs out before that,
    // the unit stays pending.
    while (!m_pending.isEmpty()) {
        const qsizetype take = std::min<qsizetype>(unitSize() - m_pending.size(), data.size());
        m_pending.append(data.first(take));
        data = data.sliced(take);
        if (m_pending.size() < unitSize())
            return true;
        const QByteArray unit = std::exchange(m_pending, {});
        if (!openUnit(unit.constData(), out))
            return false;
    }
    qsizetype at = 0;
    while (data.size() - at >= unitSize()) {
        // The size is taken before openUnit, because opening a length unit changes unitSize: from
        // 18 to 116 when the announced length is 100.
        const qsizetype size = unitSize();
        if (!openUnit(data.data() + at, out))
            return false;
        at += size;
    }
    // The tail, shorter than one unit, waits for the next read, so m_pending holds at most one
    // unit.
    m_pending = data.sliced(at).toByteArray();
    return true;
}

bool ShadowsocksDecoder::broken()
{
    m_failed = true;
    m_pending.clear();
    return false;
}

bool ShadowsocksDecoder::open(const char* data, int size, char* plain)
{
    int n = 0;
    int final = 0;
    // The expected tag is set before DecryptFinal_ex, which fails when the ciphertext and tag do
    // not agree.
    const bool ok = EVP_DecryptInit_ex(m_ctx.get(), nullptr, nullptr, nullptr, bytes(m_nonce.constData())) == 1 &&
                    EVP_DecryptUpdate(m_ctx.get(), bytes(plain), &n, bytes(data), size) == 1 &&
                    EVP_CIPHER_CTX_ctrl(m_ctx.get(), EVP_CTRL_AEAD_SET_TAG, kAeadTagLength,
                                        const_cast<char*>(data + size)) == 1 &&
                    EVP_DecryptFinal_ex(m_ctx.get(), bytes(plain + n), &final) == 1;
    increment(m_nonce);
    return ok;
}

QByteArray targetAddress(QByteArrayView host, quint16 port)
{
    QByteArray out;
    QHostAddress literal;
    const QString text = QString::fromLatin1(host);
    // Brackets around an IPv6 literal are removed before parsing; a host that does not parse as an
    // address is sent as a name.
    if (literal.setAddress(text.startsWith(u'[') && text.endsWith(u']') ? text.mid(1, text.size() - 2) : text)) {
        if (literal.protocol() == QAbstractSocket::IPv4Protocol) {
            const quint32 v4 = literal.toIPv4Address();
            out += char(1);
            out += char(v4 >> 24);
            out += char(v4 >> 16);
            out += char(v4 >> 8);
            out += char(v4);
        } else {
            const Q_IPV6ADDR v6 = literal.toIPv6Address();
            out += char(4);
            out.append(reinterpret_cast<const char*>(v6.c), 16);
        }
    } else {
        // The name's length must fit one byte, so an empty name, or one over 255 bytes, gives an
        // empty result.
        if (host.isEmpty() || host.size() > 255)
            return {};
        out += char(3);
        out += char(host.size());
        out.append(host.data(), host.size());
    }
    out += char(port >> 8);
    out += char(port & 0xff);
    return out;
}

}  // namespace tunnel
