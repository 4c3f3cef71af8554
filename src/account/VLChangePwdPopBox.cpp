/*
 * Runs the change-password box: a form with three fields (old, new and repeated password) that is
 * checked locally before any request goes out. After an accepted change, the new password is
 * remembered under "pwd" for account sign-ins or under "phonePwd" otherwise, and the form is
 * replaced by a centred success message. Every error is shown in the form's error line and also
 * passed to recordAlert.
 */
#include "account/VLChangePwdPopBox.h"

#include "account/AccountSupport.h"
#include "core/account/UserViewModel.h"
#include "signin/VLInputView.h"
#include "ui/LayerView.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomLabel.h"

namespace {

// Accepts 6 to 50 characters inclusive, counted in UTF-16 units, so lengths 5 and 51 both fail.
bool badLength(const QString& text) { return text.size() < 6 || text.size() > 50; }

}  // namespace

void VLChangePwdPopBox::clearView()
{
    // Forget the old content before it goes, so nothing looks at it half destroyed.
    ui::LayerView* old = m_bgView;
    m_bgView = nullptr;
    m_inputView = nullptr;
    m_successLabel = nullptr;
    m_bgView = account::freshRootView(window(), old, QSize(400, 400));
}

void VLChangePwdPopBox::loadChangePwdView()
{
    clearView();
    setTitle(QStringLiteral("修改密码"));
    auto* form = new VLInputView(3,
                                 {account::localized(QStringLiteral("EnterOriginalPassword")),
                                  account::localized(QStringLiteral("EnterNewPassword")),
                                  account::localized(QStringLiteral("ConfirmPassword"))},
                                 QStringLiteral("确认"), true, m_bgView);
    ui::pin(form, [](const QRect& r) { return QRect(0, 80, r.width(), r.height() - 80); });
    form->show();
    m_inputView = form;
    QPointer<VLChangePwdPopBox> weak(this);
    form->setBtnClick([weak] {
        if (weak)
            weak->sureChangePwd();
    });
}

void VLChangePwdPopBox::sureChangePwd()
{
    if (!m_inputView)
        return;
    const QString oldPwd = m_inputView->firstStr();
    const QString newPwd = m_inputView->secondStr();
    const QString again = m_inputView->thiredStr();
    const char* failed = nullptr;
    // The first failing check wins: each field is checked for empty, then for length, before the
    // two new entries are compared; "abcdef" against "abcdeg" passes both length checks and fails
    // with TwoPwdNoSame.
    if (oldPwd.isEmpty())
        failed = "EnterOriginalPassword";
    else if (badLength(oldPwd))
        failed = "EnterPwd";
    else if (newPwd.isEmpty())
        failed = "EnterNewPwd";
    else if (badLength(newPwd))
        failed = "EnterPwd";
    else if (again.isEmpty())
        failed = "EnterPwdAgain";
    else if (badLength(again))
        failed = "EnterPwd";
    else if (again != newPwd)
        failed = "TwoPwdNoSame";
    if (failed) {
        showErrorMsg(account::localized(QString::fromLatin1(failed)));
        return;
    }
    QPointer<VLChangePwdPopBox> weak(this);
    UserViewModel::sharedBaseViewModel().changePasswordWithOriginalPwd(
        oldPwd, newPwd, [weak, newPwd](bool, int status, const QString& msg) {
            // If the box is gone the result is dropped, and the new password is not remembered
            // either.
            if (!weak)
                return;
            if (status < 1) {
                weak->showErrorMsg(msg);
                return;
            }
            const auto user = UserViewModel::sharedBaseViewModel().user();
            // With no user, or a login type other than account, the password is stored as
            // "phonePwd".
            const bool byAccount = user && user->loginType == UserViewModel::kLoginTypeAccount;
            account::setMemoryLoginDicWithKey(byAccount ? QStringLiteral("pwd") : QStringLiteral("phonePwd"), newPwd);
            weak->changeSuccssView();
        });
}

void VLChangePwdPopBox::showErrorMsg(const QString& msg)
{
    if (m_inputView)
        m_inputView->showErrorMsg(msg);
    account::recordAlert(msg);
}

void VLChangePwdPopBox::changeSuccssView()
{
    // The form goes with the old root, so after this showErrorMsg can only record the message.
    clearView();
    auto* label = new VLCustomLabel(m_bgView);
    label->setObjectName(QStringLiteral("successLabel"));
    label->setTextColor(Qt::white);
    label->setFont(ui::systemFont(13));
    label->setAlignment(Qt::AlignCenter);
    label->setText(QStringLiteral("修改密码成功!"));
    // Centres a 150×17 label: in a 400×400 root it sits at (125,191).
    ui::pin(label, [](const QRect& r) { return QRect((r.width() - 150) / 2, (r.height() - 17) / 2, 150, 17); });
    label->show();
    m_successLabel = label;
}
