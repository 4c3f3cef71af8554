#pragma once
// The one way to hand work between threads: the work runs on a queue (a SerialQueue or the shared
// background pool) and its result comes back on the thread of a context object, through that
// thread's event loop. When the context is destroyed first, the result is dropped: nothing is
// ever called on a destroyed object.
//
//     platform::async([bytes] { return parse(bytes); }, this, [this](Parsed parsed) { show(parsed); });
//     platform::async(m_queue, [] { return load(); }, this, [this](Data data) { apply(data); });
//
// - done runs later on the context's thread, never inline, even when the work ends at once.
// - The work must not touch the context; done may. Both must be copyable; the result need not be.
// - A dropped result is destroyed without done being called, on whichever thread drops it.
// - Results from one SerialQueue reach one context in the order the work ran.
// - The context's thread needs a running event loop (the main thread has one); a null context
//   drops every result.
//
// ContextGuard is the piece underneath, for work that reports more than once (one report per
// fetch of a batch): it posts calls to the context's thread from any thread, and drops them once
// the context is gone.
#include "platform/Dispatch.h"

#include <QObject>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace platform {

class ContextGuard {
public:
    ContextGuard() = default;
    // Made while context is alive, on any thread; copies share one view of the context.
    explicit ContextGuard(QObject* context);

    // Queues fn to run on the context's thread. It is dropped if the context is destroyed before
    // it runs; false when the context is gone already (fn is then destroyed here).
    bool post(std::function<void()> fn) const;
    // Whether the context still lives (a hint: it may be destroyed right after).
    bool alive() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

namespace async_detail {

void run(SerialQueue* queue, std::function<void()> job);  // no queue: the shared background pool

template <class Work, class Done>
std::function<void()> job(Work&& work, QObject* context, Done&& done)
{
    return [guard = ContextGuard(context), work = std::forward<Work>(work),
            done = std::forward<Done>(done)]() mutable {
        using Result = std::invoke_result_t<Work&>;
        if constexpr (std::is_void_v<Result>) {
            work();
            guard.post([done]() mutable { done(); });
        } else {
            // Shared so that the posted call stays copyable whatever the result is.
            auto result = std::make_shared<Result>(work());
            guard.post([done, result]() mutable { done(std::move(*result)); });
        }
    };
}

}  // namespace async_detail

// Runs work() on the shared background pool, then done(result) on context's thread.
template <class Work, class Done>
void async(Work&& work, QObject* context, Done&& done)
{
    async_detail::run(nullptr, async_detail::job(std::forward<Work>(work), context, std::forward<Done>(done)));
}

// Runs work() on queue, after what is queued there already, then done(result) on context's thread.
template <class Work, class Done>
void async(SerialQueue& queue, Work&& work, QObject* context, Done&& done)
{
    async_detail::run(&queue, async_detail::job(std::forward<Work>(work), context, std::forward<Done>(done)));
}

}  // namespace platform
