#pragma once
// Calls the shell makes into the store, the prompt-box queue, the message centre and the
// account pages, which are built above it. Each owner fills its slots when the app starts, tests
// fill them with recorders; an empty slot does nothing, runs no completion and answers an empty
// value. Slots are filled and called on the main thread.
#include "core/model/VLGdInfo.h"
#include "platform/HookSlot.h"
#include "ui/PageFactory.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <utility>

class QWidget;
class VLCardInfo;

struct AppHooks {
    using StatusCompletion = std::function<void(bool success, int status, const QString& msg)>;
    using CategoryPtr = std::shared_ptr<VLGdCategoryInfo>;
    using GoodsList = QList<std::shared_ptr<VLGdInfo>>;
    // A page made for the caller, which parents, pins and later deletes it.
    template <class Signature>
    using Slot = platform::HookSlot<Signature>;
    using PageFactory = Slot<QWidget*()>;

    static AppHooks& shared();

    // ---- Plans and subscription (store) -------------------------------------------------------
    // Sets the four categories; the completion's status is 1 or more only when they were set.
    Slot<void(StatusCompletion completion)> getVIPGdsCategoryCompletetion{"getVIPGdsCategoryCompletetion"};
    // Plans of one category merged into the VIP or super-VIP list; a null category completes at
    // once with (NO, 0, "").
    Slot<void(const CategoryPtr& category, StatusCompletion completion)> getGdListWithCategory{"getGdListWithCategory"};
    Slot<CategoryPtr()> vipCategory{"vipCategory"};
    Slot<CategoryPtr()> sVipCategory{"sVipCategory"};
    Slot<CategoryPtr()> vipSubScriptionCategory{"vipSubScriptionCategory"};
    Slot<CategoryPtr()> sVipSubScriptionCategory{"sVipSubScriptionCategory"};
    Slot<GoodsList()> vipGoodsArray{"vipGoodsArray"};
    Slot<GoodsList()> sVipGoodsArray{"sVipGoodsArray"};
    // The status text of the last subscription state ("GRACE_PERIOD", ...); empty for none.
    Slot<QString()> subscriptionInfoStatus{"subscriptionInfoStatus"};
    // Queues the reward pop-up when there are coupons the user has not seen.
    Slot<void()> showNotShowedCards{"showNotShowedCards"};

    // ---- Coupons and rewards for the prompt-box queue (store) ---------------------------------
    using CardPtr = std::shared_ptr<VLCardInfo>;
    using CardList = QList<CardPtr>;
    using RewardCompletion = std::function<void(bool success, int status, const QString& msg, const CardList& cards)>;
    // The unseen coupons found by the last look-up.
    Slot<CardList()> notShowedCards{"notShowedCards"};
    // The signed-in user's rewards of one type (1: new-user reward), about a second later.
    Slot<void(int rewardType, RewardCompletion completion)> queryRewardWithRewardType{"queryRewardWithRewardType"};
    // Opens the VIP page's plan tab the coupon can be used for.
    Slot<void(const CardPtr& card)> skipVipWithCardInfo{"skipVipWithCardInfo"};
    // Lays the reward pop-up (award type 1 new-user reward, 2 new coupons) over the host and
    // answers it; none when it was not shown. The pop-up removes itself before either block runs;
    // closeClick also covers its link to the user's coupons.
    Slot<QWidget*(QWidget* host, const CardList& cards, int awardType,
                  std::function<void(int index, const CardPtr& card)> cardDidSelected, std::function<void()> closeClick)>
        showRewardView{"showRewardView"};
    // Lays the upgrade-to-VIP guide over the host and answers it; none when it was not shown. The
    // guide removes itself before either block runs.
    Slot<QWidget*(QWidget* host, std::function<void()> upClick, std::function<void()> downClick)>
        showVipGuideView{"showVipGuideView"};

    // ---- Store pages ----------------------------------------------------------------------------
    // The VIP page is made once and kept; the operations below act on that page.
    PageFactory makeVipView{"makeVipView"};
    Slot<void(QWidget* vipView, int tab)> showVipView{"showVipView"};  // tab 0 VIP plans, 1 super-VIP plans
    Slot<void(QWidget* vipView, bool show)> setIsShowTipView{"setIsShowTipView"};
    Slot<QWidget*(QWidget* vipView)> topTipView{"topTipView"};
    PageFactory makeCardView{"makeCardView"};
    // The grace-period notice, already laid over the key window; the caller shows it.
    PageFactory makeGracePeriodView{"makeGracePeriodView"};

    // ---- Messages and the download page -------------------------------------------------------
    Slot<void(StatusCompletion completion)> getSystemUnReadMsgCompletion{"getSystemUnReadMsgCompletion"};
    Slot<void(StatusCompletion completion)> getPersonUnReadMsgCompletion{"getPersonUnReadMsgCompletion"};
    Slot<int()> unReadMessageCount{"unReadMessageCount"};
    Slot<int()> unReadPersonMessageCount{"unReadPersonMessageCount"};
    // The message centre; notifyReadMsg runs each time a message is marked read.
    Slot<QWidget*(std::function<void()> notifyReadMsg)> makeMessageView{"makeMessageView"};
    PageFactory makeMoreDownloadView{"makeMoreDownloadView"};

    // ---- Prompt boxes ----------------------------------------------------------------------------
    // Box codes of the prompt-box queue.
    static constexpr int kUpdateReminderBox = 1;
    static constexpr int kNotShowedCardsBox = 2;
    static constexpr int kVipGuideBox = 6;
    static constexpr int kAntiFraudBox = 8;
    // Appends the box to the queue; the queue shows it at once when no other box is visible.
    Slot<void(int boxCode)> enqueue{"enqueue"};

    // ---- Account panel ---------------------------------------------------------------------------
    PageFactory makeUserView{"makeUserView"};
    // Closes the panel's account-management pop-up list when one is shown.
    Slot<void(QWidget* userView)> removeView{"removeView"};

    // ---- Home page (connection) -------------------------------------------------------------
    // The main window makes the home page once and keeps it; the operations act on that page.
    PageFactory makeHomeView{"makeHomeView"};
    // Slide in the line chooser and the routing-mode chooser.
    Slot<void(QWidget* homeView)> openLineView{"openLineView"};
    Slot<void(QWidget* homeView)> openSmartModeView{"openSmartModeView"};

    // ---- Tunnel extension on the first launch (connection) ---------------------------------
    // Asks for the tunnel extension to be activated; the completion runs later, once, on the
    // main thread: YES when it is activated, NO when it failed or waits for the user.
    Slot<void(const QString& identifier, std::function<void(bool success)> completion)>
        loadSystemExtensionWithIdentifier{"loadSystemExtensionWithIdentifier"};
    // Shows the extension guide window, which runs the block when the user enters the app, and
    // answers that window (the launch hides it when the main window opens).
    Slot<QWidget*(std::function<void()> enterAppBlock)> showExtensionGuide{"showExtensionGuide"};

};
