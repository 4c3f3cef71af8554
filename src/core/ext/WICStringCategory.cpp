#include "core/ext/WICStringCategory.h"
#include "core/ext/WICDataCategory.h"

#include <QStringDecoder>
#include <QUrl>

namespace {

// UTF-8 that does not decode cleanly gives none; a leading BOM is kept as text.
std::optional<QString> strictUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless
                                                     | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// "Blank" in the sense of the text tests: space separators and tab, but no line breaks.
bool isBlank(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString escapeQueryPart(QString s)
{
    // "?" before "=" keeps the order the service has always seen; "&" and "#" would otherwise
    // split the pair or cut the query short.
    s.replace(u'?', QLatin1String("%3F"));
    s.replace(u'=', QLatin1String("%3D"));
    s.replace(u'&', QLatin1String("%26"));
    s.replace(u'#', QLatin1String("%23"));
    return s;
}

// Digits at the start of a text, without leading zeros ("" for none), so that numbers of any
// length compare exactly.
QStringView leadingDigits(QStringView s)
{
    qsizetype end = 0;
    while (end < s.size() && s[end].isDigit() && s[end].unicode() < 128)
        ++end;
    qsizetype start = 0;
    while (start < end && s[start] == u'0')
        ++start;
    return s.mid(start, end - start);
}

int compareNumbers(QStringView a, QStringView b)
{
    const QStringView da = leadingDigits(a);
    const QStringView db = leadingDigits(b);
    if (da.size() != db.size())
        return da.size() < db.size() ? -1 : 1;
    const int c = da.compare(db);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compareMainVersions(const QString& a, const QString& b)
{
    const QStringList pa = a.split(u'.');
    const QStringList pb = b.split(u'.');
    for (qsizetype i = 0; i < qMax(pa.size(), pb.size()); ++i) {
        const int c = compareNumbers(i < pa.size() ? QStringView(pa[i]) : QStringView(),
                                     i < pb.size() ? QStringView(pb[i]) : QStringView());
        if (c != 0)
            return c;
    }
    return 0;
}

}  // namespace

bool WICStringCategory::isWhitespaceAndNewlines(const QString& s)
{
    for (const QChar c : s)
        if (!c.isSpace())
            return false;
    return true;
}

bool WICStringCategory::isEmptyOrWhitespace(const QString& s)
{
    for (const QChar c : s)
        if (!isBlank(c))
            return false;
    return true;
}

QString WICStringCategory::urlEncoded(const QString& s)
{
    // Everything but the unreserved characters, as upper-case %XX of the UTF-8 bytes.
    return QString::fromLatin1(QUrl::toPercentEncoding(s));
}

QString WICStringCategory::stringByAddingQueryDictionary(const QString& s, const QVariantMap& query)
{
    QStringList pairs;
    pairs.reserve(query.size());
    for (auto it = query.constBegin(); it != query.constEnd(); ++it)
        pairs << escapeQueryPart(it.key()) + u'=' + escapeQueryPart(it.value().toString());
    return s + (s.contains(u'?') ? u'&' : u'?') + pairs.join(u'&');
}

QString WICStringCategory::stringByAddingURLEncodedQueryDictionary(const QString& s, const QVariantMap& query)
{
    QVariantMap encoded;
    for (auto it = query.constBegin(); it != query.constEnd(); ++it)
        encoded.insert(it.key(), urlEncoded(it.value().toString()));
    return stringByAddingQueryDictionary(s, encoded);
}

std::optional<QStringList> WICStringCategory::getChineseString(const QString& s)
{
    QStringList runs;
    qsizetype last = -2;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        if (c < 0x4E01 || c > 0x9FFE)
            continue;
        if (i == last + 1)
            runs.last() += s[i];
        else
            runs << QString(s[i]);
        last = i;
    }
    if (runs.isEmpty())
        return std::nullopt;
    return runs;
}

int WICStringCategory::versionStringCompare(const QString& s, const QString& other)
{
    // Main versions compare part by part as numbers ("1.10" is newer than "1.9").
    const QStringList a = s.split(u'a');
    const QStringList b = other.split(u'a');
    if (const int c = compareMainVersions(a.first(), b.first()); c != 0)
        return c;
    // A version without an alpha part is newer than the same version with one.
    if (a.size() < b.size())
        return 1;
    if (a.size() > b.size())
        return -1;
    if (a.size() == 1)
        return 0;
    return compareNumbers(QStringView(a[1]).trimmed(), QStringView(b[1]).trimmed());
}

QString WICStringCategory::md5Hash(const QString& s) { return WICDataCategory::md5Hash(s.toUtf8()); }

QString WICStringCategory::sha1Hash(const QString& s) { return WICDataCategory::sha1Hash(s.toUtf8()); }

QString WICStringCategory::base64String(const QString& s) { return WICDataCategory::base64Encoding(s.toUtf8()); }

std::optional<QString> WICStringCategory::aes128EncryptString(const QString& s, const QString& key,
                                                              const QString& iv, const QString& salt)
{
    const auto encrypted = WICDataCategory::aes128Encrypt(s.toUtf8(), key, iv, salt);
    if (!encrypted)
        return std::nullopt;
    return WICDataCategory::base64Encoding(*encrypted);
}

std::optional<QString> WICStringCategory::aes128DecryptString(const QString& s, const QString& key,
                                                              const QString& iv, const QString& salt)
{
    // Callers of this form read "no bytes" as the empty text; only bad UTF-8 is none.
    const auto decoded = WICDataCategory::dataWithBase64EncodedString(s);
    if (!decoded)
        return QString();
    const auto plain = WICDataCategory::aes128Decrypt(*decoded, key, iv, salt);
    if (!plain || plain->isEmpty())
        return QString();
    return strictUtf8(*plain);
}

std::optional<QString> WICStringCategory::des3EncryptString(const QString& s, const QString& key)
{
    const auto encrypted = WICDataCategory::des3EncryptWithKey(s.toUtf8(), key);
    if (!encrypted)
        return std::nullopt;
    return WICDataCategory::base64Encoding(*encrypted);
}

std::optional<QString> WICStringCategory::des3DecryptString(const QString& s, const QString& key)
{
    const auto decoded = WICDataCategory::dataWithBase64EncodedString(s);
    if (!decoded)
        return std::nullopt;
    const auto plain = WICDataCategory::des3DecryptWithKey(*decoded, key);
    if (!plain)
        return std::nullopt;
    return strictUtf8(*plain);
}

bool WICStringCategory::isEqualToStringArray(const QString& s, const QStringList& array)
{
    return array.contains(s);
}

QVariant objectCheckedAtIndex(const QVariantList& array, qsizetype index)
{
    if (index < 0 || index >= array.size())
        return {};
    const QVariant& v = array.at(index);
    if (v.typeId() == QMetaType::Nullptr)
        return {};
    return v;
}
