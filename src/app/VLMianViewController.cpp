/*
 * Builds the main content view: a looping background animation, a left bar and a right content
 * area. The left bar holds a logo, a three-tab selector, a customer-service button, the version
 * label and an optional status-menu button. The right area holds the home, VIP and Mine pages.
 * openHomeView, openVipView and openMineView each show their page, hide whichever other pages
 * exist and set m_currentIndex. Both the tab selector's clicks and the skipView handler for
 * kSkipViewActionNotification route through them. VIP and Mine are made on first use by vipView
 * and mineView. Tunnel set-up goes through the injected TunnelIdentity callbacks, which
 * sharedTunnel wires to the VIZAZA singleton.
 */
#include "app/VLMianViewController.h"

#include "VIZAZA/VIZAZA.h"
#include "app/AppHooks.h"
#include "app/VLMineView.h"
#include "core/CoreHooks.h"
#include "core/account/ClientManagerViewModel.h"
#include "core/store/WIShareData.h"
#include "platform/AppInfo.h"
#include "platform/NotificationCenter.h"
#include "ui/LottieView.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"
#include "ui/VLSelectItem.h"

#include <QEvent>
#include <QMenu>

const QString VLMianViewController::kSkipViewActionNotification = QStringLiteral("SkipViewAction");
const QString VLMianViewController::kHomeWillAppearNameNotification = QStringLiteral("HomeWillAppearName");
const QString VLMianViewController::kTunnelName = QStringLiteral("Velmo");
const QString VLMianViewController::kTunnelBundleId = QStringLiteral("cc.holvane.major.tunnel2");
const QString VLMianViewController::kAppGroupId = QStringLiteral("group.cc.holvane.major.targetvpn");

namespace {

// The property under which the service button keeps its tag; btmBtnClick checks it.
constexpr const char* kTagProperty = "tag";
constexpr int kButtonSize = 48;
constexpr qreal kHoverRadius = 12;

// Left-bar layout from the top: the logo spans 46 to 76, and the tabs start 47 lower, at 123, and
// are 176 high.
constexpr int kLogoTop = 46;
constexpr int kLogoWidth = 40;
constexpr int kLogoHeight = 30;
constexpr int kTabsGap = 47;
constexpr int kTabsHeight = 176;
constexpr int kServiceBottomInset = 31;
constexpr int kMenuGap = 16;
constexpr int kVersionHeight = 14;
constexpr int kVersionBottomInset = 22;

// The left offset that centres a width in the bar; for example, a 48-wide button in a 100-wide bar
// starts at 26.
int centredX(const QRect& bar, int width) { return (bar.width() - width) / 2; }

}  // namespace

VLMianViewController::TunnelIdentity VLMianViewController::sharedTunnel()
{
    // Each callback forwards to the VIZAZA singleton. A TunnelIdentity with empty callbacks is
    // allowed, since initVIZAZA skips them.
    return {
        [](const QString& name, const QString& tunnelConfig, bool useDefaultTunnel, const QString& groupId) {
            VIZAZA::sharedVIZAZA().setVPNName(name, tunnelConfig, useDefaultTunnel, groupId);
        },
        [](bool enable) { VIZAZA::sharedVIZAZA().setLog(enable); },
        [](bool enable) { VIZAZA::sharedVIZAZA().enableSDKLog(enable); },
    };
}

VLMianViewController::VLMianViewController(TunnelIdentity tunnel, QWidget* parent)
    : ui::LayerView(parent), m_tunnel(std::move(tunnel))
{
    resize(kContentWidth, kContentHeight);
    // The launch gave the store its group already; a repeated call changes nothing.
    WIShareData::sharedWIShareData().setGroupId(kAppGroupId);
    setBackgroundColor(ui::rgb(11, 12, 16));

    m_bgAnimationView = new ui::LottieView(QStringLiteral("mac_bg"), this);
    m_bgAnimationView->setObjectName(QStringLiteral("bgAnimationView"));
    // Drawn faded by the view itself: an opacity effect would render the whole window-sized
    // frame into an extra buffer on every paint.
    m_bgAnimationView->setOpacity(kBackgroundOpacity);
    ui::pinEdges(m_bgAnimationView);
    m_bgAnimationView->setLoop(true);
    m_bgAnimationView->show();
    m_bgAnimationView->play();

    // Handlers registered here hold a guarded pointer and do nothing once the controller is
    // destroyed.
    const QPointer<VLMianViewController> self(this);
    platform::NotificationCenter::defaultCenter().addObserver(kSkipViewActionNotification, this,
                                                               [self](const platform::Notification& n) {
                                                                   if (self)
                                                                       self->skipView(n);
                                                               });

    // These run before the segment handler is set and before openHomeView, because those use
    // m_itemBtnView and m_homeView, which initLeftView and initRightView create.
    initVIZAZA();
    initLeftView();
    initRightView();

    m_itemBtnView->setSegmentClick([self](qint64 index) {
        // A click on the tab already shown does nothing. Index 1 opens VIP on tab 0 without the
        // tip, 0 opens home, and any other index opens Mine.
        if (!self || index == self->m_currentIndex)
            return;
        if (index == 1)
            self->openVipView(0, false);
        else if (index == 0)
            self->openHomeView();
        else
            self->openMineView();
    });
    // Starts on home; this also sets m_currentIndex to 0 and posts the home notification.
    openHomeView();
}


VLMianViewController::~VLMianViewController() = default;

void VLMianViewController::initVIZAZA()
{
    // Each callback is optional and is called only when set.
    if (m_tunnel.setVPNName)
        m_tunnel.setVPNName(kTunnelName, kTunnelBundleId, true, kAppGroupId);
    if (m_tunnel.setLog)
        m_tunnel.setLog(false);
    if (m_tunnel.enableSDKLog)
        m_tunnel.enableSDKLog(false);
}

void VLMianViewController::initLeftView()
{
    m_leftTabBarView = new ui::LayerView(this);
    m_leftTabBarView->setObjectName(QStringLiteral("leftTabBarView"));
    m_leftTabBarView->setBackgroundColor(Qt::transparent);
    // The bar is kLeftBarWidth wide at full height. Its gradient runs from transparent white at
    // the top to 5% white at the bottom.
    ui::pin(m_leftTabBarView, [](const QRect& r) { return QRect(0, 0, kLeftBarWidth, r.height()); });
    m_leftTabBarView->setGradient(ui::white(0), ui::white(0.05), QPointF(0.5, 0), QPointF(0.5, 1));
    m_leftTabBarView->show();

    m_logoView = new ui::ImageView(m_leftTabBarView);
    m_logoView->setImage(QStringLiteral("left_bar_logo"));
    ui::pin(m_logoView, [](const QRect& bar) {
        return QRect(centredX(bar, kLogoWidth), kLogoTop, kLogoWidth, kLogoHeight);
    });
    m_logoView->show();

    m_itemBtnView = new VLSelectItem(m_leftTabBarView);
    m_itemBtnView->setObjectName(QStringLiteral("itemBtnView"));
    // One normal and one selected image per tab, in the order of the indexes the segment handler
    // uses: 0 home, 1 VIP, 2 Mine.
    m_itemBtnView->setImageArray({QStringLiteral("left_onebtn_normal"), QStringLiteral("left_twobtn_noraml"),
                                  QStringLiteral("left_threebtn_noraml")});
    m_itemBtnView->setSelectImageArray({QStringLiteral("left_onebtn_select"), QStringLiteral("left_twobtn_select"),
                                        QStringLiteral("left_threebtn_select")});
    m_itemBtnView->setBackgroundColor(Qt::transparent);
    ui::pin(m_itemBtnView, [](const QRect& bar) {
        return QRect(centredX(bar, kButtonSize), kLogoTop + kLogoHeight + kTabsGap, kButtonSize, kTabsHeight);
    });
    m_itemBtnView->show();

    m_serverBtn = new VLCustomButton(m_leftTabBarView);
    m_serverBtn->setObjectName(QStringLiteral("serverBtn"));
    m_serverBtn->setImage(QStringLiteral("service_icon"));
    m_serverBtn->setProperty(kTagProperty, kServiceButtonTag);
    ui::pin(m_serverBtn, [](const QRect& bar) {
        // The button's top sits at the bar height minus 31 minus 48, so its bottom edge is 31
        // above the bar's bottom.
        return QRect(centredX(bar, kButtonSize), bar.height() - kServiceBottomInset - kButtonSize, kButtonSize,
                     kButtonSize);
    });
    connect(m_serverBtn, &VLCustomButton::clicked, this, [this] { btmBtnClick(m_serverBtn); });
    // Hover styling comes from eventFilter.
    m_serverBtn->installEventFilter(this);
    m_serverBtn->show();

    m_versionLabel = new VLCustomLabel(m_leftTabBarView);
    m_versionLabel->setObjectName(QStringLiteral("versionLabel"));
    m_versionLabel->setBackgroundColor(Qt::transparent);
    m_versionLabel->setTextColor(ui::rgb(85, 91, 116));
    m_versionLabel->setText(QStringLiteral("v") + platform::app::shortVersion());
    m_versionLabel->setAlignment(Qt::AlignCenter);
    m_versionLabel->setFont(ui::regularFont(10));
    // The label lets clicks pass through to what lies below it.
    m_versionLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    ui::pin(m_versionLabel, [](const QRect& bar) {
        // A full-width strip whose bottom is 22 above the bar's bottom.
        return QRect(0, bar.height() - kVersionBottomInset - kVersionHeight, bar.width(), kVersionHeight);
    });
    m_versionLabel->show();
}

void VLMianViewController::initRightView()
{
    m_rightContentView = new ui::LayerView(this);
    m_rightContentView->setObjectName(QStringLiteral("rightContentView"));
    m_rightContentView->setBackgroundColor(Qt::transparent);
    // The right area starts where the left bar ends and takes the remaining width.
    ui::pin(m_rightContentView,
            [](const QRect& r) { return QRect(kLeftBarWidth, 0, r.width() - kLeftBarWidth, r.height()); });
    m_rightContentView->show();

    // The VIP and Mine pages are made when first asked for: the launch shows the home page only.
    m_homeView = addPage(ui::makePage(AppHooks::shared().makeHomeView));
}

QWidget* VLMianViewController::addPage(QWidget* page) const
{
    // Each page is reparented into the right area, pinned to its edges and left hidden; the open
    // methods decide which one shows.
    page->setParent(m_rightContentView);
    ui::pinEdges(page);
    page->hide();
    return page;
}

QWidget* VLMianViewController::vipView() const
{
    // Made on first call; later calls return the same page.
    if (!m_vipView)
        m_vipView = addPage(ui::makePage(AppHooks::shared().makeVipView));
    return m_vipView;
}

VLMineView* VLMianViewController::mineView() const
{
    // The cast is on the page addPage returns, which is the VLMineView just passed in.
    if (!m_mineView)
        m_mineView = static_cast<VLMineView*>(addPage(new VLMineView));
    return m_mineView;
}

void VLMianViewController::hideVipTip()
{
    // The tip belongs to the VIP page; with no VIP page yet there is nothing to hide.
    if (!m_vipView)
        return;
    if (QWidget* tip = AppHooks::shared().topTipView(m_vipView))
        tip->hide();
}

void VLMianViewController::openHomeView()
{
    m_rightContentView->setBackgroundColor(Qt::transparent);
    m_homeView->show();
    hideVipTip();
    // A page not made yet is not shown either.
    if (m_vipView)
        m_vipView->hide();
    if (m_mineView)
        m_mineView->hide();
    m_currentIndex = 0;
    // Posted on every home open, the one in the constructor included.
    platform::NotificationCenter::defaultCenter().postNotification(kHomeWillAppearNameNotification);
}

void VLMianViewController::openVipView(int tab, bool showTip)
{
    m_rightContentView->setBackgroundColor(Qt::transparent);
    QWidget* vip = vipView();
    vip->show();
    m_homeView->hide();
    if (m_mineView)
        m_mineView->hide();
    // Runs on every call, even when VIP is already current, because the current-tab check exists
    // only in the segment handler. skipView can therefore change the tab and tip of a VIP page
    // already on screen.
    AppHooks::shared().setIsShowTipView(vip, showTip);
    AppHooks::shared().showVipView(vip, tab);
    m_currentIndex = 1;
}

void VLMianViewController::openMineView()
{
    m_rightContentView->setBackgroundColor(Qt::transparent);
    mineView()->show();
    hideVipTip();
    if (m_vipView)
        m_vipView->hide();
    m_homeView->hide();
    m_currentIndex = 2;
}

void VLMianViewController::skipView(const platform::Notification& notification)
{
    // The dictionary travels as the object; user-info is not the place for it.
    if (notification.object.typeId() != QMetaType::QVariantMap)
        return;
    const QVariantMap dict = notification.object.toMap();
    // A missing or non-string pageName is ignored.
    const QVariant name = dict.value(QStringLiteral("pageName"));
    if (name.typeId() != QMetaType::QString)
        return;
    const QString pageName = name.toString();

    // Each branch sets the selector first so the left bar matches the page. For example,
    // {pageName: "vip", selectIndex: 2, showTip: true} selects tab 1 and opens VIP on its tab 2
    // with the tip. A missing selectIndex reads as 0 and a missing showTip as false. Unknown names
    // do nothing.
    if (pageName == QLatin1String("vip")) {
        m_itemBtnView->setSelectIndex(1);
        openVipView(dict.value(QStringLiteral("selectIndex")).toInt(), dict.value(QStringLiteral("showTip")).toBool());
    } else if (pageName == QLatin1String("myCoupons")) {
        m_itemBtnView->setSelectIndex(2);
        openMineView();
        // openMineView has already made the Mine page, so the card view opens on an existing page.
        mineView()->openCardView();
    } else if (pageName == QLatin1String("home")) {
        m_itemBtnView->setSelectIndex(0);
        openHomeView();
    } else if (pageName == QLatin1String("myMessage")) {
        m_itemBtnView->setSelectIndex(2);
        openMineView();
        mineView()->openMessageView();
    } else if (pageName == QLatin1String("lines")) {
        m_itemBtnView->setSelectIndex(0);
        openHomeView();
        // The line view is opened on the home page after home is shown.
        AppHooks::shared().openLineView(m_homeView);
    } else if (pageName == QLatin1String("proxyMode")) {
        m_itemBtnView->setSelectIndex(0);
        openHomeView();
        AppHooks::shared().openSmartModeView(m_homeView);
    } else if (pageName == QLatin1String("mine")) {
        m_itemBtnView->setSelectIndex(2);
        openMineView();
    }
}

void VLMianViewController::btmBtnClick(QObject* sender)
{
    // Only a sender carrying the service tag acts; a null or untagged sender is ignored.
    if (!sender || sender->property(kTagProperty).toInt() != kServiceButtonTag)
        return;
    ClientManagerViewModel& client = ClientManagerViewModel::sharedBaseViewModel();
    // With service open, the in-app service page is shown; otherwise an email is started.
    if (client.clientInfo()->isOpenService())
        CoreHooks::shared().skipInAppWithUrl(QStringLiteral("//service"));
    else
        client.sendEmail();
}

void VLMianViewController::setStatusMenu(QMenu* menu)
{
    // Stored first, because VLMainWindow::menuInWindow reads statusMenu() to choose between
    // minimising and hiding.
    m_statusMenu = menu;
    if (!menu) {
        // A null menu removes the menu button; when there is none, deleting the null pointer does
        // nothing.
        delete m_menuBtn;
        return;
    }
    // The menu opens over the dark window, so it takes the window's look.
    menu->setStyleSheet(QStringLiteral(
        "QMenu { background: rgb(15, 19, 31); color: rgba(255, 255, 255, 0.9); border: 1px solid rgba(255, 255, 255, 0.1);"
        " border-radius: 8px; padding: 6px 0; font-size: 13px; }"
        "QMenu::item { padding: 6px 24px 6px 28px; background: transparent; }"
        "QMenu::item:selected { background: rgba(255, 255, 255, 0.1); color: white; }"
        "QMenu::item:disabled { color: rgba(255, 255, 255, 0.35); }"
        "QMenu::indicator { width: 12px; height: 12px; left: 8px; }"
        "QMenu::indicator:checked { image: none; background: rgb(0, 217, 173); border-radius: 6px; }"
        "QMenu::separator { height: 1px; background: rgba(255, 255, 255, 0.1); margin: 4px 12px; }"));
    // The style is applied on every call that passes a menu, but the button is made only once.
    if (m_menuBtn)
        return;
    m_menuBtn = new VLCustomButton(m_leftTabBarView);
    m_menuBtn->setObjectName(QStringLiteral("statusMenuButton"));
    m_menuBtn->setImage(QStringLiteral("left_menu_icon"));
    // Above the customer-service button, as far from it as the tabs are from each other.
    ui::pin(m_menuBtn, [](const QRect& bar) {
        // The top is the bar height minus 31, minus two buttons, minus 16. For a 570-high bar, the
        // service button starts at 491 and this one at 427, ending at 475, 16 above it.
        return QRect(centredX(bar, kButtonSize), bar.height() - kServiceBottomInset - 2 * kButtonSize - kMenuGap,
                     kButtonSize, kButtonSize);
    });
    connect(m_menuBtn, &VLCustomButton::clicked, this, &VLMianViewController::showStatusMenu);
    m_menuBtn->installEventFilter(this);
    m_menuBtn->show();
}

void VLMianViewController::showStatusMenu()
{
    // Needs both a menu and a button; the menu pops up at the button's top-right corner in global
    // coordinates.
    if (m_statusMenu && m_menuBtn)
        m_statusMenu->popup(m_menuBtn->mapToGlobal(QPoint(m_menuBtn->width(), 0)));
}

bool VLMianViewController::eventFilter(QObject* watched, QEvent* event)
{
    // Only the service and menu buttons are watched. A button being destroyed is no longer one.
    auto* button = qobject_cast<VLCustomButton*>(watched);
    // Enter gives a rounded hover background and Leave clears it; every event still goes on to the
    // base filter.
    if (button && (event->type() == QEvent::Enter || event->type() == QEvent::Leave)) {
        if (event->type() == QEvent::Enter) {
            button->setCornerRadius(kHoverRadius);
            button->setBackgroundColor(ui::palette::hover());
        } else {
            button->setBackgroundColor(Qt::transparent);
        }
    }
    return ui::LayerView::eventFilter(watched, event);
}
