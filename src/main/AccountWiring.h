#pragma once
// The sign-in window and the account windows behind their slots. They carry the web engine (the
// behaviour verification), which the client must not map at start, so the client does not link
// them until they can be loaded on first use; their tests install them after installHooks().

namespace velmo {

void installAccountWindows();

}  // namespace velmo
