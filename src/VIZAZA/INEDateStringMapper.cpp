/*
 * Converts between dates and texts in two steps. It first translates a Unicode date pattern into
 * Qt's format language, then lets the system locale parse or format with it. A null text or
 * format, an invalid date, or a text that does not parse gives none.
 */
#include "VIZAZA/INEDateStringMapper.h"

#include <QLocale>

namespace {

// Qt literals go inside single quotes, with any quote inside doubled; for example, it's becomes
// 'it''s'.
QString quoted(const QString& literal)
{
    QString escaped = literal;
    escaped.replace(QLatin1String("'"), QLatin1String("''"));
    return u'\'' + escaped + u'\'';
}

// Unicode date pattern -> Qt's format language. Letters that Qt has no counterpart for are left
// out; literal text is quoted so that Qt never reads it as a field.
QString qtFormat(const QString& pattern)
{
    QString out;
    QString literal;
    auto flushLiteral = [&] {
        if (!literal.isEmpty())
            out += quoted(literal);
        literal.clear();
    };
    qsizetype i = 0;
    while (i < pattern.size()) {
        const QChar c = pattern.at(i);
        if (c == u'\'') {
            // A quoted run ends at the next quote. An unclosed quote takes the rest of the pattern
            // as literal text.
            const qsizetype close = pattern.indexOf(u'\'', i + 1);
            if (close == i + 1) {  // '' is one quote
                literal += u'\'';
                i += 2;
                continue;
            }
            const qsizetype end = close < 0 ? pattern.size() : close;
            literal += pattern.mid(i + 1, end - i - 1);
            i = end + 1;
            continue;
        }
        // Characters that are not letters, such as '-' or ':', are gathered as literal text and
        // quoted together, so Qt reads none of them as a field.
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))) {
            literal += c;
            ++i;
            continue;
        }
        // A field is a run of one repeated letter, and the run length n picks the Qt form; for
        // example, "MMM" gives the short month name.
        qsizetype n = 1;
        while (i + n < pattern.size() && pattern.at(i + n) == c)
            ++n;
        i += n;
        QString field;
        switch (c.unicode()) {
        case u'y':
        case u'u':
            // Only exactly two letters give the two-digit year. y, yyy and yyyy all become yyyy.
            field = n == 2 ? QStringLiteral("yy") : QStringLiteral("yyyy");
            break;
        case u'M':
        case u'L':
            field = QString(qMin<qsizetype>(n, 4), u'M');
            break;
        case u'd':
            field = QString(qMin<qsizetype>(n, 2), u'd');
            break;
        case u'E':
            field = n >= 4 ? QStringLiteral("dddd") : QStringLiteral("ddd");
            break;
        case u'H':
        case u'k':
            field = QString(qMin<qsizetype>(n, 2), u'H');
            break;
        case u'h':
        case u'K':
            field = QString(qMin<qsizetype>(n, 2), u'h');
            break;
        case u'm':
            field = QString(qMin<qsizetype>(n, 2), u'm');
            break;
        case u's':
            field = QString(qMin<qsizetype>(n, 2), u's');
            break;
        case u'S':
            // Any run of S becomes Qt's three-digit milliseconds, zzz.
            field = QStringLiteral("zzz");
            break;
        case u'a':
            field = QStringLiteral("AP");
            break;
        case u'z':
        case u'Z':
        case u'v':
        case u'V':
        case u'O':
        case u'x':
        case u'X':
            // Every time-zone letter maps to Qt's single time-zone field t.
            field = QStringLiteral("t");
            break;
        default:
            // Any other letter produces no field and is dropped, leaving nothing in its place.
            break;
        }
        if (!field.isEmpty()) {
            // Pending literal text is written before the field so the order is kept; for example,
            // "yyyy-MM" becomes yyyy'-'MM.
            flushLiteral();
            out += field;
        }
    }
    flushLiteral();
    return out;
}

}  // namespace

std::optional<QDateTime> INEDateStringMapper::stringToDate(const QString& text, const QString& format)
{
    if (text.isNull() || format.isNull())
        return std::nullopt;
    const QDateTime date = QLocale::system().toDateTime(text, qtFormat(format));
    if (!date.isValid())
        return std::nullopt;
    return date;
}

std::optional<QString> INEDateStringMapper::dateToString(const QDateTime& date, const QString& format)
{
    if (!date.isValid() || format.isNull())
        return std::nullopt;
    return QLocale::system().toString(date, qtFormat(format));
}
