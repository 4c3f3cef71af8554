#include "main/AppWiring.h"

#include "analytics/AnalyticsViewModel.h"
#include "app/AppHooks.h"
#include "connection/LineViewModel.h"
#include "connection/SystemExtensionManager.h"
#include "connection/VLExtensionSetView.h"
#include "connection/VLHomeView.h"
#include "core/CoreHooks.h"
#include "core/account/ClientManagerViewModel.h"
#include "core/account/UserViewModel.h"
#include "prompts/EvaluationGuide.h"
#include "prompts/VLMessageView.h"
#include "prompts/VLMessageViewModel.h"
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

// The message service and its centre behind the Mine page's slots, the emptying of the lists after
// a sign-in, and the rate card of the rate prompt.
void installMessageHooks()
{
    VLMessageViewModel::installHooks();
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

}  // namespace

void installHooks()
{
    AnalyticsViewModel::installHooks();
    ClientManagerViewModel::installHooks();
    LineViewModel::installHooks();
    installUiHooks();
    installConnectionHooks();
    installMessageHooks();
}

}  // namespace velmo
