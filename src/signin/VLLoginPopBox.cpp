/*
 * Builds and runs the sign-in window's widget tree. showContentView clears m_bgView, then adds the
 * bottom switch link, the QR panel and a right-half content view, and opens the sign-in side. Each
 * side's segment control picks a page: showPage builds a page's container and VLInputView once and
 * keeps them in QPointer members, while connectForm rewires the form's callbacks on every showing.
 * The page checks validate a form, store the attempt in m_account, m_password and related fields,
 * and hand over to tunnelCheck. The calling-code picker is one VLSelectAreaCodeView plus an
 * outside-click recogniser, both dropped by clearSelectAreaCodeView.
 */
#include "signin/VLLoginPopBox.h"

#include "VIZAZA/VIZAZA.h"
#include "core/account/StatusViewModel.h"
#include "core/account/UserViewModel.h"
#include "core/util/CCLanguageManager.h"
#include "core/util/UIUtils.h"
#include "platform/NotificationCenter.h"
#include "signin/SigninHooks.h"
#include "signin/VLInputView.h"
#include "signin/VLSelectAreaCodeView.h"
#include "ui/ClickGesture.h"
#include "ui/LayerView.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomLabel.h"
#include "ui/VLCustomSegmentControl.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>

namespace {

// Width of each half: the QR panel is on the left and the content view starts at kWidth - kHalf,
// so at x = 800 - 400 = 400.
constexpr int kHalf = 400;
constexpr int kBottomGap = 60;  // the bottom strip under both halves
// Top of the segment control. With no widget above, a page starts at kControlTop + 36 + kPageGap =
// 93.
constexpr int kControlTop = 40;
constexpr int kPageGap = 17;
// Password bounds are both inclusive and counted in QString units: 6 to 50 passes, while 5 or 51
// shows EnterPwd.
constexpr int kPasswordMin = 6;
constexpr int kPasswordMax = 50;
// Picker layout: it is inset from each side of the content view, giving 400 - 2 × 45 = 310 wide,
// and sits kPickerGap below the form's first row, kPickerHeight tall.
constexpr int kPickerInset = 45;
constexpr int kPickerGap = 8;
constexpr int kPickerHeight = 218;

// The same gradient is used for the background view and the picker.
QColor gradientFrom() { return ui::rgb(18, 29, 34); }
QColor gradientTo() { return ui::rgb(4, 58, 50); }

// Holds a segment title 8 above its control's vertical centre; the control centres its titles
// again at every layout (selection, resize), so the title is lifted after each move.
class LiftedTitle : public QObject {
public:
    // Parented to the label, so the lifter is destroyed with it.
    explicit LiftedTitle(QWidget* label) : QObject(label)
    {
        label->installEventFilter(this);
        lift(label);
    }
    static constexpr int kLift = 8;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize)
            lift(static_cast<QWidget*>(watched));
        // Returning false lets the move or resize reach the label as usual.
        return false;
    }

private:
    static void lift(QWidget* label)
    {
        const QWidget* control = label->parentWidget();
        // Example: a 36-high control and a 20-high label give (36 - 20) / 2 - 8 = 0.
        const int y = (control->height() - label->height()) / 2 - kLift;
        // The guard ends the loop: the move below raises another Move event, which then finds the
        // label already in place.
        if (label->y() != y)
            label->move(label->x(), y);
    }
};

// Escapes text and link alike so the link can still be found in the escaped text, then wraps every
// occurrence in a coloured span. For example, 没有账号，立即注册 with link 立即注册 colours its last four
// characters. A link that does not occur leaves plain text.
QString linkHtml(const QString& text, const QString& link)
{
    QString shown = text.toHtmlEscaped();
    const QString escapedLink = link.toHtmlEscaped();
    shown.replace(escapedLink, QStringLiteral("<span style=\"color:#00D9AD\">%1</span>").arg(escapedLink));
    return shown;
}

}  // namespace

const QString VLLoginPopBox::kDisconnectQuestion = QStringLiteral("当前处于已加速状态，该操作将中断当前连接，是否继续？");
const QString VLLoginPopBox::kChooseLineAdViewNotification = QStringLiteral("chooseLineAdViewNotification");

VLLoginPopBox::VLLoginPopBox() : VLBaseWindow(QStringLiteral("VLLoginPopBox")) {}

VLLoginPopBox& VLLoginPopBox::shareInstance() { return sharedBox<VLLoginPopBox>(); }

QString VLLoginPopBox::localized(const char* key)
{
    return CCLanguageManager::shareInstance().localizedStringForKey(QString::fromUtf8(key));
}

void VLLoginPopBox::windowDidLoad()
{
    VLBaseWindow::windowDidLoad();
    QWidget* content = window();
    // The content view the pages live in; the kit's title bar stays above it.
    m_bgView = new ui::LayerView(content);
    m_bgView->setObjectName(QStringLiteral("bgView"));
    m_bgView->setGeometry(0, 0, kWidth, kHeight);
    m_bgView->setGradient(gradientFrom(), gradientTo(), QPointF(0.12, 0.06), QPointF(0.5, 1.0));
    // Keeps the kit's title bar painted above the full-size background.
    if (QWidget* bar = navBarView())
        m_bgView->stackUnder(bar);
}

// ---- Building -----------------------------------------------------------------------------------

void VLLoginPopBox::removeAllLoginView()
{
    // The loading flag is reset together with the widgets.
    m_isLoading = false;
    window();
    // Closes an open picker first, deleting its outside-click recogniser at once.
    clearSelectAreaCodeView();
    // Deletes every direct child: bottom link, QR panel and content view. The QPointer members to
    // them and to their descendants become null, so the next build starts from nothing.
    for (QWidget* child : m_bgView->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        delete child;
    // Restores the background's full-window geometry and gradient.
    m_bgView->setGeometry(0, 0, kWidth, kHeight);
    m_bgView->setGradient(gradientFrom(), gradientTo(), QPointF(0.12, 0.06), QPointF(0.5, 1.0));
}

void VLLoginPopBox::showContentView()
{
    // Bumped first, so a registration answer still pending from the previous build sees a
    // different m_build and is dropped.
    ++m_build;
    removeAllLoginView();
    // The tunnel reports stay with the home page: a connect it started while this window opened
    // must reach it. The window takes the role only for the disconnect it asks for.
    m_statusVM = &StatusViewModel::sharedBaseViewModel();

    auto* bottom = new QLabel(m_bgView);
    bottom->setObjectName(QStringLiteral("bottomBtn"));
    bottom->setTextFormat(Qt::RichText);
    bottom->setAlignment(Qt::AlignCenter);
    bottom->setFont(ui::systemFont(17));
    bottom->setStyleSheet(QStringLiteral("background: transparent; color: rgba(255,255,255,166);"));
    // A centred 200-wide link: x = (800 - 200) / 2 = 300, y = 460 - 18 - 24 = 418.
    bottom->setGeometry((kWidth - 200) / 2, kHeight - 18 - 24, 200, 24);
    // A click switches between the sign-in and registration sides.
    new ui::ClickGesture(bottom, [this] { changePageAction(); });
    m_bottomBtn = bottom;

    // The QR panel is created before the content view, so it stacks below it.
    loadQrcodeView();

    auto* content = new QWidget(m_bgView);
    content->setObjectName(QStringLiteral("contentView"));
    content->setAttribute(Qt::WA_TranslucentBackground);
    // Right half above the bottom strip: x 400, width 400, height 460 - 60 = 400.
    content->setGeometry(kWidth - kHalf, 0, kHalf, kHeight - kBottomGap);
    m_contentView = content;

    loginAccountView();

    // The observer is added once per window object. Later rebuilds reuse it, and its handler reads
    // the form members afresh each time.
    if (!m_observing) {
        m_observing = true;
        platform::NotificationCenter::defaultCenter().addObserver(
            VLInputView::kRefreshCodeTime, this, [this](const platform::Notification& n) {
                // Notifications without an object are ignored.
                if (!n.object.isValid() || n.object.isNull())
                    return;
                // A map without phoneCodeTime yields 0 seconds.
                const int seconds = n.object.toMap().value(QStringLiteral("phoneCodeTime")).toInt();
                // Only the two forms with an SMS code button get the countdown, and either may not
                // exist yet.
                if (m_phoneSMSCodeInputView)
                    m_phoneSMSCodeInputView->updateCodeTime(seconds, false);
                if (m_phoneRegistInputView)
                    m_phoneRegistInputView->updateCodeTime(seconds, false);
            });
    }
    // Closes any picker again, then shows each direct child of the background; children created
    // after their parent is visible stay hidden until shown.
    clearSelectAreaCodeView();
    for (QWidget* w : m_bgView->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        w->show();
}

VLCustomSegmentControl* VLLoginPopBox::makeSegmentControl(const QStringList& titles)
{
    auto* control = new VLCustomSegmentControl(m_contentView);
    control->setTitleFont(ui::semiboldFont(18));
    control->setUnSelectTitleFont(ui::semiboldFont(18));
    control->setSelectTitleColor(Qt::white);
    control->setUnSelectTitleColor(ui::white(0.65));
    control->setSelectColor(Qt::transparent);
    control->setUnSelectColor(Qt::transparent);
    // Both sides put their control in the same place: 30, 40, 190 × 36.
    control->setGeometry(30, kControlTop, 190, 36);
    control->setTitleArray(titles);
    // labelAt may return null; those titles stay where the control puts them.
    for (int i = 0; i < titles.size(); ++i)
        if (VLCustomLabel* label = control->labelAt(i))
            new LiftedTitle(label);
    control->show();
    return control;
}

void VLLoginPopBox::setBottomText(const QString& text, const QString& link)
{
    // Does nothing while the bottom link is not built.
    if (m_bottomBtn)
        m_bottomBtn->setText(linkHtml(text, link));
}

void VLLoginPopBox::loginAccountView()
{
    // Drops everything of the other side, including the registration control and title label, so
    // their QPointers read null.
    for (QWidget* child : m_contentView->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        delete child;
    // Page containers die with the content view's children; the members are also nulled here, so
    // showPage builds each page anew.
    m_emailLoginView = m_phoneLoginView = m_phoneSMSCodeLoginView = nullptr;
    clearSelectAreaCodeView();
    m_isLoginView = true;

    m_loginControl = makeSegmentControl({QStringLiteral("邮箱登录"), QStringLiteral("手机登录")});
    m_loginControl->setObjectName(QStringLiteral("loginControl"));
    QPointer<VLLoginPopBox> weak(this);
    m_loginControl->setSegmentClick([weak](long index) {
        if (!weak)
            return;
        weak->m_isLoginView = true;
        weak->clearSelectAreaCodeView();
        // Index 1 is the phone page; any other index, 0 included, shows e-mail.
        if (index == 1)
            weak->loadPhoneLoginView();
        else
            weak->loadEmailLoginView();
    });
    // The sign-in side always opens on its e-mail page.
    loadEmailLoginView();
    // Only 立即注册 is coloured, by linkHtml.
    setBottomText(QStringLiteral("没有账号，立即注册"), QStringLiteral("立即注册"));
}

void VLLoginPopBox::registAccountView()
{
    // The sign-in pages go at once; the registration widgets appear only when the query answers.
    for (QWidget* child : m_contentView->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        delete child;
    m_isLoginView = false;
    m_emailRegistView = m_phoneRegistView = nullptr;
    clearSelectAreaCodeView();
    setBottomText(QStringLiteral("已有账号，立即登录"), QStringLiteral("立即登录"));

    QPointer<VLLoginPopBox> weak(this);
    // Snapshot of the build this request belongs to.
    const quint64 build = m_build;
    // The answer decides the layout: true builds a fixed phone page under a title label, false
    // builds the e-mail/phone segment control. A title label or control already present means an
    // earlier answer for the same showing built the side, for example after switching to sign-in
    // and back twice.
    UserViewModel::sharedBaseViewModel().querySafetyIsLogin(true, [weak, build](bool mustBindPhone) {
        // The answer belongs to this showing of the registration side only.
        if (!weak || weak->m_build != build || weak->m_isLoginView || weak->m_phoneTitleLabel
            || weak->m_registControl)
            return;
        if (mustBindPhone) {
            auto* title = new VLCustomLabel(weak->m_contentView);
            title->setObjectName(QStringLiteral("phoneTitleLabel"));
            title->setText(QStringLiteral("手机注册"));
            title->setFont(ui::semiboldFont(18));
            title->setTextColor(Qt::white);
            title->setBackgroundColor(Qt::transparent);
            // At y 40 and 25 high, the label's bottom() is 64, so the page starts at 64 + 1 + 17 =
            // 82.
            title->setGeometry(40, kControlTop, 100, 25);
            title->show();
            weak->m_phoneTitleLabel = title;
            // phoneOnly places the page under this label instead of a control.
            weak->loadPhoneRegistView(true);
            return;
        }
        weak->m_registControl = weak->makeSegmentControl({QStringLiteral("邮箱注册"), QStringLiteral("手机注册")});
        weak->m_registControl->setObjectName(QStringLiteral("registControl"));
        weak->m_registControl->setSegmentClick([weak](long index) {
            if (!weak)
                return;
            weak->clearSelectAreaCodeView();
            weak->m_isLoginView = false;
            // Index 1 is the phone page, anything else e-mail.
            if (index == 1)
                weak->loadPhoneRegistView(false);
            else
                weak->loadEmailRegistView();
        });
        weak->loadEmailRegistView();
    });
}

void VLLoginPopBox::changePageAction()
{
    // m_isLoginView is set by whichever side was built last, so the link always leads to the other
    // side.
    if (m_isLoginView)
        registAccountView();
    else
        loginAccountView();
}

// ---- Pages --------------------------------------------------------------------------------------

void VLLoginPopBox::showPage(const Page& page, QWidget* below, const QList<QPointer<QWidget>*>& others)
{
    // Hides the side's other pages first; pages not built yet are skipped.
    for (QPointer<QWidget>* other : others)
        if (*other)
            (*other)->hide();
    // A page built earlier is only shown again, so its typed values stay.
    if (*page.container) {
        (*page.container)->show();
    } else {
        auto* container = new ui::LayerView(m_contentView);
        container->setBackgroundColor(Qt::transparent);
        QStringList placeholders;
        // Placeholder keys are localized in field order.
        for (const QString& key : page.placeholderKeys)
            placeholders << CCLanguageManager::shareInstance().localizedStringForKey(key);
        auto* form = new VLInputView(page.type, placeholders,
                                     CCLanguageManager::shareInstance().localizedStringForKey(page.buttonKey),
                                     page.isShowCheck, container);
        ui::pinEdges(form);
        // The page top sits 17 below the widget above. For example, the sign-in control at y 40,
        // height 36 has bottom() 75, giving 75 + 1 + 17 = 93, the same as the fallback with no
        // widget above.
        const int top = below ? below->geometry().bottom() + 1 + kPageGap : kControlTop + 36 + kPageGap;
        // Pinned so the container tracks the content view's width and fills its height below top.
        ui::pin(container, [top](const QRect& r) { return QRect(0, top, r.width(), r.height() - top); });
        container->show();
        form->show();
        *page.container = container;
        *page.form = form;
    }
    // Runs for new and reused forms alike. page.form was written above, so connectForm can
    // identify the page by comparing against the members.
    connectForm(*page.form);
}

// Every showing connects the form's callbacks again; they hold the window and the form weakly.
void VLLoginPopBox::connectForm(VLInputView* form)
{
    QPointer<VLLoginPopBox> self(this);
    QPointer<VLInputView> weakForm(form);
    // Wraps a member action so it runs only while both the window and this form still exist.
    auto withForm = [self, weakForm](void (VLLoginPopBox::*action)(VLInputView*)) {
        return [self, weakForm, action] {
            if (self && weakForm)
                ((*self).*action)(weakForm);
        };
    };
    auto picker = withForm(&VLLoginPopBox::loadSelectAreaCodeView);
    auto forget = [self] {
        if (self)
            self->forgetClick();
    };
    // The form is identified by which member holds it; a form held by none gets no callbacks.
    if (form == m_emailInputView || form == m_emailRegistInputView) {
        form->setBtnClick(withForm(&VLLoginPopBox::emailCheck));
        if (form == m_emailInputView)
            form->setForgetClick(forget);
    } else if (form == m_phoneInputView) {
        form->setBtnClick(withForm(&VLLoginPopBox::phoneCheck));
        form->setForgetClick(forget);
        form->setAreaClick(picker);
        form->setVerifyBtnClick([self] {
            if (self)
                self->loadPhoneSMSCodeLoginView();
        });
    } else if (form == m_phoneSMSCodeInputView) {
        form->setBtnClick(withForm(&VLLoginPopBox::smsCodeCheck));
        form->setForgetClick(forget);
        form->setAreaClick(picker);
        form->setPhoneLoginBtnClick([self] {
            if (self)
                self->loadPhoneLoginView();
        });
        form->setVerifyCodeClick([self](bool flag) {
            if (self)
                self->getVerifyCodeAction(flag, false);
        });
    } else if (form == m_phoneRegistInputView) {
        form->setBtnClick(withForm(&VLLoginPopBox::phoneRegistCheck));
        form->setAreaClick(picker);
        form->setVerifyCodeClick([self](bool flag) {
            if (self)
                self->getVerifyCodeAction(flag, true);
        });
    }
}

void VLLoginPopBox::loadEmailLoginView()
{
    // Each loader names its page's member slots, form type, placeholder keys, button key and
    // check-box flag, then the widget to sit under and the sibling pages to hide.
    showPage({&m_emailLoginView, &m_emailInputView, 1, {"EnterEmailAccount", "Password"}, "Login", false},
             m_loginControl, {&m_phoneLoginView, &m_phoneSMSCodeLoginView});
}

void VLLoginPopBox::loadPhoneLoginView()
{
    showPage({&m_phoneLoginView, &m_phoneInputView, 4, {"EnterPhoneNum", "Password"}, "Login", false},
             m_loginControl, {&m_emailLoginView, &m_phoneSMSCodeLoginView});
}

void VLLoginPopBox::loadPhoneSMSCodeLoginView()
{
    showPage({&m_phoneSMSCodeLoginView,
              &m_phoneSMSCodeInputView,
              6,
              {"EnterPhoneNum", "PleaseEnterVerificationCode"},
              "Login",
              false},
             m_loginControl, {&m_emailLoginView, &m_phoneLoginView});
}

void VLLoginPopBox::loadEmailRegistView()
{
    // Registration pages show the check box; sign-in pages do not.
    showPage({&m_emailRegistView, &m_emailRegistInputView, 2, {"EnterEmailAccount", "EnterPassword"}, "Sign up", true},
             m_registControl, {&m_phoneRegistView});
}

void VLLoginPopBox::loadPhoneRegistView(bool phoneOnly)
{
    // Under the title label on the phone-only side, otherwise under the registration control.
    QWidget* below = phoneOnly ? static_cast<QWidget*>(m_phoneTitleLabel) : m_registControl;
    showPage({&m_phoneRegistView,
              &m_phoneRegistInputView,
              5,
              {"EnterPhoneNum", "PleaseEnterVerificationCode", "EnterPassword"},
              "Sign up",
              true},
             below, {&m_emailRegistView});
}

// ---- Calling-code picker ------------------------------------------------------------------------

void VLLoginPopBox::loadSelectAreaCodeView(VLInputView* form)
{
    // Pressing the area button again closes the open picker instead of stacking a second one.
    if (m_selectAreaCodeView) {
        clearSelectAreaCodeView();
        return;
    }
    auto* picker = new VLSelectAreaCodeView(m_contentView);
    picker->setObjectName(QStringLiteral("selectAreaCodeView"));
    int top = kControlTop;
    // Without a form or first row, the picker falls back to the control's top.
    if (form && form->firstView())
        top = form->firstView()->mapTo(m_contentView.data(), QPoint(0, form->firstView()->height())).y() + kPickerGap;
    // Width is 400 - 90 = 310 at the current content width.
    picker->setGeometry(kPickerInset, top, m_contentView->width() - 2 * kPickerInset, kPickerHeight);
    picker->setGradient(gradientFrom(), gradientTo(), QPointF(0.12, 0.06), QPointF(0.5, 1.0));
    picker->show();
    // Raised above the page containers so the list is not covered.
    picker->raise();
    m_selectAreaCodeView = picker;
    QPointer<VLLoginPopBox> self(this);
    QPointer<VLInputView> weakForm(form);
    // Choosing a code writes it to the form's area label, if both still exist, and closes the
    // picker.
    picker->setBtnClick([self, weakForm](const QString& code) {
        if (weakForm && weakForm->areaCodeLabel()) {
            weakForm->areaCodeLabel()->setText(code);
            weakForm->areaCodeLabel()->setLineHeight(20);
        }
        if (self)
            self->clearSelectAreaCodeView();
    });
    // Watches presses under the whole background; presses on the form's area button are left to
    // that button's own toggle. Parented to the picker, so it goes with it.
    m_click = new VLAreaCodeOutsideClick(m_bgView, form ? form->areaCodeView() : nullptr, picker,
                                         [self](const QPoint& inContentView) {
                                             if (self)
                                                 self->removeSelectAreaCodePageAction(inContentView);
                                         });
}

void VLLoginPopBox::removeSelectAreaCodePageAction(const QPoint& inContentView)
{
    // With no picker open there is nothing to close.
    if (!m_selectAreaCodeView)
        return;
    const QRect frame = m_selectAreaCodeView->geometry();
    // QRect right() and bottom() are inclusive: a 310 × 218 frame at 45,100 keeps 354 and 317
    // inside, while x 355 closes it.
    if (inContentView.x() < frame.left() || inContentView.x() > frame.right() || inContentView.y() > frame.bottom()
        || inContentView.y() < frame.top())
        clearSelectAreaCodeView();
}

void VLLoginPopBox::clearSelectAreaCodeView()
{
    if (m_selectAreaCodeView) {
        // Hidden now and deleted later, since this also runs from inside the picker's own row
        // click.
        m_selectAreaCodeView->hide();
        m_selectAreaCodeView->deleteLater();
    }
    m_selectAreaCodeView = nullptr;
    // Deleting the recogniser at once removes its application-wide filter; a null QPointer makes
    // this a no-op.
    delete m_click;
}

// ---- Account windows and remembered values ------------------------------------------------------

void VLLoginPopBox::forgetClick() { SigninHooks::shared().showFindPwdPopBox(); }

void VLLoginPopBox::setMemoryLoginDicWithKey(const QString& key, const QVariant& value)
{
    StatusViewModel& status = StatusViewModel::sharedBaseViewModel();
    // Reads, modifies and writes back the whole map; an unset map starts empty.
    QVariantMap dict = status.loginDic().value_or(QVariantMap());
    dict.insert(key, value);
    status.setLoginDic(dict);
}

bool VLLoginPopBox::rememberPasswords() const
{
    const std::optional<QVariantMap>& dict = StatusViewModel::sharedBaseViewModel().loginDic();
    // False when no map is stored or it lacks a true selectPot.
    return dict && dict->value(QStringLiteral("selectPot")).toBool();
}

// ---- Page checks --------------------------------------------------------------------------------

QString VLLoginPopBox::phoneAccount(VLInputView* form, QString* areaCode)
{
    // Every '+' is dropped from the label. For example, +44 and 1234567 give account 44-1234567
    // and area code 44, while no label gives -1234567 and an empty code. areaCode must not be
    // null.
    QString code = form->areaCodeLabel() ? form->areaCodeLabel()->text() : QString();
    code.remove(u'+');
    *areaCode = code;
    return QStringLiteral("%1-%2").arg(code, form->firstStr());
}

void VLLoginPopBox::emailCheck(VLInputView* form)
{
    const QString email = form->firstStr();
    const QString password = form->secondStr();
    // Rules in order, with the first failure shown: blank or malformed e-mail, empty password,
    // then length outside 6..50.
    if (UIUtils::isBlankString(email) || !UIUtils::isEmail(email))
        return form->showErrorMsg(localized("EnterCorrectEmail"));
    if (password.isEmpty())
        return form->showErrorMsg(localized("Password"));
    if (password.size() < kPasswordMin || password.size() > kPasswordMax)
        return form->showErrorMsg(localized("EnterPwd"));
    // The attempt is stored on the window for the flow that tunnelCheck continues.
    m_baseLoginType = UserViewModel::kLoginTypeAccount;
    m_account = email;
    m_password = password;
    tunnelCheck(false);
}

void VLLoginPopBox::phoneCheck(VLInputView* form)
{
    const QString password = form->secondStr();
    if (form->firstStr().isEmpty())
        return form->showErrorMsg(localized("EnterPhoneNum"));
    if (password.isEmpty())
        return form->showErrorMsg(localized("Password"));
    if (password.size() < kPasswordMin || password.size() > kPasswordMax)
        return form->showErrorMsg(localized("EnterPwd"));
    m_baseLoginType = UserViewModel::kLoginTypePhonePassword;
    // The area code goes to m_tmpAreaCode; the account is code-number.
    m_account = phoneAccount(form, &m_tmpAreaCode);
    m_password = password;
    tunnelCheck(false);
}

void VLLoginPopBox::smsCodeCheck(VLInputView* form)
{
    if (form->firstStr().isEmpty())
        return form->showErrorMsg(localized("EnterPhoneNum"));
    if (form->secondNormalStr().isEmpty())
        return form->showErrorMsg(localized("PleaseEnterVerificationCode"));
    m_baseLoginType = UserViewModel::kLoginTypePhoneCode;
    m_account = phoneAccount(form, &m_tmpAreaCode);
    // Code sign-in sends an empty password; the code itself goes in m_vertifyCode.
    m_password = QStringLiteral("");
    m_vertifyCode = form->secondNormalStr();
    tunnelCheck(false);
}

void VLLoginPopBox::phoneRegistCheck(VLInputView* form)
{
    // The password is the form's third field, after phone and code.
    const QString password = form->thiredStr();
    if (form->firstStr().isEmpty())
        return form->showErrorMsg(localized("EnterPhoneNum"));
    if (form->secondNormalStr().isEmpty())
        return form->showErrorMsg(localized("PleaseEnterVerificationCode"));
    if (password.isEmpty())
        return form->showErrorMsg(localized("Password"));
    if (password.size() < kPasswordMin || password.size() > kPasswordMax)
        return form->showErrorMsg(localized("EnterPwd"));
    // Registration reuses the phone-code login type; the true argument to tunnelCheck marks the
    // registration path.
    m_baseLoginType = UserViewModel::kLoginTypePhoneCode;
    m_vertifyCode = form->secondNormalStr();
    m_account = phoneAccount(form, &m_tmpAreaCode);
    m_password = password;
    tunnelCheck(true);
}
