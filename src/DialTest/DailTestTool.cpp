/*
 * Static helpers that turn the app clock and byte counts into the numbers and texts the probe
 * reports use.
 */
#include "DialTest/DailTestTool.h"

#include <array>

qint64 DailTestTool::getDateTimeTOMilliSeconds(const QDateTime& date) { return date.toMSecsSinceEpoch(); }

QString DailTestTool::getCurrentTime()
{
    return platform::clock::now().toString(QStringLiteral("yyyy-MM-dd HH-mm-ss"));
}

QString DailTestTool::formatSize(double size)
{
    static constexpr std::array<const char*, 12> kUnits{"KB", "MB", "GB", "TB", "PB", "EB",
                                                        "ZB", "YB", "BB", "NB", "DB", "CB"};
    // The first division turns bytes into KB. The loop then moves up a unit once the figure
    // reaches 1000, so 1048576 bytes gives 1024 KB and then "1.00 MB".
    double value = size / 1024;
    std::size_t unit = 0;
    // Past the last unit the value is written in that unit, however large.
    while (value >= 1000 && unit + 1 < kUnits.size()) {
        value /= 1024;
        ++unit;
    }
    return QString::asprintf("%.2f %s", value, kUnits[unit]);
}
