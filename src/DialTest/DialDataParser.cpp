/*
 * Parses an HTTP response as it builds up in one growing buffer. parseHeaderData looks for the
 * blank line that ends the header, parses the lines before it into a Header, and records the
 * header length in m_lastReadLenght. getBodyData then copies every byte past that offset into
 * m_bodyData and moves the offset forward. recevResponse checks the body against Content-Length or
 * the chunked terminator, has parseChunk join chunk data into m_useBodyData, and inflates gzip
 * bodies under the configured size cap. clearData resets this state between responses, keeping
 * only the first header's time.
 */
#include "DialTest/DialDataParser.h"

#include "DialTest/DailStringUtil.h"
#include "DialTest/DailTestTool.h"
#include "platform/Settings.h"

#include <QByteArrayView>
#include <QList>
#include <algorithm>
#include <limits>
#include <zlib.h>

namespace {

// This is 2^32, the ceiling for a scanned chunk size; capping there keeps value * 16 within 64
// bits however many digits follow.
constexpr quint64 kHexSaturated = 0x100000000ull;

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// A line containing "HTTP/" and a space is taken as the status line. Any line with a non-empty
// name before its first colon and text after it becomes a field, so a later duplicate name
// replaces the earlier one.
Header headerFromLines(const QList<QByteArray>& lines)
{
    Header header;
    for (const QByteArray& bytes : lines) {
        const QString line = QString::fromLatin1(bytes);
        if (line.contains(QLatin1String("HTTP/")) && line.contains(u' ')) {
            const QStringList words = line.split(u' ');
            header.headerDict.insert(QStringLiteral("protocol"), words.value(0));
            // For example, "HTTP/1.1 200 OK" gives protocol "HTTP/1.1" and status "200".
            header.headerDict.insert(QStringLiteral("status"), words.value(1));
        }
        const qsizetype colon = line.indexOf(u':');
        if (colon >= 0) {
            const QString name = line.left(colon);
            const QString value = line.mid(colon + 1);
            if (!name.isEmpty() && !value.isEmpty())
                header.headerDict.insert(name, value);
        }
    }
    return header;
}

}  // namespace

std::optional<QString> Header::value(const QString& name) const
{
    const auto it = headerDict.constFind(name);
    if (it == headerDict.cend())
        return std::nullopt;
    return *it;
}

qint32 Header::getStatus() const
{
    const qint32 status = DailStringUtil::intValue(headerDict.value(QStringLiteral("status")));
    // The unsigned comparison catches only 0 and 1; a negative status such as -5 becomes a large
    // unsigned number and is returned unchanged.
    return quint32(status) <= 1 ? 200 : status;
}

void DialDataParser::HexScan::feed(char c)
{
    const int d = hexDigit(c);
    switch (state) {
    // Blanks before the number are skipped and one sign is accepted; no blank is accepted after
    // it.
    case State::Blank:
        if (isBlank(c))
            return;
        if (c == '+' || c == '-') {
            negative = c == '-';
            state = State::Sign;
            return;
        }
        [[fallthrough]];
    case State::Sign:
        // A leading 0 counts as a digit by itself, so "0" reads as zero, and "0x1A" goes on
        // through the prefix to 26.
        if (c == '0') {
            sawDigit = true;
            state = State::Zero;
        } else if (d >= 0) {
            sawDigit = true;
            value = quint64(d);
            state = State::Digits;
        } else {
            state = State::Done;
        }
        return;
    case State::Zero:
        if (c == 'x' || c == 'X') {
            state = State::Prefix;
            return;
        }
        [[fallthrough]];
    case State::Prefix:
    case State::Digits:
        if (d < 0) {
            state = State::Done;
            return;
        }
        // Each digit shifts the value one hex place, so "1a" gives 1 and then 26. Any non-hex
        // character ends the scan for good.
        value = std::min(value * 16 + quint64(d), kHexSaturated);
        state = State::Digits;
        return;
    case State::Done:
        return;
    }
}

qint32 DialDataParser::HexScan::result() const
{
    // A saturated value reads as 0xFFFFFFFF, which as qint32 is -1. A minus sign negates in
    // unsigned arithmetic, so "-1" also gives -1.
    quint32 v = value >= kHexSaturated ? 0xFFFFFFFFu : quint32(value);
    if (negative)
        v = 0u - v;
    return qint32(v);
}

DialDataParser::DialDataParser() { clearData(); }

void DialDataParser::clearData()
{
    m_useBodyData = QByteArray();
    m_baseHeader = Header();
    m_bodyData = QByteArray();
    m_lastReadLenght = 0;
    m_lastReadBodyLenght = 0;
    m_count = 0;
    m_isFindHeader = false;
    m_isFindBody = false;
    m_headerScan = 0;
}

const Header& DialDataParser::parseHeaderData(const QByteArray& data)
{
    if (m_isFindHeader)
        return m_baseHeader;
    // The header ends at the first line that is exactly "\r\n": at the start of the buffer or
    // right after a "\n".
    const qint64 size = data.size();
    // A buffer shorter than the point the last scan reached means a new response, so the search
    // starts over.
    if (m_headerScan > size)
        m_headerScan = 0;
    qint64 end = -1;
    if (data.startsWith("\r\n")) {
        end = 2;
    } else {
        const qint64 at = QByteArrayView(data).indexOf(QByteArrayView("\n\r\n"), m_headerScan);
        if (at >= 0)
            end = at + 3;
    }
    if (end < 0) {
        // The next search starts two bytes back, so a "\n\r\n" split across two reads is still
        // found.
        m_headerScan = std::max<qint64>(0, size - 2);
        return m_baseHeader;
    }
    QList<QByteArray> lines;
    // The head drops the final blank line but keeps each field line's "\r\n". With "HTTP/1.1 200
    // OK\r\nA: b\r\n\r\n" the end is 25, the head is 23 bytes in two lines, and the body starts at
    // byte 25.
    const QByteArray head = data.left(end - 2);
    qsizetype from = 0;
    while (from < head.size()) {
        const qsizetype nl = head.indexOf('\n', from);
        const qsizetype stop = nl < 0 ? head.size() : nl + 1;
        lines.append(head.mid(from, stop - from));
        from = stop;
    }
    m_lastReadLenght = end;
    m_isFindHeader = true;
    m_baseHeader = headerFromLines(lines);
    // Set once per parser; clearData leaves it alone, so later responses keep the first header's
    // time.
    if (m_firtHttp200Time == 0)
        m_firtHttp200Time = DailTestTool::currentMilliSeconds();
    return m_baseHeader;
}

const QByteArray& DialDataParser::getBodyData(const QByteArray& data)
{
    // Only bytes beyond the last offset are copied, so repeated calls with the grown buffer never
    // add a byte twice.
    if (m_lastReadLenght < data.size()) {
        m_bodyData.append(data.constData() + m_lastReadLenght, data.size() - m_lastReadLenght);
        m_lastReadLenght = data.size();
    }
    return m_bodyData;
}

QByteArray DialDataParser::recevResponse(const QByteArray& body)
{
    const std::optional<QString> transfer = m_baseHeader.getTransferEncoding();
    if (!transfer || !transfer->contains(QLatin1String("chunked"))) {
        const std::optional<QString> length = m_baseHeader.getContentLength();
        // A plain body counts as complete only when its length equals Content-Length exactly;
        // shorter reads add nothing.
        if (length && !length->isEmpty() && body.size() == DailStringUtil::longLongValue(*length) && m_useBodyData)
            m_useBodyData->append(body);
    } else if (isChickBodyDataisAll(body)) {
        parseChunk(body);
    }
    const std::optional<QString> encoding = m_baseHeader.getContentEncoding();
    if (encoding && encoding->contains(QLatin1String("gzip")) && m_useBodyData && !m_useBodyData->isEmpty())
        m_useBodyData = inflate(*m_useBodyData, maxResponseBytes());
    return m_useBodyData.value_or(QByteArray());
}

bool DialDataParser::isChickBodyDataisAll(const QByteArray& body)
{
    // An empty body cannot change the answer, so the last answer stands.
    if (body.isEmpty())
        return m_isFindBody;
    // Read as ISO Latin-1 every byte is one character: only the last six matter.
    m_isFindBody = body.size() >= 7 && body.endsWith("\n0\r\n\r\n");
    return m_isFindBody;
}

QByteArray DialDataParser::parseChunk(const QByteArray& body)
{
    m_lastReadBodyLenght = 0;
    if (body.isEmpty())
        return m_useBodyData.value_or(QByteArray());
    const qint64 size = body.size();
    const char* bytes = body.constData();
    HexScan sizeText;
    qint64 i = 0;
    // For "3\r\nabc\r\n0\r\n\r\n", the '\n' at 2 reads size 3 and copies "abc". i then jumps to
    // the '\n' at 7 and steps past it, and the "0" line ends the walk at 11.
    while (i < size) {
        const char c = bytes[i];
        if (c == '\n') {
            ++i;
            // A line without a hexadecimal digit keeps the previous chunk's size.
            if (sizeText.sawDigit)
                m_count = sizeText.result();
            // With a positive size, the chunk's data is copied only when it and at least one byte
            // after it are in the buffer. A size of 0 marks the last chunk and ends the walk.
            if (m_count > 0) {
                sizeText = HexScan();
                if (i < size && i + m_count < size) {
                    if (m_useBodyData)
                        m_useBodyData->append(bytes + i, m_count);
                    i += m_count + 1;  // onto the "\n" that ends the chunk's data
                }
            } else if (m_count == 0) {
                break;
            }
        } else if (c != '\r') {
            sizeText.feed(c);
        }
        ++i;
    }
    // Records how far the walk got: just past the last chunk's size line, or the whole body.
    m_lastReadBodyLenght = i;
    return m_useBodyData.value_or(QByteArray());
}

std::optional<QByteArray> DialDataParser::inflate(const QByteArray& data, qint64 maxBytes)
{
    z_stream stream{};
    // Window bits 47 let zlib detect a gzip or a zlib header by itself.
    if (inflateInit2(&stream, 47) != Z_OK)
        return std::nullopt;
    QByteArray out;
    const char* next = data.constData();
    qint64 left = data.size();
    char buffer[64 * 1024];
    int ret = Z_OK;
    bool tooLarge = false;
    while (ret != Z_STREAM_END) {
        if (stream.avail_in == 0 && left > 0) {
            // avail_in is a uInt, so larger inputs are handed to zlib in pieces of at most its
            // maximum.
            const qint64 piece = std::min<qint64>(left, std::numeric_limits<uInt>::max());
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(next));
            stream.avail_in = uInt(piece);
            next += piece;
            left -= piece;
        }
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        // Output goes through a 64 KiB buffer and is appended after each inflate call.
        stream.avail_out = sizeof buffer;
        ret = ::inflate(&stream, Z_NO_FLUSH);
        // A truncated or empty input ends in Z_BUF_ERROR and corrupt data in Z_DATA_ERROR; both
        // leave the loop without a result.
        if (ret != Z_OK && ret != Z_STREAM_END)
            break;
        const qint64 produced = qint64(sizeof buffer) - stream.avail_out;
        // The cap is checked before appending, so the returned data never passes maxBytes.
        if (out.size() + produced > maxBytes) {
            tooLarge = true;
            break;
        }
        out.append(buffer, produced);
    }
    inflateEnd(&stream);
    if (ret != Z_STREAM_END || tooLarge)
        return std::nullopt;
    return out;
}

qint64 DialDataParser::maxResponseBytes()
{
    const int configured = platform::settings::number(platform::settings::Key::DialTestMaxResponseBytes);
    // A setting of zero or below falls back to the built-in default for the same key.
    if (configured > 0)
        return configured;
    return platform::settings::builtIn(platform::settings::Key::DialTestMaxResponseBytes).toLongLong();
}
