// Feeds arbitrary bytes to the status datagram decoder: a probe or a bad name gives nothing,
// never a crash, and whatever decodes encodes back to the datagram up to its name's end, the
// name cut as the decoder cuts a long one (to its cap, before a character that would not fit).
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
    const QByteArray sent = datagram.mid(4, (zero >= 0 ? zero : datagram.size()) - 4);
    if (!again.startsWith(datagram.left(4)) || !again.endsWith('\0'))
        std::abort();
    const QByteArray name = again.mid(4, again.size() - 5);
    if (!sent.startsWith(name))
        std::abort();
    const qsizetype cap = platform::netext::kMaxStatusNameBytes;
    if (sent.size() <= cap ? name.size() != sent.size() : name.size() > cap)
        std::abort();
    // A long name is cut at the last character start within the cap: what is left out up to the
    // cap are the continuation bytes of a character that would not fit whole.
    for (qsizetype i = name.size() + 1; sent.size() > cap && i <= cap; ++i)
        if ((quint8(sent.at(i)) & 0xc0) != 0x80 || (!name.isEmpty() && (quint8(sent.at(name.size())) & 0xc0) == 0x80))
            std::abort();
    return 0;
}
