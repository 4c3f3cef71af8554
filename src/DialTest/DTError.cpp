#include "DialTest/DTError.h"

#include <cstring>

namespace dterror {

DTError posix(int errnum)
{
    char buffer[256] = {};
    // The GNU form answers a pointer that may or may not be the buffer.
    const char* text = strerror_r(errnum, buffer, sizeof buffer);
    return {NSPOSIXErrorDomain, errnum, QString::fromLocal8Bit(text)};
}

}  // namespace dterror
