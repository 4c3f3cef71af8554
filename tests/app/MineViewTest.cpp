/*
 * Checks VLMineView, a page with a column of five rows on the left and the chosen row's page on
 * the right. SetUp fills the AppHooks slots with recorders: factories count each named page they
 * make, removeView records panels, the two unread fetches record their call order and report
 * success, and in-app links are collected; a guest is signed in. build puts a fresh page into a
 * 720 by 570 black window, click presses a row near its middle, and shownPage and highlighted
 * report the right-hand content and the single selected row. TearDown empties the slots and signs
 * out.
 */
#include "UiTestSupport.h"
#include "app/AppHooks.h"
#include "app/VLMineView.h"
#include "core/CoreHooks.h"
#include "core/account/StatusViewModel.h"
#include "core/account/UserViewModel.h"
#include "ui/UiStyle.h"
#include "ui/VLAboutView.h"
#include "ui/VLCustomLabel.h"

#include <QPointer>
#include <map>
#include <vector>

namespace {

// Recorders in every slot the page uses: pages are named after their factory.
class MinePage : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppHooks& hooks = AppHooks::shared();
        // Each call counts under the page's name in made, so tests can tell a page reused from one
        // built anew.
        const auto factory = [this](const char* name) {
            return [this, name]() -> QWidget* {
                ++made[name];
                auto* page = new QWidget;
                page->setObjectName(QString::fromLatin1(name));
                return page;
            };
        };
        hooks.makeUserView = factory("user");
        hooks.makeCardView = factory("card");
        hooks.makeMoreDownloadView = factory("download");
        // The notifier is kept so a test can report messages read after the page has opened.
        hooks.makeMessageView = [this, factory](std::function<void()> notify) {
            notifyReadMsg = std::move(notify);
            return factory("message")();
        };
        hooks.removeView = [this](QWidget* panel) { removed.push_back(panel); };
        // Each fetch answers at once with success, so the page goes on synchronously and reads its
        // counts from unread.
        hooks.getSystemUnReadMsgCompletion = [this](AppHooks::StatusCompletion done) {
            order.push_back("system");
            done(true, 1, QString());
        };
        hooks.getPersonUnReadMsgCompletion = [this](AppHooks::StatusCompletion done) {
            order.push_back("person");
            done(true, 1, QString());
        };
        // first is the system count, second the personal one.
        hooks.unReadMessageCount = [this] { return unread.first; };
        hooks.unReadPersonMessageCount = [this] { return unread.second; };
        CoreHooks::shared().skipInAppWithUrl = [this](const QString& url) { links << url; };
        // A guest by default, so the coupons row routes to sign-in unless a test signs in a
        // member.
        signIn(Account::Guest);
    }

    void TearDown() override
    {
        AppHooks::shared() = AppHooks();
        CoreHooks::shared().skipInAppWithUrl = nullptr;
        UserViewModel::sharedBaseViewModel().setUser(nullptr);
    }

    enum class Account { SignedOut, Guest, Member };
    static void signIn(Account account)
    {
        if (account == Account::SignedOut) {
            UserViewModel::sharedBaseViewModel().setUser(nullptr);
            return;
        }
        auto user = std::make_shared<User>();
        user->userId = 7;
        user->token = QStringLiteral("token");
        // A guest sets isTourist to 1 and a member to 0; SignedOut clears the user.
        user->isTourist = account == Account::Guest ? 1 : 0;
        UserViewModel::sharedBaseViewModel().setUser(user);
    }

    VLMineView* build()
    {
        page = new VLMineView(&window.widget);
        page->setGeometry(window.widget.rect());
        page->show();
        return page;
    }
    void click(int row)
    {
        // Presses at x 56, y 20, the middle of a 112 by 40 row.
        uitest::pressInWindow(&window.widget, page->item(row)->mapTo(&window.widget, QPoint(56, 20)));
        uitest::settle();
    }
    QString shownPage() const
    {
        const QList<QWidget*> pages = page->rightView()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        // Exactly one direct child gives its name; anything else reads as a count, so a leftover
        // page shows as "2 pages".
        return pages.size() == 1 ? pages.front()->objectName() : QStringLiteral("%1 pages").arg(pages.size());
    }
    int highlighted() const
    {
        // -1 means no row is selected and 99 flags more than one.
        int found = -1;
        for (int i = 0; i < VLMineView::kRowCount; ++i)
            if (page->item(i)->isSelect())
                found = found < 0 ? i : 99;
        return found;
    }

    // Black so that a clear page lets it show through in the empty-slot test.
    uitest::Window window{QSize(720, 570), Qt::black};
    VLMineView* page = nullptr;
    std::map<std::string, int> made;
    std::vector<QWidget*> removed;
    std::vector<std::string> order;
    std::pair<int, int> unread{0, 0};
    std::function<void()> notifyReadMsg;
    QStringList links;
};

TEST_F(MinePage, RowsDividerAndTheAccountPanelAtStart)
{
    build();
    const char* titles[] = {"账号信息", "我的消息", "我的卡券", "多终端下载", "关于我们"};
    for (int i = 0; i < VLMineView::kRowCount; ++i) {
        VLMineItem* row = page->item(i);
        // Rows step 55 down from y 40, so row 4 starts at 260.
        EXPECT_EQ(QRect(row->mapTo(page, QPoint(0, 0)), row->size()), QRect(16, 40 + 55 * i, 112, 40)) << i;
        EXPECT_EQ(row->titleLabel()->text(), QString::fromUtf8(titles[i]));
        EXPECT_EQ(row->titleLabel()->geometry().left(), 16);
        EXPECT_EQ(row->titleLabel()->geometry().height(), 28);
        EXPECT_EQ(row->titleLabel()->displayedLineHeight(), 28);
        EXPECT_EQ(row->cornerRadius(), 8);
    }
    // A half-pixel divider at x 144; the right area takes the remaining 720 − 144 = 576.
    EXPECT_EQ(page->dividerFrame(), QRectF(144, 0, 0.5, 570));
    EXPECT_EQ(page->rightView()->geometry(), QRect(144, 0, 576, 570));
    EXPECT_EQ(highlighted(), 0);
    EXPECT_EQ(page->item(0)->backgroundColor(), ui::white(0.1));
    EXPECT_EQ(page->currentSelectItem(), page->item(0));
    EXPECT_EQ(shownPage(), QStringLiteral("user"));
    EXPECT_EQ(page->userView()->geometry(), page->rightView()->rect());
    EXPECT_EQ(made["user"], 1);
}

TEST_F(MinePage, TheCouponsRowNeedsAMemberElseItRoutesToSignIn)
{
    struct Case {
        const char* name;
        Account account;
        bool opens;
    };
    const Case cases[] = {
        {"guest", Account::Guest, false},
        {"signed out", Account::SignedOut, false},
        {"member", Account::Member, true},
    };
    // The same fixture serves every case, so the counters and links are cleared and the page
    // deleted each time.
    for (const Case& c : cases) {
        signIn(c.account);
        made.clear();
        links.clear();
        build();
        QPointer<QWidget> panel = page->userView();
        click(2);
        // The row highlights whether or not its page opens.
        EXPECT_EQ(highlighted(), 2) << c.name;
        if (c.opens) {
            EXPECT_TRUE(links.isEmpty()) << c.name;
            EXPECT_EQ(shownPage(), QStringLiteral("card")) << c.name;
            // Opening the coupons page deletes the account panel it replaces.
            EXPECT_EQ(panel, nullptr) << c.name;
        } else {
            EXPECT_EQ(links, QStringList{"//login"}) << c.name;
            EXPECT_EQ(shownPage(), QStringLiteral("user")) << c.name;
            EXPECT_EQ(page->userView(), panel.data()) << c.name;
            EXPECT_EQ(made["card"], 0) << c.name;
            // The previous row opens its page again.
            click(0);
            EXPECT_EQ(highlighted(), 0) << c.name;
            // Returning to the first row builds its page a second time.
            EXPECT_EQ(made["user"], 2) << c.name;
        }
        delete page;
    }
}

TEST_F(MinePage, EachOpenMakesTheRowsPageAnewButTheHighlightedRowReloadsNothing)
{
    build();
    click(0);
    EXPECT_EQ(made["user"], 1);
    struct Step {
        int row;
        const char* page;
    };
    for (const Step& s : {Step{1, "message"}, Step{3, "download"}, Step{1, "message"}}) {
        click(s.row);
        EXPECT_EQ(shownPage(), QString::fromLatin1(s.page));
        EXPECT_EQ(highlighted(), s.row);
    }
    // Three steps opened messages twice, so each opening builds the page anew.
    EXPECT_EQ(made["message"], 2);
    click(1);
    // Pressing the highlighted row while its page shows builds nothing.
    EXPECT_EQ(made["message"], 2);

    click(4);
    QPointer<VLAboutView> about = page->aboutView();
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(page->rightView()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 1);
    // Opening the about page also puts the shared status into its second-view state.
    EXPECT_TRUE(StatusViewModel::sharedBaseViewModel().isSectondView());
    click(4);
    EXPECT_EQ(page->aboutView(), about.data());
    click(3);
    // Leaving the about row deletes the about page.
    EXPECT_EQ(about, nullptr);
    EXPECT_EQ(page->aboutView(), nullptr);
}

// A highlighted row whose page is not showing is not dead: a click on it opens its page.
TEST_F(MinePage, AHighlightedRowWhosePageIsNotShowingOpensItOnAClick)
{
    build();
    click(2);
    ASSERT_EQ(links, QStringList{"//login"});
    // Each press on the blocked row asks for sign-in again.
    click(2);
    EXPECT_EQ(links, (QStringList{"//login", "//login"})) << "the sign-in box again";
    signIn(Account::Member);
    click(2);
    EXPECT_EQ(shownPage(), QStringLiteral("card"));
    EXPECT_EQ(highlighted(), 2);

    click(0);
    page->openMessageView();
    click(0);
    EXPECT_EQ(shownPage(), QStringLiteral("user"));
    EXPECT_EQ(highlighted(), 0);
    // Built once at start, once after the coupons page, and once more after openMessageView
    // replaced the page without moving the highlight.
    EXPECT_EQ(made["user"], 3);
}

TEST_F(MinePage, ThePagesOwnOpenOperationsNeitherMoveTheHighlightNorCheckSignIn)
{
    build();
    page->openCardView();
    EXPECT_EQ(shownPage(), QStringLiteral("card"));
    EXPECT_EQ(highlighted(), 0);
    EXPECT_TRUE(links.isEmpty());
    page->openMessageView();
    EXPECT_EQ(shownPage(), QStringLiteral("message"));
    EXPECT_EQ(highlighted(), 0);
}

TEST_F(MinePage, AClickAnywhereClosesTheAccountPanelsListOnlyWhileThePanelIsShown)
{
    build();
    QWidget* panel = page->userView();
    // Presses on the panel and below the rows each ask removeView to close the panel's list.
    uitest::pressInWindow(&window.widget, QPoint(400, 300));  // on the panel
    uitest::pressInWindow(&window.widget, QPoint(70, 500));   // below the rows
    EXPECT_EQ(removed, (std::vector<QWidget*>{panel, panel}));

    click(3);
    removed.clear();
    uitest::pressInWindow(&window.widget, QPoint(400, 300));
    uitest::pressInWindow(&window.widget, QPoint(70, 500));
    // With another page showing, no press reaches removeView.
    EXPECT_TRUE(removed.empty());
}

TEST_F(MinePage, TheDotShowsWhileAnyMessageIsUnread)
{
    struct Case {
        std::pair<int, int> unread;
        bool dot;
    };
    for (const Case& c : {Case{{2, 0}, true}, Case{{0, 3}, true}, Case{{0, 0}, false}}) {
        unread = c.unread;
        order.clear();
        build();
        // The system count is fetched before the personal one, each while the page is built.
        EXPECT_EQ(order, (std::vector<std::string>{"system", "person"}));
        EXPECT_EQ(page->messageItem(), page->item(1));
        // Either count above zero shows the dot; only 0 and 0 hide it.
        EXPECT_EQ(page->messageItem()->redView()->isVisible(), c.dot) << c.unread.first << "," << c.unread.second;
        delete page;
    }
}

TEST_F(MinePage, TheDotIsASmallRedSquareAndFollowsReadMessages)
{
    unread = {1, 0};
    build();
    ui::LayerView* dot = page->messageItem()->redView();
    EXPECT_EQ(dot->geometry(), QRect(84, 17, 6, 6));
    EXPECT_EQ(dot->backgroundColor(), ui::palette::red());
    EXPECT_EQ(dot->cornerRadius(), 2);
    // Samples the dot's middle: 84 + 3 across, 17 + 3 down.
    EXPECT_TRUE(uitest::near(uitest::shot(&window.widget).pixelColor(page->messageItem()->mapTo(&window.widget, QPoint(87, 20))),
                             ui::palette::red(), 20));

    click(1);
    ASSERT_TRUE(notifyReadMsg);
    unread = {0, 0};
    // With both counts at zero, the notifier from the message page hides the dot.
    notifyReadMsg();
    EXPECT_FALSE(dot->isVisible());
}

TEST_F(MinePage, EmptySlotsGiveClearPagesAndNoDot)
{
    AppHooks::shared() = AppHooks();
    build();
    // Every row still gets one page filling the right area, with home last so the account row is
    // reopened.
    for (int row : {1, 3, 4, 0}) {
        click(row);
        const QList<QWidget*> pages = page->rightView()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        ASSERT_EQ(pages.size(), 1) << row;
        EXPECT_EQ(pages.front()->geometry(), page->rightView()->rect()) << row;
    }
    EXPECT_FALSE(page->messageItem()->redView()->isVisible());
    // Clear: the window's black shows through the right-hand area.
    EXPECT_TRUE(uitest::near(uitest::shot(&window.widget).pixelColor(400, 300), Qt::black));
}

}  // namespace
