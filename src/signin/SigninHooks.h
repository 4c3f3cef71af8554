#pragma once
// Calls the sign-in window makes into the account windows built beside it: the bind-phone window
// and the password-recovery window. Their owner fills the slots when the app starts, tests fill
// them with recorders; an empty slot does nothing. Filled and called on the main thread.
#include "platform/HookSlot.h"

struct SigninHooks {
    template <class Signature>
    using Slot = platform::HookSlot<Signature>;

    static SigninHooks& shared();

    // Builds the bind-phone form in its shared window and shows the window.
    Slot<void()> showBindPhoneView{"showBindPhoneView"};
    // Builds the password-recovery page in its shared window and shows the window.
    Slot<void()> showFindPwdPopBox{"showFindPwdPopBox"};
};
