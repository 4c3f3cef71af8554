#pragma once
// The probe library's clock, date text and size text.
#include "platform/Clock.h"

#include <QDateTime>
#include <QString>

class DailTestTool {
public:
    // Milliseconds since 1970 of the date, truncated toward zero.
    static qint64 getDateTimeTOMilliSeconds(const QDateTime& date);
    // "Now" of the socket tests: getDateTimeTOMilliSeconds of the current date. The download test
    // reads it once per counted byte, so it is the app clock's plain reading (a FakeClock steps it).
    static qint64 currentMilliSeconds() { return platform::clock::nowMSecs(); }
    // The current local date and time as "yyyy-MM-dd HH-mm-ss".
    static QString getCurrentTime();
    // A byte count or a rate in bytes per second in units of powers of 1024 with two decimals:
    // 500 gives "0.49 KB", 1024000 gives "0.98 MB".
    static QString formatSize(double size);
};
