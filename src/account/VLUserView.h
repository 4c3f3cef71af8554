#pragma once
// The Mine page's account panel: the user card (guest or real account), the membership cards or
// the offer card, the ad slot "2000", and for a real account the account-management list with
// password change, deletion and sign-out. It stores nothing and follows "RefershUserHead".
// Main thread only.
#include "platform/Timer.h"
#include "prompts/VLAdView.h"
#include "ui/LayerView.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"

#include <QList>
#include <QPointer>
#include <QWidget>
#include <memory>

class UserViewModel;
class VipGroupInfo;

class VLUserView : public QWidget {
    Q_OBJECT
public:
    // The tunnel status that lets a sign-out go on after the disconnect.
    static constexpr qint32 kVpnStopped = 3024;
    static const QString kDisconnectQuestion;

    explicit VLUserView(QWidget* parent = nullptr);
    ~VLUserView() override;

    void setUI();
    void loadAccountView();
    void changePasswordAction();
    void delAccountAction();
    void loguotAction();
    void afterDoDisConnectAction();
    void removeView();
    void loadAdAction();
    void getMineAdView();
    void queryBindList();
    void updateUserInfo();
    void updateVipInfo();
    void loadNoVipCard();
    void getVipGroupsList(const QString& key);
    void loadVipCard();
    void doClick();
    void doPushVipPageClick();

    QWidget* topView() const { return m_topView; }
    ui::ImageView* userLogoView() const { return m_userLogoView; }
    VLCustomLabel* userIdLabel() const { return m_userIdLabel; }
    VLCustomLabel* bottomLabel() const { return m_bottomLabel; }
    VLCustomButton* loginBtn() const { return m_loginBtn; }
    VLAdView* adView() const { return m_adView; }
    QWidget* vipInfoListView() const { return m_vipInfoListView; }
    const QList<std::shared_ptr<VipGroupInfo>>& vipGroupArr() const { return m_vipGroupArr; }
    QWidget* accountMangerView() const { return m_accountMangerView; }
    ui::LayerView* accountAlertView() const { return m_accountAlertView; }

private:
    // A membership card or the offer card at position k of the area, with its right-hand link
    // text when there is one.
    ui::LayerView* addCard(int k, const QString& logo, const QString& text, const QString& linkText);
    void doAccountItemClick(const QString& title);
    void logoutThenGuest();

    UserViewModel& m_userVM;
    QPointer<QWidget> m_topView;
    QPointer<QWidget> m_topBgImgView;
    QPointer<ui::ImageView> m_userLogoView;
    QPointer<VLCustomLabel> m_userIdLabel;
    QPointer<VLCustomLabel> m_bottomLabel;
    QPointer<VLCustomButton> m_loginBtn;
    QPointer<VLAdView> m_adView;
    QPointer<QWidget> m_vipInfoListView;
    QList<std::shared_ptr<VipGroupInfo>> m_vipGroupArr;
    QPointer<QWidget> m_accountMangerView;
    QPointer<ui::LayerView> m_accountAlertView;

    platform::Timer m_statusTimer{this};
};
