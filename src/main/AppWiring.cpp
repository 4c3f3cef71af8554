#include "main/AppWiring.h"

#include "analytics/AnalyticsViewModel.h"
#include "app/AppHooks.h"
#include "connection/LineViewModel.h"
#include "connection/SystemExtensionManager.h"
#include "connection/VLExtensionSetView.h"
#include "connection/VLHomeView.h"
#include "core/account/ClientManagerViewModel.h"
#include "core/account/UserViewModel.h"
#include "lines/GroupSignalTest.h"
#include "lines/SpeedTestHooks.h"
#include "lines/VLLineSpeedView.h"
#include "prompts/VLMoreDownloadView.h"
#include "ui/UiHooks.h"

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

// The line chooser's speed-test page and group signal test, and the Mine page's download page.
void installSpeedTestHooks()
{
    SpeedTestHooks& hooks = SpeedTestHooks::shared();
    hooks.makeLineSpeedView = [](bool isConnecting, std::function<void()> btmCellClick,
                                 SpeedTestHooks::LineBlock connectClick) -> QWidget* {
        auto* page = new VLLineSpeedView;
        page->setBtmCellClick(std::move(btmCellClick));
        page->setConnectClick(std::move(connectClick));
        page->setIsConnecting(isConnecting);
        return page;
    };
    hooks.updateNetDealy = [](QObject* lineView, SpeedTestHooks::LineBlock showSignal) {
        GroupSignalTest& test = GroupSignalTest::shared();
        test.addSignalView(lineView, std::move(showSignal));
        test.updateNetDealy();
    };
    AppHooks::shared().makeMoreDownloadView = []() -> QWidget* { return new VLMoreDownloadView; };
}

}  // namespace

void installHooks()
{
    AnalyticsViewModel::installHooks();
    ClientManagerViewModel::installHooks();
    LineViewModel::installHooks();
    installUiHooks();
    installConnectionHooks();
    installSpeedTestHooks();
}

}  // namespace velmo
