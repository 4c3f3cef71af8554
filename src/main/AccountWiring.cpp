#include "main/AccountWiring.h"

#include "account/VLBindPhoneView.h"
#include "account/VLFindPwdPopBox.h"
#include "account/VLUserView.h"
#include "app/AppHooks.h"
#include "connection/ConnectionHooks.h"
#include "prompts/PromptsHooks.h"
#include "signin/SigninHooks.h"
#include "signin/VLLoginPopBox.h"

namespace velmo {

namespace {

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

// The account windows, wherever other pages open them: the connect road's and the sign-in window's
// bind-phone slots and the sign-in window's forgot-password slot.
void installAccountHooks()
{
    ConnectionHooks::shared().showBindPhoneView = [] { VLBindPhoneView::open(); };
    SigninHooks::shared().showBindPhoneView = [] { VLBindPhoneView::open(); };
    SigninHooks::shared().showFindPwdPopBox = [] { VLFindPwdPopBox::open(); };
}

// The Mine page's account panel: a new one at every showing, and its list closed on the page's
// clicks.
void installUserPanelHooks()
{
    AppHooks& app = AppHooks::shared();
    app.makeUserView = []() -> QWidget* { return new VLUserView; };
    app.removeView = [](QWidget* userView) {
        if (auto* panel = qobject_cast<VLUserView*>(userView))
            panel->removeView();
    };
}

}  // namespace

void installAccountWindows()
{
    installSigninHooks();
    installAccountHooks();
    installUserPanelHooks();
}

}  // namespace velmo
