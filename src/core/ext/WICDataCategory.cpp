/*
 * Wraps OpenSSL and zlib for hex digests, an AES envelope, a triple-DES envelope, Base64 in
 * standard and URL alphabets, and gzip. The AES path derives a 32-byte key from the key and salt
 * texts with PBKDF2-HMAC-SHA1 (100 rounds, cached per password and salt) and runs AES-256-CBC with
 * a 16-byte IV. The DES path keys DES-EDE3-CBC from a SHA-1 of the key text, with an IV read from
 * the settings place. Failures come back as an empty optional, or as an empty text for the
 * digests. The derivation cache and the fetched ciphers are shared by all threads, while each
 * thread keeps its own deflate state.
 */
#include "core/ext/WICDataCategory.h"

#include <QHash>
#include <openssl/evp.h>
#include <zlib.h>

#include <array>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/Settings.h"

namespace {

// An unknown algorithm name or a failed digest returns empty bytes, so hexDigest then yields an
// empty text rather than a partial hash.
QByteArray digest(const QByteArray& data, const char* algorithm)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    const EVP_MD* type = EVP_get_digestbyname(algorithm);
    if (!type || EVP_Digest(data.constData(), size_t(data.size()), md, &len, type, nullptr) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char*>(md), int(len));
}

QString hexDigest(const QByteArray& data, const char* algorithm)
{
    return QString::fromLatin1(digest(data, algorithm).toHex());
}

// The first n bytes of the UTF-8 form of a text, zero-filled when the text is shorter.
QByteArray fixedBytes(const QString& text, qsizetype n)
{
    // A 5-byte salt text becomes its 5 bytes followed by 11 zero bytes, and a 20-byte one is cut
    // to its first 16.
    QByteArray b = text.toUtf8().left(n);
    if (b.size() < n)
        b.append(QByteArray(n - b.size(), '\0'));
    return b;
}

// The key texts are counted in characters, not bytes: for ASCII the two agree.
QByteArray passwordBytes(const QString& text)
{
    return text.toUtf8().left(text.size());
}

// PBKDF2 is the costly part of every envelope operation; the output depends only on the
// password and salt, so remembering a handful of derived keys changes no byte produced.
QByteArray derivedAesKey(const QByteArray& password, const QByteArray& salt)
{
    // Never destroyed: stores on background queues may still be sealing while the process exits.
    static auto* mutex = new std::mutex;
    static auto* cache = new QHash<QByteArray, QByteArray>;
    // The length prefix keeps the boundary between password and salt unambiguous. Without it,
    // password "ab" with salt "c…" and password "a" with salt "bc…" would share one entry.
    QByteArray id = QByteArray::number(password.size()) + ':' + password + salt;
    {
        std::lock_guard lock(*mutex);
        auto it = cache->constFind(id);
        if (it != cache->constEnd())
            return *it;
    }
    // The lock is not held during derivation, so two threads may derive the same key at once. Both
    // get the same bytes, and the second insert merely overwrites an equal value.
    QByteArray key(32, '\0');
    if (PKCS5_PBKDF2_HMAC_SHA1(password.constData(), int(password.size()),
                               reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()), 100,
                               int(key.size()), reinterpret_cast<unsigned char*>(key.data()))
        != 1)
        return {};
    std::lock_guard lock(*mutex);
    // The whole cache is dropped once it holds 32 entries, which keeps its size bounded without
    // tracking use.
    if (cache->size() >= 32)
        cache->clear();
    cache->insert(id, key);
    return key;
}

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// One fetch per cipher for the life of the process (an implicit fetch on every call costs
// more than the cipher work on small bodies).
const EVP_CIPHER* cipherNamed(const char* name)
{
    // Any name other than "AES-256-CBC" gets triple DES. A failed fetch leaves a null pointer,
    // which runCipher refuses.
    if (std::string_view(name) == "AES-256-CBC") {
        static EVP_CIPHER* aes = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
        return aes;
    }
    static EVP_CIPHER* des3 = EVP_CIPHER_fetch(nullptr, "DES-EDE3-CBC", nullptr);
    return des3;
}

std::optional<QByteArray> runCipher(const EVP_CIPHER* cipher, bool encrypt, const QByteArray& data,
                                    const QByteArray& key, const QByteArray& iv)
{
    // The key and IV must match the cipher exactly: 32 and 16 bytes for AES-256-CBC, 24 and 8 for
    // DES-EDE3-CBC. Empty input is refused in both directions.
    if (!cipher || data.isEmpty() || key.size() != EVP_CIPHER_get_key_length(cipher)
        || iv.size() != EVP_CIPHER_get_iv_length(cipher))
        return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return std::nullopt;
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    const auto* v = reinterpret_cast<const unsigned char*>(iv.constData());
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, k, v, encrypt ? 1 : 0) != 1)
        return std::nullopt;
    const int block = EVP_CIPHER_get_block_size(cipher);
    // OpenSSL's default PKCS#7 padding adds at most one block, so data size plus one block always
    // has room for the output.
    QByteArray out(data.size() + block, Qt::Uninitialized);
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    int len = 0;
    int tail = 0;
    // On decryption, a wrong key or corrupt data usually fails the padding check in
    // EVP_CipherFinal_ex, and that failure is returned as none.
    if (EVP_CipherUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char*>(data.constData()),
                         int(data.size()))
            != 1
        || EVP_CipherFinal_ex(ctx.get(), o + len, &tail) != 1)
        return std::nullopt;
    out.truncate(len + tail);
    return out;
}

constexpr char kStandardAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The two bytes of "Ma" (0x4D 0x61) form v = 0x4D6100, which is read as the 6-bit groups 19, 22
// and 4, giving "TWE="; the single byte "M" gives "TQ==". The URL alphabet pads with "=" as well.
QString base64Encode(const QByteArray& data, const char* alphabet)
{
    const auto* in = reinterpret_cast<const unsigned char*>(data.constData());
    const qsizetype n = data.size();
    QString out;
    out.reserve((n + 2) / 3 * 4);
    qsizetype i = 0;
    for (; i + 2 < n; i += 3) {
        const unsigned v = unsigned(in[i]) << 16 | unsigned(in[i + 1]) << 8 | in[i + 2];
        out += QLatin1Char(alphabet[v >> 18 & 63]);
        out += QLatin1Char(alphabet[v >> 12 & 63]);
        out += QLatin1Char(alphabet[v >> 6 & 63]);
        out += QLatin1Char(alphabet[v & 63]);
    }
    if (n - i == 1) {
        const unsigned v = unsigned(in[i]) << 16;
        out += QLatin1Char(alphabet[v >> 18 & 63]);
        out += QLatin1Char(alphabet[v >> 12 & 63]);
        out += QLatin1String("==");
    } else if (n - i == 2) {
        const unsigned v = unsigned(in[i]) << 16 | unsigned(in[i + 1]) << 8;
        out += QLatin1Char(alphabet[v >> 18 & 63]);
        out += QLatin1Char(alphabet[v >> 12 & 63]);
        out += QLatin1Char(alphabet[v >> 6 & 63]);
        out += QLatin1Char('=');
    }
    return out;
}

std::array<signed char, 128> decodeTable(const char* alphabet)
{
    std::array<signed char, 128> t;
    // Entries of -1 mark characters outside the alphabet, and the decoder checks for them before
    // any other handling.
    t.fill(-1);
    for (int i = 0; i < 64; ++i)
        t[size_t(alphabet[i])] = static_cast<signed char>(i);
    return t;
}

bool isBase64Space(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

// Over UTF-16 units or bytes alike: a character outside ASCII is foreign either way.
template <class Char>
std::optional<QByteArray> base64Decode(const Char* in, qsizetype n, const std::array<signed char, 128>& table)
{
    // The buffer has room for every full group of four plus a spare, and it is truncated to the
    // bytes actually written.
    QByteArray out(n / 4 * 3 + 3, Qt::Uninitialized);
    char* o = out.data();
    const Char* const end = in + n;
    unsigned quad[4];
    int filled = 0;
    int padding = 0;  // "=" seen in the current group; after one, only "=" may follow
    bool ended = false;
    for (const Char* p = in; p != end; ++p) {
        const auto c = static_cast<char16_t>(*p);
        // A data character is taken only before any "=" of its group and before a padded group has
        // closed the input. White space is skipped wherever it appears.
        if (c < 128 && table[c] >= 0 && padding == 0 && !ended) {
            quad[filled++] = unsigned(table[c]);
        } else if (isBase64Space(c)) {
            continue;
        } else if (ended) {
            return std::nullopt;
        } else if (c == u'=') {
            // A padded group still needs two data characters. "T===" is therefore refused, while
            // "TW==" and "TWE=" are accepted.
            if (filled < 2)
                return std::nullopt;
            ++padding;
            ++filled;
        } else {
            return std::nullopt;
        }
        // For "TWE=" the values 19, 22 and 4 produce 19<<2 | 22>>4 = 0x4D and (22&15)<<4 | 4>>2 =
        // 0x61. The single "=" suppresses the third byte.
        if (filled == 4) {
            *o++ = char(quad[0] << 2 | quad[1] >> 4);
            if (padding < 2)
                *o++ = char((quad[1] & 15) << 4 | quad[2] >> 2);
            if (padding < 1)
                *o++ = char((quad[2] & 3) << 6 | quad[3]);
            ended = padding > 0;
            filled = 0;
            padding = 0;
        }
    }
    // A group left incomplete refuses the whole input, so unpadded text such as "TWE" gives none.
    if (filled != 0)
        return std::nullopt;
    out.truncate(o - out.constData());
    return out;
}

std::optional<QByteArray> base64Decode(const QString& text, const std::array<signed char, 128>& table)
{
    return base64Decode(reinterpret_cast<const char16_t*>(text.utf16()), text.size(), table);
}

std::optional<QByteArray> base64Decode(const QByteArray& text, const std::array<signed char, 128>& table)
{
    return base64Decode(reinterpret_cast<const unsigned char*>(text.constData()), text.size(), table);
}

}  // namespace

QString WICDataCategory::md5Hash(const QByteArray& data) { return hexDigest(data, "MD5"); }
QString WICDataCategory::sha1Hash(const QByteArray& data) { return hexDigest(data, "SHA1"); }
QString WICDataCategory::sha256Hash(const QByteArray& data) { return hexDigest(data, "SHA256"); }

std::optional<QByteArray> WICDataCategory::aes128Operation(int operation, const QByteArray& data, const QString& key,
                                                           const QString& iv, const QString& salt)
{
    // Operation 0 encrypts and 1 decrypts, and any other value is refused. The IV is the first 16
    // bytes of its text, zero-filled when the text is shorter.
    if (data.isEmpty() || (operation != 0 && operation != 1))
        return std::nullopt;
    const QByteArray aesKey = derivedAesKey(passwordBytes(key), fixedBytes(salt, 16));
    if (aesKey.isEmpty())
        return std::nullopt;
    return runCipher(cipherNamed("AES-256-CBC"), operation == 0, data, aesKey, fixedBytes(iv, 16));
}

std::optional<QByteArray> WICDataCategory::aes128Encrypt(const QByteArray& data, const QString& key,
                                                         const QString& iv, const QString& salt)
{
    return aes128Operation(0, data, key, iv, salt);
}

std::optional<QByteArray> WICDataCategory::aes128Decrypt(const QByteArray& data, const QString& key,
                                                         const QString& iv, const QString& salt)
{
    return aes128Operation(1, data, key, iv, salt);
}

std::optional<QByteArray> WICDataCategory::dataWithBase64EncodedString(const QString& text)
{
    static const auto table = decodeTable(kStandardAlphabet);
    return base64Decode(text, table);
}

std::optional<QByteArray> WICDataCategory::dataWithBase64EncodedString(const QByteArray& text)
{
    static const auto table = decodeTable(kStandardAlphabet);
    return base64Decode(text, table);
}

QString WICDataCategory::base64Encoding(const QByteArray& data) { return base64Encode(data, kStandardAlphabet); }

std::optional<QByteArray> WICDataCategory::dataWithBase64UrlEncodedString(const QString& text)
{
    static const auto table = decodeTable(kUrlAlphabet);
    return base64Decode(text, table);
}

QString WICDataCategory::base64UrlEncoding(const QByteArray& data) { return base64Encode(data, kUrlAlphabet); }

std::optional<QByteArray> WICDataCategory::des3Operation(int operation, const QByteArray& data, const QString& key,
                                                         const QString& iv)
{
    if (data.isEmpty() || (operation != 0 && operation != 1))
        return std::nullopt;
    const QByteArray sha1 = digest(passwordBytes(key), "SHA1");
    if (sha1.size() != 20)
        return std::nullopt;
    // The 20-byte SHA-1 gives K1 = bytes 0–7 and K2 = bytes 8–15, and the 24-byte key K1 K2 K1 is
    // what DES-EDE3 requires.
    const QByteArray desKey = sha1.left(16) + sha1.left(8);
    return runCipher(cipherNamed("DES-EDE3-CBC"), operation == 0, data, desKey, fixedBytes(iv, 8));
}

namespace {
QString des3Iv() { return platform::settings::text(platform::settings::Key::Des3Iv); }
}  // namespace

std::optional<QByteArray> WICDataCategory::des3EncryptWithKey(const QByteArray& data, const QString& key)
{
    return des3Operation(0, data, key, des3Iv());
}

std::optional<QByteArray> WICDataCategory::des3DecryptWithKey(const QByteArray& data, const QString& key)
{
    return des3Operation(1, data, key, des3Iv());
}

namespace {
// zlib's deflate state is a few hundred kilobytes; allocating it per body costs far more than
// compressing a small body, so each thread keeps one and resets it.
struct DeflateState {
    z_stream zs{};
    bool ready = false;
    DeflateState()
    {
        // Window bits of 15 + 16 select a gzip header and trailer rather than a zlib wrapper.
        ready = deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~DeflateState()
    {
        if (ready)
            deflateEnd(&zs);
    }
    DeflateState(const DeflateState&) = delete;
    DeflateState& operator=(const DeflateState&) = delete;
};
}  // namespace

std::optional<QByteArray> WICDataCategory::gzipDeflate(const QByteArray& data)
{
    thread_local DeflateState state;
    // A failed init makes every later call on this thread return none. The reset clears the
    // previous body's stream before reuse.
    if (!state.ready || deflateReset(&state.zs) != Z_OK)
        return std::nullopt;
    z_stream& zs = state.zs;
    // deflateBound sizes the buffer so that one Z_FINISH call completes the stream, and any other
    // result is treated as failure.
    QByteArray out(qsizetype(deflateBound(&zs, uLong(data.size()))), Qt::Uninitialized);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    const qsizetype produced = qsizetype(zs.total_out);
    if (rc != Z_STREAM_END)
        return std::nullopt;
    out.truncate(produced);
    return out;
}

std::optional<QByteArray> WICDataCategory::gzipInflate(const QByteArray& data)
{
    // Replies are a few kilobytes; a stream that unpacks beyond this is refused, not followed.
    constexpr qsizetype kLimit = qsizetype(64) * 1024 * 1024;
    if (data.isEmpty())
        return std::nullopt;
    z_stream zs{};
    // Window bits of 15 + 32 accept either a gzip or a zlib header.
    if (inflateInit2(&zs, 15 + 32) != Z_OK)
        return std::nullopt;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    zs.avail_in = uInt(data.size());
    QByteArray out;
    char chunk[16384];
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(chunk);
        zs.avail_out = sizeof chunk;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END)
            break;
        out.append(chunk, qsizetype(sizeof chunk - zs.avail_out));
        // The check runs after each 16 KiB chunk, so output may pass the limit by less than one
        // chunk before being refused.
        if (out.size() > kLimit) {
            rc = Z_MEM_ERROR;
            break;
        }
        // Z_OK with all input consumed and room still left means the stream was cut short, so it
        // is marked as a data error.
        if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) {
            rc = Z_DATA_ERROR;  // input ended inside the stream
            break;
        }
    }
    inflateEnd(&zs);
    // Only a stream that reached its end is returned, so truncated, corrupt or oversized input
    // gives none.
    if (rc != Z_STREAM_END)
        return std::nullopt;
    return out;
}
