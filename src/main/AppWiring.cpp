#include "main/AppWiring.h"

#include "account/VLBindPhoneView.h"
#include "account/VLFindPwdPopBox.h"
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
#include "core/account/UserViewModel.h"
#include "core/CoreHooks.h"
#include "platform/UrlOpener.h"
#include "prompts/EvaluationGuide.h"
#include "prompts/VLAntiFraudAlert.h"
#include "prompts/VLCheckContentPopBox.h"
#include "prompts/PromptsHooks.h"
#include "prompts/SkipBoxManager.h"
#include "prompts/VLAdHooks.h"
#include "prompts/VLAdScrollView.h"
#include "prompts/VLAdView.h"
#include "prompts/VLAdViewModel.h"
#include "prompts/VLMessageView.h"
#include "prompts/VLMessageViewModel.h"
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
    VLAdHooks& adQueue = VLAdHooks::shared();
    adQueue.setTmpShowInView = [](QWidget* view) { SkipBoxManager::sharedManager().setTmpShowInView(view); };
    adQueue.clickAfterShowBox = [] { SkipBoxManager::sharedManager().clickAfterShowBox(); };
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

// The ad slot service and its views: the home page's carousel and text strip, and the
// activation interstitial that the prompt-box queue shows as box 4.
void installAdHooks()
{
    ConnectionHooks& hooks = ConnectionHooks::shared();
    const auto message = [](const std::optional<VLAdError>& error) -> std::optional<QString> {
        if (!error)
            return std::nullopt;
        return error->msg;
    };
    hooks.loadADWithADType = [message](quint64 type, const QStringList& ids, ConnectionHooks::AdsCompletion completion) {
        VLAdViewModel::loadADWithADType(type, ids, [message, completion = std::move(completion)](
                                                       const std::optional<VLAdError>& error,
                                                       const VLAdViewModel::PositionList& positions) {
            if (completion)
                completion(message(error), positions);
        });
    };
    hooks.selectAdContentFromADPosition = [message](const ConnectionHooks::AdPositionPtr& position,
                                                    ConnectionHooks::AdContentCompletion completion) {
        VLAdViewModel::selectAdContentFromADPosition(
            position, [&](const std::optional<VLAdError>& error, const VLAdViewModel::ContentPtr& content) {
                if (completion)
                    completion(message(error), content);
            });
    };
    hooks.initCarouseViewWithAdPosition = [](const ConnectionHooks::AdPositionPtr& position) -> QWidget* {
        return VLAdViewModel::initCarouseViewWithAdPosition(position);
    };
    hooks.setClickCom = [](QWidget* adView, std::function<void(int)> clickCom) {
        if (auto* carousel = qobject_cast<VLAdView*>(adView))
            carousel->setClickCom(std::move(clickCom));
    };
    hooks.makeAdScrollView = [](const ConnectionHooks::AdContentPtr& content,
                                const ConnectionHooks::AdPositionPtr& position) -> QWidget* {
        return new VLAdScrollView(content, position);
    };
    hooks.loadAdView = [](QWidget* strip) {
        if (auto* view = qobject_cast<VLAdScrollView*>(strip))
            view->loadAdView();
    };
    hooks.removeClick = [](QWidget* strip) {
        if (auto* view = qobject_cast<VLAdScrollView*>(strip))
            view->removeClick();
    };
    hooks.addClick = [](QWidget* strip) {
        if (auto* view = qobject_cast<VLAdScrollView*>(strip))
            view->addClick();
    };
    hooks.clickView = [](QWidget* strip) -> QWidget* {
        auto* view = qobject_cast<VLAdScrollView*>(strip);
        return view ? view->clickView() : nullptr;
    };

    // Box 4: the queue asks for the interstitial and the ad service hands it back through the
    // queue's slots.
    PromptsHooks::shared().prepareActivateAd = [] {
        VLAdViewModel::ActivateAdQueue queue;
        if (VLAdHooks::shared().setTmpShowInView)
            queue.setTmpShowInView = [](QWidget* view) { VLAdHooks::shared().setTmpShowInView(view); };
        queue.enqueue = [](int boxCode) { ConnectionHooks::shared().enqueue(boxCode); };
        queue.clickAfterShowBox = [] { VLAdHooks::shared().clickAfterShowBox(); };
        queue.skipInAppWithUrl = [](const QString& url, const QString& name, int position) {
            ConnectionHooks::shared().skipInAppWithUrlNamePosition(url, name, position);
        };
        VLAdViewModel::showActivateAd(std::move(queue));
    };
}

// The message service and its centre behind the Mine page's slots, the emptying of the lists after
// a sign-in, and the rate card of the rate prompt.
void installMessageHooks()
{
    VLMessageViewModel::installHooks();
    // Boxes 1 and 8 answer the queue themselves, at once when they show nothing.
    const auto answered = [] { SkipBoxManager::sharedManager().clickAfterShowBox(); };
    PromptsHooks::shared().showVersionBox = [answered](QWidget* host) {
        prompts::showVersionBox(host, answered);
        return true;
    };
    PromptsHooks::shared().skipBoxAntiFraudView = [answered](QWidget* host) {
        prompts::skipBoxAntiFraudView(host, answered);
        return true;
    };
    AppHooks& hooks = AppHooks::shared();
    auto unread = [](void (VLMessageViewModel::*query)(VLMessageViewModel::Completion)) {
        return [query](AppHooks::StatusCompletion completion) {
            (VLMessageViewModel::sharedBaseViewModel().*query)(
                [completion = std::move(completion)](bool success, int status, const std::optional<QString>& msg,
                                                     const auto&, const auto&) {
                    if (completion)
                        completion(success, status, msg.value_or(QString()));
                });
        };
    };
    hooks.getSystemUnReadMsgCompletion = unread(&VLMessageViewModel::getSystemUnReadMsgCompletion);
    hooks.getPersonUnReadMsgCompletion = unread(&VLMessageViewModel::getPersonUnReadMsgCompletion);
    hooks.unReadMessageCount = [] { return int(VLMessageViewModel::sharedBaseViewModel().unReadMessageCount()); };
    hooks.unReadPersonMessageCount = [] {
        return int(VLMessageViewModel::sharedBaseViewModel().unReadPersonMessageCount());
    };
    hooks.makeMessageView = [](std::function<void()> notifyReadMsg) -> QWidget* {
        auto* page = new VLMessageView;
        page->setNotifyReadMsg([notifyReadMsg = std::move(notifyReadMsg)](bool) {
            if (notifyReadMsg)
                notifyReadMsg();
        });
        return page;
    };
    CoreHooks::shared().showEvaluationGuide = [](std::function<void()> good, std::function<void()> complain,
                                                 std::function<void()> close) {
        EvaluationGuide::showWithHandlers(EvaluationGuide::keyWindow(), std::move(good), std::move(complain),
                                          std::move(close));
    };
}

// The account windows, wherever other pages open them (for now the connect road's bind-phone slot;
// the sign-in window's bind-phone and forgot-password slots take VLBindPhoneView::open and
// VLFindPwdPopBox::open once that window is in).
void installAccountHooks()
{
    ConnectionHooks::shared().showBindPhoneView = [] { VLBindPhoneView::open(); };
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
    installAdHooks();
    installMessageHooks();
    installAccountHooks();
}

}  // namespace velmo
