/*
 * Builds and runs the bind-phone window: each open rebuilds the root view and an empty form with a
 * phone field and a code field, then shows the window. The get-code click opens the verification
 * overlay, and its answer requests a code for "prefix-number" with operation PHONE_REGISTRY. The
 * bind button checks both fields, binds, resets the stored phone code countdown, refreshes the
 * bind list, remembers the number and closes. m_isBindSuccess is cleared at every build and set
 * just before that close; windowWillClose reads it to decide whether to send the user to sign-in
 * and sign them out to a guest.
 */
#include "account/VLBindPhoneView.h"

#include "account/AccountSupport.h"
#include "core/account/StatusViewModel.h"
#include "core/account/UserViewModel.h"
#include "core/store/CacheManager.h"
#include "platform/NotificationCenter.h"
#include "prompts/SkipBoxManager.h"
#include "signin/VLInputView.h"
#include "signin/VLSelectAreaCodeView.h"
#include "ui/LayerView.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"
#include "ui/VLCustomTextField.h"
#include "ui/VLLoaddingView.h"

#include <QMouseEvent>

void VLBindPhoneView::open()
{
    VLBindPhoneView& box = shareInstance();
    box.loadBindPhoneView();
    box.show();
}

void VLBindPhoneView::loadBgView()
{
    // Forget the old content before it goes, so nothing looks at it half destroyed.
    ui::LayerView* old = m_bgView;
    m_bgView = nullptr;
    m_inputView = nullptr;
    // The size matches windowSize, so the root fills the window.
    m_bgView = account::freshRootView(window(), old, QSize(400, 417));
}

void VLBindPhoneView::loadBindPhoneView()
{
    // Closes any open picker first, because the picker is a child of the root that is about to be
    // replaced.
    clearSelectAreaCodeView();
    loadBgView();
    setTitle(QStringLiteral("绑定手机号"));
    // Cleared at every build, so a window reopened after an earlier bind still applies the close
    // rule.
    m_isBindSuccess = false;

    auto* image = new ui::ImageView(m_bgView);
    image->setImage(QStringLiteral("safe"));
    image->setGeometry(45, 44, 18, 18);
    auto* text = new VLCustomLabel(m_bgView);
    text->setText(QStringLiteral("为了您的账户安全，请绑定手机号，绑定后可快捷登录"));
    text->setFont(ui::font(QStringLiteral("PingFangSC-Regular"), 13));
    text->setTextColor(ui::rgb(255, 255, 255, 0.65));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The text starts 14 to the right of the 18-wide icon at 45, that is at 77; in a 400-wide root
    // it is 400−70−77 = 253 wide.
    const int textLeft = 45 + 18 + 14;
    ui::pin(text, [textLeft](const QRect& r) { return QRect(textLeft, 40, r.width() - 70 - textLeft, 72); });

    auto* form = new VLInputView(6,
                                 {account::localized(QStringLiteral("EnterPhoneNum")),
                                  account::localized(QStringLiteral("PleaseEnterVerificationCode"))},
                                 QStringLiteral("绑定"), false, m_bgView);
    // The form runs from 112 down to 65 above the bottom, which is 240 high in the 417-high root.
    ui::pin(form, [](const QRect& r) { return QRect(10, 112, r.width() - 20, r.height() - 65 - 112); });
    if (form->loginBtn())
        form->loginBtn()->hide();
    // Pinned again, not moved: the form re-pins its parts at every resize and would put them back.
    if (form->secondView()) {
        // QRect::bottom() is the last row of the field, so +1 is the first row below it; the error
        // line sits 10 below that and the button 40 below.
        const int rowBottom = form->secondView()->geometry().bottom() + 1;
        if (QWidget* error = form->errorMsgLabel()) {
            const QRect was = error->geometry();
            ui::pin(error, [was, rowBottom](const QRect& r) {
                // Keeps its own x and height; its width leaves 39 on the right.
                return QRect(was.x(), rowBottom + 10, r.width() - was.x() - 39, was.height());
            });
        }
        if (QWidget* button = form->clickButton()) {
            const QRect was = button->geometry();
            ui::pin(button, [was, rowBottom](const QRect& r) {
                // Uses the same margin on both sides, so the button stays centred.
                return QRect(was.x(), rowBottom + 40, r.width() - 2 * was.x(), was.height());
            });
        }
    }
    m_inputView = form;
    QPointer<VLBindPhoneView> weak(this);
    QPointer<VLInputView> weakForm(form);
    form->setAreaClick([weak, weakForm] {
        if (weak && weakForm)
            weak->loadSelectAreaCodeView(weakForm);
    });
    form->setVerifyCodeClick([weak](bool) {
        if (weak)
            weak->getVerifyCodeAction();
    });
    form->setBtnClick([weak] {
        if (weak)
            weak->bindAction();
    });
    image->show();
    text->show();
    form->show();
}

void VLBindPhoneView::loadSelectAreaCodeView(VLInputView* form) { m_picker.toggle(m_bgView, form); }

void VLBindPhoneView::removeSelectAreaCodePageAction(const QPoint& p) { m_picker.closeIfOutside(p); }

void VLBindPhoneView::clearSelectAreaCodeView() { m_picker.clear(); }

void VLBindPhoneView::getVerifyCodeAction()
{
    account::openVerifyOverlay(m_bgView, this, m_inputView, false,
                               [this](const QString& validate) { sendVerifyCode(validate); });
}

void VLBindPhoneView::sendVerifyCode(const QString& validate)
{
    QPointer<VLInputView> form(m_inputView);
    if (!form)
        return;
    // A "+852" label and number 12345678 give "852-12345678", sent with account type 3.
    const QString accountText = QStringLiteral("%1-%2").arg(account::plainCode(form->areaCodeLabel()->text()), form->firstStr());
    account::requestVerifyCode(m_bgView, form, accountText, 3, QStringLiteral("PHONE_REGISTRY"), validate);
}

void VLBindPhoneView::bindAction()
{
    QPointer<VLInputView> form(m_inputView);
    if (!form)
        return;
    const QString phone = form->firstStr();
    const QString code = form->secondNormalStr();
    // With no code label the prefix is empty, which yields a bound value like "-12345678".
    const QString prefix = account::plainCode(form->areaCodeLabel() ? form->areaCodeLabel()->text() : QString());
    // The phone is checked before the code, and focus goes to the first empty field.
    if (phone.isEmpty()) {
        form->showErrorMsg(account::localized(QStringLiteral("EnterPhoneNum")));
        if (form->firstField())
            form->firstField()->setFocus();
        return;
    }
    if (code.isEmpty()) {
        form->showErrorMsg(account::localized(QStringLiteral("PleaseEnterVerificationCode")));
        if (form->secondNormalField())
            form->secondNormalField()->setFocus();
        return;
    }
    VLLoaddingView::shareInstance().showToastLoadingInView(m_bgView);
    const QString bound = QStringLiteral("%1-%2").arg(prefix, phone);
    const QVariantMap extra{{QStringLiteral("prefix"), prefix}, {QStringLiteral("verifyCode"), code}};
    QPointer<VLBindPhoneView> weak(this);
    UserViewModel& users = UserViewModel::sharedBaseViewModel();
    users.userBindWithAccountType(3, bound, extra, [weak, form, bound, prefix](bool, int status, const QString& msg) {
        VLLoaddingView::shareInstance().dismissLoading();
        // On a refusal the window stays open with the message on the form; nothing is remembered.
        if (status < 1) {
            if (form)
                form->showErrorMsg(msg);
            return;
        }
        // Resets the stored phone code time to 0 and tells every listening form, so a countdown
        // that is still running ends.
        CacheManager::sharedManager().saveCodeTime(0, QStringLiteral("phoneCodeTime"));
        platform::NotificationCenter::defaultCenter().postNotification(VLInputView::kRefreshCodeTime,
                                                                       QVariantMap{{QStringLiteral("phoneCodeTime"), 0}});
        // The remembering steps run whatever the bind-list query answers, because its arguments
        // are ignored.
        UserViewModel::sharedBaseViewModel().queryBindListWithcompletion([weak, bound, prefix](bool, int, const QString&) {
            const auto remembered = StatusViewModel::sharedBaseViewModel().loginDic();
            const QVariant phone = remembered ? remembered->value(QStringLiteral("phone")) : QVariant();
            // A remembered phone that is missing or different from the new one has its remembered
            // password cleared, since that password went with the old number.
            if (!phone.isValid() || phone.toString() != bound)
                account::setMemoryLoginDicWithKey(QStringLiteral("phonePwd"), QString());
            account::setMemoryLoginDicWithKey(QStringLiteral("phone"), bound);
            CacheManager::sharedManager().saveNationPrefixCode(prefix);
            if (weak)
                weak->m_isBindSuccess = true;
            platform::NotificationCenter::defaultCenter().postNotification(UserViewModel::kRefershUserHeadNotification);
            if (weak)
                weak->close();
        });
    });
}

void VLBindPhoneView::windowWillClose()
{
    // After a completed bind the window closes with no further steps.
    if (m_isBindSuccess)
        return;
    SkipBoxManager::sharedManager().skipInAppWithUrl(QStringLiteral("//login"));
    // With nobody signed in the sign-out does nothing and no guest sign-in follows.
    UserViewModel::sharedBaseViewModel().userLogoutCompletion([](bool, int, const QString&) {
        UserViewModel::sharedBaseViewModel().doTouristLogin([](bool, int, const QString&) {});
    });
}
