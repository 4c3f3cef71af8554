// The Mine page's account panel against the stand-in: the card of each account kind, the
// membership cards, the account list and its actions, the ad slot, and the sign-out with the
// tunnel down or, over the extension double, up.
#include "AccountWindowFixture.h"
#include "TunnelProcessSupport.h"
#include "UiTestSupport.h"

#include "account/VLChangePwdPopBox.h"
#include "account/VLDelAccountPopBox.h"
#include "account/VLUserView.h"
#include "app/AppHooks.h"
#include "app/VLMineView.h"
#include "connection/ConnectionHooks.h"
#include "core/model/VipGroupInfo.h"
#include "core/net/ApiPathTable.h"
#include "core/store/WIShareData.h"
#include "core/util/CCLanguageManager.h"
#include "main/AppWiring.h"
#include "platform/Timer.h"
#include "prompts/SkipBoxManager.h"
#include "signin/SigninHooks.h"
#include "support/QueuedEvents.h"
#include "support/ScopedWiring.h"
#include "support/TunnelLines.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomAlert.h"

#include <QFontMetrics>
#include <QJsonArray>
#include <QJsonObject>
#include <atomic>
#include <optional>

namespace {

using testsupport::waitUntil;

const QString kAdDetail = ApiPathTable::kAdDetail;

std::shared_ptr<VipGroupInfo> membership(const QString& name, const QDateTime& end)
{
    auto group = std::make_shared<VipGroupInfo>();
    group->groupName = name;
    group->end = end.toSecsSinceEpoch();
    return group;
}

// The properties of each queued analytics event of that name, oldest first.
QList<QJsonObject> eventProperties(const QString& name)
{
    CorvantisAnalyticsSDK* sdk = AnalyticsViewModel::sharedBaseViewModel().sa();
    return sdk ? testsupport::queuedProperties(*sdk, name) : QList<QJsonObject>();
}

// Fixture for the account panel tests: each test builds its panel through open() and reads what it
// did from `events`, the fake account store behind vm() and the logged request paths.
class UserViewTest : public AccountWindowFixture {
protected:
    // Both status flags are reset so each test starts with the VPN marked closed on the first
    // view. Skip-view notifications are added to `events` as "page:<pageName>", which is how the
    // tests see the VIP page being opened.
    void SetUp() override
    {
        AccountWindowFixture::SetUp();
        StatusViewModel::sharedBaseViewModel().setVpnOpened(false);
        StatusViewModel::sharedBaseViewModel().setIsSectondView(false);
        m_skipToken = platform::NotificationCenter::defaultCenter().addObserver(
            SkipBoxManager::kSkipViewAction, nullptr,
            [this](const platform::Notification& n) { events << "page:" + n.object.toMap().value("pageName").toString(); });
    }
    void TearDown() override
    {
        // The observer is removed first so nothing closed below can still add to `events`. The
        // deletion window is a shared instance that outlives the test, so it is closed here.
        platform::NotificationCenter::defaultCenter().removeObserver(m_skipToken);
        VLDelAccountPopBox::shareInstance().close();
        host.reset();
        wiring.reset();  // after the page, which may call its slots as it goes
        // Some tests set these flags; they are cleared again so the next test does not inherit
        // them.
        StatusViewModel::sharedBaseViewModel().setVpnOpened(false);
        StatusViewModel::sharedBaseViewModel().setIsSectondView(false);
        AccountWindowFixture::TearDown();
    }

    // A new panel on a shown window, as the Mine page makes it: built first, then placed.
    VLUserView* open()
    {
        // Assigning a new host destroys the previous one and the panel inside it, so a loop that
        // calls open() gets a fresh panel for each case.
        host = std::make_unique<QWidget>();
        host->resize(656, 570);
        // The panel has no parent when it is built and is placed afterwards, the same order the
        // Mine page uses.
        auto* panel = new VLUserView;
        panel->setParent(host.get());
        ui::pinEdges(panel);
        // The host must be shown: a child's isVisible() is only true when every ancestor is
        // visible, so the later visibility checks depend on it.
        host->show();
        return panel;
    }
    // A real account in the store, without asking the service for it.
    static std::shared_ptr<User> realUser(const QString& phone, qint32 loginType, const QString& email = {},
                                          bool autoEmail = false)
    {
        // The fixed id and token are what the tests later read back, for example as "4242" in the
        // card's id line.
        auto user = std::make_shared<User>();
        user->userId = 4242;
        user->token = QStringLiteral("tok-4242");
        user->phone = phone;
        user->loginType = loginType;
        user->emailAccount = email;
        user->isAutoEmail = autoEmail;
        user->groupName = QStringLiteral("vandrel_common");
        return user;
    }
    static bool showsRealCard(VLUserView* panel)
    {
        // The real card is recognised by the prefix of its id line, which the guest card does not
        // use. Waiting on this waits until the panel has read the account.
        return panel->userIdLabel()->text().startsWith(QStringLiteral("Velmo号："));
    }
    static QStringList itemTitles(VLUserView* panel)
    {
        // Returns an empty list when no account list is open.
        QStringList titles;
        if (ui::LayerView* list = panel->accountAlertView())
            for (auto* item : list->findChildren<VLBaseView*>(QStringLiteral("accountItem")))
                titles << item->findChild<VLCustomLabel*>(QStringLiteral("itemTitle"))->text();
        return titles;
    }
    static QWidget* item(VLUserView* panel, int index)
    {
        // QList::value returns nullptr for an index past the end instead of failing.
        return panel->accountAlertView()->findChildren<VLBaseView*>(QStringLiteral("accountItem")).value(index);
    }
    // Clicks the card and waits for the list it opens.
    static ui::LayerView* openList(VLUserView* panel)
    {
        // The current list is remembered so the wait needs a different object, which is how a
        // second click counts as a rebuild.
        ui::LayerView* before = panel->accountAlertView();
        accounttest::click(panel->topView());
        EXPECT_TRUE(waitUntil([&] { return panel->accountAlertView() && panel->accountAlertView() != before; }));
        return panel->accountAlertView();
    }
    // The membership area's cards from the top: their text and whether they carry a link.
    static QList<std::pair<QString, bool>> cards(VLUserView* panel)
    {
        // findChildren gives no on-screen order, so the cards are sorted by y to read them top to
        // bottom.
        QList<ui::LayerView*> all =
            panel->vipInfoListView()->findChildren<ui::LayerView*>(QStringLiteral("vipCard"), Qt::FindDirectChildrenOnly);
        std::sort(all.begin(), all.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
        QList<std::pair<QString, bool>> out;
        for (ui::LayerView* card : all)
            out.append({card->findChild<VLCustomLabel*>(QStringLiteral("cardText"))->text(),
                        card->findChild<QWidget*>(QStringLiteral("cardLink")) != nullptr});
        return out;
    }
    QList<VLCustomAlert*> alerts() const
    {
        QList<VLCustomAlert*> out;
        // Only visible alerts under the host count, so an alert that has been dismissed but still
        // exists is skipped.
        for (VLCustomAlert* a : host->findChildren<VLCustomAlert*>())
            if (a->isVisible())
                out << a;
        return out;
    }
    // Goes through tr so the expected title follows the current language, as the panel's does.
    static QString logoutItem() { return tr("Logout"); }

    std::unique_ptr<QWidget> host;
    // Emplaced only by the Mine page tests. TearDown resets it after the host.
    std::optional<testsupport::ScopedWiring> wiring;  // for the tests of the client's own wiring

private:
    // Token used to remove the skip-view observer in TearDown.
    platform::NotificationCenter::Token m_skipToken = 0;
};

TEST_F(UserViewTest, GuestCardOpensSignInAndTheOfferCardOpensTheVipPage)
{
    VLUserView* panel = open();
    EXPECT_EQ(panel->userIdLabel()->text(), QStringLiteral("游客ID：0"));
    EXPECT_EQ(panel->bottomLabel()->text(), QStringLiteral("登录可获得更多福利"));
    EXPECT_EQ(panel->bottomLabel()->textColor(), ui::palette::primary());
    EXPECT_EQ(panel->userLogoView()->imageName(), QStringLiteral("profile_gray"));
    EXPECT_TRUE(panel->loginBtn()->isVisible());
    EXPECT_FALSE(panel->accountMangerView()->isVisible());
    // A guest sees exactly one offer card, and that card carries a link.
    EXPECT_EQ(cards(panel), (QList<std::pair<QString, bool>>{{QStringLiteral("开通会员立享150+专属线路"), true}}));

    // The button and the card each open the sign-in window once; no list opens.
    accounttest::click(panel->loginBtn());
    // For a guest, clicking the card opens sign-in instead of the account list.
    accounttest::click(panel->topView());
    QCoreApplication::processEvents();
    EXPECT_EQ(events, (QStringList{"//login", "//login"}));
    EXPECT_EQ(panel->accountAlertView(), nullptr);
    // Cleared so the next expectation counts only the offer card's click.
    events.clear();
    accounttest::click(panel->vipInfoListView()->findChild<ui::LayerView*>(QStringLiteral("vipCard")));
    EXPECT_EQ(events, QStringList{"page:vip"});

    // The device guest keeps the guest card, with its own id, after the refresh its sign-in posts.
    ASSERT_EQ(touristLogin().status, 1);
    const qint32 guestId = vm().user()->userId;
    ASSERT_NE(guestId, 0);
    EXPECT_TRUE(waitUntil([&] { return panel->userIdLabel()->text() == QStringLiteral("游客ID：%1").arg(guestId); }));
    EXPECT_TRUE(panel->loginBtn()->isVisible());
}

TEST_F(UserViewTest, RealAccountCardLineAndListItems)
{
    const QString change = tr("ChangePassword");
    struct Case {
        const char* name;
        QString phone;
        qint32 loginType;
        QString email;
        bool autoEmail;
        QString line;
        QStringList items;
    };
    // Masking example: "86-13812345678" drops the code before the dash and keeps the first three
    // and last four digits, giving "138****5678". A number with fewer digits, or with no dash,
    // shows only "****". An auto-created e-mail with no phone shows an empty line and loses the
    // change-password item.
    const QList<Case> cases = {
        {"phone sign-in", "86-13812345678", 3, "", false, "138****5678", {change, "删除账号", logoutItem()}},
        {"e-mail sign-in with a phone", "86-13812345678", 4, "real@example.com", false, "real@example.com",
         {change, "删除账号", logoutItem()}},
        {"auto-created e-mail, no phone", "", 4, "u88812@auto.vandrel.cc", true, "", {"删除账号", logoutItem()}},
        {"phone too short to mask", "86-12345", 3, "", false, "****", {change, "删除账号", logoutItem()}},
        {"phone without a calling code", "13812345678", 3, "", false, "****", {change, "删除账号", logoutItem()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vm().setUser(realUser(c.phone, c.loginType, c.email, c.autoEmail));
        VLUserView* panel = open();
        ASSERT_TRUE(waitUntil([&] { return showsRealCard(panel); }));
        EXPECT_EQ(panel->userIdLabel()->text(), QStringLiteral("Velmo号：4242"));
        EXPECT_EQ(panel->bottomLabel()->text(), c.line);
        EXPECT_EQ(panel->userLogoView()->imageName(), QStringLiteral("profile_normal"));
        EXPECT_FALSE(panel->loginBtn()->isVisible());
        EXPECT_TRUE(panel->accountMangerView()->isVisible());

        // The list opens from the card here; the loop gives each case a new panel through open().
        ui::LayerView* list = openList(panel);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(itemTitles(panel), c.items);
        // Each item adds 36 to a base of 16: three items give 124 and two give 88.
        EXPECT_EQ(list->height(), 36 * int(c.items.size()) + 16);
        // The list's right edge sits 67 pixels in from the panel's right edge.
        EXPECT_EQ(list->geometry().right() + 1, panel->width() - 67);
        // A second click rebuilds the list rather than closing it.
        ASSERT_NE(openList(panel), nullptr);
        EXPECT_EQ(itemTitles(panel), c.items);
        // Opening and rebuilding the list must post no page or sign-in event.
        EXPECT_TRUE(events.isEmpty()) << qPrintable(events.join(','));
    }
}

TEST_F(UserViewTest, AccountListKeepsItsSizeWhereTitlesFitAndWidensForLongerOnes)
{
    CCLanguageManager& languages = CCLanguageManager::shareInstance();
    // The current language is saved and restored at the end. If none is set, en-CN is used as the
    // value to restore.
    const QString before = languages.currentLanguage().value_or(QStringLiteral("en-CN"));
    const struct {
        const char* language;
        bool partSize;  // every title fits the 76-wide item
    } cases[] = {{"zh-Hans-CN", true}, {"en-CN", false}};
    vm().setUser(realUser("86-13812345678", 3));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        languages.setUserlanguage(QString::fromLatin1(c.language));
        VLUserView* panel = open();
        ASSERT_TRUE(waitUntil([&] { return showsRealCard(panel); }));
        ui::LayerView* list = openList(panel);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->geometry().right() + 1, panel->width() - 67);
        const QList<VLBaseView*> items = list->findChildren<VLBaseView*>(QStringLiteral("accountItem"));
        ASSERT_EQ(items.size(), 3);
        for (VLBaseView* row : items) {
            const auto* title = row->findChild<VLCustomLabel*>(QStringLiteral("itemTitle"));
            // The title's drawn text width must fit the label's width, so no title is cut.
            EXPECT_LE(QFontMetrics(title->font()).horizontalAdvance(title->text()), title->width())
                << qPrintable(title->text()) << " is shown whole";
            EXPECT_EQ(row->x() * 2 + row->width(), list->width()) << "centred";
            // The list stays 24 wider than its items. With the 100-wide list and 76-wide items
            // this leaves 12 on each side, which the centring check on the line above confirms.
            EXPECT_EQ(list->width() - row->width(), 24);
        }
        if (c.partSize) {
            EXPECT_EQ(list->width(), 100);
            EXPECT_EQ(items.front()->size(), QSize(76, 28));
        } else {
            // The English titles need more than 100, so the list widens while keeping the 24
            // margin.
            EXPECT_GT(list->width(), 100);
        }
    }
    languages.setUserlanguage(before);
}

TEST_F(UserViewTest, MembershipCardsFollowTheKeysAndTheLocalTime)
{
    // Built in local time, so every card reads 00:00 whatever the machine's time zone.
    const QDateTime midnight(QDate(2027, 1, 1), QTime(0, 0));
    struct Case {
        const char* name;
        QStringList groups;
        QList<std::pair<QString, bool>> cards;
    };
    // The three keys give three cards in an order fixed by the panel, not by the input order. The
    // uppercase "VANDREL_VIP" still matches, and only the last card has no link. In the second
    // case, "ABC_CON" gives no card at all.
    const QList<Case> cases = {
        {"service order svip, custom, vip",
         {"vandrel_svip", "abc_con", "VANDREL_VIP"},
         {{"高级会员：2027.01.01 00:00", true}, {"超级会员：2027.01.01 00:00", true}, {"定制会员：2027.01.01 00:00", false}}},
        {"custom match is case-sensitive", {"ABC_CON"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto user = realUser("86-13812345678", 3);
        // Set on every case, including the one that expects no membership cards.
        user->groupName = QStringLiteral("vandrel_vip");
        for (const QString& name : c.groups)
            user->vipGroups << QVariant::fromValue(ModelPtr(membership(name, midnight)));
        vm().setUser(user);
        VLUserView* panel = open();
        ASSERT_TRUE(waitUntil([&] { return showsRealCard(panel); }));
        EXPECT_EQ(cards(panel), c.cards);
    }
}

TEST_F(UserViewTest, ListItemsOpenTheDeletionWindowAndSignOutWithTheTunnelDown)
{
    signInAs(QStringLiteral("leaver@example.com"), QStringLiteral("leaverpw1"), 4);
    // With an auto-created e-mail the list has two items, as in the table above: item 0 opens the
    // deletion window and item 1 signs out.
    vm().user()->emailAccount = QStringLiteral("u88812@auto.vandrel.cc");
    vm().user()->isAutoEmail = 1;
    VLUserView* panel = open();
    ASSERT_TRUE(waitUntil([&] { return showsRealCard(panel); }));

    openList(panel);
    accounttest::click(item(panel, 0));
    EXPECT_TRUE(VLDelAccountPopBox::shareInstance().window()->isVisible());
    // Clicking an item also closes the list.
    EXPECT_TRUE(waitUntil([&] { return panel->accountAlertView() == nullptr; }));
    VLDelAccountPopBox::shareInstance().close();

    mark();
    // Reset before the sign-out.
    userHeads = 0;
    openList(panel);
    accounttest::click(item(panel, 1));
    // Cleared at once: the guest card with nobody signed in, before the service has answered.
    EXPECT_FALSE(vm().isLogin());
    EXPECT_EQ(panel->userIdLabel()->text(), QStringLiteral("游客ID：0"));
    ASSERT_TRUE(waitUntil([&] { return vm().isLogin(); }));
    EXPECT_TRUE(vm().user()->isTourist);
    // The filter keeps paths that contain "/v4/user/lo". The expectation is the logout call
    // followed by exactly one login for the new guest.
    EXPECT_EQ(loggedPaths().filter(QStringLiteral("/v4/user/lo")),
              (QStringList{ApiPathTable::kUserLogout, ApiPathTable::kUserLogin}));
    // The label then changes from 0 to the new guest's id.
    EXPECT_TRUE(waitUntil(
        [&] { return panel->userIdLabel()->text() == QStringLiteral("游客ID：%1").arg(vm().user()->userId); }));
}

// Whether the picture holds a pixel lighter than the given grey level.
bool hasLightPixel(const QImage& image, int level)
{
    // qGray gives 0 to 255. The scan stops at the first lighter pixel, and an empty image returns
    // false.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) > level)
                return true;
    return false;
}

TEST_F(UserViewTest, CardPictureFillsTheCardAndListTitlesAreDrawn)
{
    vm().setUser(realUser("86-13812345678", 3));
    VLUserView* panel = open();
    ASSERT_TRUE(waitUntil([&] { return showsRealCard(panel); }));
    ASSERT_NE(openList(panel), nullptr);
    const QImage card = uitest::shot(panel->topView());
    // The picture reaches both ends of the card, however wide the panel is.
    for (int x : {3, card.width() - 4})
        EXPECT_GT(qAlpha(card.pixel(x, card.height() / 2)), 0) << "x " << x;
    for (VLBaseView* row : panel->accountAlertView()->findChildren<VLBaseView*>(QStringLiteral("accountItem")))
        EXPECT_TRUE(hasLightPixel(uitest::shot(row), 128)) << "a title shows on every item";
}

TEST_F(UserViewTest, TheMinePageMakesThePanelAndClosesItsListOnAnyOtherClick)
{
    wiring.emplace();
    vm().setUser(realUser("86-13812345678", 3));
    host = std::make_unique<QWidget>();
    host->resize(800, 570);
    auto* mine = new VLMineView(host.get());
    ui::pinEdges(mine);
    host->show();
    // The cast yields null if the page's user view is not a VLUserView, which the next assertion
    // catches.
    auto* panel = qobject_cast<VLUserView*>(mine->userView());
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(waitUntil([&] { return showsRealCard(panel); }));

    // The page's own close on every click does not undo the card's opening.
    ASSERT_NE(openList(panel), nullptr);
    // Lets the page's own click handler run. That handler closes lists, yet the newly opened list
    // must still be there afterwards.
    QCoreApplication::processEvents();
    ASSERT_NE(panel->accountAlertView(), nullptr);
    // A click elsewhere on the page closes the list.
    accounttest::click(mine->rightView());
    EXPECT_EQ(panel->accountAlertView(), nullptr);
}

// The page closes the list on every click, the item's own included: the item still acts, whether
// the click lands on it or on its title.
TEST_F(UserViewTest, OnTheMinePageEveryListItemActsOnAClickOnItOrOnItsTitle)
{
    wiring.emplace();
    struct Case {
        int item;
        bool onTitle;
        std::function<bool()> acted;
    };
    // Checks that the box is loaded before asking for its window.
    const auto shown = [](VLBaseWindow& box) { return box.isWindowLoaded() && box.window()->isVisible(); };
    // Items 0, 1 and 2 are change password, delete and sign out. Some cases click the title label
    // instead of the item, because the page closes the list on that click as well.
    const Case cases[] = {
        {0, false, [&] { return shown(VLChangePwdPopBox::shareInstance()); }},
        {1, true, [&] { return shown(VLDelAccountPopBox::shareInstance()); }},
        // Signed out, and the device guest signed in after it.
        {2, false, [&] { return vm().isLogin() && vm().user()->isTourist; }},
        {0, true, [&] { return shown(VLChangePwdPopBox::shareInstance()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "item " << c.item << (c.onTitle ? " title" : ""));
        vm().setUser(realUser("86-13812345678", 3));
        host = std::make_unique<QWidget>();
        host->resize(800, 570);
        auto* mine = new VLMineView(host.get());
        ui::pinEdges(mine);
        host->show();
        auto* panel = qobject_cast<VLUserView*>(mine->userView());
        ASSERT_NE(panel, nullptr);
        ASSERT_TRUE(waitUntil([&] { return showsRealCard(panel); }));
        ASSERT_NE(openList(panel), nullptr);
        ASSERT_EQ(itemTitles(panel).size(), 3);
        QWidget* target = item(panel, c.item);
        if (c.onTitle)
            target = target->findChild<VLCustomLabel*>(QStringLiteral("itemTitle"));
        accounttest::click(target);
        EXPECT_TRUE(waitUntil(c.acted));
        // Looked up by object name, so the list has to be gone from the panel, not just hidden.
        EXPECT_TRUE(waitUntil([&] { return panel->findChild<QWidget*>(QStringLiteral("accountAlertView")) == nullptr; }))
            << "the list closes";
        // Both shared boxes and the host are dropped so the next case's check cannot see this
        // case's window.
        VLChangePwdPopBox::shareInstance().close();
        VLDelAccountPopBox::shareInstance().close();
        host.reset();
    }
}

TEST_F(UserViewTest, AdSlotShowsItsCarouselAndRoutesAClick)
{
    // Held still, so the click lands on the first content.
    platform::FakeClock clock(QDateTime::currentDateTime());
    VLUserView* panel = open();
    ASSERT_TRUE(waitUntil([&] { return panel->adView() != nullptr; }));
    VLAdView* ad = panel->adView();
    // A 335 by 62 slot, centred, with its bottom 40 above the panel's bottom. In a 656-wide panel,
    // x would be (656 - 335) / 2 = 160.
    EXPECT_EQ(ad->size(), QSize(335, 62));
    EXPECT_EQ(ad->geometry().bottom() + 1, panel->height() - 40);
    EXPECT_EQ(ad->x(), (panel->width() - 335) / 2);
    ASSERT_EQ(ad->imageArray().size(), 2) << "the whole slot, not only the drawn content";

    ad->clickAdEvent();
    EXPECT_EQ(events, QStringList{"page:vip"});
    // The click records one analytics event whose properties name the content's title, position
    // and link.
    const QList<QJsonObject> clicks = eventProperties(QStringLiteral("VandrelAd"));
    ASSERT_EQ(clicks.size(), 1);
    EXPECT_EQ(clicks[0].value("page_title").toString(), QStringLiteral("升级VIP，畅享高速线路"));
    EXPECT_EQ(clicks[0].value("page_position").toString(), QStringLiteral("2000"));
    EXPECT_EQ(clicks[0].value("page_url").toString(), QStringLiteral("//myVip?page=vip"));

    platform::NotificationCenter::defaultCenter().postNotification(QStringLiteral("AgainLoadAdViewAction"));
    // A reload notification replaces the ad view. The count that follows shows the old view is no
    // longer a child of the panel.
    EXPECT_TRUE(waitUntil([&] { return panel->adView() && panel->adView() != ad; }));
    EXPECT_EQ(panel->findChildren<VLAdView*>().size(), 1);

    // A second view of the client asks for no ad at all.
    StatusViewModel::sharedBaseViewModel().setIsSectondView(true);
    mark();
    panel = open();
    platform::NotificationCenter::defaultCenter().postNotification(QStringLiteral("AgainLoadAdViewAction"));
    // This completes a service call after the reload was posted, so the log check that follows
    // runs after a finished request.
    ASSERT_EQ(touristLogin().status, 1);
    EXPECT_EQ(panel->adView(), nullptr);
    EXPECT_FALSE(loggedPaths().contains(kAdDetail));
}

// ---- Signing out while the tunnel runs ----------------------------------------------------------

class TunnelDouble : public testsupport::TunnelDoubleFixture {
public:
    // Exposes the tunnel fixture's own SetUp and TearDown so it can live as a member here.
    void start() { SetUp(); }
    void finish() { TearDown(); }
    void script(const QJsonObject& s) { writeScript(s); }
    QString records() const { return recordDir; }
    // gtest's Test declares TestBody pure virtual, so this empty body is needed to construct the
    // double.
    void TestBody() override {}
};

class UserViewSignOutTest : public UserViewTest {
protected:
    void SetUp() override
    {
        // The tunnel double starts before the base setup and finishes after the base teardown, so
        // it spans the whole test.
        tunnel.start();
        UserViewTest::SetUp();
        WIShareData::sharedWIShareData().setGroupId(connectiontest::kAppGroup);
        connectiontest::setUpTunnelLibrary(facade);
    }
    void TearDown() override
    {
        // The held clock is dropped before the tunnel is stopped and the base teardown runs.
        clock.reset();
        connectiontest::stopTunnel(facade);
        UserViewTest::TearDown();
        tunnel.finish();
    }

    qint32 statusNow()
    {
        // The answer can arrive after this returns if the wait times out, so the counter is shared
        // with the callback. Zero is read as "no answer yet".
        auto code = std::make_shared<std::atomic<qint32>>(0);
        facade.getVPNStatus([code](qint32 c) { *code = c; });
        EXPECT_TRUE(waitUntil([code] { return code->load() != 0; }));
        return code->load();
    }
    // The tunnel up, the app marked connected and an account of the stand-in on the panel.
    VLUserView* signedInWithTunnelUp()
    {
        facade.connectVpn({testsupport::tobrelLine()}, "TOBREL", {3031, 3042}, "8.8.8.8", "udp", false, true, true,
                          false, 0, nullptr);
        // Waits until the status query answers 3022 before marking the app as connected.
        EXPECT_TRUE(waitUntil([&] { return statusNow() == 3022; }));
        StatusViewModel::sharedBaseViewModel().setVpnOpened(true);
        signInAs(QStringLiteral("stayer@example.com"), QStringLiteral("stayerpw1"), 4);
        VLUserView* panel = open();
        EXPECT_TRUE(waitUntil([&] { return showsRealCard(panel); }));
        return panel;
    }
    VLCustomAlert* askSignOut(VLUserView* panel)
    {
        openList(panel);
        const int n = int(itemTitles(panel).size());
        // Sign-out is always the last item, whatever the number of items. Null is returned unless
        // exactly one visible alert appeared.
        accounttest::click(item(panel, n - 1));
        const QList<VLCustomAlert*> shown = alerts();
        return shown.size() == 1 ? shown[0] : nullptr;
    }
    // Every status query asked so far has been answered and acted on.
    void settleTunnelChecks()
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        // The callback posts to the main thread. Once that post has run, the earlier answers,
        // taken in order, have already been acted on.
        facade.getVPNStatus([done](qint32) { platform::dispatchMain([done] { *done = true; }); });
        ASSERT_TRUE(waitUntil([done] { return done->load(); }));
    }
    int stopsSeen() const
    {
        QFile log(tunnel.records() + "/events.log");
        // Counts lines that read exactly "stop". A missing log counts as 0.
        return log.open(QIODevice::ReadOnly) ? int(log.readAll().split('\n').count("stop")) : 0;
    }

    TunnelDouble tunnel;
    VIZAZA& facade = VIZAZA::sharedVIZAZA();
    // Created only by tests that need time held still.
    std::unique_ptr<platform::FakeClock> clock;
};

TEST_F(UserViewSignOutTest, AsksFirstAndSignsOutOnlyOnceTheTunnelIsStopped)
{
    VLUserView* panel = signedInWithTunnelUp();
    const qint32 userId = vm().user()->userId;

    VLCustomAlert* alert = askSignOut(panel);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->title(), VLUserView::kDisconnectQuestion);
    EXPECT_EQ(alert->msg(), QString());
    EXPECT_EQ(alert->leftStr(), QStringLiteral("是"));
    EXPECT_EQ(alert->rightStr(), QStringLiteral("否"));
    // The question shown is also recorded as an analytics message.
    EXPECT_EQ(analytics->messages(QStringLiteral("AlertWords")), QStringList{VLUserView::kDisconnectQuestion});

    // "否": nothing changes.
    QTest::mousePress(alert->rightButton(), Qt::LeftButton);
    EXPECT_TRUE(alerts().isEmpty());
    EXPECT_EQ(statusNow(), 3022);
    EXPECT_EQ(vm().user()->userId, userId);

    // The clock is held before asking, so the one-second wait counts from here.
    clock = std::make_unique<platform::FakeClock>(QDateTime::currentDateTime());
    alert = askSignOut(panel);
    ASSERT_NE(alert, nullptr);
    QTest::mousePress(alert->leftButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return statusNow() == 3024; }));
    EXPECT_TRUE(waitUntil([&] { return stopsSeen() == 1; }));
    // Nothing before the second has passed, though the tunnel is already down.
    clock->advance(std::chrono::milliseconds(999));
    settleTunnelChecks();
    EXPECT_EQ(vm().user()->userId, userId);
    EXPECT_FALSE(loggedPaths().contains(ApiPathTable::kUserLogout));

    // One more millisecond reaches 1000 ms: the sign-out goes ahead and the device guest signs in
    // after it.
    clock->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(waitUntil([&] { return vm().isLogin() && vm().user()->isTourist; }));
    EXPECT_EQ(loggedPaths().filter(QStringLiteral("/v4/user/lo")),
              (QStringList{ApiPathTable::kUserLogout, ApiPathTable::kUserLogin}));
}

TEST_F(UserViewSignOutTest, ATunnelUpAgainWhenAskedKeepsTheUserSignedIn)
{
    VLUserView* panel = signedInWithTunnelUp();
    const qint32 userId = vm().user()->userId;

    clock = std::make_unique<platform::FakeClock>(QDateTime::currentDateTime());
    VLCustomAlert* alert = askSignOut(panel);
    ASSERT_NE(alert, nullptr);
    QTest::mousePress(alert->leftButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return stopsSeen() == 1 && statusNow() == 3024; }));
    // Connected again within the second.
    facade.connectVpn({testsupport::tobrelLine()}, "TOBREL", {3031, 3042}, "8.8.8.8", "udp", false, true, true, false,
                      0, nullptr);
    ASSERT_TRUE(waitUntil([&] { return statusNow() == 3022; }));

    // When the second has passed, the tunnel is up again, so the account stays and no logout is
    // sent.
    clock->advance(std::chrono::seconds(1));
    settleTunnelChecks();
    EXPECT_EQ(vm().user()->userId, userId);
    EXPECT_FALSE(loggedPaths().contains(ApiPathTable::kUserLogout));
    EXPECT_TRUE(alerts().isEmpty()) << "no message either";
}

}  // namespace
