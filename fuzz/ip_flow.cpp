// Feeds arbitrary text to the "ip_flow" line reader, one line per input line: whatever it
// accepts has tokens within their limits and counters that are whole, non-negative numbers.
#include "VIZAZA/INEChannelRecords.h"

#include <cstdint>
#include <cstdlib>

using namespace INEChannelRecords;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QString& line : text.split(u'\n')) {
        const auto record = readIpFlowLine(line);
        if (!record)
            continue;
        if (record->kind.isEmpty() || record->name.isEmpty() || record->kind.toUtf8().size() > kMaxIpFlowKindBytes ||
            record->name.toUtf8().size() > kMaxIpFlowNameBytes)
            std::abort();
        for (const qint64 counter : record->counters)
            if (counter < 0)
                std::abort();
    }
    return 0;
}
