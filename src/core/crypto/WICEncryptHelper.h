#pragma once
// One key set bound to the AES routine of the data extension. Every operation answers none on
// any failure and never throws.
#include "core/crypto/WICKeySets.h"

#include <QByteArray>
#include <QString>
#include <optional>

class WICEncryptHelper {
public:
    WICEncryptHelper() = default;
    WICEncryptHelper(const QString& key, const QString& iv, const QString& salt);
    explicit WICEncryptHelper(const WICKeySet& keySet);
    static WICEncryptHelper initWithKey(const QString& key, const QString& iv, const QString& salt);

    QString key() const { return m_key; }
    void setKey(const QString& key) { m_key = key; }
    QString iv() const { return m_iv; }
    void setIv(const QString& iv) { m_iv = iv; }
    QString salt() const { return m_salt; }
    void setSalt(const QString& salt) { m_salt = salt; }

    // Base64 text of the encrypted UTF-8 bytes; none for the empty text.
    std::optional<QString> aes128EncryptString(const QString& text) const;
    // Base64 decode (white space skipped), decrypt, strict UTF-8.
    std::optional<QString> aes128DecryptString(const QString& base64) const;
    // The same from bytes to bytes: the Base64 text as it came, the text as checked UTF-8 (a
    // leading byte order mark kept, as aes128DecryptString keeps it as a character).
    std::optional<QByteArray> aes128DecryptUtf8(const QByteArray& base64) const;
    std::optional<QByteArray> aes128EncryptData(const QByteArray& data) const;
    std::optional<QByteArray> aes128DecryptData(const QByteArray& data) const;

private:
    QString m_key;
    QString m_iv;
    QString m_salt;
};
