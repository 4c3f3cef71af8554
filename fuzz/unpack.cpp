// unPackData on arbitrary bytes, both ways. The input is also sealed with each key set as if it
// were the decrypted reply, so the fuzzer reaches the UTF-8, gunzip and JSON steps behind the cipher.
#include "core/ext/WICDataCategory.h"
#include "core/net/WICNetworkPackRequest.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const WICNetworkPackRequest pack;
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));

    (void)pack.unPackData(input, false);
    (void)pack.unPackData(input, true);

    if (const auto sealed = pack.normalEncrypt().aes128EncryptData(input))
        (void)pack.unPackData(WICDataCategory::base64Encoding(*sealed).toUtf8(), false);
    if (const auto sealed = pack.compressEncrypt().aes128EncryptData(input))
        (void)pack.unPackData(WICDataCategory::base64Encoding(*sealed).toUtf8(), true);
    return 0;
}
