/*
 * Turns the texts the tunnel extension writes into checked values. The total-flow text is read
 * leniently, taking the leading integer of each comma-separated part. An ip-flow line must carry
 * whole decimal counters that fit a signed 64-bit value, or the whole line is dropped. The history
 * functions pass the encoded bytes, line lists and time comparisons to platform::netext::history
 * and only repack its clearing result into HistoryClearing.
 */
#include "VIZAZA/INEChannelRecords.h"

#include "platform/netext/ExtensionChannel.h"

#include <QStringDecoder>
#include <limits>

namespace INEChannelRecords {

namespace {

// The leading integer of a text: blanks, an optional sign, then digits up to the first other
// character.
qint64 leadingInteger(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'-' || text.at(i) == u'+')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    constexpr quint64 kMax = quint64(std::numeric_limits<qint64>::max());
    // A negative number may reach one past qint64's maximum, because the minimum's magnitude is
    // one larger. For example, "-9223372036854775808" yields the minimum exactly.
    const quint64 limit = negative ? kMax + 1 : kMax;
    quint64 value = 0;
    for (; i < text.size() && text.at(i) >= u'0' && text.at(i) <= u'9'; ++i) {
        const quint64 digit = quint64(text.at(i).unicode() - u'0');
        // This tests for overflow without overflowing: value*10+digit exceeds limit exactly when
        // value exceeds (limit-digit)/10. So twenty nines clamp to the maximum instead of
        // wrapping.
        if (value > (limit - digit) / 10) {
            value = limit;
            // The rest of the digits cannot bring it back into range.
            break;
        }
        value = value * 10 + digit;
    }
    if (negative)
        return value == kMax + 1 ? std::numeric_limits<qint64>::min() : -qint64(value);
    return qint64(value);
}

std::optional<qint64> wholeCounter(const QString& token)
{
    if (token.isEmpty())
        return std::nullopt;
    // Only ASCII digits pass, which rejects signs and blanks before toULongLong sees the token.
    for (const QChar c : token)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    bool ok = false;
    const qulonglong value = token.toULongLong(&ok);
    // A value beyond qint64's maximum cannot be stored as a counter, so it fails the whole line
    // instead of wrapping.
    if (!ok || value > qulonglong(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    return qint64(value);
}

}  // namespace

std::optional<std::array<qint64, 4>> readTotalFlow(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    const QStringList parts = text.split(u',');
    if (parts.size() != 4)
        return std::nullopt;
    std::array<qint64, 4> counters{};
    // A part that starts without digits yields 0, so "a,1,2,3" gives {0,1,2,3}.
    for (size_t i = 0; i < counters.size(); ++i)
        counters[i] = leadingInteger(parts.at(qsizetype(i)));
    return counters;
}

std::optional<IpFlowRecord> readIpFlowLine(const QString& line)
{
    // simplified() turns each run of whitespace into one space, so tabs also separate tokens.
    // Tokens after the sixth are ignored.
    const QStringList tokens = line.simplified().split(u' ', Qt::SkipEmptyParts);
    if (tokens.size() < 6)
        return std::nullopt;
    IpFlowRecord record;
    record.kind = tokens.at(0);
    record.name = tokens.at(1);
    // The limits count UTF-8 bytes, not characters, so a name of 13 three-byte characters (39
    // bytes) fails.
    if (record.kind.toUtf8().size() > kMaxIpFlowKindBytes || record.name.toUtf8().size() > kMaxIpFlowNameBytes)
        return std::nullopt;
    for (size_t i = 0; i < record.counters.size(); ++i) {
        const auto value = wholeCounter(tokens.at(qsizetype(i) + 2));
        if (!value)
            return std::nullopt;
        record.counters[i] = *value;
    }
    return record;
}

QStringList readHistory(const QByteArray& data) { return platform::netext::history::decode(data); }

QByteArray writeHistory(const QStringList& lines) { return platform::netext::history::encode(lines); }

std::optional<int> compareHistoryTimes(const QString& a, const QString& b)
{
    return platform::netext::history::compareTimes(a, b);
}

HistoryClearing clearHistory(const QStringList& lines, const QString& untilTime)
{
    auto c = platform::netext::history::clearUntil(lines, untilTime);
    return {std::move(c.kept), std::move(c.deleted)};
}

}  // namespace INEChannelRecords
