// Feeds arbitrary text to the Base64 decoders and to both text-decrypt forms: none or a value,
// never a crash, and what decodes must encode back to the same bytes.
#include "core/crypto/WICEncryptHelper.h"
#include "core/ext/WICDataCategory.h"
#include "core/ext/WICStringCategory.h"

#include <cstdint>
#include <cstdlib>

namespace {
const QString kKey = QStringLiteral("Rq7vTn2xLp9wKd4s");
const QString kIv = QStringLiteral("8hWm3zQc6yFb1nVj");
const QString kSalt = QStringLiteral("Gt5kPw9rXe2uMa7h");
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

    if (const auto bytes = WICDataCategory::dataWithBase64EncodedString(text)) {
        if (WICDataCategory::dataWithBase64EncodedString(WICDataCategory::base64Encoding(*bytes)) != bytes)
            std::abort();
    }
    if (const auto bytes = WICDataCategory::dataWithBase64UrlEncodedString(text)) {
        if (WICDataCategory::dataWithBase64UrlEncodedString(WICDataCategory::base64UrlEncoding(*bytes)) != bytes)
            std::abort();
    }

    const auto lenient = WICStringCategory::aes128DecryptString(text, kKey, kIv, kSalt);
    const auto strict = WICEncryptHelper(kKey, kIv, kSalt).aes128DecryptString(text);
    // Whatever the strict form opens, the string extension opens to the same text.
    if (strict && !strict->isEmpty() && lenient != strict)
        std::abort();
    return 0;
}
