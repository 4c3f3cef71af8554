// Feeds arbitrary text to the configuration text reader, as a rule file arrives from the service:
// the reader never fails on content, writing adds no section, and after one pass (which drops
// what cannot be written and settles the FINAL line) writing and reading change nothing.
#include "platform/netext/ConfigText.h"

#include <cstdint>
#include <cstdlib>

using namespace platform::netext;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto first = configtext::read(text);
    if (!first)
        std::abort();
    const auto written = configtext::write(*first);
    if (!written)
        return 0;
    const auto second = configtext::read(*written);
    if (!second)
        std::abort();
    for (const QString& name : second->keys())
        if (!first->contains(name))
            std::abort();
    // From the second pass on, writing and reading change nothing.
    const auto rewritten = configtext::write(*second);
    const auto third = rewritten ? configtext::read(*rewritten) : std::optional<QVariantMap>(QVariantMap());
    if (!third || *third != *second || (rewritten && configtext::write(*third) != rewritten))
        std::abort();
    return 0;
}
