#include "platform/Clock.h"

#include <mutex>

namespace platform::clock {

namespace {
std::mutex g_mutex;
std::function<QDateTime()> g_source;
}  // namespace

QDateTime now()
{
    std::function<QDateTime()> source;
    {
        std::lock_guard lock(g_mutex);
        source = g_source;
    }
    return source ? source() : QDateTime::currentDateTime();
}

qint64 nowMSecs() { return now().toMSecsSinceEpoch(); }

void setSource(std::function<QDateTime()> source)
{
    std::lock_guard lock(g_mutex);
    g_source = std::move(source);
}

}  // namespace platform::clock
