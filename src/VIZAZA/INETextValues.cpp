/*
 * Reads leading integers and flags out of texts, and reduces variants to int32 by clamping rather
 * than wrapping. intValue skips blanks, takes an optional sign and the leading decimal digits, and
 * adds them up in 64 bits. boolValue hands the text to the platform conversion unchanged.
 * intValueOf picks a path by the variant's type and sends texts through intValue.
 */
#include "VIZAZA/INETextValues.h"

#include "platform/TextValues.h"

#include <cmath>
#include <limits>

namespace INETextValues {

namespace {
// The limits are widened to 64 bits so that the accumulator and qBound can compare against them
// without overflowing.
constexpr qint64 kMax = std::numeric_limits<qint32>::max();
constexpr qint64 kMin = std::numeric_limits<qint32>::min();

// Returns the first index at or after i that QChar::isSpace rejects, or text.size() when
// everything from there on is blank.
qsizetype skipBlanks(const QString& text, qsizetype i)
{
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    return i;
}
}  // namespace

qint32 intValue(const QString& text)
{
    qsizetype i = skipBlanks(text, 0);
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    qint64 value = 0;
    while (i < text.size() && text.at(i) >= u'0' && text.at(i) <= u'9') {
        value = value * 10 + (text.at(i).unicode() - u'0');
        // The cap is kMax + 1 rather than kMax so that "-2147483648" negates to exactly kMin.
        // "99999999999" is held at 2147483648, which qBound then brings down to 2147483647.
        if (value > kMax + 1)
            value = kMax + 1;  // saturated; the rest of the digits cannot bring it back
        ++i;
    }
    // A sign with no digits after it leaves value at 0, so "-" and "+x" both read 0.
    if (negative)
        value = -value;
    return qint32(qBound(kMin, value, kMax));
}

bool boolValue(const QString& text)
{
    return platform::textvalues::boolValue(text);
}

qint32 intValueOf(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::QString:
        return intValue(value.toString());
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // NaN reads 0 before any clamping is tried.
        if (std::isnan(d))
            return 0;
        // 64-bit integers are clamped from their own value, because a double cannot hold every
        // qint64 exactly.
        if (value.metaType().id() == QMetaType::LongLong)
            return qint32(qBound(kMin, value.toLongLong(), kMax));
        if (value.metaType().id() == QMetaType::ULongLong)
            return qint32(qMin<quint64>(value.toULongLong(), quint64(kMax)));
        // Other numbers are cut toward zero and then held at the limits: 3.9 gives 3, -3.9 gives
        // -3, and 1e12 gives 2147483647.
        return qint32(qBound(double(kMin), std::trunc(d), double(kMax)));
    }
    // Any other type, an invalid variant among them, reads 0.
    default:
        return 0;
    }
}

}  // namespace INETextValues
