/*
 * Runs the start-up sequence. startRequest fires two client-configuration requests and a
 * client-info check, then runs showBox at once. Only the first configuration request's reply goes
 * on to doUserLogin and requestVipList. Replies that use this capture a weak_ptr copy of m_life
 * and return once it has expired. Plan lists are fetched one category at a time through
 * requestPlanLists. Prompt boxes are queued on AppHooks: the anti-fraud box first when there is
 * one, then the update reminder.
 */
#include "app/StartManager.h"

#include "analytics/AnalyticsViewModel.h"
#include "app/AppHooks.h"
#include "core/CoreHooks.h"
#include "core/account/ClientManagerViewModel.h"
#include "core/account/StatusViewModel.h"
#include "core/account/UserViewModel.h"
#include "core/store/CacheManager.h"
#include "platform/NotificationCenter.h"

#include <QVariantMap>
#include <QWidget>

#include <array>

const QString StartManager::kRefershAllLineNotification = QStringLiteral("RefershAllLineNotification");
const QString StartManager::kGracePeriodStatus = QStringLiteral("GRACE_PERIOD");

StartManager& StartManager::sharedManager()
{
    // Made on first call and never deleted, so the shared manager's m_life never expires.
    static StartManager* const instance =
        new StartManager(ClientManagerViewModel::sharedBaseViewModel(), StatusViewModel::sharedBaseViewModel());
    return *instance;
}

StartManager::StartManager(ClientManagerViewModel& clVM, StatusViewModel& statusVM)
    : m_clVM(&clVM), m_statusVM(&statusVM)
{
}

StartManager::~StartManager() = default;

void StartManager::startRequest()
{
    const std::weak_ptr<int> life = m_life;
    // This reply starts sign-in and the plan lists whatever its success or status; the second
    // request passes no completion.
    m_clVM->getClientConfigWithShouldRequest(true, [this, life](bool, int, const QString&) {
        if (life.expired())
            return;
        doUserLogin();
        requestVipList();
    });
    m_clVM->getClientConfigWithShouldRequest(true, nullptr);
    m_clVM->checkClientInfoWithCompletion(nullptr);
    showBox();
}

void StartManager::doUserLogin()
{
    const std::weak_ptr<int> life = m_life;
    UserViewModel::sharedBaseViewModel().doTouristLogin([this, life](bool success, int status, const QString& msg) {
        if (life.expired())
            return;
        // A failure or a status below 1 posts kRefershAllLineNotification with a map of status,
        // msg and success; otherwise the subscription is queried.
        if (!success || status < 1) {
            platform::NotificationCenter::defaultCenter().postNotification(
                kRefershAllLineNotification, QVariantMap{{"status", status}, {"msg", msg}, {"success", success}});
        } else {
            CoreHooks::shared().querySubscription([](bool, int subscriptionStatus, const QString&) {
                AppHooks& hooks = AppHooks::shared();
                // The grace-period view is shown only when the subscription status is at least 1
                // and AppHooks reports kGracePeriodStatus.
                if (subscriptionStatus < 1 || hooks.subscriptionInfoStatus() != kGracePeriodStatus)
                    return;
                if (QWidget* notice = hooks.makeGracePeriodView())
                    notice->show();
            });
        }
        // Runs after either branch, so the ad tag is updated whether or not sign-in succeeded.
        m_clVM->updateAdTag();
    });
}

namespace {

// The plan categories in the order their lists are asked for.
using CategorySlot = AppHooks::Slot<AppHooks::CategoryPtr()> AppHooks::*;
// The order of this array is the order of the requests; requestPlanLists indexes into it.
constexpr std::array<CategorySlot, 4> kPlanCategories{&AppHooks::vipCategory, &AppHooks::sVipCategory,
                                                      &AppHooks::vipSubScriptionCategory,
                                                      &AppHooks::sVipSubScriptionCategory};

// Asks for the plans of the categories from `next` on, each once the one before has answered,
// whatever its answer; after the last, an empty list replaces its cached one.
void requestPlanLists(std::size_t next)
{
    AppHooks& hooks = AppHooks::shared();
    // Ends the chain. For example, requestPlanLists(0) asks for vipCategory, its reply calls
    // requestPlanLists(1), and so on; the fourth reply calls it with 4 and lands here.
    if (next == kPlanCategories.size()) {
        // Only an empty in-memory list overwrites its cached copy, under the key that list uses.
        if (hooks.vipGoodsArray().isEmpty())
            CacheManager::sharedManager().saveVipList({}, QStringLiteral("VIPList"));
        if (hooks.sVipGoodsArray().isEmpty())
            CacheManager::sharedManager().saveVipList({}, QStringLiteral("SVIPList"));
        return;
    }
    // Calls the slot through the member pointer to get the category. The reply is ignored except
    // to start the next request, so one failed category does not stop the rest.
    hooks.getGdListWithCategory((hooks.*kPlanCategories[next])(),
                                [next](bool, int, const QString&) { requestPlanLists(next + 1); });
}

}  // namespace

void StartManager::requestVipList()
{
    AppHooks::shared().getVIPGdsCategoryCompletetion([](bool, int status, const QString&) {
        // Below status 1 no plan list is asked for and the cached lists are left as they are.
        if (status >= 1)
            requestPlanLists(0);
    });
}

void StartManager::showBox()
{
    // On any run after the first, the user defaults are kept and no anti-fraud box is considered.
    if (!m_statusVM->isFirstToApp()) {
        showNextBox();
        return;
    }
    m_statusVM->clearUserDefaults();
    const std::weak_ptr<int> life = m_life;
    UserViewModel::sharedBaseViewModel().querySafetyIsLogin(false, [this, life](bool mainland) {
        if (life.expired())
            return;
        // Enqueued before showNextBox enqueues the update reminder, so it comes first.
        if (mainland)
            AppHooks::shared().enqueue(AppHooks::kAntiFraudBox);
        showNextBox();
    });
}

void StartManager::showNextBox()
{
    // With the version already checked, the reminder is queued at once; otherwise it is queued on
    // the check's reply, which also sets the flag.
    if (m_statusVM->versionChecked()) {
        AppHooks::shared().enqueue(AppHooks::kUpdateReminderBox);
    } else {
        const std::weak_ptr<int> life = m_life;
        m_clVM->versionCheckCompletion([this, life](bool, int, const QString&, const QString&) {
            if (life.expired())
                return;
            m_statusVM->setVersionChecked(true);
            AppHooks::shared().enqueue(AppHooks::kUpdateReminderBox);
        });
    }

    UserViewModel& users = UserViewModel::sharedBaseViewModel();
    const std::shared_ptr<User> signedIn = users.user();
    // Unseen cards are shown only for a signed-in user who is not a tourist.
    if (users.isLogin() && signedIn && !signedIn->isTourist)
        AppHooks::shared().showNotShowedCards();

    if (signedIn) {
        AnalyticsViewModel& analytics = AnalyticsViewModel::sharedBaseViewModel();
        // The analytics login runs again only when the stored id differs. An empty or non-numeric
        // id reads as 0, so it differs from any non-zero userId.
        if (analytics.saLoginId().toLongLong() != signedIn->userId)
            analytics.corvantisAnalyticsLoginUserVM(users);
    }
}
