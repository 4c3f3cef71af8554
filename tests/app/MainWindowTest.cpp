/*
 * Drives VLMainWindow and its VLMianViewController with every hook slot replaced by a recorder
 * that appends to one shared log, so a test can check both which calls happened and in what order.
 * SetUp fills AppHooks, CoreHooks, the URL opener and a home-will-appear observer. build or open
 * then makes the window with a tunnel identity whose three callbacks also log. TearDown destroys
 * the window before it empties the slots and removes the observer. Tabs are pressed at fixed
 * points on the left bar, and skip-view notifications go through post, which settles the event
 * loop so routing has run before the checks; table-driven tests reset the fixture between cases by
 * calling TearDown and SetUp themselves.
 */
#include "UiTestSupport.h"
#include "app/AppHooks.h"
#include "app/VLMainWindow.h"
#include "app/VLMianViewController.h"
#include "app/VLMineView.h"
#include "core/CoreHooks.h"
#include "core/account/ClientManagerViewModel.h"
#include "core/store/WIShareData.h"
#include "platform/NotificationCenter.h"
#include "platform/Settings.h"
#include "ui/LottieView.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"
#include "ui/VLSelectItem.h"

#include <QCloseEvent>
#include <QMenu>
#include <QPointer>
#include <QWindow>
#include <memory>

namespace {

// Background colour of the root view that screenshots are compared against; it also fills the
// plain reference window in the animation test.
const QColor kRoot(11, 12, 16);

// Every slot the window reaches holds a recorder; the home and VIP pages are plain named pages,
// the VIP page with a level tip inside. Calls land in one log, in order.
class MainWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppHooks& hooks = AppHooks::shared();
        // Returns a factory for a named page: the vip page gets a hidden child that becomes the
        // level tip, and only the card and message pages log their name, so the log shows when
        // those two are built but stays quiet for home, vip and user.
        const auto page = [this](const char* name) {
            return [this, name]() -> QWidget* {
                auto* made = new QWidget;
                made->setObjectName(QString::fromLatin1(name));
                if (QLatin1String(name) == QLatin1String("vip")) {
                    tip = new QWidget(made);
                    tip->hide();
                } else if (QLatin1String(name) == QLatin1String("card") || QLatin1String(name) == QLatin1String("message")) {
                    log << QString::fromLatin1(name);
                }
                return made;
            };
        };
        hooks.makeHomeView = page("home");
        hooks.makeVipView = page("vip");
        hooks.makeUserView = page("user");
        hooks.makeCardView = page("card");
        // The read-message notifier is ignored here; only the page's creation matters.
        hooks.makeMessageView = [page](std::function<void()>) { return page("message")(); };
        // The tip is handed back only when it is a child of the page passed in, so a vip page from
        // another window never finds it.
        hooks.topTipView = [this](QWidget* vip) { return vip && tip && tip->parent() == vip ? tip.data() : nullptr; };
        // The bool is formatted as a number, giving the "tip 0" and "tip 1" entries the tests
        // expect.
        hooks.setIsShowTipView = [this](QWidget*, bool show) {
            log << QStringLiteral("tip %1").arg(show);
            if (tip)
                tip->setVisible(show);
        };
        hooks.showVipView = [this](QWidget*, int tab) { log << QStringLiteral("show %1").arg(tab); };
        hooks.openLineView = [this](QWidget* home) { log << QStringLiteral("lines on ") + home->objectName(); };
        hooks.openSmartModeView = [this](QWidget* home) { log << QStringLiteral("modes on ") + home->objectName(); };
        CoreHooks::shared().skipInAppWithUrl = [this](const QString& url) { log << QStringLiteral("link ") + url; };
        // Only the scheme is logged, and the open always reports success, so the mail route shows
        // up as "open mailto".
        ClientManagerViewModel::setUrlOpener([this](const QUrl& url) {
            log << QStringLiteral("open ") + url.scheme();
            return true;
        });
        // Registered with observers as its key so TearDown can remove it; the notification must
        // carry no object.
        platform::NotificationCenter::defaultCenter().addObserver(
            VLMianViewController::kHomeWillAppearNameNotification, &observers, [this](const platform::Notification& n) {
                EXPECT_FALSE(n.object.isValid());
                log << QStringLiteral("home appears");
            });
    }

    void TearDown() override
    {
        // The window goes first and queued events are flushed while the recorders are still in
        // their slots; only after that are the slots emptied.
        window.reset();
        uitest::settle();
        platform::NotificationCenter::defaultCenter().removeObservers(&observers);
        // Assigning a default-constructed AppHooks empties every app slot at once.
        AppHooks::shared() = AppHooks();
        CoreHooks::shared().skipInAppWithUrl = nullptr;
        ClientManagerViewModel::setUrlOpener({});
        // The service-button test sets client info, so it is cleared here for the next test.
        ClientManagerViewModel::sharedBaseViewModel().setClientInfo(nullptr);
    }

    VLMainWindow* build()
    {
        // The three callbacks receive the VPN name settings, the log switch and the SDK log
        // switch, each logged with its arguments so the opening test can check the values and that
        // they come before "home appears".
        VLMianViewController::TunnelIdentity tunnel{
            [this](const QString& name, const QString& config, bool useDefault, const QString& group) {
                log << QStringLiteral("setVPNName %1 %2 %3 %4").arg(name, config, useDefault ? "YES" : "NO", group);
            },
            [this](bool on) { log << QStringLiteral("setLog %1").arg(on ? "YES" : "NO"); },
            [this](bool on) { log << QStringLiteral("enableSDKLog %1").arg(on ? "YES" : "NO"); },
        };
        window = std::make_unique<VLMainWindow>(std::move(tunnel));
        // Every bar button and page is reached through this controller.
        root = window->contentViewController();
        return window.get();
    }
    VLMainWindow* open()
    {
        // build alone leaves the window hidden; open shows it and waits until the window system
        // has exposed it.
        build();
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window.get();
    }
    // Frames are given in window coordinates, so nested widgets compare against window-relative
    // rectangles.
    QRect frameOf(QWidget* w) const { return QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size()); }
    void clickTab(int tab)
    {
        // x 40 is the middle of the 80-wide bar; tabs start at y 123 and are 64 apart, and +24
        // reaches the middle of a 48-high button, so tab 2 is pressed at y 123 + 128 + 24 = 275.
        uitest::pressInWindow(window.get(), QPoint(40, 123 + 64 * tab + 24));
        uitest::settle();
    }
    // Which page shows, and that exactly one does.
    QString visiblePage() const
    {
        // Names are joined with '+', so two visible pages read "home+vip" and none reads as an
        // empty string.
        QStringList shown;
        if (root->homeView()->isVisible())
            shown << QStringLiteral("home");
        if (root->vipView()->isVisible())
            shown << QStringLiteral("vip");
        if (root->mineView()->isVisible())
            shown << QStringLiteral("mine");
        return shown.join(QLatin1Char('+'));
    }
    static void post(const QVariant& object, const QVariantMap& userInfo = {})
    {
        platform::NotificationCenter::defaultCenter().postNotification(
            VLMianViewController::kSkipViewActionNotification, object, userInfo);
        uitest::settle();
    }

    // Used only as the key under which the observer is added and removed.
    QObject observers;
    std::unique_ptr<VLMainWindow> window;
    VLMianViewController* root = nullptr;
    // A QPointer, so the tip reads null once its vip page is deleted.
    QPointer<QWidget> tip;
    QStringList log;
};

TEST_F(MainWindow, OpeningSetsTheTunnelIdentityAndShowsTheHomePageOnce)
{
    open();
    // The identity calls come first and in this order, and the home page announces itself exactly
    // once.
    EXPECT_EQ(log, QStringList({"setVPNName Velmo cc.holvane.major.tunnel2 YES group.cc.holvane.major.targetvpn",
                                "setLog NO", "enableSDKLog NO", "home appears"}));
    // The group passed to the tunnel is also the one stored as the shared group id.
    EXPECT_EQ(WIShareData::sharedWIShareData().groupId(), QStringLiteral("group.cc.holvane.major.targetvpn"));
    EXPECT_EQ(visiblePage(), QStringLiteral("home"));
    EXPECT_EQ(root->currentIndex(), 0);
    EXPECT_EQ(root->itemBtnView()->selectIndex(), 0);
    // Every page fills the area right of the bar.
    for (QWidget* page : {root->homeView(), root->vipView(), static_cast<QWidget*>(root->mineView())})
        EXPECT_EQ(frameOf(page), QRect(80, 0, 720, 570)) << page->objectName().toStdString();
}

TEST_F(MainWindow, OnlyTheHomePageIsMadeAtOpeningTheOthersOnceWhenFirstOpened)
{
    // Wraps the recorder that SetUp installed, so every vip page built is counted.
    int vipMade = 0;
    const auto makeVip = AppHooks::shared().makeVipView;
    AppHooks::shared().makeVipView = [&vipMade, makeVip]() -> QWidget* {
        ++vipMade;
        return makeVip();
    };
    open();
    uitest::settle();
    // After opening and settling, neither the vip page nor a mine view exists yet.
    EXPECT_EQ(vipMade, 0);
    EXPECT_EQ(root->findChild<VLMineView*>(), nullptr);

    // Two full rounds through all tabs build the vip page once and leave one mine view, so a page
    // is kept after its first opening.
    for (int round = 0; round < 2; ++round) {
        clickTab(1);
        clickTab(2);
        clickTab(0);
    }
    EXPECT_EQ(vipMade, 1);
    EXPECT_EQ(root->findChildren<VLMineView*>().size(), 1);
    EXPECT_EQ(visiblePage(), QStringLiteral("home"));
}

TEST_F(MainWindow, LayoutColoursAndVersionOffscreen)
{
    // The override is cleared straight after opening, yet the label still reads v3.2.10, so the
    // version is read while the window is built.
    platform::settings::setOverride(platform::settings::Key::AppShortVersion, QStringLiteral("3.2.10"));
    open();
    platform::settings::setOverride(platform::settings::Key::AppShortVersion, QVariant());

    EXPECT_EQ(window->size(), QSize(800, 570));
    EXPECT_EQ(frameOf(root), QRect(0, 0, 800, 570));
    EXPECT_EQ(frameOf(root->leftTabBarView()), QRect(0, 0, 80, 570));
    EXPECT_EQ(frameOf(root->logoView()), QRect(20, 46, 40, 30));
    EXPECT_TRUE(root->logoView()->hasImage());
    // A 48-wide column at x 16 sits centred in the 80-wide bar.
    EXPECT_EQ(frameOf(root->itemBtnView()), QRect(16, 123, 48, 176));
    EXPECT_EQ(frameOf(root->serverBtn()), QRect(16, 491, 48, 48));
    EXPECT_TRUE(root->serverBtn()->hasImage());
    EXPECT_EQ(frameOf(root->versionLabel()), QRect(0, 534, 80, 14));
    EXPECT_EQ(root->versionLabel()->text(), QStringLiteral("v3.2.10"));
    EXPECT_EQ(root->versionLabel()->textColor(), ui::rgb(85, 91, 116));
    EXPECT_TRUE(root->versionLabel()->alignment() & Qt::AlignHCenter);
    // No menu button exists until a status menu is set.
    EXPECT_EQ(root->menuBtn(), nullptr);

    const QImage shot = uitest::shot(window.get());
    // The root colour where neither the bar nor the animation draws.
    for (QPoint at : {QPoint(400, 6), QPoint(795, 4), QPoint(795, 150)})
        EXPECT_TRUE(uitest::near(shot.pixelColor(at), kRoot, 1)) << at.x() << "," << at.y();
    // The bar's faint white shade is strongest at its top and gone at its bottom edge.
    EXPECT_TRUE(uitest::near(shot.pixelColor(4, 1), uitest::over(ui::white(0.05), kRoot), 2));
    // y 300 is a little over half of the 570 height; a linear fade from 0.05 to 0 gives about
    // 0.024 there, within 2 of 0.025.
    EXPECT_TRUE(uitest::near(shot.pixelColor(4, 300), uitest::over(ui::white(0.025), kRoot), 2));
}

TEST_F(MainWindow, TheBackgroundAnimationLoopsBehindEverythingAtReducedOpacity)
{
    // build without showing, so the animation's state can be read before the window is exposed.
    build();
    ui::LottieView* bg = root->bgAnimationView();
    EXPECT_EQ(bg->animationName(), QStringLiteral("mac_bg"));
    ASSERT_TRUE(bg->isLoaded());
    EXPECT_TRUE(bg->loop());
    EXPECT_TRUE(bg->isAnimationPlaying());
    EXPECT_EQ(bg->geometry(), root->rect());
    // First among the root's children, so every sibling paints over it.
    EXPECT_EQ(root->children().indexOf(bg), 0);
    EXPECT_DOUBLE_EQ(bg->opacity(), 0.55);
    EXPECT_EQ(bg->graphicsEffect(), nullptr) << "faded once, by the view itself";

    // Hold the first frame and compare with that frame drawn at full strength.
    bg->stop();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // A reference window of the same size and root colour draws the same animation at full
    // strength.
    uitest::Window plain(QSize(800, 570), kRoot);
    ui::LottieView full(QStringLiteral("mac_bg"), &plain.widget);
    full.setGeometry(plain.widget.rect());
    full.show();
    const QImage strong = uitest::shot(&plain.widget);
    const QImage shot = uitest::shot(window.get());
    for (QPoint at : {QPoint(590, 430), QPoint(300, 480)}) {
        const QColor f = strong.pixelColor(at);
        // Guards that this point really has glow, otherwise the 0.55 blend below could not be told
        // from the plain root colour.
        ASSERT_GT(f.green() - kRoot.green(), 40) << "the animation draws a glow here";
        // Each channel is the root plus 0.55 of the full frame's difference: a full green of 112
        // gives 12 + qRound(0.55 × 100) = 67.
        const QColor expected(kRoot.red() + qRound(0.55 * (f.red() - kRoot.red())),
                              kRoot.green() + qRound(0.55 * (f.green() - kRoot.green())),
                              kRoot.blue() + qRound(0.55 * (f.blue() - kRoot.blue())));
        EXPECT_TRUE(uitest::near(shot.pixelColor(at), expected, 3)) << at.x() << "," << at.y();
    }
}

TEST_F(MainWindow, TabClicksSwitchPagesAndTheVisiblePagesTabDoesNothing)
{
    open();
    log.clear();

    // Pressing the tab of the page already showing logs nothing, not even a home-will-appear.
    clickTab(0);
    EXPECT_TRUE(log.isEmpty()) << log.join(", ").toStdString();

    clickTab(1);
    // Opening the vip tab first hides the tip, then shows the vip page on its first sub-tab.
    EXPECT_EQ(log, QStringList({"tip 0", "show 0"}));
    EXPECT_EQ(visiblePage(), QStringLiteral("vip"));
    EXPECT_EQ(root->currentIndex(), 1);
    EXPECT_EQ(root->itemBtnView()->selectIndex(), 1);
    clickTab(1);
    EXPECT_EQ(log.size(), 2);

    // Leaving the VIP page puts its level tip away, whichever page comes next.
    for (int next : {2, 0}) {
        // Each round brings the tip back through a notification so that leaving has something to
        // hide.
        post(QVariantMap{{"pageName", "vip"}, {"showTip", true}});
        ASSERT_TRUE(tip && tip->isVisibleTo(root->vipView()));
        log.clear();
        clickTab(next);
        EXPECT_EQ(root->currentIndex(), next);
        EXPECT_EQ(visiblePage(), next == 2 ? QStringLiteral("mine") : QStringLiteral("home"));
        EXPECT_TRUE(tip->isHidden());
        // Only a return to home announces it; the mine page logs nothing.
        EXPECT_EQ(log, next == 0 ? QStringList({"home appears"}) : QStringList());
    }
}

TEST_F(MainWindow, SkipViewOpensThePageNamedByTheNotificationObject)
{
    struct Case {
        const char* name;
        int startTab;
        QVariant object;
        QVariantMap userInfo;
        int tab;
        QString page;
        QStringList log;
    };
    const QVariantMap vipSvipWithTip{{"pageName", "vip"}, {"selectIndex", 1}, {"showTip", true}};
    // Columns: tab before the post, notification object, user info, expected tab and page,
    // expected log. The user-info-only case shows that only the object is read; lines and modes
    // announce home before opening on it.
    const Case cases[] = {
        {"vip with tab and tip", 0, vipSvipWithTip, {}, 1, "vip", {"tip 1", "show 1"}},
        {"vip without keys", 2, QVariantMap{{"pageName", "vip"}}, {}, 1, "vip", {"tip 0", "show 0"}},
        {"vip only as user-info", 0, QVariant(), vipSvipWithTip, 0, "home", {}},
        {"coupons", 0, QVariantMap{{"pageName", "myCoupons"}}, {}, 2, "mine", {"card"}},
        {"messages", 0, QVariantMap{{"pageName", "myMessage"}}, {}, 2, "mine", {"message"}},
        {"mine", 0, QVariantMap{{"pageName", "mine"}}, {}, 2, "mine", {}},
        {"home again", 0, QVariantMap{{"pageName", "home"}}, {}, 0, "home", {"home appears"}},
        {"lines from mine", 2, QVariantMap{{"pageName", "lines"}}, {}, 0, "home", {"home appears", "lines on home"}},
        {"modes from mine", 2, QVariantMap{{"pageName", "proxyMode"}}, {}, 0, "home", {"home appears", "modes on home"}},
        {"unknown page", 2, QVariantMap{{"pageName", "settings"}}, {}, 2, "mine", {}},
        {"no page name", 0, QVariantMap{{"selectIndex", 1}}, {}, 0, "home", {}},
        {"page name that is no text", 0, QVariantMap{{"pageName", 1}}, {}, 0, "home", {}},
        {"object that is no dictionary", 0, QStringLiteral("vip"), {}, 0, "home", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh window, started on home or moved to mine first.
        open();
        if (c.startTab == 2)
            clickTab(2);
        ASSERT_EQ(root->currentIndex(), c.startTab);
        log.clear();

        post(c.object, c.userInfo);
        EXPECT_EQ(root->itemBtnView()->selectIndex(), c.tab);
        EXPECT_EQ(root->currentIndex(), c.tab);
        EXPECT_EQ(visiblePage(), c.page);
        EXPECT_EQ(log, c.log) << log.join(", ").toStdString();
        // The fixture runs once for the whole test, so each case resets the window, slots and
        // observer by hand.
        TearDown();
        SetUp();
    }
}

TEST_F(MainWindow, WithEmptySlotsThePagesArePlainAndSwitchingStillWorks)
{
    // Empties every slot after SetUp filled them, so the window must build and route pages on its
    // own.
    AppHooks::shared() = AppHooks();
    open();
    for (QWidget* page : {root->homeView(), root->vipView()}) {
        ASSERT_NE(page, nullptr);
        // Default pages are plain translucent widgets, filling the same area as the factory-made
        // ones.
        EXPECT_TRUE(page->testAttribute(Qt::WA_TranslucentBackground));
        EXPECT_EQ(frameOf(page), QRect(80, 0, 720, 570));
    }
    // Switching still works even though the show and open slots are empty.
    post(QVariantMap{{"pageName", "vip"}, {"selectIndex", 1}, {"showTip", true}});
    EXPECT_EQ(visiblePage(), QStringLiteral("vip"));
    post(QVariantMap{{"pageName", "lines"}});
    EXPECT_EQ(visiblePage(), QStringLiteral("home"));
    EXPECT_EQ(root->currentIndex(), 0);
}

TEST_F(MainWindow, ServiceButtonRoutesToTheServicePageOrTheSupportMail)
{
    struct Case {
        const char* name;
        bool serviceOn;
        QStringList log;
    };
    const Case cases[] = {
        {"service page on", true, {"link //service"}},
        {"service page off", false, {"open mailto"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Listing the service key in clientSet sends the button to an in-app link; without it the
        // support mail opener is used.
        auto info = std::make_shared<ClientInfo>();
        if (c.serviceOn)
            info->clientSet = QSet<QString>{QStringLiteral("mine.customer.service")};
        ClientManagerViewModel::sharedBaseViewModel().setClientInfo(info);
        open();
        log.clear();
        // The middle of the service button: 16 + 24 across, 491 + 24 down.
        uitest::pressInWindow(window.get(), QPoint(40, 515));
        uitest::settle();
        EXPECT_EQ(log, c.log);

        // Only the service button's own tag is handled.
        log.clear();
        QObject stranger;
        // A sender that is not the service button, or none at all, is ignored.
        root->btmBtnClick(&stranger);
        root->btmBtnClick(nullptr);
        EXPECT_TRUE(log.isEmpty());
        TearDown();
        SetUp();
    }
}

TEST_F(MainWindow, ThePointerOverTheServiceButtonTintsIt)
{
    open();
    VLCustomButton* button = root->serverBtn();
    uitest::enter(button);
    // Hovering gives a translucent white fill with rounded corners; leaving clears the fill to
    // full transparency.
    EXPECT_EQ(button->backgroundColor(), ui::white(0.1));
    EXPECT_EQ(button->cornerRadius(), 12);
    uitest::leave(button);
    EXPECT_EQ(button->backgroundColor().alpha(), 0);
}

TEST_F(MainWindow, ClosingByHandHidesWithATrayAndMinimisesWithTheMenuInTheWindow)
{
    struct Case {
        const char* name;
        bool menuInWindow;
    };
    // Without a status menu set (the tray case) a close hides the window; with the menu set in the
    // window the close minimises it instead, keeping it visible.
    for (const Case& c : {Case{"tray", false}, Case{"no tray", true}}) {
        SCOPED_TRACE(c.name);
        QMenu menu;
        menu.addAction(QStringLiteral("DisplayMain"));
        open();
        if (c.menuInWindow) {
            window->setStatusMenu(&menu);
            ASSERT_NE(root->menuBtn(), nullptr);
            // The menu button sits 64 above the service button's y of 491.
            EXPECT_EQ(frameOf(root->menuBtn()), QRect(16, 427, 48, 48));
            EXPECT_TRUE(root->menuBtn()->isVisible());
            // The middle of the menu button: 16 + 24 across, 427 + 24 down.
            uitest::pressInWindow(window.get(), QPoint(40, 451));
            uitest::settle();
            EXPECT_TRUE(menu.isVisible());
            menu.hide();
        }
        EXPECT_EQ(window->menuInWindow(), c.menuInWindow);

        // The window manager's close button: a close event the window system hands the window.
        QCloseEvent byHand;
        // Sent to the native window handle as the window system would; the window rejects the
        // event itself.
        QApplication::sendEvent(window->windowHandle(), &byHand);
        EXPECT_FALSE(byHand.isAccepted());
        uitest::settle();
        EXPECT_EQ(window->isVisible(), c.menuInWindow);
        EXPECT_EQ(window->isMinimized(), c.menuInWindow);

        // Brings the window back from either hidden or minimised.
        window->makeKeyAndOrderFront();
        uitest::settle();
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(window->isMinimized());

        // The application's own close, as when it quits, is not turned aside.
        EXPECT_TRUE(window->close());
        EXPECT_FALSE(window->isVisible());

        // Clearing the menu removes the button again and ends the menu-in-window mode.
        window->setStatusMenu(nullptr);
        EXPECT_EQ(root->menuBtn(), nullptr);
        EXPECT_FALSE(window->menuInWindow());
        TearDown();
        SetUp();
    }
}

}  // namespace
