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
#include "core/CoreHooks.h"
#include "core/account/ClientManagerViewModel.h"
#include "core/account/UserViewModel.h"
#include "lines/VLLineView.h"
#include "lines/VLSmartModeView.h"
#include "platform/UrlOpener.h"
#include "prompts/SkipBoxManager.h"
#include "prompts/VLAdHooks.h"
#include "prompts/VLAdScrollView.h"
#include "prompts/VLAdView.h"
#include "prompts/VLAdViewModel.h"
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

    // Box 4 reaches the queue and the router through their slots.
    CoreHooks::shared().showActivateAd = [] {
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

// The home page's two slide-in panels: the line chooser and the routing-mode chooser. The page
// hands back the panels it was given; anything else is not a chooser.
void installChooserHooks()
{
    ConnectionHooks& hooks = ConnectionHooks::shared();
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
    hooks.makeSmartModeView = []() -> QWidget* { return new VLSmartModeView; };
    hooks.setReopenedConnect = [](QWidget* view, std::function<void()> block) {
        if (auto* modes = qobject_cast<VLSmartModeView*>(view))
            modes->setReopenedConnect(std::move(block));
    };
}

}  // namespace

void installHooks()
{
    AnalyticsViewModel::installHooks();
    ClientManagerViewModel::installHooks();
    LineViewModel::installHooks();
    installUiHooks();
    installConnectionHooks();
    installPromptsHooks();
    installAdHooks();
    installChooserHooks();
}

}  // namespace velmo
