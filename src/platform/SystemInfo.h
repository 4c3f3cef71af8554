#pragma once
#include <QString>

namespace platform {

// The operating-system version the app's version tests see: 15.0 unless VELMO_OS_VERSION says otherwise.
struct OsVersion {
    int major = 15;
    int minor = 0;
    int patch = 0;
};
OsVersion osVersion();
bool osAtLeast(int major, int minor = 0);

}  // namespace platform
