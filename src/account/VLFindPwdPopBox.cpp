/*
 * Builds and runs the forgot-password window. A two-item segment switches between an e-mail form
 * and a phone form. Each form is built once per content build inside the root view and reused on
 * later switches. Asking for a code first opens a verification overlay, and its result is sent
 * with the account; a successful send starts that form's countdown. Two notification observers,
 * registered once per window, keep the countdowns in step. A reset validates the form locally,
 * calls the view model, zeroes and broadcasts the countdown, then swaps everything for a success
 * label. clearView must run before any rebuild.
 */
#include "account/VLFindPwdPopBox.h"

#include "account/AccountSupport.h"
#include "analytics/AnalyticsViewModel.h"
#include "core/account/UserViewModel.h"
#include "core/store/CacheManager.h"
#include "core/util/UIUtils.h"
#include "signin/VLInputView.h"
#include "signin/VLSelectAreaCodeView.h"
#include "ui/LayerView.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomLabel.h"
#include "ui/VLCustomSegmentControl.h"
#include "ui/VLLoaddingView.h"

#include <QMouseEvent>

#include <algorithm>

namespace {

// The success label shows this text and analytics records it, so both always carry the same
// string.
const QString kSuccessText = QStringLiteral("修改密码成功!");

QStringList placeholders(const char* first)
{
    // Field hints in form order: the account hint named by first, then code, new password and
    // confirm. Each key goes through account::localized.
    return {account::localized(QString::fromLatin1(first)), account::localized(QStringLiteral("PleaseEnterVerificationCode")),
            account::localized(QStringLiteral("EnterNewPassword")), account::localized(QStringLiteral("ConfirmPassword"))};
}

// A non-map object or a missing key gives an invalid QVariant, so the result is 0.
int secondsIn(const platform::Notification& n, const QString& key) { return n.object.toMap().value(key).toInt(); }

// A tab's container runs from 17 under the tabs to 106 above the bottom, but never ends above its
// form's button: that gap alone would cut the button's last 2 points.
void pinTab(QWidget* box, VLInputView* form)
{
    // 105 is the segment's top of 45 plus its height of 43 plus a 17 gap. Moving the segment means
    // changing this too.
    constexpr int kTop = 45 + 43 + 17;
    // QRect::bottom() is top + height - 1, so +1 is the height that just holds the button. A form
    // with no button puts no floor on the height.
    const int least = form->clickButton() ? form->clickButton()->geometry().bottom() + 1 : 0;
    // For the 558-high root the height is 558 - 106 - 105 = 347, unless the button's bottom + 1 is
    // larger.
    ui::pin(box, [least](const QRect& r) { return QRect(0, kTop, r.width(), std::max(r.height() - 106 - kTop, least)); });
    ui::pinEdges(form);
}

}  // namespace

void VLFindPwdPopBox::open()
{
    // Content is rebuilt before every show, so each opening starts on the e-mail tab with new
    // forms.
    VLFindPwdPopBox& box = shareInstance();
    box.loadFindPwdView();
    box.show();
}

void VLFindPwdPopBox::clearView()
{
    // The picker is closed first, while the root it may sit on still exists.
    clearSelectAreaCodeView();
    // Forget the old content before it goes, so nothing looks at it half destroyed.
    ui::LayerView* old = m_bgView;
    m_bgView = nullptr;
    m_successLabel = nullptr;
    m_segmentControl = nullptr;
    m_bottomTipLabel = nullptr;
    m_findEmailPwdView = m_findPhonePwdView = nullptr;
    m_findEmailInputView = m_findPhoneInputView = nullptr;
    // freshRootView is given the old root and returns the 400x558 one that every later load builds
    // into.
    m_bgView = account::freshRootView(window(), old, QSize(400, 558));
}

void VLFindPwdPopBox::loadFindPwdView()
{
    // clearView nulls both tab pointers, so loadEmailPwdView below creates a new e-mail form.
    clearView();
    setTitle(QStringLiteral("忘记密码"));

    auto* segment = new VLCustomSegmentControl(m_bgView);
    segment->setBackgroundColor(QColor());
    segment->setIsChange(true);
    segment->setIsSmall(true);
    segment->setTitleFont(ui::font(QStringLiteral("PingFangSC-Semibold"), 18));
    segment->setUnSelectTitleFont(ui::font(QStringLiteral("PingFangSC-Semibold"), 18));
    segment->setSelectColor(Qt::transparent);
    segment->setUnSelectColor(Qt::transparent);
    segment->setSelectTitleColor(Qt::white);
    segment->setUnSelectTitleColor(ui::rgb(255, 255, 255, 0.65));
    // At 45,45 and 43 high, this fixes the kTop of 105 used in pinTab.
    segment->setGeometry(45, 45, 108, 43);
    segment->setTitleArray({QStringLiteral("邮箱"), QStringLiteral("手机")});
    QPointer<VLFindPwdPopBox> weak(this);
    // The callback holds only a QPointer to the window. Index 0 opens the e-mail tab and any other
    // index opens the phone tab.
    segment->setSegmentClick([weak](long index) {
        if (!weak)
            return;
        index == 0 ? weak->loadEmailPwdView() : weak->loadPhonePwdView();
    });
    segment->show();
    m_segmentControl = segment;

    auto* tip = new VLCustomLabel(m_bgView);
    tip->setObjectName(QStringLiteral("bottomTipLabel"));
    tip->setText(QStringLiteral("请到您的邮箱查收验证邮件，如果长时间没有收到邮件，可以在垃圾箱查找"));
    tip->setFont(ui::systemFont(12));
    tip->setTextColor(ui::rgb(139, 146, 160));
    tip->setAlignment(Qt::AlignCenter);
    tip->setWordWrap(true);
    // Centred, 279 wide, with its bottom 48 above the root's bottom. On 400x558 that gives x = 60
    // and y = 476.
    ui::pin(tip, [](const QRect& r) { return QRect((r.width() - 279) / 2, r.height() - 48 - 34, 279, 34); });
    // This hint belongs to e-mail only: loadEmailPwdView shows it and loadPhonePwdView hides it.
    m_bottomTipLabel = tip;

    loadEmailPwdView();
    // This runs on every content build but registers only once, because of m_observing.
    observeCountdowns();
}

void VLFindPwdPopBox::observeCountdowns()
{
    // Without this guard, each reopening would add another pair of observers and each countdown
    // update would be applied several times.
    if (m_observing)
        return;
    m_observing = true;
    auto& center = platform::NotificationCenter::defaultCenter();
    center.addObserver(VLInputView::kRefreshCodeTime, this, [this](const platform::Notification& n) {
        // The form pointers are QPointers that clearView nulls, so an update that arrives while no
        // phone form exists is dropped. An invalid object is dropped too.
        if (n.object.isValid() && m_findPhoneInputView)
            m_findPhoneInputView->updateCodeTime(secondsIn(n, QStringLiteral("phoneCodeTime")), false);
    });
    center.addObserver(VLInputView::kRefreshEmailCodeTime, this, [this](const platform::Notification& n) {
        // Same as the phone observer, but it reads the e-mail key and passes true instead of
        // false.
        if (n.object.isValid() && m_findEmailInputView)
            m_findEmailInputView->updateCodeTime(secondsIn(n, QStringLiteral("emailCodeTime")), true);
    });
}

void VLFindPwdPopBox::loadEmailPwdView()
{
    // A tab switch only hides the other container, so typed text and a running countdown are still
    // there on switching back.
    if (m_findPhonePwdView)
        m_findPhonePwdView->hide();
    if (m_bottomTipLabel)
        m_bottomTipLabel->show();
    if (!m_findEmailPwdView) {
        auto* box = new QWidget(m_bgView);
        box->setObjectName(QStringLiteral("findEmailPwdView"));
        // The form kind passed here is 7; the phone tab passes 8. Only the account hint differs
        // between the two.
        auto* form = new VLInputView(7, placeholders("EnterEmailAccount"), QStringLiteral("重置密码"), false, box);
        pinTab(box, form);
        m_findEmailPwdView = box;
        m_findEmailInputView = form;
    }
    m_findEmailPwdView->show();
    QPointer<VLFindPwdPopBox> weak(this);
    // false sends getVerifyCodeAction down the e-mail path. Both handlers hold only a weak window
    // pointer, so a click after the window is gone does nothing.
    m_findEmailInputView->setVerifyCodeClick([weak](bool) {
        if (weak)
            weak->getVerifyCodeAction(false);
    });
    m_findEmailInputView->setBtnClick([weak] {
        if (weak)
            weak->resetByEmail();
    });
}

void VLFindPwdPopBox::loadPhonePwdView()
{
    if (m_findEmailPwdView)
        m_findEmailPwdView->hide();
    if (m_bottomTipLabel)
        m_bottomTipLabel->hide();
    if (!m_findPhonePwdView) {
        auto* box = new QWidget(m_bgView);
        box->setObjectName(QStringLiteral("findPhonePwdView"));
        auto* form = new VLInputView(8, placeholders("EnterPhoneNum"), QStringLiteral("重置密码"), false, box);
        pinTab(box, form);
        m_findPhonePwdView = box;
        m_findPhoneInputView = form;
    }
    m_findPhonePwdView->show();
    QPointer<VLFindPwdPopBox> weak(this);
    // The form gets its own QPointer because clearView can drop it while the window still lives.
    QPointer<VLInputView> form(m_findPhoneInputView);
    m_findPhoneInputView->setAreaClick([weak, form] {
        if (weak && form)
            weak->loadSelectAreaCodeView(form);
    });
    m_findPhoneInputView->setVerifyCodeClick([weak](bool) {
        if (weak)
            weak->getVerifyCodeAction(true);
    });
    m_findPhoneInputView->setBtnClick([weak] {
        if (weak)
            weak->resetByPhone();
    });
}

void VLFindPwdPopBox::loadSelectAreaCodeView(VLInputView* form) { m_picker.toggle(m_bgView, form); }

void VLFindPwdPopBox::removeSelectAreaCodePageAction(const QPoint& p) { m_picker.closeIfOutside(p); }

void VLFindPwdPopBox::clearSelectAreaCodeView() { m_picker.clear(); }

void VLFindPwdPopBox::getVerifyCodeAction(bool isPhoneRegist)
{
    // isPhoneRegist picks the form. The overlay's flag is its negation, so it is true for e-mail.
    VLInputView* form = isPhoneRegist ? m_findPhoneInputView : m_findEmailInputView;
    // The overlay hands back the check's result string, which goes on to the server as validate.
    account::openVerifyOverlay(m_bgView, this, form, !isPhoneRegist, [this, isPhoneRegist](const QString& validate) {
        sendVerifyCode(isPhoneRegist, validate);
    });
}

void VLFindPwdPopBox::sendVerifyCode(bool isPhone, const QString& validate)
{
    // The form may have been dropped while the overlay was open; then nothing is sent.
    QPointer<VLInputView> form(isPhone ? m_findPhoneInputView : m_findEmailInputView);
    if (!form)
        return;
    // A phone account goes out as code-number, with the code as plainCode returns it. For example,
    // code 44 and number 7700 give "44-7700".
    const QString accountText = isPhone ? QStringLiteral("%1-%2").arg(account::plainCode(form->areaCodeLabel()->text()), form->firstStr())
                                        : form->firstStr();
    VLLoaddingView::shareInstance().showToastLoadingInView(m_bgView);
    // Phone passes 3 and e-mail passes 4, the same values the reset calls use.
    UserViewModel::sharedBaseViewModel().forgetPasswordWithAccount(
        accountText, isPhone ? 3 : 4, true, UserViewModel::captchaId(), validate,
        [form, isPhone](bool, int status, const QString& msg) {
            // The loading toast is dismissed first, even when the form no longer exists.
            VLLoaddingView::shareInstance().dismissLoading();
            if (!form)
                return;
            // Any status below 1 counts as failure; 1 or more starts the matching countdown.
            if (status < 1) {
                form->showErrorMsg(msg);
                // The check's box closes by itself after its result, so nothing else gives the
                // label back: without this the user could not ask again until the window reopened.
                form->addAction(!isPhone);
            } else if (isPhone)
                form->startChangeTime();
            else
                form->startEmailChangeTime();
        });
}

bool VLFindPwdPopBox::isContinueFindPwd(VLInputView* form)
{
    // Every check runs even after a failure. For example: empty code, new "12345", confirm
    // "12345". The code check fails, then both passwords fail EnterPwd because 5 < 6, so ok ends
    // false.
    bool ok = true;
    auto fail = [&](const char* key) {
        form->showErrorMsg(account::localized(QString::fromLatin1(key)));
        ok = false;
    };
    auto checkPassword = [&](const QString& pwd) {
        // The length must be 6 to 50 inclusive, counted in QString UTF-16 units.
        if (pwd.isEmpty())
            fail("Password");
        else if (pwd.size() < 6 || pwd.size() > 50)
            fail("EnterPwd");
    };
    if (form->secondNormalStr().isEmpty())
        fail("PleaseEnterVerificationCode");
    checkPassword(form->thiredStr());
    checkPassword(form->fourStr());
    // Two empty passwords pass this comparison, but they have already failed in checkPassword.
    if (form->thiredStr() != form->fourStr())
        fail("TwoPwdNoSame");
    return ok;
}

void VLFindPwdPopBox::resetByEmail()
{
    QPointer<VLInputView> form(m_findEmailInputView);
    if (!form)
        return;
    const QString email = form->firstStr();
    // A blank or malformed address stops here, before the code and password checks run.
    if (UIUtils::isBlankString(email) || !UIUtils::isEmail(email)) {
        form->showErrorMsg(account::localized(QStringLiteral("EnterCorrectEmail")));
        return;
    }
    if (!isContinueFindPwd(form))
        return;
    QPointer<VLFindPwdPopBox> weak(this);
    UserViewModel::sharedBaseViewModel().forgetPwdChangePwdWithAccount(
        email, 4, form->secondNormalStr(), form->fourStr(), [weak, form](bool, int status, const QString& msg) {
            // Only status 1 counts as success here, unlike sendVerifyCode, which accepts anything
            // of 1 or more.
            if (status != 1) {
                if (form)
                    form->showErrorMsg(msg);
                return;
            }
            // Zeroing the saved time and posting 0 resets any form that observes the e-mail
            // countdown.
            CacheManager::sharedManager().saveCodeTime(0, QStringLiteral("emailCodeTime"));
            platform::NotificationCenter::defaultCenter().postNotification(
                VLInputView::kRefreshEmailCodeTime, QVariantMap{{QStringLiteral("emailCodeTime"), 0}});
            // Only the success view depends on the window still existing; the cache and the
            // broadcast above run either way.
            if (weak)
                weak->changeSuccssView();
        });
}

void VLFindPwdPopBox::resetByPhone()
{
    QPointer<VLInputView> form(m_findPhoneInputView);
    if (!form)
        return;
    const QString code = account::plainCode(form->areaCodeLabel()->text());
    const QString phone = form->firstStr();
    // Only emptiness is checked for the number, not its format.
    if (phone.isEmpty()) {
        form->showErrorMsg(account::localized(QStringLiteral("EnterPhoneNum")));
        return;
    }
    if (!isContinueFindPwd(form))
        return;
    QPointer<VLFindPwdPopBox> weak(this);
    UserViewModel::sharedBaseViewModel().forgetPwdChangePwdWithAccount(
        QStringLiteral("%1-%2").arg(code, phone), 3, form->secondNormalStr(), form->fourStr(),
        [weak, form, code](bool, int status, const QString& msg) {
            if (status != 1) {
                if (form)
                    form->showErrorMsg(msg);
                return;
            }
            CacheManager::sharedManager().saveCodeTime(0, QStringLiteral("phoneCodeTime"));
            platform::NotificationCenter::defaultCenter().postNotification(
                VLInputView::kRefreshCodeTime, QVariantMap{{QStringLiteral("phoneCodeTime"), 0}});
            // The area code is saved only after a successful reset.
            CacheManager::sharedManager().saveNationPrefixCode(code);
            if (weak)
                weak->changeSuccssView();
        });
}

void VLFindPwdPopBox::changeSuccssView()
{
    // clearView drops the segment, the tip and both tabs, so the label stands alone in a new root.
    clearView();
    auto* label = new VLCustomLabel(m_bgView);
    label->setObjectName(QStringLiteral("successLabel"));
    label->setTextColor(Qt::white);
    label->setFont(ui::systemFont(13));
    label->setAlignment(Qt::AlignCenter);
    label->setText(kSuccessText);
    // 150x17, centred: on 400x558 that is x = 125 and y = 270.
    ui::pin(label, [](const QRect& r) { return QRect((r.width() - 150) / 2, (r.height() - 17) / 2, 150, 17); });
    label->show();
    m_successLabel = label;
    AnalyticsViewModel::sharedBaseViewModel().recordClientServerWithMsg(kSuccessText);
}
