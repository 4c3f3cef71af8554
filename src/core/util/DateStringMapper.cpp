/*
 * Turns Unicode date patterns into Qt format strings and uses them to read and write dates in the
 * Gregorian calendar. The module also compares day texts and converts between second counts and
 * "h:mm:ss" texts. qtFormat scans the pattern and collects quoted text and non-letter characters
 * into a pending literal. That literal is flushed, quoted when needed, before each run of letters,
 * and each run is mapped by mapRun. stringToDate and dateToString both go through qtFormat;
 * compareOneDay and timestampSwitchTime are built on them.
 */
#include "core/util/DateStringMapper.h"
#include "platform/Clock.h"

#include <QCalendar>
#include <QLocale>
#include <QStringList>
#include <limits>

namespace {

// Wraps a literal in single quotes and doubles any quote inside it, Qt's escape for literal text:
// "it's" gives "'it''s'".
QString quoted(const QString& literal)
{
    QString s = literal;
    s.replace(u'\'', QLatin1String("''"));
    return u'\'' + s + u'\'';
}

// Maps a run of n equal letters to Qt letters. "yyy" gives "yyyy", because only n == 2 keeps two
// digits. "SSS" gives "zzz" milliseconds, whatever n is. A letter with no mapping comes back
// quoted, so "GG" stays the literal text "'GG'".
QString mapRun(QChar letter, qsizetype n)
{
    switch (letter.unicode()) {
    case 'y':
    case 'u': return n == 2 ? QStringLiteral("yy") : QStringLiteral("yyyy");
    case 'M':
    // 'L' is handled like 'M'; four or more letters give the full month name.
    case 'L': return n == 1 ? QStringLiteral("M") : n == 2 ? QStringLiteral("MM") : n == 3 ? QStringLiteral("MMM") : QStringLiteral("MMMM");
    case 'd': return n == 1 ? QStringLiteral("d") : QStringLiteral("dd");
    case 'H': return n == 1 ? QStringLiteral("H") : QStringLiteral("HH");
    case 'h': return n == 1 ? QStringLiteral("h") : QStringLiteral("hh");
    case 'm': return n == 1 ? QStringLiteral("m") : QStringLiteral("mm");
    case 's': return n == 1 ? QStringLiteral("s") : QStringLiteral("ss");
    case 'S': return QStringLiteral("zzz");
    case 'a': return QStringLiteral("AP");
    // One to three 'E' letters give the short day name.
    case 'E': return n >= 4 ? QStringLiteral("dddd") : QStringLiteral("ddd");
    default: return quoted(QString(n, letter));
    }
}

// Integer at the start of a text, as the platform's intValue reads it (held at the int32 limits).
qint64 leadingInt(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    qint64 v = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        v = v * 10 + (text[i].unicode() - '0');
        // Stops reading once the value passes the int32 maximum plus one, so a long run of digits
        // cannot overflow. The extra one lets "-2147483648" reach exactly the int32 minimum after
        // the sign is applied.
        if (v > qint64(std::numeric_limits<qint32>::max()) + 1)
            break;
    }
    v = negative ? -v : v;
    // Out-of-range values are clamped: "99999999999" gives 2147483647.
    return qBound(qint64(std::numeric_limits<qint32>::min()), v, qint64(std::numeric_limits<qint32>::max()));
}

}  // namespace

// For example, "yyyy-MM-dd'T'HH" yields "yyyy-MM-dd'T'HH": "-" passes through bare, and "T" is
// quoted again because it is a letter.
QString DateStringMapper::qtFormat(const QString& pattern)
{
    QString out;
    QString literal;
    qsizetype i = 0;
    // Quotes only literals that hold a letter or a quote, since Qt would read those as fields.
    // Plain punctuation such as "-" or ":" stays unquoted.
    const auto flushLiteral = [&] {
        bool needsQuotes = false;
        for (const QChar c : literal)
            needsQuotes = needsQuotes || c.isLetter() || c == u'\'';
        out += needsQuotes ? quoted(literal) : literal;
        literal.clear();
    };
    while (i < pattern.size()) {
        const QChar c = pattern[i];
        if (c == u'\'') {
            // Outside a quoted section, two adjacent quotes give one literal quote.
            if (i + 1 < pattern.size() && pattern[i + 1] == u'\'') {
                literal += u'\'';
                i += 2;
                continue;
            }
            // A quote that is never closed takes the rest of the pattern as literal text.
            const qsizetype close = pattern.indexOf(u'\'', i + 1);
            const qsizetype stop = close < 0 ? pattern.size() : close;
            literal += pattern.mid(i + 1, stop - i - 1);
            i = stop + 1;
            continue;
        }
        // Only ASCII letters form fields; every other character is literal.
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) {
            flushLiteral();
            qsizetype j = i;
            while (j < pattern.size() && pattern[j] == c)
                ++j;
            out += mapRun(c, j - i);
            i = j;
            continue;
        }
        literal += c;
        ++i;
    }
    flushLiteral();
    return out;
}

std::optional<QDateTime> DateStringMapper::stringToDate(const QString& text, const QString& format)
{
    // Only null texts count as none; an empty text still goes on to parsing and fails there.
    if (text.isNull() || format.isNull())
        return std::nullopt;
    // Any mismatch between the text and the format gives an invalid date, which is reported as
    // none.
    QDateTime date = QDateTime::fromString(text, qtFormat(format), QCalendar(QCalendar::System::Gregorian));
    if (!date.isValid())
        return std::nullopt;
    return date;
}

std::optional<QString> DateStringMapper::dateToString(const std::optional<QDateTime>& date, const QString& format)
{
    if (!date || !date->isValid() || format.isNull())
        return std::nullopt;
    // Converts to local time first, so a UTC date prints with local clock values.
    return date->toLocalTime().toString(qtFormat(format), QCalendar(QCalendar::System::Gregorian));
}

int DateStringMapper::compareOneDay(const QString& oneDay, const QString& anotherDay)
{
    // Both sides are compared as parsed dates, not as text. A day that fails to parse makes the
    // result 0.
    const auto a = stringToDate(oneDay, QStringLiteral("yyyy-MM-dd"));
    const auto b = stringToDate(anotherDay, QStringLiteral("yyyy-MM-dd"));
    if (!a || !b)
        return 0;
    return *a > *b ? 1 : (*a < *b ? -1 : 0);
}

QString DateStringMapper::timestampSwitchTime(qint64 timestamp, const QString& formatter)
{
    // The timestamp is in milliseconds since the epoch. A null format gives an empty text.
    return dateToString(QDateTime::fromMSecsSinceEpoch(timestamp), formatter).value_or(QString());
}

QString DateStringMapper::getNowTimeTimestamp3()
{
    return QString::number(platform::clock::nowMSecs());
}

double DateStringMapper::stringToTimeInterval(const QString& text)
{
    if (text.isNull())
        return 0;
    // "1:02:03" gives 3600 + 120 + 3 = 3723, and "2:30" gives 150. One part or four parts give 0.
    // Each part is read by leadingInt, so "2x" counts as 2.
    const QStringList parts = text.split(u':');
    if (parts.size() == 3)
        return double(leadingInt(parts[0]) * 3600 + leadingInt(parts[1]) * 60 + leadingInt(parts[2]));
    if (parts.size() == 2)
        return double(leadingInt(parts[0]) * 60 + leadingInt(parts[1]));
    return 0;
}

QString DateStringMapper::timeIntervalToString(qint32 seconds)
{
    // 3723 gives h 1, m 2, s 3, so "01:02:03". 150 gives "02:30" with no hour field. 36000 gives
    // "10:00:00".
    const qint32 h = seconds / 3600;
    const qint32 m = (seconds % 3600) / 60;
    const qint32 s = seconds % 60;
    QString hours;
    if (seconds >= 36000)
        hours = QString::asprintf("%d:", h);
    else if (seconds >= 3600)
        hours = QString::asprintf("0%d:", h);
    const QString minutes = m < 10 ? QString::asprintf("0%d:", m) : QString::asprintf("%d:", m);
    const QString secs = s < 10 ? QString::asprintf("0%d", s) : QString::asprintf("%d", s);
    return hours + minutes + secs;
}
