#pragma once
// What the activation interstitial needs of the prompt-box queue beyond its enqueue: taking the
// prepared interstitial (box 4's view) and the signal that a box has closed. The queue fills the
// slots when the app starts, tests fill them with recorders; an empty slot does nothing.
// Main thread only.
#include "platform/HookSlot.h"

class QWidget;

struct VLAdHooks {
    template <class Signature>
    using Slot = platform::HookSlot<Signature>;

    static VLAdHooks& shared();

    // The interstitial waiting for its turn as box 4; null clears it.
    Slot<void(QWidget* view)> setTmpShowInView{"setTmpShowInView"};
    Slot<void()> clickAfterShowBox{"clickAfterShowBox"};
};
