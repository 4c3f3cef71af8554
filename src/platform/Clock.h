#pragma once
// The app's notion of "now". Tests replace it to step across days and expiry times without sleeping.
#include <QDateTime>
#include <functional>

namespace platform::clock {

QDateTime now();          // local time
qint64 nowMSecs();        // milliseconds since 1970
// Replaces the time source (an empty function restores the system clock).
void setSource(std::function<QDateTime()> source);

}  // namespace platform::clock
