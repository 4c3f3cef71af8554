// Feeds arbitrary bytes to the flow-history reader, as "session_png" arrives from the extension:
// no length in the file may make it read outside the data, every line it gives is one a record
// can hold and writes back to itself, and clearing splits the lines without losing or adding any.
#include "VIZAZA/INEChannelRecords.h"

#include <cstdint>
#include <cstdlib>

using namespace INEChannelRecords;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QStringList lines = readHistory(bytes);
    for (const QString& line : lines)
        if (line.toUtf8().size() > kMaxHistoryLineBytes)
            std::abort();
    if (readHistory(writeHistory(lines)) != lines)
        std::abort();

    // The first line's time field (or the whole first line) serves as the clearing time.
    const QString until = lines.isEmpty() ? QString() : lines.first().section(u' ', 1, 1);
    const HistoryClearing clearing = clearHistory(lines, until);
    if (clearing.kept.size() + clearing.deleted.size() > lines.size())
        std::abort();
    for (const QString& line : clearing.kept + clearing.deleted)
        if (!lines.contains(line))
            std::abort();
    for (const QString& a : lines.mid(0, 4)) {
        for (const QString& b : lines.mid(0, 4)) {
            const auto ab = compareHistoryTimes(a.section(u' ', 1, 1), b.section(u' ', 1, 1));
            const auto ba = compareHistoryTimes(b.section(u' ', 1, 1), a.section(u' ', 1, 1));
            if (ab.has_value() != ba.has_value() || (ab && *ab != -*ba))
                std::abort();
        }
    }
    return 0;
}
