/*
 * Tests the home page's card widget on an exposed 800 by 570 window: how the top title picks the
 * line or mode look, how presses reach the click handler, the pointer tint, late group-icon
 * downloads and the bundled artwork. The fixture puts one 300 by 80 card at (250, 400) in the
 * window. Its helpers turn card-local points into window points, because presses and screenshot
 * pixels are both read in the window's coordinates. SetUp asserts the window is exposed before
 * making the card, so no test runs against a window that never painted.
 */
#include "connection/VLHomeItem.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestSupport.h"
#include "ui/ImageCache.h"
#include "ui/LayerView.h"
#include "ui/LottieView.h"
#include "ui/UiStyle.h"
#include "ui/UiTestSupport.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"

#include <QBuffer>
#include <QPainter>
#include <QSignalSpy>
#include <QSvgRenderer>

namespace {

// Only an exact match switches to the line look; the case with a trailing space keeps the mode
// look.
const QString kLineTitle = QStringLiteral("当前线路");
const QString kModeTitle = QStringLiteral("应用模式");

// A card at the line card's size, on the home page's dark background.
class HomeItem : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(window.exposed);
        item = new VLHomeItem(&window.widget);
        item->setGeometry(250, 400, 300, 80);
        item->show();
    }

    // mapTo walks up the parents to the window widget, so a card-local point (10, 10) becomes
    // (260, 410) in the window.
    QPoint inWindow(QPoint local) const { return item->mapTo(&window.widget, local); }
    // A child's geometry is in the card's coordinates. A 32 by 32 icon at (21, 24) has centre (36,
    // 39), which is (286, 439) in the window.
    QPoint centreOf(QWidget* child) const { return inWindow(child->geometry().center()); }
    // A spot of the card with nothing but its background over it.
    QColor plainSpot() { return uitest::shot(&window.widget).pixelColor(inWindow(QPoint(item->width() - 60, 8))); }

    // The known background colour is what corner pixels and tints are compared against.
    uitest::Window window{QSize(800, 570), ui::palette::background()};
    VLHomeItem* item = nullptr;
};

TEST_F(HomeItem, LineTitleSwitchesToTheLineLookForGood)
{
    struct Case {
        QStringList titles;
        bool lineLook;
    };
    // The look is sticky: once the line title has been set, a later mode title keeps the line
    // look.
    const Case cases[] = {
        {{kModeTitle}, false},
        {{kLineTitle}, true},
        {{kLineTitle, kLineTitle}, true},
        {{kLineTitle, kModeTitle}, true},
        {{QStringLiteral("当前线路 ")}, false},
    };
    for (const Case& c : cases) {
        // The joined titles label each failure with its case.
        const std::string name = c.titles.join('|').toStdString();
        // A fresh card for each case, so every case starts from the mode look. It is destroyed at
        // the end of the iteration.
        VLHomeItem card(&window.widget);
        card.setGeometry(QRect(0, 0, 300, 80));
        card.setLeftImage(QStringLiteral("default_line_icon"));
        // Titles are applied in order, and the label keeps the last one (checked below).
        for (const QString& title : c.titles)
            card.setTopText(title);
        card.show();

        EXPECT_EQ(card.topLabel()->text(), c.titles.last()) << name;
        if (c.lineLook) {
            EXPECT_EQ(card.bgImageView()->imageName(), QStringLiteral("bg_line_default")) << name;
            // In the line look the 32-point icon is centred in the 80-point height (24 + 32 + 24).
            // The arrow at x 264 ends 20 points before the right edge.
            EXPECT_EQ(card.leftImageView()->geometry(), QRect(21, 24, 32, 32)) << name;
            EXPECT_EQ(card.topLabel()->geometry(), QRect(73, 15, 80, 25)) << name;
            EXPECT_EQ(card.topLabel()->font().family(), ui::kSemiboldFamily) << name;
            EXPECT_EQ(card.bottomLabel()->geometry(), QRect(73, 39, 140, 22)) << name;
            EXPECT_TRUE(card.rightImageView()->isVisible()) << name;
            EXPECT_EQ(card.rightImageView()->geometry(), QRect(264, 32, 16, 16)) << name;
        } else {
            EXPECT_EQ(card.bgImageView()->imageName(), QStringLiteral("bg_mode_default")) << name;
            // In the mode look the 18-point icon is centred the same way (31 + 18 + 31).
            EXPECT_EQ(card.leftImageView()->geometry(), QRect(21, 31, 18, 18)) << name;
            EXPECT_EQ(card.topLabel()->geometry(), QRect(47, 29, 80, 22)) << name;
            EXPECT_EQ(card.topLabel()->font().family(), ui::kRegularFamily) << name;
            EXPECT_EQ(card.bottomLabel()->geometry(), QRect(47, 39, 140, 22)) << name;
            EXPECT_FALSE(card.rightImageView()->isVisible()) << name;
        }
        // Both looks share the pixel size; only the font family differs.
        EXPECT_EQ(card.topLabel()->font().pixelSize(), 14) << name;
        EXPECT_EQ(card.bgImageView()->geometry(), card.rect()) << name;
        // The click button spans the whole card, which is why a press over any child reaches the
        // handler.
        EXPECT_EQ(card.clickBtn()->geometry(), card.rect()) << name;
    }
}

// Presses anywhere on the card, over the icon, the texts and the arrow too, reach the click
// handler, hover tracking or not.
TEST_F(HomeItem, PressesAnywhereOnTheCardRunTheHandler)
{
    item->setLeftImage(QStringLiteral("default_line_icon"));
    item->setTopText(kLineTitle);
    item->setBottomText(QStringLiteral("香港 01"));
    // Five spots: each child's centre plus a point near the top-left corner. The arrow is visible
    // because the line title is set.
    const QPoint spots[] = {centreOf(item->leftImageView()), centreOf(item->topLabel()), centreOf(item->bottomLabel()),
                            centreOf(item->rightImageView()), inWindow(QPoint(2, 2))};

    // The handler is replaced in each round, so the count starts again from zero.
    for (const bool hover : {true, false}) {
        item->setIsAddEventArea(hover);
        int clicks = 0;
        item->setBtnClick([&] { ++clicks; });
        for (const QPoint spot : spots)
            uitest::pressInWindow(&window.widget, spot);
        // Exactly one call per spot, so 5 in each round.
        EXPECT_EQ(clicks, int(std::size(spots))) << "hover " << hover;
    }
}

TEST_F(HomeItem, ClickWithoutHandlerDoesNothing)
{
    // Called before any handler is set; the test only needs it to return.
    item->doClick();
    int clicks = 0;
    item->setBtnClick([&] { ++clicks; });
    // Setting a null handler clears the one set just before it, so the press below counts nothing.
    item->setBtnClick(nullptr);
    uitest::pressInWindow(&window.widget, inWindow(item->rect().center()));
    EXPECT_EQ(clicks, 0);
}

// The pointer tints the card white at 0.1 inside its rounded corners while tracking is on, and
// shows through the background picture; with tracking off it changes nothing.
TEST_F(HomeItem, PointerTintsTheCardOnlyWhileTrackingIsOn)
{
    // Both looks are tried, since each has its own background picture.
    for (const QString& title : {kModeTitle, kLineTitle}) {
        item->setTopText(title);
        item->setIsAddEventArea(true);
        // The resting colour is read with tracking on but the pointer outside the card.
        const QColor resting = plainSpot();

        uitest::enter(item);
        EXPECT_EQ(item->backgroundColor(), ui::palette::hover());
        // over() composites the hover colour onto the resting colour, meaning the tint is drawn
        // above the background picture.
        EXPECT_TRUE(uitest::near(plainSpot(), uitest::over(ui::palette::hover(), resting))) << title.toStdString();
        const QImage shot = uitest::shot(&window.widget);
        // Pixel (0, 0) of the card falls outside the rounded corner, so it keeps the window
        // background within 2.
        EXPECT_TRUE(uitest::near(shot.pixelColor(inWindow(QPoint(0, 0))), ui::palette::background(), 2))
            << "corner outside the rounded card";
        uitest::leave(item);
        EXPECT_TRUE(uitest::near(plainSpot(), resting, 1)) << title.toStdString();

        // With tracking off, entering must leave the spot within 1 of its resting colour.
        item->setIsAddEventArea(false);
        uitest::enter(item);
        EXPECT_TRUE(uitest::near(plainSpot(), resting, 1)) << title.toStdString();
        uitest::leave(item);
    }
}

// A 64 by 64 single-colour PNG. Its colour tells which address the card ended up decoding.
QByteArray png(const QColor& colour)
{
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The line card's group icon comes from the web; the icon of a former line that arrives late
// must not replace what the card shows now.
TEST_F(HomeItem, LateGroupIconOfAFormerLineIsNeverShown)
{
    // Three ways the card moves on while the old download is still held.
    enum class Then { NewerAddress, AppImage, UnusableAddress };
    const Then cases[] = {Then::NewerAddress, Then::AppImage, Then::UnusableAddress};
    for (const Then then : cases) {
        // Both caches are cleared so each case really requests old.png rather than taking a cached
        // copy from the previous case.
        ui::ImageCache::shared().clearMemory();
        ui::ImageCache::shared().clearDisk();
        testsupport::ScriptedHttpServer server;
        ASSERT_TRUE(server.listenLocal());
        // pauseAt(0) holds the old reply before any byte is sent, until resume() is called below.
        server.route("/old.png", testsupport::ScriptedReply::status(200, png(Qt::red)).pauseAt(0));
        server.route("/new.png", testsupport::ScriptedReply::status(200, png(Qt::blue)));
        // The spy records every finished download, including ones the card no longer wants.
        QSignalSpy finished(&ui::ImageDownloader::shared(), &ui::ImageDownloader::downloadFinished);

        item->setTopText(kLineTitle);
        item->setLeftImgeUrl(server.url("/old.png"));
        // Waiting for the pause guarantees the old request is in flight before the card is
        // changed.
        ASSERT_TRUE(testsupport::waitUntil([&] { return server.pausedCount() == 1; }));
        switch (then) {
        case Then::NewerAddress:
            item->setLeftImgeUrl(server.url("/new.png"));
            ASSERT_TRUE(testsupport::waitUntil([&] { return !item->leftImageView()->decodedImage().isNull(); }));
            break;
        case Then::AppImage:
            item->setLeftImage(QStringLiteral("auto_line_icon"));
            break;
        case Then::UnusableAddress:
            // The test expects no image from this address, and checks at the end that the card
            // shows none.
            item->setLeftImgeUrl(QStringLiteral("http://例子.example/icon.png"));
            break;
        }
        server.resume();
        // The old reply's finish is the moment a stale icon could be applied. Waiting for it makes
        // the later checks meaningful.
        ASSERT_TRUE(testsupport::waitUntil([&] {
            for (const QList<QVariant>& args : finished)
                if (args.value(0).toUrl() == QUrl(server.url("/old.png")))
                    return true;
            return false;
        }));
        // Lets queued deliveries and repaints run before the card is read.
        uitest::settle();

        const QImage shown = item->leftImageView()->decodedImage();
        const QColor iconCentre = uitest::shot(&window.widget).pixelColor(centreOf(item->leftImageView()));
        // A centre pixel within 60 of red would mean the old icon got painted.
        EXPECT_FALSE(uitest::near(iconCentre, Qt::red, 60)) << int(then);
        switch (then) {
        case Then::NewerAddress:
            ASSERT_FALSE(shown.isNull());
            EXPECT_EQ(shown.pixelColor(0, 0), QColor(Qt::blue));
            EXPECT_TRUE(uitest::near(iconCentre, Qt::blue));
            break;
        case Then::AppImage:
            // An app image is drawn by name, so no decoded picture is held even though hasImage is
            // true.
            EXPECT_TRUE(shown.isNull());
            EXPECT_EQ(item->leftImageView()->imageName(), QStringLiteral("auto_line_icon"));
            EXPECT_TRUE(item->leftImageView()->hasImage());
            break;
        case Then::UnusableAddress:
            EXPECT_FALSE(item->leftImageView()->hasImage());
            break;
        }
    }
}

// Our own artwork is bundled, draws, and has the size its place on the cards expects.
TEST(HomeArtwork, ImagesAndAnimationAreBundled)
{
    // The default sizes match the slots the card test expects: 300 by 80 card background, 128 by
    // 42 mode card, 32- and 18-point icons and the 16-point arrow.
    const std::pair<const char*, QSize> images[] = {
        {"bg_mode_default", {128, 42}},   {"bg_line_default", {300, 80}},  {"right_arrow", {16, 16}},
        {"home_mode_icon", {18, 18}},     {"quanju_model_icon", {18, 18}}, {"default_line_icon", {32, 32}},
        {"auto_line_icon", {32, 32}},     {"free_line_icon", {32, 32}},
    };
    for (const auto& [name, size] : images) {
        const QString path = ui::image(QString::fromLatin1(name));
        ASSERT_FALSE(path.isNull()) << name;
        QSvgRenderer svg(path);
        ASSERT_TRUE(svg.isValid()) << name;
        EXPECT_EQ(svg.defaultSize(), size) << name;
        QImage drawn(size, QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        QPainter painter(&drawn);
        svg.render(&painter);
        painter.end();
        int inked = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                inked += qAlpha(drawn.pixel(x, y)) > 0;
        // More than a tenth of the pixels must be non-transparent. For a 32 by 32 icon that means
        // more than 102.
        EXPECT_GT(inked, size.width() * size.height() / 10) << name;
    }

    ui::LottieView vortex(QStringLiteral("vortex"));
    ASSERT_TRUE(vortex.isLoaded());
    EXPECT_GT(vortex.totalFrames(), 30u);
    vortex.resize(450, 470);
    vortex.play();
    // Waits for the frame to advance past 0 so the grab shows drawn content.
    ASSERT_TRUE(testsupport::waitUntil([&] { return vortex.currentFrame() > 0; }));
    const QImage frame = vortex.grab().toImage();
    int inked = 0;
    // Every second pixel in each direction: a 450 by 470 grab gives 225 × 235 = 52875 samples, of
    // which more than 500 must be inked.
    for (int y = 0; y < frame.height(); y += 2)
        for (int x = 0; x < frame.width(); x += 2)
            inked += qAlpha(frame.pixel(x, y)) > 0;
    EXPECT_GT(inked, 500);
}

}  // namespace
