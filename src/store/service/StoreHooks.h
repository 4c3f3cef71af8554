#pragma once
// Calls the store services make into the prompt-box queue above them. The app fills the slots at
// start, tests fill them with recorders; an empty slot does nothing. Main thread only. In-app
// links go through core's skipInAppWithUrl slot.
#include "platform/HookSlot.h"

struct StoreHooks {
    template <class Signature>
    using Slot = platform::HookSlot<Signature>;

    // Box code of the unseen-coupons reward pop-up.
    static constexpr int kUnseenCouponsBox = 2;

    static StoreHooks& shared();

    // Appends the box to the prompt-box queue, which shows it when no other box is up.
    Slot<void(int boxCode)> enqueue{"enqueue"};
};
