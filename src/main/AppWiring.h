#pragma once
// The one place where the app's libraries meet: every slot a lower library calls upward is filled
// here with its owner, once, at start.
namespace velmo {

// Fills the slots of every owner that is built. The notice-only client fills none: it must make no
// request, and some owners ask the service as soon as they exist.
void installHooks();

}  // namespace velmo
