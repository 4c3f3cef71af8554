#pragma once
// Text operations of the tunnel library. The text is the last argument unless stated;
// operations that cannot produce a result answer none (or the empty text where stated).
#include <QString>
#include <QStringConverter>
#include <QStringList>
#include <QVariantMap>
#include <optional>

class INEStringUtil {
public:
    // Text between the first begin marker and the first end marker after it (case-insensitive).
    static std::optional<QString> substring(const QString& text, const QString& begin, const QString& end);
    // Text after / before the first occurrence of the marker (case-sensitive).
    static std::optional<QString> substringFromString(const QString& text, const QString& from);
    static std::optional<QString> substringToString(const QString& text, const QString& to);

    // The texts in plain order, the non-empty ones concatenated.
    static QString getSortString(const QStringList& texts);

    static bool isWhitespaceAndNewlinesString(const QString& text);
    static bool isEmptyOrWhitespaceString(const QString& text);

    // Markup removed and character references decoded.
    static QString stringByRemovingHTMLTagsString(const QString& text);

    // "a=1&b=2;c": pieces split at runs of "&" and ";", percent escapes read in the encoding.
    static QVariantMap queryDictionaryUsingEncoding(QStringConverter::Encoding encoding, const QString& query);
    static QVariantMap queryContentsUsingEncoding(QStringConverter::Encoding encoding, const QString& query);

    static QString stringByAddingQueryDictionary(const QVariantMap& query, const QString& text);
    static QString stringByAddingURLEncodedQueryDictionary(const QVariantMap& query, const QString& text);
    static QString urlEncodedString(const QString& text);

    // -1 ascending, 0 same, 1 descending: b compared against a.
    static int versionStringCompare(const QString& a, const QString& b);

    static QString md5HashString(const QString& text);
    static QString base64String(const QString& text);
    static QString sha1HashString(const QString& text);  // Base64 of the SHA-1 of all UTF-8 bytes

    static std::optional<QString> aes128EncryptString(const QString& key, const QString& iv, const QString& salt,
                                                      const QString& text);
    static std::optional<QString> aes128DecryptString(const QString& key, const QString& iv, const QString& salt,
                                                      const QString& text);
    static std::optional<QString> des3EncryptString(const QString& key, const QString& text);
    static std::optional<QString> des3DecryptString(const QString& key, const QString& text);

    // Base64 in, single-DES ciphertext as Base64 out.
    static std::optional<QString> encryptUseDES(const QString& key, const QString& base64Text);
};
