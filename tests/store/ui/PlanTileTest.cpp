/*
 * Widget tests for the VLGdItem plan tile. They cover loading its corner tag picture from a
 * scripted local HTTP server and sizing it, price markup versus the plain price text, creating and
 * removing the selection gradient, the coupon strip's flag, the click callback, and the vertical
 * space between the enlarged price and the second price line. Pixel checks take screenshots
 * through storeui, and the layout check compares each shot with one of an empty tile in the same
 * look.
 */
#include "StoreUiSupport.h"
#include "store/vip/VLGdItem.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestSupport.h"
#include "ui/ImageCache.h"
#include "ui/LayerView.h"
#include "ui/VLBaseView.h"
#include "ui/VLCustomLabel.h"

#include <QBuffer>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>

using testsupport::ScriptedHttpServer;
using testsupport::ScriptedReply;

namespace {

// Encodes a solid red image of the given size as PNG bytes for the server to return.
QByteArray png(QSize size)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Counts gradient layers anywhere under the content view, so a second one added by repeated
// selection would show up.
int gradientCount(VLGdItem& tile)
{
    return int(tile.contentView()->findChildren<ui::LayerView*>(QStringLiteral("selectionGradient")).size());
}

}  // namespace

TEST(PlanTile, TagPictureTakesItsProportionsAndAFailureKeepsTheDefaultWidth)
{
    ScriptedHttpServer server;
    ASSERT_TRUE(server.listenLocal());
    // A 300×60 picture shown at the tag height must end up 100 wide, a width taken from the
    // picture's proportions.
    server.route("/tag-300x60.png", ScriptedReply::status(200, png({300, 60})).header("Content-Type", "image/png"));
    // Status 200 with a body that is not an image, so decoding fails after a successful download.
    server.route("/broken.png", ScriptedReply::status(200, "not a picture"));
    // Both cache levels are emptied so the pictures are really fetched from this server.
    ui::ImageCache::shared().clearMemory();
    ui::ImageCache::shared().clearDisk();

    VLGdItem good;
    good.setTopRightImgurl(server.url("/tag-300x60.png"));
    // The tag view is shown as soon as a URL is set, before the download finishes.
    EXPECT_FALSE(good.topRightIV()->isHidden());
    ASSERT_TRUE(testsupport::waitUntil([&] { return good.topRightIV()->width() == 100; }));
    EXPECT_EQ(good.topRightIV()->height(), VLGdItem::kTagHeight);

    VLGdItem bad;
    bad.setTopRightImgurl(server.url("/broken.png"));
    // A failed decode gives no width change to wait for, so the test waits until both requests
    // were served and the downloader is idle.
    ASSERT_TRUE(testsupport::waitUntil([&]() -> bool { return server.requests().size() >= 2 && ui::ImageDownloader::shared().pendingCount() == 0; }));
    EXPECT_EQ(bad.topRightIV()->width(), VLGdItem::kTagDefaultWidth);

    // An empty URL hides the tag view again.
    bad.setTopRightImgurl(QString());
    EXPECT_TRUE(bad.topRightIV()->isHidden());
}

TEST(PlanTile, TextsOfThePriceLinesAndTheCouponStrip)
{
    VLGdItem tile;
    tile.setPreferentialPrice(QStringLiteral("¥10"));
    EXPECT_EQ(tile.preferentialLabel()->text(), QStringLiteral("券已减¥10"));
    tile.setPreferentialPrice(QString());  // empty changes nothing
    EXPECT_EQ(tile.preferentialLabel()->text(), QStringLiteral("券已减¥10"));

    // The currency code and the price are drawn at different sizes in the rich-text label, while
    // plainPriceText returns the price line as given.
    tile.setCurrentCode(QStringLiteral("¥"));
    tile.setPriceLine(QStringLiteral("¥20"));
    tile.setPriceText(QStringLiteral("20"));
    const QString html = tile.gdPrice()->text();
    EXPECT_TRUE(html.contains(QStringLiteral("font-size:30px\">20<"))) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("font-size:16px\">¥<"))) << html.toStdString();
    EXPECT_EQ(tile.plainPriceText(), QStringLiteral("¥20"));

    // Service text stays plain: markup in the name or price is shown as characters.
    tile.setPriceLine(QStringLiteral("<b>9</b>"));
    tile.setPriceText(QStringLiteral("9"));
    EXPECT_FALSE(tile.gdPrice()->text().contains(QStringLiteral("<b>")));

    // The renewal label is checked in the unselected look.
    tile.setNextRenewalPrice(QStringLiteral("¥25"));
    tile.setIsSelect(false);
    EXPECT_FALSE(tile.nextRenewalLabel()->isHidden());
    EXPECT_EQ(tile.nextRenewalLabel()->text(), QStringLiteral("续费金额 ¥25"));
}

TEST(PlanTile, SelectingTwiceKeepsOneGradientOfTheTwoWarmColours)
{
    VLGdItem tile;
    // Selecting twice must still leave one gradient layer, sized to the 141×174 tile.
    tile.setIsSelect(true);
    tile.setIsSelect(true);
    EXPECT_EQ(gradientCount(tile), 1);
    ASSERT_TRUE(tile.tmpGradientLayer());
    EXPECT_EQ(tile.tmpGradientLayer()->size(), QSize(141, 174));

    // Colours are compared within a tolerance of 8.
    const QImage image = storeui::shot(&tile);
    // Between the labels, away from the rounded corners; the layer's unit space grows upwards.
    EXPECT_TRUE(storeui::near(image.pixelColor(70, 12), QColor(255, 194, 132), 8));
    EXPECT_TRUE(storeui::near(image.pixelColor(70, 10 + 173), QColor(255, 241, 227), 8));

    // Deselecting removes the layer and clears the tile's pointer to it.
    tile.setIsSelect(false);
    EXPECT_EQ(gradientCount(tile), 0);
    EXPECT_FALSE(tile.tmpGradientLayer());
}

TEST(PlanTile, CouponStripFollowsItsFlagInBothLooks)
{
    // All four combinations: the strip follows only its flag, whatever the selection.
    for (const bool flag : {false, true}) {
        for (const bool selected : {false, true}) {
            VLGdItem tile;
            tile.setIsShowGdDescBg(flag);
            tile.setIsSelect(selected);
            EXPECT_EQ(!tile.gdDescBgView()->isHidden(), flag) << "flag " << flag << " selected " << selected;
        }
    }
}

TEST(PlanTile, ClickReportsTheTileIndex)
{
    VLGdItem tile;
    tile.tagIndex = 3;
    QList<int> clicks;
    tile.click = [&](int index) { clicks << index; };
    tile.show();
    // The press lands on the name label, a child widget, and must still reach the tile's callback
    // with its tagIndex.
    QTest::mouseClick(tile.vipGdName(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(clicks, QList<int>{3});
}

namespace {

// The first and last rows of the tile's content that differ from an empty tile.
std::pair<int, int> inkRows(VLGdItem& tile, const QImage& empty)
{
    const QImage image = storeui::shot(&tile);
    int first = -1, last = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != empty.pixel(x, y)) {
                if (first < 0)
                    first = y;
                last = y;
                break;
            }
    return {first, last};
}

}  // namespace

// In both looks, the price is drawn alone and then the second line alone. The last inked row of
// the price must lie above the first inked row of the second line.
TEST(PlanTile, TheEnlargedPriceStaysAboveTheSecondPriceLine)
{
    for (bool selected : {false, true}) {
        SCOPED_TRACE(selected ? "selected" : "not selected");
        VLGdItem tile;
        tile.resize(141, 174);
        tile.setIsSelect(selected);
        // The empty shot is taken after resizing and selecting, so the gradient does not count as
        // ink.
        const QImage empty = storeui::shot(&tile);

        tile.setCurrentCode(QStringLiteral("¥"));
        tile.setPriceLine(QStringLiteral("¥39.9"));
        tile.setPriceText(QStringLiteral("39.9"));
        const auto price = inkRows(tile, empty);
        // Clearing the price line leaves only the second line in the next shot.
        tile.setPriceLine(QString());
        tile.setTotalPrice(QStringLiteral("续费金额 ¥39.9"));
        const auto second = inkRows(tile, empty);

        ASSERT_GE(price.first, 0);
        ASSERT_GE(second.first, 0);
        EXPECT_LT(price.second, second.first) << "the number reaches row " << price.second
                                              << ", the second line starts at " << second.first;
    }
}
