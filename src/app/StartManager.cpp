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

const QString StartManager::kRefershAllLineNotification = QStringLiteral("RefershAllLineNotification");
const QString StartManager::kGracePeriodStatus = QStringLiteral("GRACE_PERIOD");

StartManager& StartManager::sharedManager()
{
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
        if (!success || status < 1) {
            platform::NotificationCenter::defaultCenter().postNotification(
                kRefershAllLineNotification, QVariantMap{{"status", status}, {"msg", msg}, {"success", success}});
        } else {
            CoreHooks::shared().querySubscription([](bool, int subscriptionStatus, const QString&) {
                AppHooks& hooks = AppHooks::shared();
                if (subscriptionStatus < 1 || hooks.subscriptionInfoStatus() != kGracePeriodStatus)
                    return;
                if (QWidget* notice = hooks.makeGracePeriodView())
                    notice->show();
            });
        }
        m_clVM->updateAdTag();
    });
}

void StartManager::requestVipList()
{
    AppHooks::shared().getVIPGdsCategoryCompletetion([](bool, int status, const QString&) {
        if (status < 1)
            return;
        AppHooks& hooks = AppHooks::shared();
        // The four lists one after another, each started from the completion before, whatever
        // its result.
        const auto afterAll = [] {
            AppHooks& h = AppHooks::shared();
            if (h.vipGoodsArray().isEmpty())
                CacheManager::sharedManager().saveVipList({}, QStringLiteral("VIPList"));
            if (h.sVipGoodsArray().isEmpty())
                CacheManager::sharedManager().saveVipList({}, QStringLiteral("SVIPList"));
        };
        const auto fourth = [afterAll](bool, int, const QString&) {
            AppHooks& h = AppHooks::shared();
            h.getGdListWithCategory(h.sVipSubScriptionCategory(), [afterAll](bool, int, const QString&) { afterAll(); });
        };
        const auto third = [fourth](bool, int, const QString&) {
            AppHooks& h = AppHooks::shared();
            h.getGdListWithCategory(h.vipSubScriptionCategory(), fourth);
        };
        const auto second = [third](bool, int, const QString&) {
            AppHooks& h = AppHooks::shared();
            h.getGdListWithCategory(h.sVipCategory(), third);
        };
        hooks.getGdListWithCategory(hooks.vipCategory(), second);
    });
}

void StartManager::showBox()
{
    if (!m_statusVM->isFirstToApp()) {
        showNextBox();
        return;
    }
    m_statusVM->clearUserDefaults();
    const std::weak_ptr<int> life = m_life;
    UserViewModel::sharedBaseViewModel().querySafetyIsLogin(false, [this, life](bool mainland) {
        if (life.expired())
            return;
        if (mainland)
            AppHooks::shared().enqueue(AppHooks::kAntiFraudBox);
        showNextBox();
    });
}

void StartManager::showNextBox()
{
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
    if (users.isLogin() && signedIn && !signedIn->isTourist)
        AppHooks::shared().showNotShowedCards();

    if (signedIn) {
        AnalyticsViewModel& analytics = AnalyticsViewModel::sharedBaseViewModel();
        if (analytics.saLoginId().toLongLong() != signedIn->userId)
            analytics.corvantisAnalyticsLoginUserVM(users);
    }
}
