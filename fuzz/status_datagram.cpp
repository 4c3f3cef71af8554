// Feeds arbitrary bytes to the status datagram decoder: a probe or a bad name gives nothing,
// never a crash, and whatever decodes encodes back to the datagram up to its name's end.
#include "platform/netext/ExtensionChannel.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray datagram(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto decoded = platform::netext::decodeStatusDatagram(datagram);
    if (size <= 4) {
        if (decoded)
            std::abort();
        return 0;
    }
    if (!decoded)
        return 0;
    const QByteArray again = platform::netext::encodeStatusDatagram(decoded->code, decoded->name);
    const qsizetype zero = datagram.indexOf('\0', 4);
    const QByteArray expected = zero >= 0 ? datagram.left(zero + 1) : datagram + '\0';
    if (again != expected)
        std::abort();
    return 0;
}
