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
    const quint64 limit = negative ? kMax + 1 : kMax;
    quint64 value = 0;
    for (; i < text.size() && text.at(i) >= u'0' && text.at(i) <= u'9'; ++i) {
        const quint64 digit = quint64(text.at(i).unicode() - u'0');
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
    for (const QChar c : token)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    bool ok = false;
    const qulonglong value = token.toULongLong(&ok);
    if (!ok || value > qulonglong(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    return qint64(value);
}

bool isDecimal(QStringView text)
{
    const qsizetype dot = text.indexOf(u'.');
    const QStringView whole = dot < 0 ? text : text.left(dot);
    const QStringView fraction = dot < 0 ? QStringView() : text.mid(dot + 1);
    if (whole.isEmpty() || (dot >= 0 && fraction.isEmpty()))
        return false;
    auto digits = [](QStringView part) {
        for (const QChar c : part)
            if (c < u'0' || c > u'9')
                return false;
        return true;
    };
    return digits(whole) && digits(fraction);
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
    for (size_t i = 0; i < counters.size(); ++i)
        counters[i] = leadingInteger(parts.at(qsizetype(i)));
    return counters;
}

std::optional<IpFlowRecord> readIpFlowLine(const QString& line)
{
    const QStringList tokens = line.simplified().split(u' ', Qt::SkipEmptyParts);
    if (tokens.size() < 6)
        return std::nullopt;
    IpFlowRecord record;
    record.kind = tokens.at(0);
    record.name = tokens.at(1);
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

QStringList readHistory(const QByteArray& data)
{
    const auto& table = platform::netext::history::table();
    QStringList lines;
    qsizetype offset = 4;
    while (offset >= 0 && offset <= data.size() - 2) {
        const quint16 field = quint16(quint8(data.at(offset)) | (quint8(data.at(offset + 1)) << 8));
        const qsizetype length = field % 1000;
        const qsizetype start = offset + 2;
        if (length > data.size() - start)
            break;
        offset = start + length;
        if (length > kMaxHistoryLineBytes)
            continue;
        QByteArray body = data.mid(start, length);
        for (qsizetype i = 0; i < length; ++i)
            body[i] = char(quint8(body.at(i)) ^ table[size_t((length + i) % qsizetype(table.size()))]);
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString line = utf8.decode(body);
        if (!utf8.hasError())
            lines.append(line);
    }
    return lines;
}

QByteArray writeHistory(const QStringList& lines) { return platform::netext::history::encode(lines); }

std::optional<int> compareHistoryTimes(const QString& a, const QString& b)
{
    if (!isDecimal(a) || !isDecimal(b))
        return std::nullopt;
    auto split = [](QStringView text) {
        const qsizetype dot = text.indexOf(u'.');
        QStringView whole = dot < 0 ? text : text.left(dot);
        QStringView fraction = dot < 0 ? QStringView() : text.mid(dot + 1);
        while (whole.size() > 1 && whole.front() == u'0')
            whole = whole.mid(1);
        while (!fraction.isEmpty() && fraction.back() == u'0')
            fraction.chop(1);
        return std::pair{whole, fraction};
    };
    const auto [wholeA, fractionA] = split(a);
    const auto [wholeB, fractionB] = split(b);
    if (wholeA.size() != wholeB.size())
        return wholeA.size() < wholeB.size() ? -1 : 1;
    if (const int c = wholeA.compare(wholeB); c != 0)
        return c < 0 ? -1 : 1;
    // Trailing zeros are gone, so the plain text order of the fractions is their numeric order.
    const int c = fractionA.compare(fractionB);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

HistoryClearing clearHistory(const QStringList& lines, const QString& untilTime)
{
    HistoryClearing result;
    for (const QString& line : lines) {
        const QStringList fields = line.split(u' ');
        if (fields.size() < 3)
            continue;
        const QString& time = fields.at(0).contains(QLatin1String("tcp")) ? fields.at(2) : fields.at(1);
        const std::optional<int> order = compareHistoryTimes(time, untilTime);
        if (!order || *order > 0)
            result.kept.append(line);
        else
            result.deleted.append(line);
    }
    return result;
}

}  // namespace INEChannelRecords
