#pragma once
// The app's notion of "now". Tests replace it to step across days and expiry times without
// sleeping: a FakeClock (Timer.h) also drives the app's timers; setSource only answers readings.
#include <QDateTime>
#include <functional>

namespace platform::clock {

// Both are safe from any thread. With the system clock nowMSecs() costs what the bare clock read
// costs (no lock); now() adds Qt's local-time conversion.
QDateTime now();          // local time
qint64 nowMSecs();        // milliseconds since 1970

// Replaces the time source that readings answer (an empty function restores the system clock).
// An installed FakeClock takes precedence over it.
void setSource(std::function<QDateTime()> source);

namespace detail {
// For FakeClock only: from the first call on, readings answer msecs, until clearFake().
void setFakeMSecs(qint64 msecs);
void clearFake();
}  // namespace detail

}  // namespace platform::clock
