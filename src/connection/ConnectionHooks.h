#pragma once
// Calls the connection pages make into subsystems built above them: the account pages' bind-phone
// window, the line and routing-mode choosers, the home page's ad slots and the prompt-box queue. Each owner fills its slots when the app starts,
// tests fill them with recorders; an empty slot does nothing, runs no callback and answers an
// empty value. Slots are filled and called on the main thread.
#include "platform/HookSlot.h"
#include "ui/PageFactory.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QWidget;
class WIADContent;
class WIADPosition;
class WISDServerLineInfo;

struct ConnectionHooks {
    template <class Signature>
    using Slot = platform::HookSlot<Signature>;
    using LinePtr = std::shared_ptr<WISDServerLineInfo>;
    using AdPositionPtr = std::shared_ptr<WIADPosition>;
    using AdContentPtr = std::shared_ptr<WIADContent>;
    using AdPositionList = QList<AdPositionPtr>;
    // error: none on success, else what went wrong.
    using AdsCompletion = std::function<void(const std::optional<QString>& error, const AdPositionList& positions)>;
    using AdContentCompletion = std::function<void(const std::optional<QString>& error, const AdContentPtr& content)>;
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

    // ---- Ads -------------------------------------------------------------------------------------
    // Loads the slots of one ad type (memory cache, audience-tag check, stored fallback).
    Slot<void(quint64 type, const QStringList& positionIds, AdsCompletion completion)>
        loadADWithADType{"loadADWithADType"};
    // Picks one content of the slot by its chance; an error when none is picked or the user
    // closed the picked one before.
    Slot<void(const AdPositionPtr& position, AdContentCompletion completion)>
        selectAdContentFromADPosition{"selectAdContentFromADPosition"};
    // The image carousel of the slot's contents; clickCom gets the index of the clicked image.
    Slot<QWidget*(const AdPositionPtr& position)> initCarouseViewWithAdPosition{"initCarouseViewWithAdPosition"};
    Slot<void(QWidget* adView, std::function<void(int index)> clickCom)> setClickCom{"setClickCom"};
    // The scrolling-text strip of one content of the slot.
    Slot<QWidget*(const AdContentPtr& content, const AdPositionPtr& position)> makeAdScrollView{"makeAdScrollView"};
    Slot<void(QWidget* strip)> loadAdView{"loadAdView"};
    // Stop and restore taking clicks.
    Slot<void(QWidget* strip)> removeClick{"removeClick"};
    Slot<void(QWidget* strip)> addClick{"addClick"};
    // The strip's separate click view, which its owner removes together with the strip; none
    // when it has none.
    Slot<QWidget*(QWidget* strip)> clickView{"clickView"};
    // Routes an ad's link like CoreHooks::skipInAppWithUrl and records the ad click.
    Slot<void(const QString& url, const QString& name, int position)>
        skipInAppWithUrlNamePosition{"skipInAppWithUrlNamePosition"};

    // ---- Prompt boxes ----------------------------------------------------------------------------
    static constexpr int kVipGuideBox = 6;
    // Whether the VIP guide box is due now.
    Slot<bool()> showVipGuideBox{"showVipGuideBox"};
    // Appends the box to the queue; the queue shows it at once when no other box is visible.
    Slot<void(int boxCode)> enqueue{"enqueue"};

};
