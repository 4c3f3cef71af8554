#pragma once
// The VIP store page: the user's membership header, the VIP and SVIP plan families as tabs, the
// plan strip with the coupon picked for each plan, the pay area with the agreement tick, and the
// privileges picture. The page lives as long as the main window; each showing rebuilds it.
// What the pay button buys is decided by the purchase flow, which the page reaches through
// setPayHandler: the page itself checks nothing before handing the choice over.
#include "core/model/VLCardInfo.h"
#include "core/model/VLGdInfo.h"
#include "platform/NotificationCenter.h"
#include "platform/Timer.h"
#include "store/vip/VLGdStrip.h"

#include "store/vip/VLGdItem.h"
#include "ui/CCNetTipView.h"
#include "ui/LayerView.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"
#include "ui/VLCustomSegmentControl.h"

#include <QLabel>
#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>
#include <functional>
#include <memory>

class CardViewModel;
class UserViewModel;
class VLGdViewModel;

class VLVIPView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLeftArrowTag = 10010;
    static constexpr int kRightArrowTag = 10020;

    // What the pay button hands to the purchase flow.
    struct PayRequest {
        VLVIPView* page = nullptr;
        std::shared_ptr<IAPGdsInfo> plan;      // the selected tile's plan; none before any plan shows
        std::shared_ptr<VLCardInfo> coupon;    // the coupon applied to that plan, or none
        bool isAgreement = false;              // the subscription agreement is ticked
    };
    using PayHandler = std::function<void(const PayRequest& request)>;

    // No services: the shared ones.
    explicit VLVIPView(QWidget* parent = nullptr, VLGdViewModel* gdVM = nullptr, CardViewModel* cardVM = nullptr);
    ~VLVIPView() override;

    // ---- The shell's path ---------------------------------------------------------------------
    void setIsShowTipView(bool show) { m_isShowTipView = show; }
    bool isShowTipView() const { return m_isShowTipView; }
    // Rebuilds the whole page on the tab (0 VIP, 1 SVIP) and loads the plans.
    void showVipView(int tab);
    // The tip bubble; it lives in the page's parent. Null before the first showing.
    QWidget* topTipView() const { return m_topTipView; }

    // ---- The pay seam ---------------------------------------------------------------------------
    void setPayHandler(PayHandler handler) { m_payHandler = std::move(handler); }
    // The pay button's action: hands the current choice to the pay handler.
    void doPayGdClick();
    PayRequest payRequest();

    // ---- Used by the purchase flow --------------------------------------------------------------
    // The message in the page's alert box; also an "AlertWords" event.
    void showTips(const QString& message);
    // A short horizontal shake of the view.
    void shakeView(QWidget* view);
    // Asks which coupons fit the plans, then rebuilds the tab with them; nothing for a guest or
    // nobody signed in.
    void requestCashCard();
    // Refreshes the user, then the subscription, then the header's subscription link.
    void refreshUserAndQuerySubscription(bool afterPayment);
    VLGdViewModel& gdVM() const { return *m_gdVM; }
    CardViewModel& cardVM() const { return *m_cardVM; }
    QWidget* agreementView() const { return m_agreementView; }
    QWidget* subscribeView() const { return m_subscribeView; }
    bool isAgreement() const { return m_isAgreement; }

    // ---- State read by tests and the flow ------------------------------------------------------
    int selectIndex() const { return m_selectIndex; }
    bool isHaveOtherVip() const { return m_isHaveOtherVip; }
    bool isVipPage() const { return m_isVipPage; }
    const VLGdStrip::PlanList& vipList() const { return m_vipList; }
    const VLGdStrip::PlanList& sVipList() const { return m_sVipList; }
    std::shared_ptr<VLCardInfo> cashCard() const { return m_cashCard; }
    ui::LayerView* bgView() const { return m_bgView; }
    QWidget* cotentView() const { return m_cotentView; }
    VLCustomSegmentControl* segmentControl() const { return m_segmentControl; }
    QWidget* segmentLineView() const { return m_segmentLineView; }
    CCNetTipView* netTipView() const { return m_netTipView; }
    ui::ImageView* useHeadView() const { return m_useHeadView; }
    VLCustomLabel* userIdLabel() const { return m_userIdLabel; }
    ui::ImageView* vipIconImageView() const { return m_vipIconImageView; }
    VLCustomLabel* commenVipLabel() const { return m_commenVipLabel; }
    QWidget* customVipView() const { return m_customVipView; }
    VLCustomLabel* customVipLabel() const { return m_customVipLabel; }
    VLCustomLabel* topTipLabel() const { return m_topTipLabel; }
    QScrollArea* gdScrollView() const { return m_gdScrollView; }
    QWidget* gdBgView() const { return m_gdBgView; }
    VLCustomLabel* gdDescLabel() const { return m_gdDescLabel; }
    QList<VLGdItem*> btnArray() const;
    VLGdItem* currentSelectItem() const { return m_currentSelectItem; }
    QLabel* payPriceLabel() const { return m_payPriceLabel; }
    VLCustomButton* payClickBtn() const { return m_payClickBtn; }
    VLCustomButton* leftMoveBtn() const { return m_leftMoveBtn; }
    VLCustomButton* rightMoveBtn() const { return m_rightMoveBtn; }
    VLCustomButton* agreementCheckBtn() const { return m_agreementCheckBtn; }
    VLCustomButton* agreementBtnLabel() const { return m_agreementBtnLabel; }
    ui::ImageView* rightPrivilegeIV() const { return m_rightPrivilegeIV; }
    float currentOr() const { return m_currentOr; }

    // ---- Operations of the page -----------------------------------------------------------------
    void setCurrentSelectItem(VLGdItem* item);
    void agreementCheckAction();
    void moveLeftClick();
    void moveRightClick();
    void boundsDidChangeNotification();
    void mouseEntered(int tag);
    void mouseExited(int tag);
    void userClickAction();
    void doPrivileClick();
    void skipVipUrlClick();
    void subInfoAction();
    // On "RefershUserHead": the header, and the coupons of the new user once plans were shown.
    void updateInfo();
    // The address of a page of the service's web site.
    static QString webAddress(const QString& path);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void getVipList();
    void requestVip(bool showLoading);
    void updateTopTab();
    void updateContent();
    void creatTopTipView();
    void creatUserInfoView();
    void creatErrorView();
    void isHaveOtherVipType();
    void showVIPTypeView();
    void showSvipTypeView();
    void updateSelectTopView(bool vip);
    void otherViewChangeVipUpdateTipView();
    void removeTopTipView();
    void updateUserInfo();
    void updateVipInfo();
    void updatePrivilegeIV();
    void creatVipContent();
    void initGdView();
    void updateGdDesc();
    void setPriceText(const QString& text);
    void updateAgreementUI();
    void selectCashCardWithGoods(const QList<std::shared_ptr<SelectCashCardGds>>& goods,
                                 std::function<void(bool success, int status, const QString& msg)> completion);
    bool isMember() const;
    void sizeStrip();
    void dropStrip();

    VLGdViewModel* m_gdVM;
    CardViewModel* m_cardVM;
    UserViewModel* m_userVM;
    PayHandler m_payHandler;

    bool m_isShowTipView = false;
    bool m_isFirstLoading = true;
    bool m_isVipPage = false;
    bool m_isHaveOtherVip = false;
    bool m_isAgreement = false;
    int m_selectIndex = 0;
    float m_currentOr = 141;
    int m_stripWidth = 0;  // 0: as wide as the strip's view
    VLGdStrip::PlanList m_vipList;
    VLGdStrip::PlanList m_sVipList;
    std::shared_ptr<VLCardInfo> m_cashCard;

    QPointer<QWidget> m_topTipView;
    QPointer<VLCustomLabel> m_topTipLabel;
    QPointer<ui::LayerView> m_bgView;
    QPointer<QWidget> m_cotentView;
    QPointer<QWidget> m_topView;
    QPointer<QWidget> m_userClickView;
    QPointer<ui::ImageView> m_useHeadView;
    QPointer<VLCustomLabel> m_userIdLabel;
    QPointer<ui::ImageView> m_vipIconImageView;
    QPointer<VLCustomLabel> m_commenVipLabel;
    QPointer<QWidget> m_subscribeView;
    QPointer<QWidget> m_customVipView;
    QPointer<VLCustomLabel> m_customVipLabel;
    QPointer<VLCustomSegmentControl> m_segmentControl;
    QPointer<QWidget> m_segmentLineView;
    QPointer<CCNetTipView> m_netTipView;
    QPointer<ui::ImageView> m_rightPrivilegeIV;
    QPointer<QScrollArea> m_gdScrollView;
    QPointer<QWidget> m_gdBgView;
    QPointer<VLCustomLabel> m_gdDescLabel;
    QList<QPointer<VLGdItem>> m_btnArray;
    QPointer<VLGdItem> m_lastItem;
    QPointer<VLGdItem> m_currentSelectItem;
    QPointer<QLabel> m_payPriceLabel;
    QPointer<VLCustomButton> m_payClickBtn;
    QPointer<VLCustomButton> m_leftMoveBtn;
    QPointer<VLCustomButton> m_rightMoveBtn;
    QPointer<QWidget> m_agreementView;
    QPointer<VLCustomButton> m_agreementCheckBtn;
    QPointer<VLCustomButton> m_agreementBtnLabel;

    // Each privileges picture request takes the next number; only the latest shows its download.
    quint64 m_privilegeTicket = 0;
    platform::Timer m_tipTimer;
    platform::NotificationCenter::Token m_userObserver{};
};
