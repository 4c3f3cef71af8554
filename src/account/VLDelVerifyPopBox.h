#pragma once
// The deletion verification window: the user proves control of the bound phone or e-mail with a
// code, then the account is deleted; on acceptance the tunnel stops, the line authority goes, the
// device guest signs in and the result window shows. Main thread only.
#include "signin/VLInputView.h"
#include "ui/LayerView.h"
#include "ui/VLBaseWindow.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"

#include <QPointer>
#include <QSize>
#include <QWidget>

class VLDelVerifyPopBox : public VLBaseWindow {
    Q_OBJECT
public:
    static VLDelVerifyPopBox& shareInstance() { return sharedBox<VLDelVerifyPopBox>(); }

    // Shows the window, then builds it.
    void showWindow();
    void setupWindow();
    QWidget* loadAccountItemWithName(const QString& name, const QString& accountText, int tag);
    void getVerifyCodeAction();
    void sendVerifyCode(const QString& validate);
    void doCancelAccount();
    void doCheckClickBtn(int tag);
    void doOpenServerAction();

    ui::LayerView* bgView() const { return m_bgView; }
    VLCustomLabel* tipLabel() const { return m_tipLabel; }
    QString phoneNumber() const { return m_phoneNumber; }
    QString emailNumber() const { return m_emailNumber; }
    QWidget* lastItemView() const { return m_lastItemView; }
    VLCustomButton* phoneCheckBtn() const { return m_phoneCheckBtn; }
    VLCustomButton* emailCheckBtn() const { return m_emailCheckBtn; }
    bool isSelectPhone() const { return m_isSelectPhone; }
    VLInputView* inputView() const { return m_inputView; }
    // The image a tick button shows: "check" or "checked".
    static QString checkImage(VLCustomButton* button);
    // The masked phone as a row shows it: "+86 138****5678", or "+86 ****" when it cannot be masked.
    static QString shownPhone(const QString& phone);

protected:
    friend class VLBaseWindow;
    VLDelVerifyPopBox() : VLBaseWindow(QStringLiteral("VLDelVerifyPopBox")) {}
    QSize windowSize() const override { return QSize(400, 544); }

private:
    void buildAccounts();
    void setCheckImage(VLCustomButton* button, const QString& image);
    void selectedAccount(QString& accountText, qint32& accountType, QString& operation) const;

    QPointer<ui::LayerView> m_bgView;
    QPointer<VLCustomLabel> m_tipLabel;
    QString m_phoneNumber, m_emailNumber;
    QPointer<QWidget> m_lastItemView;
    QPointer<VLCustomButton> m_phoneCheckBtn, m_emailCheckBtn;
    bool m_isSelectPhone = false;
    QPointer<VLInputView> m_inputView;
    int m_show = 0;
};

class VLDelSuccessPopBox : public VLBaseWindow {
    Q_OBJECT
public:
    static VLDelSuccessPopBox& shareInstance() { return sharedBox<VLDelSuccessPopBox>(); }
    void showWindow();
    void setupWindow();
    void nextAction() { close(); }
    ui::LayerView* bgView() const { return m_bgView; }

protected:
    friend class VLBaseWindow;
    VLDelSuccessPopBox() : VLBaseWindow(QStringLiteral("VLDelSuccessPopBox")) {}
    QSize windowSize() const override { return QSize(400, 260); }

private:
    QPointer<ui::LayerView> m_bgView;
};
