/*
 * Gathers string helpers in one place: marker-based substring extraction, query-string parsing
 * with strict percent-decoding in a chosen encoding, and thin forwards to WICStringCategory and
 * INEDataUtil. Those forwards cover URL encoding, hashing, Base64 and the AES and DES ciphers. A
 * failure to find, decode or decrypt comes back as no value rather than as partial text.
 */
#include "VIZAZA/INEStringUtil.h"

#include "VIZAZA/INEDataUtil.h"
#include "VIZAZA/INEMarkup.h"
#include "core/ext/WICStringCategory.h"

#include <QStringDecoder>
#include <algorithm>

namespace {

// Marker search as the platform does it: an empty marker is never found.
qsizetype findMarker(const QString& text, const QString& marker, qsizetype from, Qt::CaseSensitivity cs)
{
    if (marker.isEmpty())
        return -1;
    return text.indexOf(marker, from, cs);
}

std::optional<QString> decodeStrict(const QByteArray& bytes, QStringConverter::Encoding encoding)
{
    // A stateless decoder starts fresh on every call, so hasError reports bytes that are invalid
    // in this run alone.
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Percent escapes replaced, the escaped bytes read in the encoding; none for a malformed escape
// or bytes that the encoding does not accept.
std::optional<QString> percentDecoded(const QString& text, QStringConverter::Encoding encoding)
{
    QString out;
    qsizetype i = 0;
    while (i < text.size()) {
        if (text.at(i) != u'%') {
            out += text.at(i);
            ++i;
            continue;
        }
        QByteArray bytes;
        // Consecutive escapes are gathered into one byte run before decoding, so a multi-byte
        // character decodes whole: "%C3%A9" gives two bytes that read as "é" in UTF-8.
        while (i < text.size() && text.at(i) == u'%') {
            // A "%" with fewer than two characters after it, as in a trailing "%4", fails the
            // whole text.
            if (i + 2 >= text.size())
                return std::nullopt;
            const int hi = hexValue(text.at(i + 1));
            const int lo = hexValue(text.at(i + 2));
            if (hi < 0 || lo < 0)
                return std::nullopt;
            // For "%41", hi is 4 and lo is 1, giving the byte 0x41.
            bytes += char(hi * 16 + lo);
            i += 3;
        }
        const std::optional<QString> decoded = decodeStrict(bytes, encoding);
        if (!decoded)
            return std::nullopt;
        out += *decoded;
    }
    return out;
}

// Both "&" and ";" separate pairs, and empty pieces are dropped, so "a=1&&b=2;" gives "a=1" and
// "b=2".
QStringList queryPieces(const QString& query)
{
    QStringList pieces;
    QString current;
    for (const QChar c : query) {
        if (c == u'&' || c == u';') {
            if (!current.isEmpty())
                pieces << current;
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.isEmpty())
        pieces << current;
    return pieces;
}

}  // namespace

std::optional<QString> INEStringUtil::substring(const QString& text, const QString& begin, const QString& end)
{
    // The begin marker is matched case-insensitively, and the end marker is searched only after
    // it. So "<B>x</b>" with "<b>" and "</B>" gives "x", and an empty marker gives no value.
    const qsizetype b = findMarker(text, begin, 0, Qt::CaseInsensitive);
    if (b < 0)
        return std::nullopt;
    const qsizetype start = b + begin.size();
    const qsizetype e = findMarker(text, end, start, Qt::CaseInsensitive);
    if (e < 0)
        return std::nullopt;
    return text.mid(start, e - start);
}

std::optional<QString> INEStringUtil::substringFromString(const QString& text, const QString& from)
{
    const qsizetype at = findMarker(text, from, 0, Qt::CaseSensitive);
    if (at < 0)
        return std::nullopt;
    // Unlike substring, the from and to markers here are matched case-sensitively.
    return text.mid(at + from.size());
}

std::optional<QString> INEStringUtil::substringToString(const QString& text, const QString& to)
{
    const qsizetype at = findMarker(text, to, 0, Qt::CaseSensitive);
    if (at < 0)
        return std::nullopt;
    return text.left(at);
}

QString INEStringUtil::getSortString(const QStringList& texts)
{
    QStringList sorted = texts;
    // QString ordering compares UTF-16 code units, so capitals sort first: {"b", "a", "C"} gives
    // "Cab".
    std::sort(sorted.begin(), sorted.end());
    QString joined;
    for (const QString& t : sorted)
        joined += t;
    return joined;
}

bool INEStringUtil::isWhitespaceAndNewlinesString(const QString& text)
{
    return WICStringCategory::isWhitespaceAndNewlines(text);
}

bool INEStringUtil::isEmptyOrWhitespaceString(const QString& text) { return WICStringCategory::isEmptyOrWhitespace(text); }

QString INEStringUtil::stringByRemovingHTMLTagsString(const QString& text) { return INEMarkup::stripTags(text); }

QVariantMap INEStringUtil::queryDictionaryUsingEncoding(QStringConverter::Encoding encoding, const QString& query)
{
    QVariantMap result;
    for (const QString& piece : queryPieces(query)) {
        const QStringList parts = piece.split(u'=');
        // Pieces with no "=" or more than one, such as "a=b=c", are dropped, as is any piece whose
        // key or value fails to decode. A later duplicate key overwrites an earlier one.
        if (parts.size() != 2)
            continue;
        const std::optional<QString> key = percentDecoded(parts.at(0), encoding);
        const std::optional<QString> value = percentDecoded(parts.at(1), encoding);
        if (!key || !value)
            continue;
        result.insert(*key, *value);
    }
    return result;
}

QVariantMap INEStringUtil::queryContentsUsingEncoding(QStringConverter::Encoding encoding, const QString& query)
{
    QVariantMap result;
    for (const QString& piece : queryPieces(query)) {
        const QStringList parts = piece.split(u'=');
        // Here a piece with no "=" is kept with a null value, and each key collects a list:
        // "a=1&a&a=2" gives a → ["1", null, "2"].
        if (parts.size() > 2)
            continue;
        const std::optional<QString> key = percentDecoded(parts.at(0), encoding);
        if (!key)
            continue;
        QVariant item = QVariant::fromValue(nullptr);
        if (parts.size() == 2) {
            const std::optional<QString> value = percentDecoded(parts.at(1), encoding);
            if (!value)
                continue;
            item = *value;
        }
        // A key not yet present yields an invalid variant whose toList is empty, so its first
        // value starts a new list.
        QVariantList values = result.value(*key).toList();
        values.append(item);
        result.insert(*key, values);
    }
    return result;
}

QString INEStringUtil::stringByAddingQueryDictionary(const QVariantMap& query, const QString& text)
{
    return WICStringCategory::stringByAddingQueryDictionary(text, query);
}

QString INEStringUtil::stringByAddingURLEncodedQueryDictionary(const QVariantMap& query, const QString& text)
{
    QVariantMap encoded;
    // Keys and values are URL-encoded before they are added, unlike stringByAddingQueryDictionary,
    // which passes the map on as given.
    for (auto it = query.constBegin(); it != query.constEnd(); ++it)
        encoded.insert(WICStringCategory::urlEncoded(it.key()), WICStringCategory::urlEncoded(it.value().toString()));
    return WICStringCategory::stringByAddingQueryDictionary(text, encoded);
}

QString INEStringUtil::urlEncodedString(const QString& text) { return WICStringCategory::urlEncoded(text); }

int INEStringUtil::versionStringCompare(const QString& a, const QString& b)
{
    // The arguments are swapped when forwarded, so the sign is the reverse of
    // WICStringCategory::versionStringCompare(a, b).
    return WICStringCategory::versionStringCompare(b, a);
}

QString INEStringUtil::md5HashString(const QString& text) { return WICStringCategory::md5Hash(text); }

QString INEStringUtil::base64String(const QString& text) { return WICStringCategory::base64String(text); }

// The hash is taken over the text's UTF-8 bytes.
QString INEStringUtil::sha1HashString(const QString& text) { return INEDataUtil::sha1HashData(text.toUtf8()); }

std::optional<QString> INEStringUtil::aes128EncryptString(const QString& key, const QString& iv, const QString& salt,
                                                          const QString& text)
{
    return WICStringCategory::aes128EncryptString(text, key, iv, salt);
}

std::optional<QString> INEStringUtil::aes128DecryptString(const QString& key, const QString& iv, const QString& salt,
                                                          const QString& text)
{
    return WICStringCategory::aes128DecryptString(text, key, iv, salt);
}

std::optional<QString> INEStringUtil::des3EncryptString(const QString& key, const QString& text)
{
    // The plain text goes in as UTF-8 and the cipher comes out as Base64; des3DecryptString
    // reverses both steps.
    const std::optional<QByteArray> cipher = INEDataUtil::des3EncryptWithKey(key, text.toUtf8());
    if (!cipher)
        return std::nullopt;
    return INEDataUtil::base64EncodingData(*cipher);
}

std::optional<QString> INEStringUtil::des3DecryptString(const QString& key, const QString& text)
{
    const std::optional<QByteArray> cipher = INEDataUtil::dataWithBase64EncodedString(text);
    if (!cipher)
        return std::nullopt;
    const std::optional<QByteArray> plain = INEDataUtil::des3DecryptWithKey(key, *cipher);
    if (!plain)
        return std::nullopt;
    // The decrypted bytes must form valid UTF-8, otherwise the result is no value.
    return decodeStrict(*plain, QStringConverter::Utf8);
}

std::optional<QString> INEStringUtil::encryptUseDES(const QString& key, const QString& base64Text)
{
    // The input is Base64 of the plain bytes rather than text; invalid Base64 gives no value.
    const std::optional<QByteArray> plain = INEDataUtil::dataWithBase64EncodedString(base64Text);
    if (!plain)
        return std::nullopt;
    const std::optional<QByteArray> cipher = INEDataUtil::desEncryptWithKey(key, *plain);
    if (!cipher)
        return std::nullopt;
    return INEDataUtil::base64EncodingData(*cipher);
}
