#include "platform/Clock.h"

#include <atomic>
#include <mutex>

namespace platform::clock {

namespace {

// Readings check one atomic word and take the lock only for a replaced source, so the system
// clock path costs what the bare clock read costs.
enum Mode : int { System, Fake, Source };

std::atomic<int> g_mode{System};
std::atomic<qint64> g_fakeMSecs{0};
std::mutex g_mutex;  // guards the two fields below and every change of g_mode
std::function<QDateTime()> g_source;
bool g_fake = false;

void updateModeLocked()
{
    g_mode.store(g_fake ? Fake : g_source ? Source : System, std::memory_order_release);
}

QDateTime fromSource()
{
    std::function<QDateTime()> source;
    {
        std::lock_guard lock(g_mutex);
        source = g_source;
    }
    // The source may have been taken away since the mode was read.
    return source ? source() : QDateTime::currentDateTime();
}

}  // namespace

QDateTime now()
{
    switch (g_mode.load(std::memory_order_acquire)) {
    case System:
        return QDateTime::currentDateTime();
    case Fake:
        return QDateTime::fromMSecsSinceEpoch(g_fakeMSecs.load(std::memory_order_acquire));
    default:
        return fromSource();
    }
}

qint64 nowMSecs()
{
    switch (g_mode.load(std::memory_order_acquire)) {
    case System:
        return QDateTime::currentMSecsSinceEpoch();
    case Fake:
        return g_fakeMSecs.load(std::memory_order_acquire);
    default:
        return fromSource().toMSecsSinceEpoch();
    }
}

void setSource(std::function<QDateTime()> source)
{
    std::lock_guard lock(g_mutex);
    g_source = std::move(source);
    updateModeLocked();
}

namespace detail {

void setFakeMSecs(qint64 msecs)
{
    g_fakeMSecs.store(msecs, std::memory_order_release);
    std::lock_guard lock(g_mutex);
    if (!g_fake) {
        g_fake = true;
        updateModeLocked();
    }
}

void clearFake()
{
    std::lock_guard lock(g_mutex);
    g_fake = false;
    updateModeLocked();
}

}  // namespace detail

}  // namespace platform::clock
