/*
 * Fills the function slots that lower libraries call upward with lambdas that forward each call to
 * the view model, manager or view that owns the work. The slot groups are UiHooks, AppHooks,
 * CoreHooks, ConnectionHooks, StoreHooks, PromptsHooks, VLAdHooks, SpeedTestHooks and SigninHooks.
 * Most lambdas look their owner up through its shared instance at call time, so they hold nothing
 * beyond what they capture. Where a slot is handed back a page or panel made here, it casts with
 * qobject_cast and does nothing, or returns null, for any other widget. installHooks runs the
 * owners' own installHooks first, then each group below in a fixed order.
 */
#include "main/AppWiring.h"

#include "account/VLBindPhoneView.h"
#include "account/VLFindPwdPopBox.h"
#include "account/VLUserView.h"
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
#include "lines/GroupSignalTest.h"
#include "lines/SpeedTestHooks.h"
#include "lines/VLLineSpeedView.h"
#include "lines/VLLineView.h"
#include "lines/VLSmartModeView.h"
#include "platform/UrlOpener.h"
#include "prompts/EvaluationGuide.h"
#include "prompts/PromptsHooks.h"
#include "prompts/SkipBoxManager.h"
#include "prompts/VLAdHooks.h"
#include "prompts/VLAdScrollView.h"
#include "prompts/VLAdView.h"
#include "prompts/VLAdViewModel.h"
#include "prompts/VLAntiFraudAlert.h"
#include "prompts/VLCheckContentPopBox.h"
#include "prompts/VLMessageView.h"
#include "prompts/VLMessageViewModel.h"
#include "prompts/VLMoreDownloadView.h"
#include "signin/SigninHooks.h"
#include "signin/VLLoginPopBox.h"
#include "store/coupons/VLCardView.h"
#include "store/coupons/VLRewardView.h"
#include "store/notices/VLGracePeriodView.h"
#include "store/notices/VLVipGuideView.h"
#include "store/vip/VLVIPPurchase.h"
#include "store/service/CardViewModel.h"
#include "store/service/StoreHooks.h"
#include "store/service/VLGdViewModel.h"
#include "store/vip/VLVIPView.h"
#include "ui/UiHooks.h"

#include <QApplication>

namespace velmo {

namespace {

// Lets the shared UI library log a client-server message, ask whether a session is held and start
// a tourist sign-in; each is answered by the analytics or user view model found at call time, and
// the tourist completion is moved through unchanged.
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
    // The extension manager's callback carries a second value that the shell's slot has no room
    // for, so only the success flag reaches the completion, which is moved into the callback so it
    // outlives this call.
    hooks.loadSystemExtensionWithIdentifier = [](const QString& identifier, std::function<void(bool)> completion) {
        SystemExtensionManager::sharedManager().loadSystemExtensionWithIdentifier(
            identifier, [completion = std::move(completion)](bool success, const auto&) { completion(success); });
    };
    // The guide is one shared instance: each call replaces its enter-app block and shows it again,
    // and the shell receives the top-level window that holds the guide rather than the guide
    // widget itself.
    hooks.showExtensionGuide = [](std::function<void()> enterAppBlock) -> QWidget* {
        VLExtensionSetView& guide = VLExtensionSetView::shareInstance();
        guide.setEnterAppBlock(std::move(enterAppBlock));
        guide.show();
        return guide.window();
    };
    // Each call makes a new parentless home page, which the caller then owns.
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
    // Links opened anywhere through the platform library go to the shell's app::openURL, and its
    // result is passed back.
    platform::setUrlOpener([](const QUrl& url) { return app::openURL(url); });
    SkipBoxManager& boxes = SkipBoxManager::sharedManager();
    // The lookup runs on every call instead of caching a pointer, so it finds the main window once
    // it exists and gives null before then; the first VLMainWindow among the top-level widgets
    // wins.
    boxes.setMainWindowProvider([]() -> QWidget* {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* window = qobject_cast<VLMainWindow*>(widget))
                return window;
        return nullptr;
    });

    CoreHooks& core = CoreHooks::shared();
    // Core's offline alert goes to a static function of the manager, while the other slots here go
    // through the shared manager instance.
    core.offlineAlertViewWithMessage = [](const QString& message) {
        SkipBoxManager::offlineAlertViewWithMessage(message);
    };
    core.showActivateAd = [] { SkipBoxManager::sharedManager().showActivateAd(); };
    // The ad library's queue slots reach the same shared manager, so ad boxes and the other prompt
    // boxes share one queue.
    VLAdHooks& adQueue = VLAdHooks::shared();
    adQueue.setTmpShowInView = [](QWidget* view) { SkipBoxManager::sharedManager().setTmpShowInView(view); };
    adQueue.clickAfterShowBox = [] { SkipBoxManager::sharedManager().clickAfterShowBox(); };
    core.skipInAppWithUrl = [](const QString& url) { SkipBoxManager::sharedManager().skipInAppWithUrl(url); };

    // Box codes travel through the hooks as int and are widened to quint32 for the queue, so box 4
    // is enqueued as 4.
    AppHooks::shared().enqueue = [](int boxCode) { SkipBoxManager::sharedManager().enqueue(quint32(boxCode)); };

    // The connection pages get their own enqueue and in-app link slots, bound to the same manager
    // as the shell's.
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
    // Both helpers are captured by value in the slots below; store fetches the shared store view
    // model on each call rather than holding a reference to it.
    auto store = []() -> VLGdViewModel& { return VLGdViewModel::sharedBaseViewModel(); };
    // Copies a plan list into the shell's goods list one element at a time after reserving room;
    // an empty plan list gives an empty goods list.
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
    // Each call converts the store's current plan list, so the shell gets a fresh list every time.
    hooks.vipGoodsArray = [store, goods] { return goods(store().vipGoodsArray()); };
    hooks.sVipGoodsArray = [store, goods] { return goods(store().sVipGoodsArray()); };
    hooks.subscriptionInfoStatus = [store] {
        // With no subscription info yet, the status is an empty string.
        const std::shared_ptr<SubscriptionInfo> info = store().subscriptionInfo();
        return info ? info->status : QString();
    };
    hooks.showNotShowedCards = [] { CardViewModel::sharedBaseViewModel().showNotShowedCards(); };
    // The coupon service queues the reward pop-up through the shell's prompt-box slot.
    StoreHooks::shared().enqueue = [](int boxCode) { AppHooks::shared().enqueue(boxCode); };

    // Coupons and the reward pop-up for the prompt-box queue.
    auto cards = []() -> CardViewModel& { return CardViewModel::sharedBaseViewModel(); };
    hooks.notShowedCards = [cards] { return cards().notShowedCards(); };
    hooks.queryRewardWithRewardType = [cards](int rewardType, AppHooks::RewardCompletion completion) {
        cards().queryRewardWithRewardType(
            rewardType, [completion = std::move(completion)](bool success, int status, const QString& msg,
                                                            const std::optional<CardViewModel::CardList>& found) {
                // An empty completion is skipped, and a missing card list reaches the shell as an
                // empty CardList, so the shell never sees an optional.
                if (completion)
                    completion(success, status, msg, found.value_or(CardViewModel::CardList()));
            });
    };
    hooks.skipVipWithCardInfo = [cards](const AppHooks::CardPtr& card) { cards().skipVipWithCardInfo(card); };
    hooks.showRewardView = [](QWidget* host, const AppHooks::CardList& list, int awardType,
                              std::function<void(int, const AppHooks::CardPtr&)> cardDidSelected,
                              std::function<void()> closeClick) -> QWidget* {
        // Without a host, or with no cards, nothing is made and null is returned, so the caller
        // can tell that no reward pop-up is showing.
        if (!host || list.isEmpty())
            return nullptr;
        // The award type is widened to quint32 for the view; the view places itself in host
        // through showInView and is returned for the caller to keep.
        auto* view = new VLRewardView(list, quint32(awardType));
        view->setCardDidSelected(std::move(cardDidSelected));
        view->setCloseClick(std::move(closeClick));
        view->showInView(host);
        return view;
    };
    // The Mine page makes a new coupons page each time it shows the coupons entry.
    hooks.makeCardView = []() -> QWidget* { return new VLCardView; };

    // The grace-period notice (start-up) and the upgrade guide (prompt box 6).
    hooks.makeGracePeriodView = []() -> QWidget* {
        auto* notice = new VLGracePeriodView;
        // layOver places the notice; if the notice still has no parent afterwards, it is deleted
        // and null is returned, so no stray top-level notice is left behind.
        notice->layOver();
        if (!notice->parentWidget()) {
            delete notice;
            return nullptr;
        }
        return notice;
    };
    hooks.showVipGuideView = [](QWidget* host, std::function<void()> upClick,
                                std::function<void()> downClick) -> QWidget* {
        // A null host makes no guide and returns null.
        if (!host)
            return nullptr;
        auto* guide = new VLVipGuideView;
        guide->setUpClick(std::move(upClick));
        guide->setDownClick(std::move(downClick));
        guide->show(host);
        return guide;
    };

    // The VIP page, made once with the main window; the shell hands it back for each call.
    // The VIP page with its purchase flow behind the pay button.
    hooks.makeVipView = []() -> QWidget* {
        auto* page = new VLVIPView;
        // The purchase flow is attached before the page is handed back, so every VIP page made
        // here carries it.
        VLVIPPurchase::attach(page);
        return page;
    };
    hooks.setIsShowTipView = [](QWidget* vipView, bool show) {
        if (auto* page = qobject_cast<VLVIPView*>(vipView))
            page->setIsShowTipView(show);
    };
    hooks.showVipView = [](QWidget* vipView, int tab) {
        if (auto* page = qobject_cast<VLVIPView*>(vipView))
            page->showVipView(tab);
    };
    // Returns null for any widget that is not a VIP page.
    hooks.topTipView = [](QWidget* vipView) -> QWidget* {
        auto* page = qobject_cast<VLVIPView*>(vipView);
        return page ? page->topTipView() : nullptr;
    };
}

// The ad slot service and its views: the home page's carousel and text strip, and the
// activation interstitial that the prompt-box queue shows as box 4.
void installAdHooks()
{
    ConnectionHooks& hooks = ConnectionHooks::shared();
    // Turns the ad service's optional error into the optional message the connection slots carry:
    // no error gives nullopt, and an error gives its msg.
    const auto message = [](const std::optional<VLAdError>& error) -> std::optional<QString> {
        if (!error)
            return std::nullopt;
        return error->msg;
    };
    hooks.loadADWithADType = [message](quint64 type, const QStringList& ids, ConnectionHooks::AdsCompletion completion) {
        // The completion is moved into the service's callback and checked for emptiness before it
        // is called; the ad positions pass through unchanged.
        VLAdViewModel::loadADWithADType(type, ids, [message, completion = std::move(completion)](
                                                       const std::optional<VLAdError>& error,
                                                       const VLAdViewModel::PositionList& positions) {
            if (completion)
                completion(message(error), positions);
        });
    };
    // The chosen content passes through as it is, with the error reduced to its message.
    hooks.selectAdContentFromADPosition = [message](const ConnectionHooks::AdPositionPtr& position,
                                                    ConnectionHooks::AdContentCompletion completion) {
        VLAdViewModel::selectAdContentFromADPosition(
            position, [&](const std::optional<VLAdError>& error, const VLAdViewModel::ContentPtr& content) {
                if (completion)
                    completion(message(error), content);
            });
    };
    hooks.initCarouseViewWithAdPosition = [](const ConnectionHooks::AdPositionPtr& position) -> QWidget* {
        // The view model builds the carousel; setClickCom reaches it later only if it is a
        // VLAdView.
        return VLAdViewModel::initCarouseViewWithAdPosition(position);
    };
    hooks.setClickCom = [](QWidget* adView, std::function<void(int)> clickCom) {
        if (auto* carousel = qobject_cast<VLAdView*>(adView))
            carousel->setClickCom(std::move(clickCom));
    };
    hooks.makeAdScrollView = [](const ConnectionHooks::AdContentPtr& content,
                                const ConnectionHooks::AdPositionPtr& position) -> QWidget* {
        // Each call makes a new text strip for one content and position, and the strip slots below
        // act on it only when they are handed back this VLAdScrollView.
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
        // Builds the set of queue callbacks the ad service uses for the activation interstitial;
        // each callback reads the hook it forwards to at call time.
        VLAdViewModel::ActivateAdQueue queue;
        // setTmpShowInView is passed on only if the ad library's slot is filled at this moment;
        // otherwise the queue's own slot stays empty too.
        if (VLAdHooks::shared().setTmpShowInView)
            queue.setTmpShowInView = [](QWidget* view) { VLAdHooks::shared().setTmpShowInView(view); };
        // The interstitial goes back into the queue through the connection slot, which
        // installPromptsHooks bound to the same manager.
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
    // The message view model fills its own slots before the ones below are set.
    VLMessageViewModel::installHooks();
    // Boxes 1 and 8 answer the queue themselves, at once when they show nothing.
    const auto answered = [] { SkipBoxManager::sharedManager().clickAfterShowBox(); };
    // Both slots report true at once; the answer to the queue comes from the box through answered,
    // not from this return value.
    PromptsHooks::shared().showVersionBox = [answered](QWidget* host) {
        prompts::showVersionBox(host, answered);
        return true;
    };
    PromptsHooks::shared().skipBoxAntiFraudView = [answered](QWidget* host) {
        prompts::skipBoxAntiFraudView(host, answered);
        return true;
    };
    AppHooks& hooks = AppHooks::shared();
    // Makes one slot from a member function of the message view model, so the system and personal
    // unread queries share one adapter; the last two values of the reply are dropped.
    auto unread = [](void (VLMessageViewModel::*query)(VLMessageViewModel::Completion)) {
        return [query](AppHooks::StatusCompletion completion) {
            (VLMessageViewModel::sharedBaseViewModel().*query)(
                [completion = std::move(completion)](bool success, int status, const std::optional<QString>& msg,
                                                     const auto&, const auto&) {
                    // An empty completion is skipped, and a missing message reaches the shell as
                    // an empty string.
                    if (completion)
                        completion(success, status, msg.value_or(QString()));
                });
        };
    };
    hooks.getSystemUnReadMsgCompletion = unread(&VLMessageViewModel::getSystemUnReadMsgCompletion);
    hooks.getPersonUnReadMsgCompletion = unread(&VLMessageViewModel::getPersonUnReadMsgCompletion);
    // The unread counts are narrowed to int for the shell's slots.
    hooks.unReadMessageCount = [] { return int(VLMessageViewModel::sharedBaseViewModel().unReadMessageCount()); };
    hooks.unReadPersonMessageCount = [] {
        return int(VLMessageViewModel::sharedBaseViewModel().unReadPersonMessageCount());
    };
    hooks.makeMessageView = [](std::function<void()> notifyReadMsg) -> QWidget* {
        auto* page = new VLMessageView;
        // The page's read notice carries a bool that the Mine page does not use, so it is dropped,
        // and an empty notifyReadMsg is not called.
        page->setNotifyReadMsg([notifyReadMsg = std::move(notifyReadMsg)](bool) {
            if (notifyReadMsg)
                notifyReadMsg();
        });
        return page;
    };
    CoreHooks::shared().showEvaluationGuide = [](std::function<void()> good, std::function<void()> complain,
                                                 std::function<void()> close) {
        // The rating card is laid over whatever window EvaluationGuide::keyWindow returns.
        EvaluationGuide::showWithHandlers(EvaluationGuide::keyWindow(), std::move(good), std::move(complain),
                                          std::move(close));
    };
}

// The line chooser's speed-test page and group signal test, and the Mine page's download page.
void installSpeedTestHooks()
{
    SpeedTestHooks& hooks = SpeedTestHooks::shared();
    hooks.makeLineSpeedView = [](bool isConnecting, std::function<void()> btmCellClick,
                                 SpeedTestHooks::LineBlock connectClick) -> QWidget* {
        // Each call makes a new speed-test page, and both click blocks are set before
        // setIsConnecting.
        auto* page = new VLLineSpeedView;
        page->setBtmCellClick(std::move(btmCellClick));
        page->setConnectClick(std::move(connectClick));
        page->setIsConnecting(isConnecting);
        return page;
    };
    hooks.updateNetDealy = [](QObject* lineView, SpeedTestHooks::LineBlock showSignal) {
        // Each call registers the line view, with the block that shows its signal, on the one
        // shared group test and then starts a delay update.
        GroupSignalTest& test = GroupSignalTest::shared();
        test.addSignalView(lineView, std::move(showSignal));
        test.updateNetDealy();
    };
    // Each call makes a new download page, which the caller owns.
    AppHooks::shared().makeMoreDownloadView = []() -> QWidget* { return new VLMoreDownloadView; };
}

// The home page's two slide-in panels: the line chooser and the routing-mode chooser. The page
// hands back the panels it was given; anything else is not a chooser.
void installChooserHooks()
{
    ConnectionHooks& hooks = ConnectionHooks::shared();
    // Each call makes a new line chooser; the slots below act only on a VLLineView they are handed
    // back.
    hooks.makeLineView = []() -> QWidget* { return new VLLineView; };
    hooks.clearAllView = [](QWidget* view) {
        if (auto* lines = qobject_cast<VLLineView*>(view))
            lines->clearAllView();
    };
    hooks.loadAllLineView = [](QWidget* view) {
        if (auto* lines = qobject_cast<VLLineView*>(view))
            lines->loadAllLineView();
    };
    hooks.setDidSelectLine = [](QWidget* view, std::function<void(const ConnectionHooks::LinePtr&, bool)> block) {
        if (auto* lines = qobject_cast<VLLineView*>(view))
            lines->setDidSelectLine(std::move(block));
    };
    hooks.setIsConnecting = [](QWidget* view, bool connecting) {
        if (auto* lines = qobject_cast<VLLineView*>(view))
            lines->setIsConnecting(connecting);
    };
    hooks.setIsShowNoServerLineView = [](QWidget* view, bool hide, const QVariantMap& resultDict) {
        if (auto* lines = qobject_cast<VLLineView*>(view))
            lines->setIsShowNoServerLineView(hide, resultDict);
    };
    hooks.updateNetDealy = [](QWidget* view) {
        if (auto* lines = qobject_cast<VLLineView*>(view))
            lines->updateNetDealy();
    };
    // Each call makes a new routing-mode chooser; only setReopenedConnect acts on it here.
    hooks.makeSmartModeView = []() -> QWidget* { return new VLSmartModeView; };
    hooks.setReopenedConnect = [](QWidget* view, std::function<void()> block) {
        if (auto* modes = qobject_cast<VLSmartModeView*>(view))
            modes->setReopenedConnect(std::move(block));
    };
}

// The sign-in window, wherever a link ("//login", "//signup") asks for it: always rebuilt on
// its sign-in side before it is shown. Its verification loads the web module on first use only.
void installSigninHooks()
{
    PromptsHooks::shared().showLoginPopBox = [] {
        // The same shared window serves every call, so a later call shows it again rather than
        // opening a second one.
        VLLoginPopBox& box = VLLoginPopBox::shareInstance();
        box.showContentView();
        box.show();
    };
}

// The account windows, wherever other pages open them: the connect road's and the sign-in window's
// bind-phone slots and the sign-in window's forgot-password slot.
void installAccountHooks()
{
    // The connect road and the sign-in window both open the same bind-phone window through
    // VLBindPhoneView::open.
    ConnectionHooks::shared().showBindPhoneView = [] { VLBindPhoneView::open(); };
    SigninHooks::shared().showBindPhoneView = [] { VLBindPhoneView::open(); };
    SigninHooks::shared().showFindPwdPopBox = [] { VLFindPwdPopBox::open(); };
}

// The Mine page's account panel: a new one at every showing, and its list closed on the page's
// clicks.
void installUserPanelHooks()
{
    AppHooks& app = AppHooks::shared();
    // Each call makes a new account panel, which the caller owns; removeView acts only on a
    // VLUserView.
    app.makeUserView = []() -> QWidget* { return new VLUserView; };
    app.removeView = [](QWidget* userView) {
        if (auto* panel = qobject_cast<VLUserView*>(userView))
            panel->removeView();
    };
}

}  // namespace

void installHooks()
{
    // The owners' own installHooks run first. installPromptsHooks comes before installStoreHooks
    // and installAdHooks, whose forwarding lambdas call the slots it fills.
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
    installSpeedTestHooks();
    installChooserHooks();
    installSigninHooks();
    installAccountHooks();
    installUserPanelHooks();
}

}  // namespace velmo
