#include "DialTest/DailStringUtil.h"

#include <QByteArray>
#include <limits>

namespace {

// The same six characters that C's isspace accepts in the C locale.
bool isBlank(QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v'; }

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

qsizetype skipBlanks(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    return i;
}

// Digits are subtracted from a negative running value. Once another digit would pass the type's
// minimum, the remaining digits are skipped and the result saturates. Example for qint32:
// "2147483648" lands exactly on the minimum without saturating and, being positive, returns the
// maximum; "-2147483649" saturates and returns the minimum.
template <typename T>
T integerValue(QStringView text)
{
    qsizetype i = skipBlanks(text);
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    // Accumulated as a negative number, whose range is the wider one.
    constexpr T lowest = std::numeric_limits<T>::min();
    T value = 0;
    bool saturated = false;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        const T digit = T(text[i].unicode() - u'0');
        // The division truncates toward zero, which makes it the smallest running value that still
        // leaves room for value * 10 - digit.
        if (saturated || value < (lowest + digit) / 10) {
            saturated = true;
            continue;
        }
        value = value * 10 - digit;
    }
    if (saturated)
        return negative ? lowest : std::numeric_limits<T>::max();
    if (negative)
        return value;
    return value == lowest ? std::numeric_limits<T>::max() : T(-value);
}

}  // namespace

std::optional<QString> DailStringUtil::substring(const std::optional<QString>& text, const std::optional<QString>& begin,
                                                 const std::optional<QString>& end)
{
    if (!text || !begin || !end || begin->isEmpty() || end->isEmpty())
        return std::nullopt;
    const qsizetype b = text->indexOf(*begin, 0, Qt::CaseInsensitive);
    if (b < 0)
        return std::nullopt;
    // The end marker is searched only after the begin marker, so the two cannot overlap. An end
    // marker directly after begin gives an empty text, not none.
    const qsizetype from = b + begin->size();
    const qsizetype e = text->indexOf(*end, from, Qt::CaseInsensitive);
    if (e < 0)
        return std::nullopt;
    return text->mid(from, e - from);
}

std::optional<QString> DailStringUtil::substringFromString(const std::optional<QString>& text,
                                                           const std::optional<QString>& marker)
{
    if (!text || !marker || marker->isEmpty())
        return std::nullopt;
    const qsizetype at = text->indexOf(*marker);
    // A marker at the very end counts as missing, so a present result is never empty.
    if (at < 0 || at + marker->size() >= text->size())
        return std::nullopt;
    return text->mid(at + marker->size());
}

std::optional<QString> DailStringUtil::substringToString(const std::optional<QString>& text,
                                                         const std::optional<QString>& marker)
{
    if (!text || !marker || marker->isEmpty())
        return std::nullopt;
    const qsizetype at = text->indexOf(*marker);
    if (at < 0)
        return std::nullopt;
    // A marker at position 0 gives an empty text rather than none.
    return text->left(at);
}

qint32 DailStringUtil::intValue(QStringView text) { return integerValue<qint32>(text); }

qint64 DailStringUtil::longLongValue(QStringView text) { return integerValue<qint64>(text); }

// Example: "  -12.5e3kg" gives -12500. "3e" and "3e+" drop the dangling exponent and give 3. A
// lone "." or "-" has no digit and gives 0.
double DailStringUtil::doubleValue(QStringView text)
{
    qsizetype i = skipBlanks(text);
    const qsizetype start = i;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        ++i;
    qsizetype digits = 0;
    for (; i < text.size() && isDigit(text[i]); ++i)
        ++digits;
    if (i < text.size() && text[i] == u'.')
        for (++i; i < text.size() && isDigit(text[i]); ++i)
            ++digits;
    if (digits == 0)
        return 0;
    qsizetype end = i;
    if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        qsizetype j = i + 1;
        if (j < text.size() && (text[j] == u'-' || text[j] == u'+'))
            ++j;
        if (j < text.size() && isDigit(text[j])) {
            while (j < text.size() && isDigit(text[j]))
                ++j;
            end = j;
        }
    }
    // QByteArray's reading is the C locale's, whatever the process locale says.
    bool ok = false;
    const double value = text.mid(start, end - start).toLatin1().toDouble(&ok);
    return ok ? value : 0;
}
