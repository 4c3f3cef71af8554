#pragma once
// Text operations used all over the client.
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <optional>

class WICStringCategory {
public:
    static bool isWhitespaceAndNewlines(const QString& s);
    static bool isEmptyOrWhitespace(const QString& s);
    // Percent-encodes everything but ASCII letters, digits and "-._~" (UTF-8, uppercase hex).
    static QString urlEncoded(const QString& s);
    // Appends "?k=v&..." (or "&..." when s already holds "?"); keys and values have "?", "=",
    // "&" and "#" escaped so that no pair can split the query.
    static QString stringByAddingQueryDictionary(const QString& s, const QVariantMap& query);
    static QString stringByAddingURLEncodedQueryDictionary(const QString& s, const QVariantMap& query);
    static std::optional<QStringList> getChineseString(const QString& s);
    // -1 ascending (s older), 0 same, 1 descending (s newer).
    static int versionStringCompare(const QString& s, const QString& other);
    static QString md5Hash(const QString& s);
    static QString sha1Hash(const QString& s);
    static QString base64String(const QString& s);
    static std::optional<QString> aes128EncryptString(const QString& s, const QString& key, const QString& iv,
                                                      const QString& salt);
    static std::optional<QString> aes128DecryptString(const QString& s, const QString& key, const QString& iv,
                                                      const QString& salt);
    static std::optional<QString> des3EncryptString(const QString& s, const QString& key);
    static std::optional<QString> des3DecryptString(const QString& s, const QString& key);
    static bool isEqualToStringArray(const QString& s, const QStringList& array);
    // The language test is core/util/WICStringCategoryLanguage.h: it needs the string tables.
};

// Safe array read: none when the index is out of range or the element is JSON null.
QVariant objectCheckedAtIndex(const QVariantList& array, qsizetype index);
