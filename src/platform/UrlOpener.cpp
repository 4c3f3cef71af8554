#include "platform/UrlOpener.h"

#include <mutex>

namespace platform {

namespace {

std::mutex g_mutex;

UrlOpener& handler()
{
    static UrlOpener fn;
    return fn;
}

}  // namespace

bool openURL(const QUrl& url)
{
    UrlOpener fn;
    {
        std::lock_guard lock(g_mutex);
        fn = handler();
    }
    // Called outside the lock: a handler may itself replace the handler.
    return fn ? fn(url) : false;
}

UrlOpener setUrlOpener(UrlOpener opener)
{
    std::lock_guard lock(g_mutex);
    UrlOpener previous = std::move(handler());
    handler() = std::move(opener);
    return previous;
}

}  // namespace platform
