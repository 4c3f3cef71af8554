/*
 * Binds one key, IV and salt triple to the AES routines of WICDataCategory and layers text
 * handling on top. Encryption turns text into UTF-8 bytes, encrypts them and returns standard
 * Base64. Decryption reverses that path and accepts the plaintext only if it is valid UTF-8. Every
 * step passes a failure on as an empty optional.
 */
#include "core/crypto/WICEncryptHelper.h"
#include "core/ext/WICDataCategory.h"

#include <QStringDecoder>
#include <QUtf8StringView>

WICEncryptHelper::WICEncryptHelper(const QString& key, const QString& iv, const QString& salt)
    : m_key(key), m_iv(iv), m_salt(salt)
{
}

WICEncryptHelper::WICEncryptHelper(const WICKeySet& keySet) : WICEncryptHelper(keySet.key, keySet.iv, keySet.salt) {}

WICEncryptHelper WICEncryptHelper::initWithKey(const QString& key, const QString& iv, const QString& salt)
{
    return WICEncryptHelper(key, iv, salt);
}

std::optional<QString> WICEncryptHelper::aes128EncryptString(const QString& text) const
{
    const auto encrypted = aes128EncryptData(text.toUtf8());
    if (!encrypted)
        return std::nullopt;
    // The output uses the standard alphabet with "=" padding, which is the only form that
    // aes128DecryptString's decoder accepts.
    return WICDataCategory::base64Encoding(*encrypted);
}

std::optional<QString> WICEncryptHelper::aes128DecryptString(const QString& base64) const
{
    const auto decoded = WICDataCategory::dataWithBase64EncodedString(base64);
    if (!decoded)
        return std::nullopt;
    const auto plain = aes128DecryptData(*decoded);
    if (!plain)
        return std::nullopt;
    // Stateless decoding makes hasError describe only this one buffer. ConvertInitialBom keeps a
    // leading byte order mark as the character U+FEFF rather than dropping it, so the text matches
    // the bytes that aes128DecryptUtf8 returns.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = utf8.decode(*plain);
    if (utf8.hasError())
        return std::nullopt;
    return text;
}

std::optional<QByteArray> WICEncryptHelper::aes128DecryptUtf8(const QByteArray& base64) const
{
    const auto decoded = WICDataCategory::dataWithBase64EncodedString(base64);
    if (!decoded)
        return std::nullopt;
    auto plain = aes128DecryptData(*decoded);
    // Invalid UTF-8 is refused without building a QString, and the bytes returned are exactly the
    // decrypted ones.
    if (!plain || !QUtf8StringView(*plain).isValidUtf8())
        return std::nullopt;
    return plain;
}

std::optional<QByteArray> WICEncryptHelper::aes128EncryptData(const QByteArray& data) const
{
    return WICDataCategory::aes128Encrypt(data, m_key, m_iv, m_salt);
}

std::optional<QByteArray> WICEncryptHelper::aes128DecryptData(const QByteArray& data) const
{
    return WICDataCategory::aes128Decrypt(data, m_key, m_iv, m_salt);
}
