/*
 * Most functions are thin wrappers that hand digests, Base64, AES-128 and triple DES to
 * WICDataCategory. They fix the operation code (0 encrypt, 1 decrypt) and, for triple DES, take
 * the IV from INELibrarySettings. Single-DES encryption is done here with OpenSSL's EVP calls, in
 * a private library context that holds the legacy and default providers. That context is created
 * on first use and never freed.
 */
#include "VIZAZA/INEDataUtil.h"

#include "VIZAZA/INELibrarySettings.h"
#include "core/ext/WICDataCategory.h"

#include <QCryptographicHash>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstring>
#include <limits>
#include <memory>

namespace {

// Single DES lives in OpenSSL's legacy provider. It is loaded into a context of our own so that
// the rest of the process keeps OpenSSL's default set-up.
class LegacyCipherContext {
public:
    // The first call builds the context and every later call returns the same object. C++ makes
    // the initialisation of a function-local static thread-safe.
    static LegacyCipherContext& shared()
    {
        // Kept for the life of the process: freeing it at exit could race OpenSSL's own clean-up.
        static LegacyCipherContext* context = new LegacyCipherContext;
        return *context;
    }

    const EVP_CIPHER* desEcb() const { return m_desEcb; }

private:
    LegacyCipherContext()
    {
        m_libctx = OSSL_LIB_CTX_new();
        if (!m_libctx)
            return;
        m_legacy = OSSL_PROVIDER_load(m_libctx, "legacy");
        m_default = OSSL_PROVIDER_load(m_libctx, "default");
        // Both providers must load. If either fails, m_desEcb stays null and every single-DES call
        // answers none.
        if (!m_legacy || !m_default) {
            qCCritical(lcVIZAZA) << "single DES unavailable: the OpenSSL legacy provider could not be loaded";
            return;
        }
        // The fetched cipher is kept for the life of the process, so each call reuses it instead
        // of fetching it again.
        m_desEcb = EVP_CIPHER_fetch(m_libctx, "DES-ECB", nullptr);
        if (!m_desEcb)
            qCCritical(lcVIZAZA) << "single DES unavailable: the OpenSSL legacy provider offers no DES-ECB";
    }

    OSSL_LIB_CTX* m_libctx = nullptr;
    OSSL_PROVIDER* m_legacy = nullptr;
    OSSL_PROVIDER* m_default = nullptr;
    EVP_CIPHER* m_desEcb = nullptr;
};

// A deleter for unique_ptr, so the cipher context is freed on every return path, including the
// failures.
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

QString INEDataUtil::md5HashData(const QByteArray& data) { return WICDataCategory::md5Hash(data); }

QString INEDataUtil::sha1HashData(const QByteArray& data)
{
    // The raw 20-byte SHA-1 digest is Base64-encoded, which gives a 28-character text rather than
    // hex.
    return WICDataCategory::base64Encoding(QCryptographicHash::hash(data, QCryptographicHash::Sha1));
}

std::optional<QByteArray> INEDataUtil::dataWithBase64EncodedString(const QString& text)
{
    return WICDataCategory::dataWithBase64EncodedString(text);
}

QString INEDataUtil::base64EncodingData(const QByteArray& data) { return WICDataCategory::base64Encoding(data); }

std::optional<QByteArray> INEDataUtil::aes128Operation(int operation, const QString& key, const QString& iv,
                                                       const QString& salt, const QByteArray& data)
{
    return WICDataCategory::aes128Operation(operation, data, key, iv, salt);
}

std::optional<QByteArray> INEDataUtil::aes128Encrypt(const QString& key, const QString& iv, const QString& salt,
                                                     const QByteArray& data)
{
    return aes128Operation(0, key, iv, salt, data);
}

std::optional<QByteArray> INEDataUtil::aes128Decrypt(const QString& key, const QString& iv, const QString& salt,
                                                     const QByteArray& data)
{
    return aes128Operation(1, key, iv, salt, data);
}

std::optional<QByteArray> INEDataUtil::des3Operation(int operation, const QString& key, const QString& iv,
                                                     const QByteArray& data)
{
    return WICDataCategory::des3Operation(operation, data, key, iv);
}

std::optional<QByteArray> INEDataUtil::des3EncryptWithKey(const QString& key, const QByteArray& data)
{
    // Triple DES always uses the library's fixed IV. Only the key changes from call to call.
    return des3Operation(0, key, INELibrarySettings::des3Iv(), data);
}

std::optional<QByteArray> INEDataUtil::des3DecryptWithKey(const QString& key, const QByteArray& data)
{
    return des3Operation(1, key, INELibrarySettings::des3Iv(), data);
}

std::optional<QByteArray> INEDataUtil::desEncryptWithKey(const QString& key, const QByteArray& data)
{
    const EVP_CIPHER* cipher = LegacyCipherContext::shared().desEcb();
    // The output buffer reserves 16 bytes beyond the data for padding. This limit keeps
    // data.size()+16, and the int length passed to OpenSSL, from overflowing.
    if (!cipher || data.size() > std::numeric_limits<int>::max() - 16)
        return std::nullopt;

    // The key text as a C string in a zero-filled buffer: it ends at its first NUL.
    unsigned char keyBuffer[33] = {};
    const QByteArray utf8 = key.toUtf8();
    // strncpy stops at the first NUL and zero-fills the rest of the buffer. For example, the key
    // "abc" becomes a, b, c followed by five zero bytes for DES; byte 33 always stays zero.
    std::strncpy(reinterpret_cast<char*>(keyBuffer), utf8.constData(), 32);

    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    // No IV is passed, because ECB uses none. OpenSSL pads with PKCS#7 by default.
    if (!ctx || EVP_EncryptInit_ex2(ctx.get(), cipher, keyBuffer, nullptr, nullptr) != 1)
        return std::nullopt;

    QByteArray out(data.size() + 16, Qt::Uninitialized);
    int produced = 0;
    int finalLength = 0;
    auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_EncryptUpdate(ctx.get(), outBytes, &produced, reinterpret_cast<const unsigned char*>(data.constData()),
                          static_cast<int>(data.size()))
            != 1
        || EVP_EncryptFinal_ex(ctx.get(), outBytes + produced, &finalLength) != 1)
        return std::nullopt;
    // The buffer shrinks to the bytes actually written. For example, 10 bytes of data pad to one
    // 8-byte block plus a second, giving 16 bytes of cipher text.
    out.resize(produced + finalLength);
    return out;
}
