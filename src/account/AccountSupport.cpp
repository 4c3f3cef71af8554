/*
 * Implements what the account windows share: a gradient root view, the behaviour-verification
 * overlay and the code request it leads to, the remembered sign-in values and the calling-code
 * picker. A window wires the overlay's send function to requestVerifyCode, whose answer either
 * starts the form's countdown or gives its get-code label back. The picker keeps one view and one
 * outside-press watcher, and clear drops both together. Callbacks hold QPointer guards, so a
 * window or form destroyed while a request is out is skipped instead of touched.
 */
#include "account/AccountSupport.h"

#include "analytics/AnalyticsViewModel.h"
#include "core/account/StatusViewModel.h"
#include "core/account/UserViewModel.h"
#include "core/util/CCLanguageManager.h"
#include "signin/VLBehaviorVerifycode.h"
#include "signin/VLInputView.h"
#include "signin/VLSelectAreaCodeView.h"
#include "ui/LayerView.h"
#include "ui/UiStyle.h"
#include "ui/VLLoaddingView.h"

#include <QPointer>
#include <QWidget>
#include <memory>

namespace account {

QString localized(const QString& key) { return CCLanguageManager::shareInstance().localizedStringForKey(key); }

void applyGradient(ui::LayerView* view)
{
    // The root views and the picker use the same colours and end points, so a picker laid over a
    // root view matches it.
    view->setGradient(ui::rgb(18, 29, 34), ui::rgb(4, 58, 50), QPointF(0.12, 0.06), QPointF(0.5, 1.0));
}

ui::LayerView* freshRootView(QWidget* window, ui::LayerView* old, QSize size)
{
    // Deleting the old root also deletes every widget parented to it, which is why callers null
    // their own pointers into it before calling.
    delete old;
    auto* root = new ui::LayerView(window);
    root->setObjectName(QStringLiteral("bgView"));
    root->setGeometry(QRect(QPoint(0, 0), size));
    applyGradient(root);
    // The title bar stays above the content.
    if (QWidget* bar = window->findChild<QWidget*>(QStringLiteral("navBarView"), Qt::FindDirectChildrenOnly))
        root->stackUnder(bar);
    root->show();
    return root;
}

void openVerifyOverlay(QWidget* root, QObject* owner, VLInputView* form, bool isEmail,
                       std::function<void(const QString& validate)> send)
{
    auto* overlay = new VLBehaviorVerifycode(root);
    overlay->setObjectName(QStringLiteral("behaviorVerifycode"));
    ui::pinEdges(overlay);
    // Held weakly: once the owner is destroyed, an answer from the overlay is dropped instead of
    // reaching send.
    QPointer<QObject> weak(owner);
    // Once a code request went out, its answer decides whether the label takes taps again: the
    // box closing after its result must not open it while the countdown runs.
    auto requested = std::make_shared<bool>(false);
    overlay->setResultClickBlock([weak, requested, send = std::move(send)](const QString& validate) {
        if (weak && !validate.isEmpty()) {
            *requested = true;
            send(validate);
        }
    });
    QPointer<VLInputView> weakForm(form);
    // Without a request the label gets its taps back here; after a request, requestVerifyCode's
    // answer decides that instead.
    overlay->setCloseClickBlock([weakForm, isEmail, requested] {
        if (weakForm && !*requested)
            weakForm->addAction(isEmail);
    });
    overlay->show();
    overlay->raise();
}

void requestVerifyCode(QWidget* host, VLInputView* form, const QString& account, qint32 accountType,
                       const QString& operation, const QString& validate)
{
    VLLoaddingView::shareInstance().showToastLoadingInView(host);
    QPointer<VLInputView> weak(form);
    UserViewModel::sharedBaseViewModel().getVerifyCodeWithAccount(
        account, accountType, operation, true, UserViewModel::captchaId(), validate,
        [weak](bool, int status, const QString& msg) {
            // Dismissed before the form check, so the toast goes away even when the form no longer
            // exists.
            VLLoaddingView::shareInstance().dismissLoading();
            if (!weak)
                return;
            // A status below 1 counts as a refusal: the message is shown and the label is handed
            // back with addAction(false).
            if (status < 1) {
                weak->showErrorMsg(msg);
                weak->addAction(false);
            } else {
                weak->startChangeTime();
            }
        });
}

void setMemoryLoginDicWithKey(const QString& key, const QVariant& value)
{
    StatusViewModel& status = StatusViewModel::sharedBaseViewModel();
    // With nothing remembered yet, an empty map is used; inserting an existing key replaces its
    // value.
    QVariantMap dic = status.loginDic().value_or(QVariantMap());
    dic.insert(key, value);
    status.setLoginDic(dic);
}

void recordAlert(const QString& msg)
{
    // Empty messages are not recorded.
    if (!msg.isEmpty())
        AnalyticsViewModel::sharedBaseViewModel().recordClientServerWithMsg(msg);
}

void AreaCodePicker::toggle(ui::LayerView* root, VLInputView* form)
{
    // A second click on the code closes the open picker instead of stacking a new one.
    if (m_view) {
        clear();
        return;
    }
    auto* picker = new VLSelectAreaCodeView(root);
    // Inset 45 on the left and right, 171 from the top and 60 from the bottom: in a 400×417 root
    // the picker is 310×186 at (45,171).
    ui::pin(picker, [](const QRect& r) { return QRect(45, 171, r.width() - 90, r.height() - 171 - 60); });
    applyGradient(picker);
    QPointer<VLInputView> weakForm(form);
    picker->setBtnClick([this, weakForm](const QString& code) {
        if (weakForm && weakForm->areaCodeLabel()) {
            weakForm->areaCodeLabel()->setText(code);
            weakForm->areaCodeLabel()->setLineHeight(20);
        }
        clear();
    });
    picker->show();
    picker->raise();
    m_view = picker;
    // Presses in root are routed to closeIfOutside; with a null form no code view is handed over.
    m_click = new VLAreaCodeOutsideClick(root, form ? form->areaCodeView() : nullptr, picker,
                                         [this](const QPoint& inRoot) { closeIfOutside(inRoot); });
}

void AreaCodePicker::closeIfOutside(const QPoint& p)
{
    if (!m_view)
        return;
    const QRect f = m_view->geometry();
    // The right and bottom edges are compared against left+width and top+height, so for x 45 and
    // width 310 any x from 45 to 355 keeps it open.
    if (p.x() < f.left() || p.x() > f.left() + f.width() || p.y() < f.top() || p.y() > f.top() + f.height())
        clear();
}

VLSelectAreaCodeView* AreaCodePicker::view() const { return m_view; }

// Runs from inside the picker's own click callback, so the view is hidden and deleted later rather
// than destroyed in the middle of that call.
void AreaCodePicker::clear()
{
    if (m_view) {
        m_view->hide();
        m_view->deleteLater();
    }
    m_view = nullptr;
    delete m_click;
}

}  // namespace account
