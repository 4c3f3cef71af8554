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
#include "prompts/PromptsHooks.h"
#include "prompts/SkipBoxManager.h"
#include "signin/VLLoginPopBox.h"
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

// The sign-in window, wherever a link ("//login", "//signup") asks for it: always rebuilt on
// its sign-in side before it is shown.
void installSigninHooks()
{
    PromptsHooks::shared().showLoginPopBox = [] {
        VLLoginPopBox& box = VLLoginPopBox::shareInstance();
        box.showContentView();
        box.show();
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
    installSigninHooks();
}

}  // namespace velmo
