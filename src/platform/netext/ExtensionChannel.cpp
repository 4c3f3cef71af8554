/*
 * Encodes and decodes the byte formats the client and the tunnel extension exchange: scrambled
 * flow-history records, the status datagram, and the boot time read from /proc/stat. encode and
 * decode are inverses: each record's length field and unscrambling depend only on the record's
 * byte length. clearUntil uses timeOfLine and compareTimes to split decoded lines into kept and
 * deleted. These are free functions with no state, apart from the constant table.
 */
#include "platform/netext/ExtensionChannel.h"

#include <QFile>
#include <QStringDecoder>
#include <cstring>

namespace platform::netext {

namespace history {

const std::array<quint8, 11>& table()
{
    static constexpr std::array<quint8, 11> t{0x5a, 0x13, 0xc7, 0x2e, 0x91, 0x6b, 0xf4, 0x08, 0xb3, 0x4d, 0xe6};
    return t;
}

QByteArray header() { return QByteArray::fromHex("89504e47"); }

namespace {
// Accepts digits with at most one dot that has digits on both sides: "12.5" passes, while "1.",
// ".5" and "1.2.3" fail because the second part would be empty or hold a dot.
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
void scramble(char* bytes, qsizetype length)
{
    const auto& t = table();
    for (qsizetype i = 0; i < length; ++i)
        bytes[i] = char(quint8(bytes[i]) ^ t[size_t((length + i) % 11)]);
}
}  // namespace

QByteArray encodeRecord(const QString& line)
{
    QByteArray body = line.toUtf8();
    const qsizetype length = body.size();
    if (length > kMaxLineBytes)
        return {};
    scramble(body.data(), length);
    // The length stays below 1000 (at most 511), so decode recovers it with % 1000. The largest
    // field is 12511, which fits 16 bits. For L = 20: 20 % 13 = 7, so the field is 7020, and 7020
    // % 1000 gives 20.
    const quint16 field = quint16(length + 1000 * (length % 13));
    QByteArray out;
    out.reserve(length + 2);
    out.append(char(field & 0xff));
    out.append(char(field >> 8));
    out.append(body);
    return out;
}

QByteArray encode(const QStringList& lines)
{
    QByteArray out = header();
    for (const QString& line : lines)
        out.append(encodeRecord(line));
    return out;
}

QStringList decode(const QByteArray& data)
{
    QStringList lines;
    // Skips the header bytes without checking them. Data shorter than six bytes yields no lines.
    qsizetype offset = 4;
    while (offset + 2 <= data.size()) {
        const quint16 field = quint16(quint8(data.at(offset)) | (quint8(data.at(offset + 1)) << 8));
        const qsizetype length = field % 1000;
        const qsizetype end = offset + 2 + length;
        if (end > data.size())
            break;
        // A field can give a length up to 999. An oversized record is stepped over whole, so the
        // records after it still line up.
        if (length > kMaxLineBytes) {
            offset = end;
            continue;
        }
        QByteArray body = data.mid(offset + 2, length);
        scramble(body.data(), length);
        // A fresh decoder per record means one bad record does not make the next one fail.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString line = utf8.decode(body);
        if (!utf8.hasError())
            lines.append(line);
        offset = end;
    }
    return lines;
}

std::optional<QString> timeOfLine(const QString& line)
{
    const QStringList fields = line.split(u' ');
    if (fields.size() < 3)
        return std::nullopt;
    return fields.at(0).contains(QStringLiteral("tcp")) ? fields.at(2) : fields.at(1);
}

std::optional<int> compareTimes(const QString& a, const QString& b)
{
    if (!isDecimal(a) || !isDecimal(b))
        return std::nullopt;
    auto split = [](QStringView text) {
        const qsizetype dot = text.indexOf(u'.');
        QStringView whole = dot < 0 ? text : text.left(dot);
        QStringView fraction = dot < 0 ? QStringView() : text.mid(dot + 1);
        // Leading zeros are stripped, keeping one digit: "007" becomes "7" and "0" stays "0".
        // Whole parts are then compared by length first, so "9" comes before "10".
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

Clearing clearUntil(const QStringList& lines, const QString& untilTime)
{
    Clearing result;
    for (const QString& line : lines) {
        const auto time = timeOfLine(line);
        if (!time)
            continue;
        const std::optional<int> order = compareTimes(*time, untilTime);
        // Equal times count as not later, so a line stamped exactly at untilTime is deleted.
        if (!order || *order > 0)
            result.kept.append(line);
        else
            result.deleted.append(line);
    }
    return result;
}

}  // namespace history

QByteArray encodeStatusDatagram(qint32 code, const QString& name)
{
    QByteArray out(4, '\0');
    // The code is copied in host byte order, matching decodeStatusDatagram's memcpy.
    std::memcpy(out.data(), &code, 4);
    out.append(name.toUtf8());
    out.append('\0');
    return out;
}

std::optional<StatusDatagram> decodeStatusDatagram(const QByteArray& datagram)
{
    // A 5-byte datagram, a code plus a zero byte, passes and gives an empty name.
    if (datagram.size() <= 4)
        return std::nullopt;
    StatusDatagram d;
    std::memcpy(&d.code, datagram.constData(), 4);
    QByteArray name = datagram.mid(4);
    const qsizetype zero = name.indexOf('\0');
    if (zero >= 0)
        name.truncate(zero);
    if (name.size() > kMaxStatusNameBytes) {
        // Cut before the character the cap would split (its UTF-8 continuation bytes are 10xxxxxx).
        qsizetype end = kMaxStatusNameBytes;
        // name.at(kMaxStatusNameBytes) exists because the name is longer than the cap. Backing
        // over continuation bytes stops at the lead byte, and the truncate then drops that byte as
        // well.
        while (end > 0 && (quint8(name.at(end)) & 0xc0) == 0x80)
            --end;
        name.truncate(end);
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    d.name = utf8.decode(name);
    if (utf8.hasError())
        return std::nullopt;
    return d;
}

qint64 bootTimeFromProcStat(const QByteArray& procStat)
{
    for (const QByteArray& line : procStat.split('\n')) {
        if (!line.startsWith("btime "))
            continue;
        bool ok = false;
        const qint64 t = line.mid(6).trimmed().toLongLong(&ok);
        // Only the first "btime" line is used; an unparsable or non-positive value gives 0 without
        // looking further.
        return ok && t > 0 ? t : 0;
    }
    return 0;
}

qint64 bootTime()
{
    QFile f(QStringLiteral("/proc/stat"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // /proc files report size 0: read until the end.
    return bootTimeFromProcStat(f.readAll());
}

}  // namespace platform::netext
