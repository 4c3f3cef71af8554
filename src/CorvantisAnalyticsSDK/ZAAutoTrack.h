#pragma once
// Automatic tracking hooks. Three methods of the method table stand for the moments the hooks
// follow: a page about to appear ("viewWillAppear", sent by the event filter on a page's show
// event), a window shown for the first time ("windowDidLoad"), and a control sending its action
// ("sendAction:to:from:", sent by the event filter for Qt's own buttons and tab bars, and by
// widget kits through ZAApplication::sendAction). Enabling automatic tracking exchanges each of
// them with the library's own, which records the event and then runs the original.
#include <QObject>
#include <functional>

class QWidget;

// The application's action dispatch.
struct ZAApplication {
    // Controls that are not Qt buttons or tab bars (a widget kit's own) send every action through
    // here: the action runs exactly once and its result is answered. The sender is the control;
    // the target may be none.
    static bool sendAction(const std::function<bool()>& action, QObject* target, QObject* sender);
};

namespace ZAAutoTrack {

// Exchanges the hooks once per process and installs the application-wide event filter on the
// application object (waiting for it when there is none yet).
void enableAutoTrack();
// Records "$AppClick" for a control (only the sender is used).
void autotrack_track(const std::function<bool()>& action, QObject* target, QObject* sender);

}  // namespace ZAAutoTrack
