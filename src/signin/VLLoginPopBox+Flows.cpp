// Sign-in and registration: the tunnel check, the service calls of each way, their results in
// the forms, the remembered values and the SMS codes behind the behaviour verification.
#include "signin/VLLoginPopBox.h"

#include "VIZAZA/VIZAZA.h"
#include "analytics/AnalyticsViewModel.h"
#include "app/AppHooks.h"
#include "core/account/StatusViewModel.h"
#include "core/account/UserViewModel.h"
#include "core/store/CacheManager.h"
#include "core/util/CCLanguageManager.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "prompts/SkipBoxManager.h"
#include "signin/SigninHooks.h"
#include "signin/VLBehaviorVerifycode.h"
#include "signin/VLInputView.h"
#include "ui/LottieView.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomAlert.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"
#include "ui/VLLoaddingView.h"

#include <QPointer>

namespace {

constexpr qint32 kAccountTypePhone = 3;
constexpr qint32 kAccountTypeEmail = 4;

UserViewModel& users() { return UserViewModel::sharedBaseViewModel(); }

}  // namespace

// ---- Tunnel check -------------------------------------------------------------------------------

void VLLoginPopBox::tunnelCheck(bool isPhoneRegist)
{
    // The status answer arrives later and is moved to the main thread; the weak pointer lets it
    // find the window gone and do nothing.
    QPointer<VLLoginPopBox> self(this);
    VIZAZA::sharedVIZAZA().getVPNStatus([self, isPhoneRegist](qint32 code) {
        platform::dispatchMain([self, isPhoneRegist, code] {
            if (!self)
                return;
            // A running tunnel stops the attempt until the user answers the disconnect question.
            // For any other code, sign-in and email registration go on at once.
            if (code == kVpnStarted)
                return self->showTipAlert();
            // Phone registration goes ahead only on a stopped tunnel.
            if (isPhoneRegist && code != kVpnStopped)
                return;
            // The attempt goes on with the account, password and type the form stored before the
            // check.
            self->continueLogin(self->m_account, self->m_password, self->m_baseLoginType);
        });
    });
}

void VLLoginPopBox::showTipAlert()
{
    // Only the left button gets a handle. Choosing the right one does not continue the attempt.
    auto* alert = new VLCustomAlert(kDisconnectQuestion, QStringLiteral(""), QStringLiteral("是"),
                                    QStringLiteral("否"), window());
    QPointer<VLLoginPopBox> self(this);
    alert->setLeftHandle([self] {
        // The attempt goes on at the report that answers this disconnect (its stop, or the error
        // of a tunnel already gone), and at no other.
        if (self) {
            // The flag marks that a stop report should resume this attempt. disconnectEnded checks
            // it and clears it, so a stop nobody asked for does nothing.
            self->m_waitingForStop = true;
            // The home page may have taken the role since the window was built; the report that
            // answers this disconnect continues the attempt here.
            VIZAZA::sharedVIZAZA().setIneDelegate(self.data());
        }
        // The disconnect is asked for even when the window is already gone.
        VIZAZA::sharedVIZAZA().disconnect();
    });
    alert->show();
    // The question that was shown is recorded through the analytics view model.
    AnalyticsViewModel::sharedBaseViewModel().recordClientServerWithMsg(kDisconnectQuestion);
}

void VLLoginPopBox::ineVpnStatusChanged(qint32 code, const QString& message)
{
    Q_UNUSED(message);
    // Only the stop code matters here. Other status changes during the disconnect are ignored.
    if (code == kVpnStopped)
        disconnectEnded();
}

void VLLoginPopBox::ineVpnStartError(qint32 code, const QString& message)
{
    Q_UNUSED(code);
    Q_UNUSED(message);
    // The disconnect found no tunnel (it stopped meanwhile): no stop report follows.
    disconnectEnded();
}

void VLLoginPopBox::disconnectEnded()
{
    QPointer<VLLoginPopBox> self(this);
    // The stop report and the start error both arrive here. The flag is tested and cleared on the
    // main thread, so the first report continues the attempt and any later one finds the flag
    // false and returns.
    platform::dispatchMain([self] {
        if (!self || !self->m_waitingForStop)
            return;
        self->m_waitingForStop = false;
        // The home page hears of the stop from its own status read.
        self->returnIneDelegate();
        self->continueLogin(self->m_account, self->m_password, self->m_baseLoginType);
    });
}

void VLLoginPopBox::returnIneDelegate()
{
    // The notification goes out only while this window holds the role. If another object has taken
    // it, nothing is posted.
    if (VIZAZA::sharedVIZAZA().ineDelegate() != this)
        return;
    platform::NotificationCenter::defaultCenter().postNotification(StatusViewModel::kIneDelegateReturnedNotification);
}

void VLLoginPopBox::windowWillClose()
{
    // While a disconnect is awaited, the role is not handed back here. disconnectEnded hands it
    // back when the report arrives.
    if (!m_waitingForStop)
        returnIneDelegate();
}

// ---- Attempts -----------------------------------------------------------------------------------

VLInputView* VLLoginPopBox::formOfType(qint32 type) const
{
    // On the sign-in view, phone-password and phone-code map to their own forms and every other
    // type, account included, maps to the email form. On the registration view, phone-code picks
    // the phone registration form and anything else the email one.
    if (m_isLoginView) {
        if (type == UserViewModel::kLoginTypePhonePassword)
            return m_phoneInputView;
        if (type == UserViewModel::kLoginTypePhoneCode)
            return m_phoneSMSCodeInputView;
        return m_emailInputView;
    }
    return type == UserViewModel::kLoginTypePhoneCode ? m_phoneRegistInputView : m_emailRegistInputView;
}

// The animation takes the button's title's place while it runs: drawn together they overlap, and
// a stopped animation would leave its last frame over the title.
void VLLoginPopBox::playAnimation(VLInputView* form)
{
    // A form without an animation keeps its title and shows nothing extra.
    if (!form || !form->animationView())
        return;
    ui::LottieView* animation = form->animationView();
    if (VLCustomButton* button = form->clickButton())
        button->titleLabel()->hide();
    animation->show();
    animation->play();
}

void VLLoginPopBox::stopAnimation(VLInputView* form, bool drop)
{
    if (!form)
        return;
    ui::LottieView* animation = form->animationView();
    animation->stop();
    animation->hide();
    if (VLCustomButton* button = form->clickButton())
        button->titleLabel()->show();
    // With drop, the animation view is deleted outright; registration results and failed
    // phone-code sign-ins ask for this.
    if (drop)
        delete animation;
}

void VLLoginPopBox::continueLogin(const QString& account, const QString& passwd, qint32 loginType)
{
    // m_isLoading stops a second attempt while one is in flight. Each ending in this document
    // (signInResult, emailRegistResult, phoneRegistFailed and the phone registration success)
    // clears it again.
    if (m_isLoading)
        return;
    m_isLoading = true;
    // The area code and SMS code go only with phone-code sign-in and phone registration. A null
    // area code is sent as an empty string, so a null m_tmpAreaCode gives "prefix" = "".
    const QVariantMap codeExtra{{QStringLiteral("prefix"), m_tmpAreaCode.isNull() ? QStringLiteral("") : m_tmpAreaCode},
                                {QStringLiteral("verifyCode"), m_vertifyCode}};
    QPointer<VLLoginPopBox> self(this);
    const quint64 build = m_build;
    // A rebuild ends the attempt (and clears isLoading): its late results change nothing, so that
    // they cannot end an attempt made since.
    auto alive = [self, build] { return self && self->m_build == build; };

    if (m_isLoginView) {
        if (VLInputView* form = formOfType(loginType))
            playAnimation(form);
        // Password sign-ins send an empty extra map.
        const QVariantMap extra = loginType == UserViewModel::kLoginTypePhoneCode ? codeExtra : QVariantMap();
        users().userLoginWithAccountUnionIdExtraPasswordIsTouristLoginTypeNickNameCompletion(
            account, QStringLiteral(""), extra, passwd, false, loginType, QStringLiteral(""),
            [self, alive, loginType](bool, int status, const QString& msg) {
                if (alive())
                    self->signInResult(loginType, status, msg);
            });
        return;
    }

    const std::shared_ptr<User> user = users().user();
    // Registration turns the current guest account into a real one, so it needs a signed-in
    // tourist user. Without one, it fails at once with the localized RegistNeedGuest text.
    const bool guest = users().isLogin() && user && user->isTourist;
    if (loginType == UserViewModel::kLoginTypePhoneCode) {
        if (m_phoneRegistInputView)
            playAnimation(m_phoneRegistInputView);
        if (!guest)
            return phoneRegistFailed(CCLanguageManager::shareInstance().localizedStringForKey(
                QStringLiteral("RegistNeedGuest")));
        // Phone registration is three calls, each started only from the previous one's success:
        // bind the phone to the guest account, change the tourist password to the chosen one, then
        // sign in with phone and password. A status below 1 at any step ends the chain in
        // phoneRegistFailed.
        users().userBindWithAccountType(kAccountTypePhone, account, codeExtra, [self, alive, account, passwd,
                                                                                codeExtra](bool, int status,
                                                                                           const QString& msg) {
            if (!alive())
                return;
            if (status < 1)
                return self->phoneRegistFailed(msg);
            users().changePasswordWithOriginalPwd(users().touristPassword(), passwd, [self, alive, account, passwd,
                                                                                       codeExtra](bool, int status,
                                                                                                  const QString& msg) {
                if (!alive())
                    return;
                if (status < 1)
                    return self->phoneRegistFailed(msg);
                users().userLoginWithAccountUnionIdExtraPasswordIsTouristLoginTypeNickNameCompletion(
                    account, QStringLiteral(""), codeExtra, passwd, false, UserViewModel::kLoginTypePhonePassword,
                    QStringLiteral(""), [self, alive, account, passwd](bool, int status, const QString& msg) {
                        if (!alive())
                            return;
                        if (status < 1)
                            return self->phoneRegistFailed(msg);
                        // On success the code countdowns reset, the area code is saved, the window
                        // closes and the new-user card box is queued.
                        self->m_isLoading = false;
                        self->endPhoneCountdowns();
                        CacheManager::sharedManager().saveNationPrefixCode(self->m_tmpAreaCode);
                        self->close();
                        self->productNewUserRewardAdvertisement();
                        stopAnimation(self->m_phoneRegistInputView, true);
                        // When remembering is off, an empty password is stored, which overwrites
                        // any phone password remembered before.
                        self->setMemoryLoginDicWithKey(QStringLiteral("phonePwd"),
                                                       self->rememberPasswords() ? passwd : QString());
                        self->setMemoryLoginDicWithKey(QStringLiteral("phone"), account);
                    });
            });
        });
        return;
    }

    if (m_emailRegistInputView)
        playAnimation(m_emailRegistInputView);
    // The loading toast shown over the content view is dismissed by emailRegistResult, including
    // on the guest-check failure, which reports status 0.
    VLLoaddingView::shareInstance().showToastLoadingInView(m_contentView);
    if (!guest)
        return emailRegistResult(0, CCLanguageManager::shareInstance().localizedStringForKey(
                                        QStringLiteral("RegistNeedGuest")));
    // The guest's own email account and tourist password serve as the old credentials of the bind.
    users().bindEmailWithOldAccount(user->emailAccount, users().touristPassword(), account, passwd, kAccountTypeEmail,
                                    [self, alive](bool, int status, const QString& msg) {
                                        if (alive())
                                            self->emailRegistResult(status, msg);
                                    });
}

void VLLoginPopBox::signInResult(qint32 type, int status, const QString& msg)
{
    m_isLoading = false;
    VLInputView* form = formOfType(type);
    // A status below 1 is a failure. The animation stops, and is dropped only for phone-code; the
    // message shows in the form and the window stays open for another try.
    if (status < 1) {
        stopAnimation(form, type == UserViewModel::kLoginTypePhoneCode);
        if (form)
            form->showErrorMsg(msg);
        return;
    }
    // Both phone sign-ins end the SMS countdowns; account sign-in has none to end.
    if (type != UserViewModel::kLoginTypeAccount)
        endPhoneCountdowns();
    CacheManager::sharedManager().saveNationPrefixCode(m_tmpAreaCode);
    const bool remember = rememberPasswords();
    // Account sign-in stores its values under the email keys and then asks whether a phone must be
    // bound.
    if (type == UserViewModel::kLoginTypeAccount) {
        stopAnimation(form, false);
        setMemoryLoginDicWithKey(QStringLiteral("pwd"), remember ? m_password : QString());
        setMemoryLoginDicWithKey(QStringLiteral("email"), m_account);
        askBindPhone();
    } else if (type == UserViewModel::kLoginTypePhonePassword) {
        stopAnimation(form, false);
        setMemoryLoginDicWithKey(QStringLiteral("phonePwd"), remember ? m_password : QString());
        setMemoryLoginDicWithKey(QStringLiteral("phone"), m_account);
    } else {
        stopAnimation(form, false);
        const std::optional<QVariantMap>& dict = StatusViewModel::sharedBaseViewModel().loginDic();
        // Code sign-in carries no password. The remembered phone password is cleared only when
        // nothing is remembered or the remembered phone differs from this account, so a code
        // sign-in with the same number keeps it.
        if (!dict || dict->value(QStringLiteral("phone")).toString() != m_account)
            setMemoryLoginDicWithKey(QStringLiteral("phonePwd"), QString());
        setMemoryLoginDicWithKey(QStringLiteral("phone"), m_account);
    }
    close();
    const std::shared_ptr<User> user = users().user();
    // The pending cards are shown only to a signed-in user who is not a tourist.
    if (users().isLogin() && user && !user->isTourist)
        AppHooks::shared().showNotShowedCards();
}

void VLLoginPopBox::emailRegistResult(int status, const QString& msg)
{
    VLLoaddingView::shareInstance().dismissLoading();
    m_isLoading = false;
    stopAnimation(m_emailRegistInputView, true);
    if (status < 1) {
        if (m_emailRegistInputView)
            m_emailRegistInputView->showErrorMsg(msg);
        return;
    }
    setMemoryLoginDicWithKey(QStringLiteral("pwd"), rememberPasswords() ? m_password : QString());
    setMemoryLoginDicWithKey(QStringLiteral("email"), m_account);
    // The bind-phone query starts before the window closes; its answer needs nothing from this
    // window.
    askBindPhone();
    close();
    productNewUserRewardAdvertisement();
}

// Steps already done stay done; the next attempt starts again from the bind.
void VLLoginPopBox::phoneRegistFailed(const QString& msg)
{
    m_isLoading = false;
    // The registration animation is deleted here whether or not the form still exists.
    stopAnimation(m_phoneRegistInputView, true);
    if (m_phoneRegistInputView)
        m_phoneRegistInputView->showErrorMsg(msg);
}

void VLLoginPopBox::endPhoneCountdowns()
{
    // The saved phone code time goes to zero, and zero is posted under the phone key so listeners
    // of kRefreshCodeTime can stop their countdowns.
    CacheManager::sharedManager().saveCodeTime(0, CacheManager::kPhoneCodeTimeKey);
    platform::NotificationCenter::defaultCenter().postNotification(VLInputView::kRefreshCodeTime,
                                                                   QVariantMap{{CacheManager::kPhoneCodeTimeKey, 0}});
}

void VLLoginPopBox::askBindPhone()
{
    // The service decides whether binding a phone is required; only a true answer opens the bind
    // view.
    users().querySafetyIsLogin(true, [](bool mustBindPhone) {
        if (mustBindPhone)
            SigninHooks::shared().showBindPhoneView();
    });
}

void VLLoginPopBox::productNewUserRewardAdvertisement()
{
    SkipBoxManager::sharedManager().enqueue(SkipBoxManager::kNewUserCardBox);
}

// ---- SMS codes ----------------------------------------------------------------------------------

void VLLoginPopBox::getVerifyCodeAction(bool flag, bool isPhoneRegist)
{
    Q_UNUSED(flag);
    // The behaviour verification overlay covers the whole background view. Its answer (validate)
    // is what sendVerifyCode passes to the code request.
    auto* verify = new VLBehaviorVerifycode(m_bgView);
    verify->setGeometry(m_bgView->rect());
    verify->show();
    verify->raise();
    m_verifyView = verify;
    QPointer<VLLoginPopBox> self(this);
    // Whether the overlay handed over an answer that went on to a code request: then the request's
    // own outcome decides when the get-code label takes taps again.
    auto answered = std::make_shared<bool>(false);
    verify->setResultClickBlock([self, isPhoneRegist, answered](const QString& validate) {
        if (!self || validate.isEmpty())
            return;
        *answered = true;
        self->sendVerifyCode(isPhoneRegist, validate);
    });
    verify->setCloseClickBlock([self, isPhoneRegist, answered] {
        // Closing without an answer lets the get-code label take taps again. After an answer, the
        // request's result in sendVerifyCode does that instead.
        if (!self || *answered)
            return;
        VLInputView* form = isPhoneRegist ? self->m_phoneRegistInputView : self->m_phoneSMSCodeInputView;
        if (form)
            form->addAction(false);
    });
}

void VLLoginPopBox::sendVerifyCode(bool isPhoneRegist, const QString& validate)
{
    QPointer<VLInputView> form = isPhoneRegist ? m_phoneRegistInputView : m_phoneSMSCodeInputView;
    if (!form)
        return;
    // The operation tells the service whether the code is for registration or for sign-in.
    const QString operation = isPhoneRegist ? QStringLiteral("PHONE_REGISTRY") : QStringLiteral("PHONE_LOGIN");
    QString code = form->areaCodeLabel() ? form->areaCodeLabel()->text() : QString();
    code.remove(u'+');
    // The area label's text loses its plus sign and is joined to the number. For example, "+44"
    // and "7700900000" give "44-7700900000".
    const QString account = QStringLiteral("%1-%2").arg(code, form->firstStr());
    VLLoaddingView::shareInstance().showToastLoadingInView(m_bgView);
    users().getVerifyCodeWithAccount(account, kAccountTypePhone, operation, true, UserViewModel::captchaId(), validate,
                                     [form](bool, int status, const QString& msg) {
                                         // The loading toast is dismissed even when the form has
                                         // gone meanwhile.
                                         VLLoaddingView::shareInstance().dismissLoading();
                                         if (!form)
                                             return;
                                         // On failure the error shows and the label takes taps
                                         // again. On success the form starts its resend countdown.
                                         if (status < 1) {
                                             form->showErrorMsg(msg);
                                             form->addAction(false);
                                             return;
                                         }
                                         form->startChangeTime();
                                     });
}
