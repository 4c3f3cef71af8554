#include "main/AppWiring.h"

#include "analytics/AnalyticsViewModel.h"
#include "app/AppHooks.h"
#include "connection/LineViewModel.h"
#include "core/account/ClientManagerViewModel.h"
#include "core/account/UserViewModel.h"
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

// The connection side of the shell's slots (AppHooks):
//   - the home page: makeHomeView, openLineView, openSmartModeView;
//   - the first launch: loadSystemExtensionWithIdentifier (the extension's activation) and
//     showExtensionGuide (the guide window and its enter-app block).
// They are filled here, and only here, as their owners are built; while they stay empty the main
// window shows a plain home page and the first launch opens the main window at once.
void installConnectionHooks() {}

}  // namespace

void installHooks()
{
    AnalyticsViewModel::installHooks();
    ClientManagerViewModel::installHooks();
    LineViewModel::installHooks();
    installUiHooks();
    installConnectionHooks();
}

}  // namespace velmo
