#pragma once
// One slot of a hooks object: a call that a lower library makes into a layer above it. The owner
// fills it once at start-up (its installHooks()), tests fill it with a recorder, and an empty slot
// does nothing and answers the return type's default. Slots are filled and called on the main
// thread; debug builds stop with the slot's name when one is called from another thread.
//
// A hooks object is a plain struct of named slots:
//     struct CoreHooks {
//         static CoreHooks& shared();
//         platform::HookSlot<void(bool shouldRequest)> getServerLine{"getServerLine"};
//     };
#include <functional>
#include <type_traits>
#include <utility>

namespace platform {

namespace hook_detail {
// Stops the program (debug builds) when a slot is called away from the main thread; a process
// without an application object has no main thread to hold to.
void checkMainThread(const char* slotName);
}  // namespace hook_detail

template <class Signature>
class HookSlot;

template <class R, class... Args>
class HookSlot<R(Args...)> {
public:
    using Function = std::function<R(Args...)>;

    explicit HookSlot(const char* name) : m_name(name) {}

    // Fills (or, with an empty function, empties) the slot.
    HookSlot& operator=(Function fn)
    {
        m_fn = std::move(fn);
        return *this;
    }

    const char* name() const { return m_name; }
    explicit operator bool() const { return static_cast<bool>(m_fn); }

    R operator()(Args... args) const
    {
#ifndef NDEBUG
        hook_detail::checkMainThread(m_name);
#endif
        if (!m_fn) {
            if constexpr (std::is_void_v<R>)
                return;
            else
                return R{};
        }
        return m_fn(std::forward<Args>(args)...);
    }

private:
    const char* m_name;
    Function m_fn;
};

}  // namespace platform
