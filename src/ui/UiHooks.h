#pragma once
// Calls the kit makes into subsystems above it. The app fills the slots at start-up and tests
// fill them with recorders; an empty slot does nothing.
#include <QString>
#include <functional>

namespace ui {

struct UiHooks {
    // Completion of the device guest's sign-in: (success, status, msg).
    using TouristLoginCompletion = std::function<void(bool, int, const QString&)>;

    // Records "AlertWords" {"msg": text} for a text the user was shown.
    std::function<void(const QString&)> recordClientServerWithMsg;
    // Whether somebody (the device guest included) is signed in.
    std::function<bool()> isLogin;
    // Signs the device guest in; the completion arrives on the main thread.
    std::function<void(TouristLoginCompletion)> doTouristLogin;

    static UiHooks& shared();
};

}  // namespace ui
