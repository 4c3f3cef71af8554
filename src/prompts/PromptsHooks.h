#pragma once
// Calls the prompt-box queue and the link router make into pages built beside or above them: the
// sign-in window, the update reminder, the anti-fraud notice and the activation interstitial.
// Each owner fills its slots when the app starts, tests fill them with recorders; an empty slot
// does nothing and answers an empty value. Slots are filled and called on the main thread.
#include "platform/HookSlot.h"

class QWidget;

struct PromptsHooks {
    template <class Signature>
    using Slot = platform::HookSlot<Signature>;

    static PromptsHooks& shared();

    // Opens the sign-in window on its first page ("//login" and "//signup").
    Slot<void()> showLoginPopBox{"showLoginPopBox"};

    // Boxes 1 and 8, laid over the host window. Each answers whether a box is now on screen; a box
    // on screen sends SkipBoxManager::clickAfterShowBox when the user has answered it, and a box
    // that was not shown leaves the queue at once.
    Slot<bool(QWidget* host)> showVersionBox{"showVersionBox"};
    Slot<bool(QWidget* host)> skipBoxAntiFraudView{"skipBoxAntiFraudView"};

    // Prepares the activation interstitial of ad slot "2100"; once it is ready the owner hands it
    // to SkipBoxManager::queueActivateAd. Nothing is queued when it cannot be prepared.
    Slot<void()> prepareActivateAd{"prepareActivateAd"};
};
