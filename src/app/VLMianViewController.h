#pragma once
// The main window's content: the left bar (logo, page tabs, customer-service button, version)
// and, right of it, the home, VIP and Mine pages stacked on each other with one visible, over a
// looping background animation. Other pages switch the visible page with "SkipViewAction",
// whose object names the page. Building the view also hands the tunnel library its identity.
//
// The home and VIP pages come from the shell's page slots (a plain page while a slot is empty);
// the Mine page is the shell's own. Only the home page is made with the view; the VIP and Mine
// pages are made when first opened or asked for, so the launch does not pay for them.
#include "app/VLMineView.h"
#include "ui/LayerView.h"
#include "ui/LottieView.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"
#include "ui/VLSelectItem.h"

#include <QMenu>
#include <QPointer>
#include <QString>
#include <functional>

namespace platform {
struct Notification;
}

class VLMianViewController : public ui::LayerView {
    Q_OBJECT
public:
    static const QString kSkipViewActionNotification;      // "SkipViewAction"
    static const QString kHomeWillAppearNameNotification;  // "HomeWillAppearName"
    // The tunnel's identity, shared with the extension and its activation.
    static const QString kTunnelName;      // "Velmo"
    static const QString kTunnelBundleId;  // "cc.holvane.major.tunnel2"
    static const QString kAppGroupId;      // "group.cc.holvane.major.targetvpn"

    static constexpr int kContentWidth = 800;
    static constexpr int kContentHeight = 570;
    static constexpr int kLeftBarWidth = 80;
    static constexpr int kServiceButtonTag = 10020;
    static constexpr qreal kBackgroundOpacity = 0.55;

    // The three calls that hand the tunnel library its identity; sharedTunnel() reaches the
    // library's shared controller, tests record.
    struct TunnelIdentity {
        std::function<void(const QString& name, const QString& tunnelConfig, bool useDefaultTunnel,
                           const QString& groupId)>
            setVPNName;
        std::function<void(bool enable)> setLog;
        std::function<void(bool enable)> enableSDKLog;
    };
    static TunnelIdentity sharedTunnel();

    explicit VLMianViewController(TunnelIdentity tunnel = sharedTunnel(), QWidget* parent = nullptr);
    ~VLMianViewController() override;

    // Show one page; none of them moves the tab selection.
    void openHomeView();
    // tab: 0 VIP plans, 1 super-VIP plans; showTip: the level tip at the top of the page.
    void openVipView(int tab, bool showTip);
    void openMineView();
    // Observer of "SkipViewAction": reads the notification's object only.
    void skipView(const platform::Notification& notification);
    // Action of the customer-service button; other senders are ignored.
    void btmBtnClick(QObject* sender);

    // With no tray host the status menu opens from a button of the left bar; null removes it.
    // The menu stays its owner's.
    void setStatusMenu(QMenu* menu);
    QMenu* statusMenu() const { return m_statusMenu; }

    // 0 home, 1 VIP, 2 Mine.
    int currentIndex() const { return m_currentIndex; }
    ui::LayerView* leftTabBarView() const { return m_leftTabBarView; }
    ui::LayerView* rightContentView() const { return m_rightContentView; }
    VLSelectItem* itemBtnView() const { return m_itemBtnView; }
    VLCustomButton* serverBtn() const { return m_serverBtn; }
    VLCustomButton* menuBtn() const { return m_menuBtn; }
    ui::ImageView* logoView() const { return m_logoView; }
    VLCustomLabel* versionLabel() const { return m_versionLabel; }
    ui::LottieView* bgAnimationView() const { return m_bgAnimationView; }
    QWidget* homeView() const { return m_homeView; }
    // Made on first use, hidden, right of the bar.
    QWidget* vipView() const;
    VLMineView* mineView() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void initVIZAZA();
    void initLeftView();
    void initRightView();
    void hideVipTip();
    QWidget* addPage(QWidget* page) const;
    void showStatusMenu();

    TunnelIdentity m_tunnel;
    QPointer<ui::LottieView> m_bgAnimationView;
    QPointer<ui::LayerView> m_leftTabBarView;
    QPointer<ui::LayerView> m_rightContentView;
    QPointer<ui::ImageView> m_logoView;
    QPointer<VLSelectItem> m_itemBtnView;
    QPointer<VLCustomButton> m_serverBtn;
    QPointer<VLCustomButton> m_menuBtn;
    QPointer<VLCustomLabel> m_versionLabel;
    QPointer<QWidget> m_homeView;
    mutable QPointer<QWidget> m_vipView;
    mutable QPointer<VLMineView> m_mineView;
    QPointer<QMenu> m_statusMenu;
    int m_currentIndex = 0;
};
