#pragma once
// Byte-buffer operations used all over the client (digests, Base64, AES and 3DES, gzip).
// The tunnel library links these and nothing else of the app.
#include <QByteArray>
#include <QString>
#include <optional>

class WICDataCategory {
public:
    static QString md5Hash(const QByteArray& data);    // 32 lowercase hex digits
    static QString sha1Hash(const QByteArray& data);   // 40 lowercase hex digits
    static QString sha256Hash(const QByteArray& data); // 64 lowercase hex digits

    // operation 0 encrypt, 1 decrypt. AES-256-CBC, PKCS#7; key = PBKDF2-HMAC-SHA1(keyText,
    // first 16 bytes of saltText, 100 rounds, 32 bytes); IV = first 16 bytes of ivText (shorter
    // texts are zero-filled). None for empty input or any cipher error. Derived keys are cached.
    static std::optional<QByteArray> aes128Operation(int operation, const QByteArray& data, const QString& key,
                                                     const QString& iv, const QString& salt);
    static std::optional<QByteArray> aes128Encrypt(const QByteArray& data, const QString& key, const QString& iv,
                                                   const QString& salt);
    static std::optional<QByteArray> aes128Decrypt(const QByteArray& data, const QString& key, const QString& iv,
                                                   const QString& salt);

    // Base64, standard alphabet: white space skipped; any other foreign character or missing
    // padding gives none.
    static std::optional<QByteArray> dataWithBase64EncodedString(const QString& text);
    // The same over text in bytes (a reply body as it came), without a UTF-16 copy.
    static std::optional<QByteArray> dataWithBase64EncodedString(const QByteArray& text);
    static QString base64Encoding(const QByteArray& data);
    // The same over the URL-safe alphabet ("-" and "_").
    static std::optional<QByteArray> dataWithBase64UrlEncodedString(const QString& text);
    static QString base64UrlEncoding(const QByteArray& data);

    // operation 0 encrypt, 1 decrypt. DES-EDE3-CBC, PKCS#7; key = SHA-1 of the key text, first 16
    // bytes then the first 8 again; IV = first 8 bytes of ivText. The two short forms use the IV of the settings place (Key::Des3Iv).
    static std::optional<QByteArray> des3Operation(int operation, const QByteArray& data, const QString& key,
                                                   const QString& iv);
    static std::optional<QByteArray> des3EncryptWithKey(const QByteArray& data, const QString& key);
    static std::optional<QByteArray> des3DecryptWithKey(const QByteArray& data, const QString& key);

    // gzip (RFC 1952, zlib default level) and its inverse; none on failure.
    static std::optional<QByteArray> gzipDeflate(const QByteArray& data);
    static std::optional<QByteArray> gzipInflate(const QByteArray& data);
};
