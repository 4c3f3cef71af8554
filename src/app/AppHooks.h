#pragma once
// Calls the shell makes into the store, the message centre and the account pages, which are
// built above it. Each owner fills its slots when the app starts, tests fill them with
// recorders; an empty slot does nothing, runs no completion and answers an empty value. Slots
// are filled and called on the main thread, always through AppHooks::call.
#include "core/model/VLGdInfo.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <utility>

class QWidget;

struct AppHooks {
    using StatusCompletion = std::function<void(bool success, int status, const QString& msg)>;
    using CategoryPtr = std::shared_ptr<VLGdCategoryInfo>;
    using GoodsList = QList<std::shared_ptr<VLGdInfo>>;
    // A page made for the caller, which parents, pins and later deletes it.
    using PageFactory = std::function<QWidget*()>;

    static AppHooks& shared();

    // ---- Plans and subscription (store) -------------------------------------------------------
    // Sets the four categories; the completion's status is 1 or more only when they were set.
    std::function<void(StatusCompletion completion)> getVIPGdsCategoryCompletetion;
    // Plans of one category merged into the VIP or super-VIP list; a null category completes at
    // once with (NO, 0, "").
    std::function<void(const CategoryPtr& category, StatusCompletion completion)> getGdListWithCategory;
    std::function<CategoryPtr()> vipCategory;
    std::function<CategoryPtr()> sVipCategory;
    std::function<CategoryPtr()> vipSubScriptionCategory;
    std::function<CategoryPtr()> sVipSubScriptionCategory;
    std::function<GoodsList()> vipGoodsArray;
    std::function<GoodsList()> sVipGoodsArray;
    // The status text of the last subscription state ("GRACE_PERIOD", ...); empty for none.
    std::function<QString()> subscriptionInfoStatus;
    // Queues the reward pop-up when there are coupons the user has not seen.
    std::function<void()> showNotShowedCards;

    // ---- Store pages ----------------------------------------------------------------------------
    // The VIP page is made once and kept; the operations below act on that page.
    PageFactory makeVipView;
    std::function<void(QWidget* vipView, int tab)> showVipView;  // tab 0 VIP plans, 1 super-VIP plans
    std::function<void(QWidget* vipView, bool show)> setIsShowTipView;
    std::function<QWidget*(QWidget* vipView)> topTipView;
    PageFactory makeCardView;
    // The grace-period notice, already laid over the key window; the caller shows it.
    PageFactory makeGracePeriodView;

    // ---- Messages and the download page -------------------------------------------------------
    std::function<void(StatusCompletion completion)> getSystemUnReadMsgCompletion;
    std::function<void(StatusCompletion completion)> getPersonUnReadMsgCompletion;
    std::function<int()> unReadMessageCount;
    std::function<int()> unReadPersonMessageCount;
    // The message centre; notifyReadMsg runs each time a message is marked read.
    std::function<QWidget*(std::function<void()> notifyReadMsg)> makeMessageView;
    PageFactory makeMoreDownloadView;

    // ---- Account panel ---------------------------------------------------------------------------
    PageFactory makeUserView;
    // Closes the panel's account-management pop-up list when one is shown.
    std::function<void(QWidget* userView)> removeView;

    // Runs a slot when it is filled; an empty one answers the empty value of its type.
    template <class R, class... Params, class... Args>
    static R call(const std::function<R(Params...)>& slot, Args&&... args)
    {
        if (!slot)
            return R();
        return slot(std::forward<Args>(args)...);
    }

    // A page from a factory, or a plain clear page when the slot is empty or makes none.
    template <class Factory, class... Args>
    static QWidget* makePage(const Factory& factory, Args&&... args)
    {
        if (QWidget* page = call(factory, std::forward<Args>(args)...))
            return page;
        return plainPage();
    }

private:
    static QWidget* plainPage();
};
