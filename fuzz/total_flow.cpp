// Feeds arbitrary text to the "total_flow" reader: it accepts exactly four comma-separated parts
// and reads each one's leading integer, held at the 64-bit limits.
#include "VIZAZA/INEChannelRecords.h"

#include <cstdint>
#include <cstdlib>

using namespace INEChannelRecords;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto counters = readTotalFlow(text);
    if (counters.has_value() != (!text.isEmpty() && text.count(u',') == 3))
        std::abort();
    if (!counters)
        return 0;
    const QStringList parts = text.split(u',');
    for (qsizetype i = 0; i < 4; ++i) {
        bool ok = false;
        const qint64 plain = parts.at(i).toLongLong(&ok);
        if (ok && plain != (*counters)[size_t(i)])
            std::abort();
    }
    return 0;
}
