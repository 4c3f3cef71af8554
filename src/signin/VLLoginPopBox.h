#pragma once
// The one window in which a user signs in or registers: on the left the QR-code sign-in, on the
// right the sign-in side (e-mail, phone and password, phone and SMS code) or the registration side
// (e-mail, phone), each page a VLInputView; a link at the bottom switches the sides. Opened by the
// link router with showContentView and then show. Main thread, except the tunnel library's
// reports, which are moved there first.
#include "VIZAZA/INEDelegate.h"
#include "platform/Timer.h"
#include "signin/VLInputView.h"
#include "signin/VLSelectAreaCodeView.h"
#include "ui/LayerView.h"
#include "ui/LottieView.h"
#include "ui/VLBaseWindow.h"
#include "ui/VLCustomLabel.h"
#include "ui/VLCustomSegmentControl.h"

#include <QImage>
#include <QPointer>
#include <QString>
#include <QVariant>

class QLabel;
class StatusViewModel;

class VLLoginPopBox : public VLBaseWindow, public INEDelegate {
    Q_OBJECT
public:
    static VLLoginPopBox& shareInstance();

    static constexpr int kWidth = 800;
    static constexpr int kHeight = 460;
    // Statuses of the tunnel library.
    static constexpr qint32 kVpnStarting = 3021;
    static constexpr qint32 kVpnStarted = 3022;
    static constexpr qint32 kVpnStopped = 3024;
    static const QString kDisconnectQuestion;        // "当前处于已加速状态，该操作将中断当前连接，是否继续？"
    static const QString kChooseLineAdViewNotification;  // "chooseLineAdViewNotification"

    // ---- The window (VLLoginPopBox.cpp) --------------------------------------------------------
    // Rebuilds everything, QR panel included, and shows the sign-in side on its e-mail page.
    void showContentView();
    void removeAllLoginView();
    void loginAccountView();
    void registAccountView();
    void changePageAction();
    void loadEmailLoginView();
    void loadPhoneLoginView();
    void loadPhoneSMSCodeLoginView();
    void loadEmailRegistView();
    void loadPhoneRegistView(bool phoneOnly);
    // A toggle: opens the picker under the form's first row, or closes the open one.
    void loadSelectAreaCodeView(VLInputView* form);
    // A click at this point of contentView closes the picker when it lies outside it.
    void removeSelectAreaCodePageAction(const QPoint& inContentView);
    void clearSelectAreaCodeView();
    void forgetClick();
    void setMemoryLoginDicWithKey(const QString& key, const QVariant& value);

    // The page checks; each shows the first failing rule in the form, or stores the attempt and
    // goes on to the tunnel check.
    void emailCheck(VLInputView* form);
    void phoneCheck(VLInputView* form);
    void smsCodeCheck(VLInputView* form);
    void phoneRegistCheck(VLInputView* form);

    // ---- Sign-in and registration (VLLoginPopBox+Flows.cpp) ------------------------------------
    // Asks the tunnel's state and goes on, asks to disconnect first, or stops.
    void tunnelCheck(bool isPhoneRegist);
    void showTipAlert();
    void continueLogin(const QString& account, const QString& passwd, qint32 loginType);
    void getVerifyCodeAction(bool flag, bool isPhoneRegist);
    void sendVerifyCode(bool isPhoneRegist, const QString& validate);
    void productNewUserRewardAdvertisement();
    // INEDelegate: any thread. Either end of the disconnect the window asked for, its stop or its
    // error (a tunnel already gone), continues the attempt.
    void ineVpnStatusChanged(qint32 code, const QString& message) override;
    void ineVpnStartError(qint32 code, const QString& message) override;

    // ---- QR-code sign-in (VLLoginPopBox+Qrcode.cpp) --------------------------------------------
    void loadQrcodeView();
    void refreshQrcode();
    void queryResult();
    void queryExpire();
    void clearTimer();
    void showLoginResultView(bool success);
    void failureView(bool expired);
    void refreshHomeUI();
    // Base64 that skips characters outside the alphabet, then an image; null when either fails.
    static QImage stringToImage(const QString& text);
    // "https://" + the main web host + "/act/qrcodelogin.html?tag=${tag}".
    static QString qrcodeSource();

    // ---- State ---------------------------------------------------------------------------------
    bool isLoginView() const { return m_isLoginView; }
    bool isLoading() const { return m_isLoading; }
    qint32 baseLoginType() const { return m_baseLoginType; }
    QString account() const { return m_account; }
    QString password() const { return m_password; }
    QString tmpAreaCode() const { return m_tmpAreaCode; }
    QString vertifyCode() const { return m_vertifyCode; }
    // Whether an accepted disconnect question waits for the tunnel's stop report.
    bool isWaitingForStop() const { return m_waitingForStop; }

    ui::LayerView* bgView() const { return m_bgView; }
    QWidget* contentView() const { return m_contentView; }
    VLCustomSegmentControl* loginControl() const { return m_loginControl; }
    VLCustomSegmentControl* registControl() const { return m_registControl; }
    VLCustomLabel* phoneTitleLabel() const { return m_phoneTitleLabel; }
    QLabel* bottomBtn() const { return m_bottomBtn; }
    QWidget* emailLoginView() const { return m_emailLoginView; }
    QWidget* phoneLoginView() const { return m_phoneLoginView; }
    QWidget* phoneSMSCodeLoginView() const { return m_phoneSMSCodeLoginView; }
    QWidget* emailRegistView() const { return m_emailRegistView; }
    QWidget* phoneRegistView() const { return m_phoneRegistView; }
    VLInputView* emailInputView() const { return m_emailInputView; }
    VLInputView* phoneInputView() const { return m_phoneInputView; }
    VLInputView* phoneSMSCodeInputView() const { return m_phoneSMSCodeInputView; }
    VLInputView* emailRegistInputView() const { return m_emailRegistInputView; }
    VLInputView* phoneRegistInputView() const { return m_phoneRegistInputView; }
    VLSelectAreaCodeView* selectAreaCodeView() const { return m_selectAreaCodeView; }
    // The open behaviour-verification overlay of a code request, while it is shown.
    QWidget* verifyView() const { return m_verifyView; }

    QWidget* scanCodeView() const { return m_scanCodeView; }
    ui::ImageView* kuangImageView() const { return m_kuangImageView; }
    ui::LayerView* imgMaskView() const { return m_imgMaskView; }
    ui::LottieView* refreshAnimationView() const { return m_refreshAnimationView; }
    QWidget* failView() const { return m_failView; }
    QImage tmpImg() const { return m_tmpImg; }
    bool isQueryResultsTimerActive() const { return m_queryResultsTimer.isActive(); }
    bool isExpireTimerActive() const { return m_expireTimer.isActive(); }

protected:
    void windowDidLoad() override;
    QSize windowSize() const override { return QSize(kWidth, kHeight); }
    // Gives the tunnel delegate role back unless a disconnect it asked for is still to be heard.
    void windowWillClose() override;

private:
    friend class VLBaseWindow;
    VLLoginPopBox();

    // The container and form of one page, built on first showing.
    struct Page {
        QPointer<QWidget>* container;
        QPointer<VLInputView>* form;
        int type;
        QStringList placeholderKeys;
        QString buttonKey;
        bool isShowCheck;
    };
    void showPage(const Page& page, QWidget* below, const QList<QPointer<QWidget>*>& others);
    void connectForm(VLInputView* form);
    VLCustomSegmentControl* makeSegmentControl(const QStringList& titles);
    void setBottomText(const QString& text, const QString& link);
    static QString localized(const char* key);
    static QString phoneAccount(VLInputView* form, QString* areaCode);
    bool rememberPasswords() const;

    // Flows.
    void signInResult(qint32 type, int status, const QString& msg);
    void emailRegistResult(int status, const QString& msg);
    void phoneRegistFailed(const QString& msg);
    void endPhoneCountdowns();
    void askBindPhone();
    // The role back to the home page, when the window still holds it.
    void returnIneDelegate();
    // Any thread: the disconnect asked for has ended, however it ended.
    void disconnectEnded();
    VLInputView* formOfType(qint32 type) const;
    static void playAnimation(VLInputView* form);
    static void stopAnimation(VLInputView* form, bool drop);

    bool m_isLoginView = true;
    bool m_isLoading = false;
    bool m_waitingForStop = false;
    qint32 m_baseLoginType = 0;
    QString m_account;
    QString m_password;
    QString m_tmpAreaCode;
    QString m_vertifyCode;
    StatusViewModel* m_statusVM = nullptr;
    bool m_observing = false;
    quint64 m_build = 0;  // counts rebuilds, so that answers for an older build are dropped

    QPointer<ui::LayerView> m_bgView;
    QPointer<QWidget> m_contentView;
    QPointer<VLCustomSegmentControl> m_loginControl, m_registControl;
    QPointer<VLCustomLabel> m_phoneTitleLabel;
    QPointer<QLabel> m_bottomBtn;
    QPointer<QWidget> m_emailLoginView, m_phoneLoginView, m_phoneSMSCodeLoginView, m_emailRegistView,
        m_phoneRegistView;
    QPointer<VLInputView> m_emailInputView, m_phoneInputView, m_phoneSMSCodeInputView, m_emailRegistInputView,
        m_phoneRegistInputView;
    QPointer<VLSelectAreaCodeView> m_selectAreaCodeView;
    QPointer<QWidget> m_verifyView;
    QPointer<VLAreaCodeOutsideClick> m_click;

    QPointer<QWidget> m_scanCodeView;
    QPointer<ui::ImageView> m_kuangImageView;
    QPointer<ui::LayerView> m_imgMaskView;
    QPointer<ui::LottieView> m_refreshAnimationView;
    QPointer<QWidget> m_failView;
    QImage m_tmpImg;
    platform::Timer m_queryResultsTimer{this};
    platform::Timer m_expireTimer{this};
    quint64 m_qrcodeRequest = 0;  // the latest code request; answers to older ones are dropped
};
