#pragma once
// Calls the kit makes into subsystems above it. The app fills the slots in its installHooks() at
// start-up and tests fill them with recorders; an empty slot does nothing. Slots are filled and
// called on the main thread.
#include "platform/HookSlot.h"

#include <QString>
#include <functional>

namespace ui {

struct UiHooks {
    template <class Signature>
    using Slot = platform::HookSlot<Signature>;
    // Completion of the device guest's sign-in: (success, status, msg).
    using TouristLoginCompletion = std::function<void(bool, int, const QString&)>;

    // Records "AlertWords" {"msg": text} for a text the user was shown.
    Slot<void(const QString&)> recordClientServerWithMsg{"recordClientServerWithMsg"};
    // Whether somebody (the device guest included) is signed in.
    Slot<bool()> isLogin{"isLogin"};
    // Signs the device guest in; the completion arrives on the main thread.
    Slot<void(TouristLoginCompletion)> doTouristLogin{"doTouristLogin"};

    static UiHooks& shared();
};

}  // namespace ui
