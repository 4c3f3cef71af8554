// The all-platforms download page, offscreen: its tiles and the web-site strip open their
// addresses through the link router, whatever part of a tile is clicked.
#include "UiTestSupport.h"

#include "core/CoreHooks.h"
#include "platform/Settings.h"
#include "prompts/VLMoreDownloadView.h"
#include "ui/LayerView.h"
#include "ui/VLCustomLabel.h"

#include <QApplication>
#include <gtest/gtest.h>

namespace {

class MoreDownloadViewTest : public ::testing::Test {
protected:
    // The host overrides are set before the page is built, and every tile's expected address comes
    // from them.
    void SetUp() override
    {
        platform::settings::setOverride(QStringLiteral("hosts/web"), QStringLiteral("https://web.test/"));
        platform::settings::setOverride(QStringLiteral("hosts/appStore"), QStringLiteral("https://apps.test/velmo"));
        CoreHooks::shared().skipInAppWithUrl = [this](const QString& url) { opened.append(url); };
        page = std::make_unique<VLMoreDownloadView>();
        page->resize(600, 546);
        page->show();
        // Clicks are sent by window position, so the page must be exposed first.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    }
    void TearDown() override
    {
        page.reset();
        // Resets every core hook, not only the router slot.
        CoreHooks::shared() = CoreHooks();
        platform::settings::setOverride(QStringLiteral("hosts/web"), QVariant());
        platform::settings::setOverride(QStringLiteral("hosts/appStore"), QVariant());
    }

    void clickAt(QPoint pos)
    {
        // processEvents lets the click's handlers run before the test reads opened.
        uitest::pressInWindow(page.get(), pos);
        QApplication::processEvents();
    }

    std::unique_ptr<VLMoreDownloadView> page;
    QStringList opened;
};

}  // namespace

TEST_F(MoreDownloadViewTest, EachTileOpensItsOwnAddressWhereverItIsClicked)
{
    struct Tile {
        const char* name;
        const char* logo;
        const char* url;
    };
    // iOS uses the app-store host as it is; the other tiles append software/<name>.html to the web
    // host.
    const Tile expected[] = {{"iOS", "appstore_logo", "https://apps.test/velmo"},
                             {"Android", "anzhuo_logo", "https://web.test/software/Android.html"},
                             {"Windows", "window_logo", "https://web.test/software/Windows.html"},
                             {"TV", "TV_logo", "https://web.test/software/TV.html"}};
    ASSERT_EQ(page->items().size(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(expected[i].name);
        VLDownloadItem* item = page->items()[i];
        EXPECT_EQ(item->nameLabel()->text(), expected[i].name);
        EXPECT_EQ(item->logoImageView()->imageName(), expected[i].logo);
        EXPECT_EQ(item->size(), QSize(187, 52));

        // On the logo, on the name and on the tile's bare edge.
        for (QPoint inTile : {QPoint(50, 26), QPoint(100, 26), QPoint(5, 5)}) {
            opened.clear();
            clickAt(item->mapTo(page.get(), inTile));
            EXPECT_EQ(opened, QStringList({expected[i].url}));
        }
    }
    // Two columns, 91 from the left, 20 apart.
    EXPECT_EQ(page->items()[0]->x(), 91);
    // The second column starts at 91 + 187 + 20 = 298.
    EXPECT_EQ(page->items()[1]->x(), 91 + 187 + 20);
    // The second row starts one tile height of 52 plus a 20 gap below the first.
    EXPECT_EQ(page->items()[2]->y(), page->items()[0]->y() + 52 + 20);
    EXPECT_EQ(page->items()[3]->geometry().topLeft(), QPoint(91 + 187 + 20, page->items()[2]->y()));
}

TEST_F(MoreDownloadViewTest, TheStripOpensTheWebSitesHomePageAndABesideClickNothing)
{
    QWidget* strip = page->bottomView();
    EXPECT_EQ(strip->size(), QSize(162, 24));
    // The strip sits 28 below the last tile's bottom edge.
    EXPECT_EQ(strip->y(), page->items()[3]->geometry().bottom() + 1 + 28);

    clickAt(strip->geometry().center());
    // The web host's trailing slash is dropped from the home page address.
    EXPECT_EQ(opened, QStringList({"https://web.test"}));

    opened.clear();
    // Clicks 12 points to either side of the strip open nothing.
    clickAt(QPoint(strip->x() - 12, strip->geometry().center().y()));
    clickAt(QPoint(strip->geometry().right() + 12, strip->geometry().center().y()));
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(page->bottomLabel()->text(), VLMoreDownloadView::kHeadline);
}
