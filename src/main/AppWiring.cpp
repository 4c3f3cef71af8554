#include "main/AppWiring.h"

#include "analytics/AnalyticsViewModel.h"
#include "app/AppHooks.h"
#include "app/AppWorkspace.h"
#include "app/VLMainWindow.h"
#include "connection/ConnectionHooks.h"
#include "connection/LineViewModel.h"
#include "connection/SystemExtensionManager.h"
#include "connection/VLExtensionSetView.h"
#include "connection/VLHomeView.h"
#include "core/account/ClientManagerViewModel.h"
#include "core/CoreHooks.h"
#include "core/account/UserViewModel.h"
#include "platform/UrlOpener.h"
#include "prompts/SkipBoxManager.h"
#include "store/service/CardViewModel.h"
#include "store/service/StoreHooks.h"
#include "store/service/VLGdViewModel.h"
#include "ui/UiHooks.h"

#include <QApplication>

namespace velmo {

namespace {

void installUiHooks()
{
    ui::UiHooks& hooks = ui::UiHooks::shared();
    hooks.recordClientServerWithMsg = [](const QString& msg) {
        AnalyticsViewModel::sharedBaseViewModel().recordClientServerWithMsg(msg);
    };
    hooks.isLogin = [] { return UserViewModel::sharedBaseViewModel().isLogin(); };
    hooks.doTouristLogin = [](ui::UiHooks::TouristLoginCompletion completion) {
        UserViewModel::sharedBaseViewModel().doTouristLogin(std::move(completion));
    };
}

// The connection side of the shell's slots (AppHooks): the first launch's extension activation,
// its guide window and the home page.
void installConnectionHooks()
{
    AppHooks& hooks = AppHooks::shared();
    hooks.loadSystemExtensionWithIdentifier = [](const QString& identifier, std::function<void(bool)> completion) {
        SystemExtensionManager::sharedManager().loadSystemExtensionWithIdentifier(
            identifier, [completion = std::move(completion)](bool success, const auto&) { completion(success); });
    };
    hooks.showExtensionGuide = [](std::function<void()> enterAppBlock) -> QWidget* {
        VLExtensionSetView& guide = VLExtensionSetView::shareInstance();
        guide.setEnterAppBlock(std::move(enterAppBlock));
        guide.show();
        return guide.window();
    };
    hooks.makeHomeView = []() -> QWidget* { return new VLHomeView; };
    // The main window hands back the page it was given; anything else is not a home page.
    hooks.openLineView = [](QWidget* homeView) {
        if (auto* home = qobject_cast<VLHomeView*>(homeView))
            home->openLineView();
    };
    hooks.openSmartModeView = [](QWidget* homeView) {
        if (auto* home = qobject_cast<VLHomeView*>(homeView))
            home->openSmartModeView();
    };
}

// The prompt-box queue, the link router and the forced re-login notice, wherever core, the shell
// and the connection pages reach them; boxes lay over the main window once it exists.
void installPromptsHooks()
{
    platform::setUrlOpener([](const QUrl& url) { return app::openURL(url); });
    SkipBoxManager& boxes = SkipBoxManager::sharedManager();
    boxes.setMainWindowProvider([]() -> QWidget* {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* window = qobject_cast<VLMainWindow*>(widget))
                return window;
        return nullptr;
    });

    CoreHooks& core = CoreHooks::shared();
    core.offlineAlertViewWithMessage = [](const QString& message) {
        SkipBoxManager::offlineAlertViewWithMessage(message);
    };
    core.showActivateAd = [] { SkipBoxManager::sharedManager().showActivateAd(); };
    core.skipInAppWithUrl = [](const QString& url) { SkipBoxManager::sharedManager().skipInAppWithUrl(url); };

    AppHooks::shared().enqueue = [](int boxCode) { SkipBoxManager::sharedManager().enqueue(quint32(boxCode)); };

    ConnectionHooks& connection = ConnectionHooks::shared();
    connection.showVipGuideBox = [] { return SkipBoxManager::sharedManager().showVipGuideBox(); };
    connection.enqueue = [](int boxCode) { SkipBoxManager::sharedManager().enqueue(quint32(boxCode)); };
    connection.skipInAppWithUrlNamePosition = [](const QString& url, const QString& name, int position) {
        SkipBoxManager::sharedManager().skipInAppWithUrlNamePosition(url, name, position);
    };
}

// The store side of the shell's slots (AppHooks): categories, plan lists and the subscription.
void installStoreHooks()
{
    AppHooks& hooks = AppHooks::shared();
    auto store = []() -> VLGdViewModel& { return VLGdViewModel::sharedBaseViewModel(); };
    auto goods = [](const VLGdViewModel::PlanList& plans) {
        AppHooks::GoodsList list;
        list.reserve(plans.size());
        for (const auto& plan : plans)
            list.append(plan);
        return list;
    };
    hooks.getVIPGdsCategoryCompletetion = [store](AppHooks::StatusCompletion completion) {
        store().getVIPGdsCategoryCompletetion(std::move(completion));
    };
    hooks.getGdListWithCategory = [store](const AppHooks::CategoryPtr& category, AppHooks::StatusCompletion completion) {
        store().getGdListWithCategory(category, std::move(completion));
    };
    hooks.vipCategory = [store] { return store().vipCategory(); };
    hooks.sVipCategory = [store] { return store().sVipCategory(); };
    hooks.vipSubScriptionCategory = [store] { return store().vipSubScriptionCategory(); };
    hooks.sVipSubScriptionCategory = [store] { return store().sVipSubScriptionCategory(); };
    hooks.vipGoodsArray = [store, goods] { return goods(store().vipGoodsArray()); };
    hooks.sVipGoodsArray = [store, goods] { return goods(store().sVipGoodsArray()); };
    hooks.subscriptionInfoStatus = [store] {
        const std::shared_ptr<SubscriptionInfo> info = store().subscriptionInfo();
        return info ? info->status : QString();
    };
    hooks.showNotShowedCards = [] { CardViewModel::sharedBaseViewModel().showNotShowedCards(); };
    // The coupon service queues the reward pop-up through the shell's prompt-box slot.
    StoreHooks::shared().enqueue = [](int boxCode) { AppHooks::shared().enqueue(boxCode); };
}

}  // namespace

void installHooks()
{
    AnalyticsViewModel::installHooks();
    ClientManagerViewModel::installHooks();
    LineViewModel::installHooks();
    VLGdViewModel::installHooks();
    installUiHooks();
    installConnectionHooks();
    installPromptsHooks();
    installStoreHooks();
}

}  // namespace velmo
