#include "platform/Async.h"

#include <QMetaObject>
#include <mutex>

namespace platform {

// The context pointer is cleared, under the lock, from the context's own destroyed signal. A call
// is posted only under the same lock, so it is posted to a live object, and postTo drops a call
// whose object is destroyed before it runs.
struct ContextGuard::State {
    std::mutex mutex;
    QObject* context = nullptr;
    // Made with the guard, while the context surely lives: a pointer made later, on a poster's
    // thread, could meet the context half destroyed.
    QPointer<QObject> pointer;
    QMetaObject::Connection watch;

    ~State() { QObject::disconnect(watch); }
};

ContextGuard::ContextGuard(QObject* context)
{
    if (!context)
        return;
    m_state = std::make_shared<State>();
    m_state->context = context;
    m_state->pointer = context;
    std::weak_ptr<State> weak = m_state;
    // Direct: runs inside the context's destructor, before its pending events go.
    m_state->watch = QObject::connect(context, &QObject::destroyed, [weak] {
        if (auto state = weak.lock()) {
            std::lock_guard lock(state->mutex);
            state->context = nullptr;
        }
    });
}

bool ContextGuard::post(std::function<void()> fn) const
{
    if (!m_state)
        return false;
    std::lock_guard lock(m_state->mutex);
    if (!m_state->context)
        return false;
    postTo(m_state->pointer, std::move(fn));
    return true;
}

bool ContextGuard::alive() const
{
    if (!m_state)
        return false;
    std::lock_guard lock(m_state->mutex);
    return m_state->context != nullptr;
}

void async_detail::run(SerialQueue* queue, std::function<void()> job)
{
    if (queue)
        queue->async(std::move(job));
    else
        dispatchBackground(std::move(job));
}

}  // namespace platform
