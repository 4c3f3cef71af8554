#pragma once
// The account form of the sign-in and account windows: one to four input rows, a main button, an
// error line and, by form type, the calling-code box, a get-code label with its countdown,
// remember-me, links and the agreement line. Main thread only.
//
// Form types: 1 e-mail sign-in, 2 e-mail registration, 3 change password, 4 phone and password,
// 5 phone registration, 6 phone and SMS code, 7 recovery by e-mail, 8 recovery by phone.
#include "ui/LayerView.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"
#include "ui/VLCustomTextField.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>

class QLineEdit;
namespace ui {
class ClickGesture;
class ImageView;
class LottieView;
}  // namespace ui

class VLInputView : public ui::LayerView {
    Q_OBJECT
public:
    // Posted every second of a countdown and with 0 when it ends or a code was used; the object
    // is {"phoneCodeTime": seconds} or {"emailCodeTime": seconds}.
    static const QString kRefreshCodeTime;       // "RefreshCodeTime"
    static const QString kRefreshEmailCodeTime;  // "RefreshEmailCodeTime"
    static constexpr int kCodeSeconds = 60;
    static constexpr int kRemeberPotTag = 50001;

    VLInputView(int type, const QStringList& placeholderArr, const QString& buttonName, bool isShowCheck,
                QWidget* parent = nullptr);
    ~VLInputView() override;

    int type() const { return m_type; }
    bool isShowCheck() const { return m_isShowCheck; }

    // Rows and fields; a part the form type does not have is null.
    ui::LayerView* firstView() const { return m_firstView; }
    ui::LayerView* secondView() const { return m_secondView; }
    ui::LayerView* thiredView() const { return m_thiredView; }
    ui::LayerView* fourView() const { return m_fourView; }
    VLCustomTextField* firstField() const { return m_firstField; }
    VLCustomSecureTextField* secondField() const { return m_secondField; }
    VLCustomTextField* secondNormalField() const { return m_secondNormalField; }
    VLCustomSecureTextField* thiredField() const { return m_thiredField; }
    VLCustomSecureTextField* fourField() const { return m_fourField; }
    VLCustomButton* clickButton() const { return m_clickButton; }
    VLCustomLabel* errorMsgLabel() const { return m_errorMsgLabel; }
    // The looping "loading_white" animation inside the main button, made on first use.
    ui::LottieView* animationView();

    QWidget* areaCodeView() const { return m_areaCodeView; }
    VLCustomLabel* areaCodeLabel() const { return m_areaCodeLabel; }
    VLCustomLabel* timeLabel() const { return m_timeLabel; }
    VLCustomLabel* emailTimeLabel() const { return m_emailTimeLabel; }
    VLCustomButton* remeberPot() const { return m_remeberPot; }
    VLCustomLabel* remeberLabel() const { return m_remeberLabel; }
    VLCustomButton* forgetBtn() const { return m_forgetBtn; }
    VLCustomButton* verifyBtn() const { return m_verifyBtn; }
    VLCustomButton* loginBtn() const { return m_loginBtn; }
    VLCustomButton* privacyBtn() const { return m_privacyBtn; }
    VLCustomButton* serviceBtn() const { return m_serviceBtn; }

    // The field texts as they stand now; empty for a field the type does not have.
    QString firstStr() const;
    QString secondStr() const;
    QString secondNormalStr() const;
    QString thiredStr() const;
    QString fourStr() const;

    void setBtnClick(std::function<void()> block) { m_btnClick = std::move(block); }
    void setForgetClick(std::function<void()> block) { m_forgetClick = std::move(block); }
    void setAreaClick(std::function<void()> block) { m_areaClick = std::move(block); }
    void setVerifyBtnClick(std::function<void()> block) { m_verifyBtnClick = std::move(block); }
    void setPhoneLoginBtnClick(std::function<void()> block) { m_phoneLoginBtnClick = std::move(block); }
    void setVerifyCodeClick(std::function<void(bool)> block) { m_verifyCodeClick = std::move(block); }

    // An empty text empties the error line; any other is shown and recorded as "AlertWords".
    void showErrorMsg(const QString& msg);
    // Stores key = value in the remembered sign-in values (and so in the cache).
    void setMemoryLoginDicWithKey(const QString& key, const QVariant& value);
    // Flips the remember-me flag; turning it off forgets the remembered passwords too.
    void remeberClick();
    void privacyClick();
    void serviceClick();

    // Countdowns. start* begins 60 seconds unless that kind's seconds are above 0; updateCodeTime
    // shows another form's seconds; addAction makes the get-code label tappable again.
    void startChangeTime();
    void startEmailChangeTime();
    void addAction(bool isEmail);
    void updateCodeTime(int seconds, bool isEmail);
    int time() const;
    int emailTime() const;
    // Whether that kind's own one-second timer runs, and whether its label takes taps.
    bool isCounting(bool isEmail) const;
    bool isCodeTapAttached(bool isEmail) const;

    // Digits 0 to 9 only (true for the empty text).
    static bool validateNumber(const QString& text);
    // What the input filter keeps of text typed into a field of this form.
    static QString filteredText(const QString& text, bool digitsOnly);

private:
    struct Countdown;
    friend struct Countdown;

    void setContentView();
    void getFirstInputView();
    void getSecondInputView(bool codeField);
    void getVerifyCodeInputView(bool phone);
    void getThirdInputView();
    void getFourInputView();
    void loadAreaCodeView();
    void addBottomView(ui::LayerView* row, int type);
    void addErrorLine(ui::LayerView* below, int gap);
    void addMainButton(ui::LayerView* below, int gap, int height);
    void addLink(VLCustomButton*& link, const QString& title, int width, std::function<void()> action);
    void applyPlaceholders();
    void updateEmail();
    void updatePhone();

    ui::LayerView* addRow(int index);
    VLCustomTextField* addPlainField(ui::LayerView* row, int left);
    VLCustomSecureTextField* addSecureField(ui::LayerView* row);
    VLCustomLabel* addTimeLabel(bool isEmail);
    void watch(QLineEdit* field, bool digitsOnly);
    void controlTextDidChange(QLineEdit* field, bool digitsOnly);

    void getCodeAction();
    void eamilCodeClick();
    void codeTap(bool isEmail);
    void setMidBtnClickedEnable(bool enable);
    void setEmailMidBtnClickedEnable(bool enable);
    void setCodeLabelState(bool isEmail, bool enable);
    Countdown& countdown(bool isEmail) const;

    QString webPage(const QString& path) const;

    int m_type;
    QStringList m_placeholderArr;
    QString m_buttonName;
    bool m_isShowCheck;

    QPointer<ui::LayerView> m_firstView, m_secondView, m_thiredView, m_fourView;
    QPointer<VLCustomTextField> m_firstField;
    QPointer<VLCustomSecureTextField> m_secondField;
    QPointer<VLCustomTextField> m_secondNormalField;
    QPointer<VLCustomSecureTextField> m_thiredField, m_fourField;
    QPointer<VLCustomButton> m_clickButton;
    QPointer<ui::LottieView> m_animationView;
    QPointer<VLCustomLabel> m_errorMsgLabel;
    QPointer<QWidget> m_areaCodeView;
    QPointer<VLCustomLabel> m_areaCodeLabel;
    QPointer<ui::ImageView> m_areaCodeImgView;
    QPointer<VLCustomLabel> m_timeLabel, m_emailTimeLabel;
    QPointer<VLCustomButton> m_remeberPot;
    QPointer<VLCustomLabel> m_remeberLabel;
    VLCustomButton* m_forgetBtn = nullptr;
    VLCustomButton* m_verifyBtn = nullptr;
    VLCustomButton* m_loginBtn = nullptr;
    VLCustomButton* m_privacyBtn = nullptr;
    VLCustomButton* m_serviceBtn = nullptr;

    std::function<void()> m_btnClick, m_forgetClick, m_areaClick, m_verifyBtnClick, m_phoneLoginBtnClick;
    std::function<void(bool)> m_verifyCodeClick;

    // A running countdown outlives its form: it keeps storing and posting until it ends.
    std::shared_ptr<Countdown> m_phoneCountdown, m_emailCountdown;
};
