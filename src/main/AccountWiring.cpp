#include "main/AccountWiring.h"

#include "account/VLBindPhoneView.h"
#include "account/VLFindPwdPopBox.h"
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

}  // namespace

void installAccountWindows()
{
    installSigninHooks();
    installAccountHooks();
}

}  // namespace velmo
