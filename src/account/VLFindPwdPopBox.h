#pragma once
// The password-recovery window: an e-mail tab and a phone tab, each requesting a reset code after
// behaviour verification and then setting a new password. It does not sign in. The code countdowns
// are shared with the other account forms through the notification centre. Main thread only.
#include "platform/NotificationCenter.h"
#include "ui/VLBaseWindow.h"

#include "signin/VLInputView.h"
#include "account/AccountSupport.h"
#include "signin/VLSelectAreaCodeView.h"
#include "ui/LayerView.h"
#include "ui/VLCustomLabel.h"
#include "ui/VLCustomSegmentControl.h"

#include <QPointer>
#include <QSize>
#include <QWidget>

class VLInputView;
class VLCustomLabel;
class VLCustomSegmentControl;
class VLSelectAreaCodeView;
namespace ui {
class LayerView;
}

class VLFindPwdPopBox : public VLBaseWindow {
    Q_OBJECT
public:
    static VLFindPwdPopBox& shareInstance() { return sharedBox<VLFindPwdPopBox>(); }
    // What the sign-in window's forgot-password action runs: build, then show.
    static void open();

    void clearView();
    // Builds the content on the e-mail tab; the opener calls it before every show.
    void loadFindPwdView();
    void loadEmailPwdView();
    void loadPhonePwdView();
    void loadSelectAreaCodeView(VLInputView* form);
    void removeSelectAreaCodePageAction(const QPoint& pointInRoot);
    void clearSelectAreaCodeView();
    void getVerifyCodeAction(bool isPhoneRegist);
    void sendVerifyCode(bool isPhone, const QString& validate);
    void changeSuccssView();
    // The code and password checks: all run, the last failing text stays in the error line.
    bool isContinueFindPwd(VLInputView* form);

    ui::LayerView* bgView() const { return m_bgView; }
    VLCustomLabel* bottomTipLabel() const { return m_bottomTipLabel; }
    VLCustomSegmentControl* segmentControl() const { return m_segmentControl; }
    QWidget* findEmailPwdView() const { return m_findEmailPwdView; }
    VLInputView* findEmailInputView() const { return m_findEmailInputView; }
    QWidget* findPhonePwdView() const { return m_findPhonePwdView; }
    VLInputView* findPhoneInputView() const { return m_findPhoneInputView; }
    VLSelectAreaCodeView* selectAreaCodeView() const { return m_picker.view(); }
    VLCustomLabel* successLabel() const { return m_successLabel; }

protected:
    friend class VLBaseWindow;
    VLFindPwdPopBox() : VLBaseWindow(QStringLiteral("VLFindPwdPopBox")) {}
    QSize windowSize() const override { return QSize(400, 558); }

private:
    void resetByEmail();
    void resetByPhone();
    void observeCountdowns();

    QPointer<ui::LayerView> m_bgView;
    QPointer<VLCustomLabel> m_bottomTipLabel;
    QPointer<VLCustomSegmentControl> m_segmentControl;
    QPointer<QWidget> m_findEmailPwdView;
    QPointer<VLInputView> m_findEmailInputView;
    QPointer<QWidget> m_findPhonePwdView;
    QPointer<VLInputView> m_findPhoneInputView;
    account::AreaCodePicker m_picker;
    QPointer<VLCustomLabel> m_successLabel;
    bool m_observing = false;
};
