/*
 * Parses VELMO_OS_VERSION into major.minor.patch and compares it with a wanted major and minor;
 * with the variable empty, the struct's defaults stand.
 */
#include "platform/SystemInfo.h"

#include <QStringList>

namespace platform {

OsVersion osVersion()
{
    OsVersion v;
    const QString text = QString::fromLocal8Bit(qgetenv("VELMO_OS_VERSION")).trimmed();
    if (text.isEmpty())
        return v;
    const QStringList parts = text.split('.');
    // Absent or non-numeric parts read as 0, so "16" gives 16.0.0.
    v.major = parts.value(0).toInt();
    v.minor = parts.value(1).toInt();
    v.patch = parts.value(2).toInt();
    return v;
}

bool osAtLeast(int major, int minor)
{
    const OsVersion v = osVersion();
    // Minor counts only when the majors match: 15.2 passes (15, 1) and fails (16).
    return v.major != major ? v.major > major : v.minor >= minor;
}

}  // namespace platform
