#pragma once
// Calls the connection pages make into subsystems built above them: the account pages' bind-phone
// window and the line and routing-mode choosers. Each owner fills its slots when the app starts,
// tests fill them with recorders; an empty slot does nothing, runs no callback and answers an
// empty value. Slots are filled and called on the main thread.
#include "platform/HookSlot.h"

#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <utility>

class QWidget;
class WISDServerLineInfo;

struct ConnectionHooks {
    template <class Signature>
    using Slot = platform::HookSlot<Signature>;
    using LinePtr = std::shared_ptr<WISDServerLineInfo>;
    // A page made for the caller, which parents, pins and later deletes it.
    using PageFactory = Slot<QWidget*()>;

    static ConnectionHooks& shared();

    // ---- Account (bind phone) ------------------------------------------------------------------
    // Builds the bind-phone form in its shared window and shows the window.
    Slot<void()> showBindPhoneView{"showBindPhoneView"};

    // ---- Line chooser ----------------------------------------------------------------------------
    PageFactory makeLineView{"makeLineView"};
    // Removes the chooser's scroll view, zone panels and embedded speed-test page.
    Slot<void(QWidget* lineView)> clearAllView{"clearAllView"};
    // Rebuilds the free and member zones from the line list.
    Slot<void(QWidget* lineView)> loadAllLineView{"loadAllLineView"};
    // Runs after the user picked a line (none for a group) and the chooser stored the choice.
    Slot<void(QWidget* lineView, std::function<void(const LinePtr& line, bool reconnect)> didSelectLine)>
        setDidSelectLine{"setDidSelectLine"};
    Slot<void(QWidget* lineView, bool isConnecting)> setIsConnecting{"setIsConnecting"};
    // Hides (true) or shows the line list; resultDict is a load result {"status", "msg", "success"}
    // or empty.
    Slot<void(QWidget* lineView, bool hide, const QVariantMap& resultDict)>
        setIsShowNoServerLineView{"setIsShowNoServerLineView"};
    // Starts the group latency and signal tests when lines are loaded.
    Slot<void(QWidget* lineView)> updateNetDealy{"updateNetDealy"};

    // ---- Routing-mode chooser --------------------------------------------------------------------
    PageFactory makeSmartModeView{"makeSmartModeView"};
    // Runs after the user picked another routing mode and the chooser stored it.
    Slot<void(QWidget* smartModeView, std::function<void()> reopenedConnect)> setReopenedConnect{"setReopenedConnect"};

    // A page from a factory, or a plain clear page when the slot is empty or makes none.
    template <class Factory, class... Args>
    static QWidget* makePage(const Factory& factory, Args&&... args)
    {
        if (QWidget* page = factory(std::forward<Args>(args)...))
            return page;
        return plainPage();
    }

private:
    static QWidget* plainPage();
};
