#pragma once
// What the line chooser asks of the speed-test side: a new speed-test page for its toolbar's
// button, and the group signal test it starts when its lines are shown. The app fills both at
// start; an empty slot makes nothing and starts nothing. Main thread only.
#include "platform/HookSlot.h"

#include <functional>
#include <memory>

class QObject;
class QWidget;
class WISDServerLineInfo;

struct SpeedTestHooks {
    template <class Signature>
    using Slot = platform::HookSlot<Signature>;
    using LinePtr = std::shared_ptr<WISDServerLineInfo>;
    using LineBlock = std::function<void(const LinePtr& line)>;

    static SpeedTestHooks& shared();

    // A new speed-test page, which the caller parents and lays over its list. btmCellClick runs
    // after the page removed itself; connectClick gets the line the user wants to connect to.
    Slot<QWidget*(bool isConnecting, std::function<void()> btmCellClick, LineBlock connectClick)>
        makeLineSpeedView{"makeLineSpeedView"};
    // Starts the group signal test when lines are loaded and its window allows. showSignal shows
    // one line's level on its icon; it is called only while lineView lives.
    Slot<void(QObject* lineView, LineBlock showSignal)> updateNetDealy{"updateNetDealy"};
};
