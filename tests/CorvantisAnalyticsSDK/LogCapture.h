#pragma once
// Collects what the library's logger writes while the fixture lives, with the logger switched as asked.
#include "CorvantisAnalyticsSDK/ZALogger.h"
#include "support/MessageCapture.h"

class LogCapture : public testsupport::MessageCapture {
public:
    explicit LogCapture(bool enabled)
    {
        ZALogger::enableLog(enabled);
        (void)ZALogger::isLoggerEnabled();  // waits until the switch is applied
    }
    ~LogCapture()
    {
        ZALogger::enableLog(false);
        (void)ZALogger::isLoggerEnabled();
    }
};
