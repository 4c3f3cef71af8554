#pragma once
// Digests, Base64 and ciphers on byte buffers. The data is always the last argument; failures
// answer none, never throw.
#include <QByteArray>
#include <QString>
#include <optional>

class INEDataUtil {
public:
    static QString md5HashData(const QByteArray& data);   // 32 lowercase hex digits
    static QString sha1HashData(const QByteArray& data);  // Base64 text of the 20-byte digest

    static std::optional<QByteArray> dataWithBase64EncodedString(const QString& text);
    static QString base64EncodingData(const QByteArray& data);

    // operation 0 encrypt, 1 decrypt
    static std::optional<QByteArray> aes128Operation(int operation, const QString& key, const QString& iv,
                                                     const QString& salt, const QByteArray& data);
    static std::optional<QByteArray> aes128Encrypt(const QString& key, const QString& iv, const QString& salt,
                                                   const QByteArray& data);
    static std::optional<QByteArray> aes128Decrypt(const QString& key, const QString& iv, const QString& salt,
                                                   const QByteArray& data);

    static std::optional<QByteArray> des3Operation(int operation, const QString& key, const QString& iv,
                                                   const QByteArray& data);
    static std::optional<QByteArray> des3EncryptWithKey(const QString& key, const QByteArray& data);
    static std::optional<QByteArray> des3DecryptWithKey(const QString& key, const QByteArray& data);

    // Single DES, ECB, PKCS#7; the key is the first 8 bytes of the key text's UTF-8 C string,
    // zero-filled. None when the cipher is unavailable or fails.
    static std::optional<QByteArray> desEncryptWithKey(const QString& key, const QByteArray& data);
};
