#pragma once
// Work that blocks until the network answers (a name lookup) never runs on the main thread:
// called there, it runs on a thread of its own and its result comes back to the main thread.
// Nobody waits for that thread. Once the application object is gone the result is dropped, so
// a lookup still hanging while the process quits touches nothing that quitting tore down.
#include "platform/Async.h"
#include "platform/Dispatch.h"

#include <QCoreApplication>
#include <functional>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

namespace dialtest {

// work() on its own thread, then done(result) on the main thread; both inline, one after the
// other, when the caller is not the main thread.
template <class Work, class Done>
void offMainThread(Work work, Done done)
{
    if (!platform::isMainThread()) {
        done(work());
        return;
    }
    std::thread([guard = platform::ContextGuard(QCoreApplication::instance()), work = std::move(work),
                 done = std::move(done)]() mutable {
        using Result = std::invoke_result_t<Work&>;
        auto result = std::make_shared<Result>(work());
        guard.post([done = std::move(done), result]() mutable { done(std::move(*result)); });
    }).detach();
}

// The block a thread of its own calls with its outcome: made on the main thread, it hands the
// outcome to the main thread (dropped once the application is gone); made elsewhere, it is the
// block itself.
template <class... Args>
std::function<void(Args...)> backOnMainThread(std::function<void(Args...)> block)
{
    if (!platform::isMainThread())
        return block;
    return [guard = platform::ContextGuard(QCoreApplication::instance()), block = std::move(block)](Args... args) {
        guard.post([block, args...] {
            if (block)
                block(args...);
        });
    };
}

}  // namespace dialtest
