// Feeds arbitrary bytes to the probe library's response parser as a server may send them, in two
// reads (the first byte says where the first ends): the header search stays inside the buffer,
// the body it moves on is exactly the bytes after the header, a status never reads as 0 or 1,
// chunk decoding yields only bytes it was given, and no inflate passes its cap.
#include "DialTest/DialDataParser.h"
#include "platform/Settings.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr qint64 kCap = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool capped = [] {
        platform::settings::setOverride(platform::settings::Key::DialTestMaxResponseBytes, int(kCap));
        return true;
    }();
    (void)capped;
    if (size == 0)
        return 0;
    const QByteArray input(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const qsizetype split = qsizetype(data[0]) * input.size() / 255;

    DialDataParser parser;
    QByteArray buffer;
    qint64 headerLength = -1;
    for (const QByteArray& piece : {input.left(split), input.mid(split)}) {
        if (piece.isEmpty())
            continue;  // a read always brings bytes
        buffer += piece;
        const Header& header = parser.parseHeaderData(buffer);
        if (!parser.isFindHeader())
            continue;
        if (headerLength < 0)
            headerLength = parser.lastReadLenght();
        if (headerLength < 2 || headerLength > buffer.size() || buffer.mid(headerLength - 2, 2) != "\r\n")
            std::abort();
        const qint32 status = header.getStatus();
        if (status == 0 || status == 1)
            std::abort();
        const QByteArray& body = parser.getBodyData(buffer);
        if (body != buffer.mid(headerLength))
            std::abort();
        const QByteArray answer = parser.recevResponse(body);
        if (answer.size() > std::max<qint64>(kCap, 2 * buffer.size()))
            std::abort();
    }

    DialDataParser chunks;
    if (chunks.parseChunk(input).size() > input.size())
        std::abort();
    const std::optional<QByteArray> inflated = DialDataParser::inflate(input, 4096);
    if (inflated && inflated->size() > 4096)
        std::abort();
    return 0;
}
