// The line state icon, the line row and the zone panel, offscreen through the real widgets.
#include "lines/FFZoneView.h"
#include "lines/MELineCell.h"
#include "lines/VLChooseLineActiveView.h"
#include "ui/ImageCache.h"
#include "ui/UiStyle.h"
#include "ui/UiTestSupport.h"

#include <QBuffer>

namespace {

QString imageOf(const ui::ImageView* view) { return view->hasImage() ? view->imageName() : QString(); }

}  // namespace

TEST(LineStateIcon, StillSpinnerUntilTheFirstTypeThenTheImageOfTheType)
{
    // A default-built icon that never got a type has its spinner visible but still, and its image
    // view hidden. It is never shown, so it needs no window.
    VLChooseLineActiveView fresh;
    EXPECT_FALSE(fresh.activeView()->isHidden());
    EXPECT_FALSE(fresh.activeView()->isAnimating());
    EXPECT_TRUE(fresh.signalIV()->isHidden());

    // The cases run in order on one icon. Types 1 to 3 show the image with the same digit and 4
    // shows "_0". Type 7 leaves the image view shown but empty. Type 0 brings back the spinner,
    // now animating. Because type 0 comes last, the spinner is running for the hide and show
    // checks after the loop.
    const struct Case {
        quint64 type;
        bool spinner;
        const char* image;  // shown by the image view; empty for none
    } cases[] = {
        {1, false, "line_icon_signal_1"}, {2, false, "line_icon_signal_2"}, {3, false, "line_icon_signal_3"},
        {4, false, "line_icon_signal_0"}, {7, false, ""},                   {0, true, ""},
    };
    uitest::Window window(QSize(40, 40));
    // window.widget is the Qt parent and owns the icon, so it is freed with the window and the
    // test does not delete it.
    auto& icon = *new VLChooseLineActiveView(&window.widget);
    icon.setGeometry(0, 0, 16, 16);
    icon.show();
    for (const Case& c : cases) {
        icon.setType(c.type);
        // The spinner is visible and animating exactly when the case asks for it, and the image
        // view is hidden in exactly those cases. Spinner and image are never shown together.
        EXPECT_EQ(!icon.activeView()->isHidden(), c.spinner) << c.type;
        EXPECT_EQ(icon.activeView()->isAnimating(), c.spinner) << c.type;
        EXPECT_EQ(icon.signalIV()->isHidden(), c.spinner) << c.type;
        if (!c.spinner) {
            EXPECT_EQ(imageOf(icon.signalIV()), QString::fromLatin1(c.image)) << c.type;
        }
    }
    // isAnimating is the state the icon keeps. isTurning is whether frames are being drawn, which
    // needs the icon to be on screen.
    EXPECT_TRUE(icon.activeView()->isTurning());
    // Off screen it keeps its state but draws no frames.
    icon.hide();
    EXPECT_TRUE(icon.activeView()->isAnimating());
    EXPECT_FALSE(icon.activeView()->isTurning());
    icon.show();
    EXPECT_TRUE(icon.activeView()->isTurning());
    // The spinner is 20 by 20, centred on the 16-point icon; the image covers the icon.
    EXPECT_EQ(icon.activeView()->geometry(), QRect(-2, -2, 20, 20));
    // The image fills the whole 16 by 16 icon. The spinner spills over each edge by (16 - 20) / 2
    // = -2.
    EXPECT_EQ(icon.signalIV()->geometry(), QRect(0, 0, 16, 16));
}

// Every row and zone test shares one 420 by 200 window with the dark background. SetUp stops a
// test when the window was never exposed, because the presses and geometries need a shown window.
class LineRow : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(window.exposed); }
    uitest::Window window{QSize(420, 200), ui::rgb(15, 19, 31)};
};

TEST_F(LineRow, PartsSitAtTheirEdgesAndTheCheckMarkFollowsTheSelection)
{
    auto* row = new MELineCell(&window.widget);
    row->setGeometry(0, 0, 400, 40);
    row->show();
    // In a 400 by 40 row, the 16-point icons sit at y 12, which is (40 - 16) / 2. The left mark
    // sits 18 from the left edge. The state icon sits 48 from the right edge, at x 336. The
    // 18-point check mark sits at y 11 and x 376, which is 6 from the right edge.
    EXPECT_EQ(row->leftIV()->geometry(), QRect(18, 12, 16, 16));
    EXPECT_EQ(row->midActiveView()->geometry(), QRect(400 - 48 - 16, 12, 16, 16));
    EXPECT_EQ(row->rightIV()->geometry(), QRect(400 - 6 - 18, 11, 18, 18));
    EXPECT_EQ(row->midLb()->x(), 50);
    // The name label runs from x 50 and ends 12 points before the state icon, so its right edge
    // plus one is 324.
    EXPECT_EQ(row->midLb()->geometry().right() + 1, 400 - 48 - 16 - 12);
    EXPECT_GE(row->midLb()->height(), 20);
    // The row starts with its spinner running.
    EXPECT_TRUE(row->midActiveView()->activeView()->isAnimating());

    EXPECT_EQ(imageOf(row->rightIV()), QStringLiteral("check"));
    row->setIsSelected(true);
    // Setting true twice still reads "checked", so the setter sets a value and does not toggle.
    row->setIsSelected(true);
    EXPECT_EQ(imageOf(row->rightIV()), QStringLiteral("checked"));
    row->setIsSelected(false);
    EXPECT_EQ(imageOf(row->rightIV()), QStringLiteral("check"));
    // The name keeps its place when the mark is hidden.
    row->leftIV()->hide();
    // The resize makes the row lay out again with the left mark hidden, and the name still starts
    // at 50.
    row->resize(400, 56);
    EXPECT_EQ(row->midLb()->x(), 50);
}

TEST_F(LineRow, ClickRunsTheBlockOnlyWhileTheRowIsClickable)
{
    auto* row = new MELineCell(&window.widget);
    row->setGeometry(0, 0, 400, 40);
    row->show();
    // A press before any block is set must do nothing and must not crash.
    uitest::pressInWindow(&window.widget, QPoint(200, 20));  // no block: nothing
    int clicks = 0;
    row->setBtnClickCom([&] { ++clicks; });
    // Anywhere on the row: on its name, its state icon, its check mark.
    for (const QPoint at : {QPoint(60, 20), QPoint(400 - 56, 20), QPoint(400 - 15, 20)})
        uitest::pressInWindow(&window.widget, at);
    // The presses land on the label (x 60), the state icon (x 344, inside 336 to 352) and the
    // check mark (x 385, inside 376 to 394). Each one runs the block once, so none of the child
    // views takes the press for itself.
    EXPECT_EQ(clicks, 3);
    // After setIsDisable(false), a press on the row runs the block no more, and the count stays at
    // 3.
    row->setIsDisable(false);
    uitest::pressInWindow(&window.widget, QPoint(200, 20));
    EXPECT_EQ(clicks, 3);
}

class ZonePanel : public LineRow {
protected:
    // Makes a titled zone parented to the shared window, 400 wide and by default one header high,
    // and shows it. Callers may delete it early so that zones do not pile up.
    FFZoneView* zone(int height = FFZoneView::kHeaderHeight)
    {
        auto* z = new FFZoneView(&window.widget);
        z->zoneLabel()->setText(QStringLiteral("免费专区"));
        z->setGeometry(0, 0, 400, height);
        z->show();
        return z;
    }
};

// Type 0 shows a green marker and only the check mark. Type 1 shows a gold marker, the badge and
// an empty right area. Type 2 shows everything. Type 3 hides the marker and shows an empty right
// area. For every type, the row's left mark and state icon stay hidden.
TEST_F(ZonePanel, EachTypeShowsItsPartsAndColours)
{
    const QColor green = ui::rgb(28, 186, 155), gold = ui::rgb(246, 216, 128);
    const struct Case {
        int type;
        QColor marker;  // invalid: hidden
        bool badge, rightArea, rightIcon, rightText, check;
    } cases[] = {
        {0, green, false, false, false, false, true},
        {1, gold, true, true, false, false, false},
        {2, gold, true, true, true, true, true},
        {3, QColor(), false, true, false, false, false},
    };
    for (const Case& c : cases) {
        FFZoneView* z = zone();
        z->setIsZoneType(c.type);
        EXPECT_EQ(z->isZoneType(), c.type);
        // isVisibleTo(z) judges visibility against the zone itself, so the answer does not depend
        // on the window being on screen.
        const auto shown = [z](QWidget* w) { return w->isVisibleTo(z); };
        EXPECT_EQ(shown(z->leftView()), c.marker.isValid()) << c.type;
        if (c.marker.isValid()) {
            // The marker is read as a LayerView to get its fill colour.
            EXPECT_EQ(static_cast<ui::LayerView*>(z->leftView())->backgroundColor(), c.marker) << c.type;
        }
        EXPECT_EQ(shown(z->imageView()), c.badge) << c.type;
        EXPECT_EQ(shown(z->rightView()), c.rightArea) << c.type;
        EXPECT_EQ(shown(z->imageViewA()), c.rightArea && c.rightIcon) << c.type;
        EXPECT_EQ(shown(z->rightLabel()), c.rightArea && c.rightText) << c.type;
        EXPECT_EQ(shown(z->selectBtn()->rightIV()), c.check) << c.type;
        EXPECT_FALSE(shown(z->selectBtn()->leftIV())) << c.type;
        EXPECT_FALSE(shown(z->selectBtn()->midActiveView())) << c.type;
        // Each case deletes its zone so the next one starts fresh and earlier zones do not sit
        // under later presses.
        delete z;
    }
}

TEST_F(ZonePanel, LayoutOfTheFreeMemberAndGameTypes)
{
    FFZoneView* member = zone(300);
    member->setIsZoneType(2);
    // Marker and title centred on the header row; the right text left of the check mark.
    EXPECT_EQ(member->leftView()->geometry(), QRect(12, 20, 3, 16));
    EXPECT_EQ(member->zoneLabel()->geometry().left(), 22);
    EXPECT_EQ(member->zoneLabel()->geometry().center().y(), 28);
    // The right area is 28 high at y 14, so it is also centred on 28. It runs from x 285 to 6
    // points short of the right edge, a width of 109.
    EXPECT_EQ(member->rightView()->geometry(), QRect(285, 14, 400 - 6 - 285, 28));
    EXPECT_EQ(member->rightLabel()->text(), QStringLiteral("自动选路"));
    // The text ends 34 points in from the right area's edge, which leaves room for the check mark.
    // The icon ends 2 points before the text begins.
    EXPECT_EQ(member->rightLabel()->geometry().right() + 1, member->rightView()->width() - 34);
    EXPECT_EQ(member->imageViewA()->geometry().right() + 1, member->rightLabel()->x() - 2);
    EXPECT_EQ(member->imageViewA()->imageName(), QStringLiteral("vip_autoline"));
    EXPECT_EQ(member->selectBtn()->geometry(), QRect(0, 0, 400, 56));
    // The bottom container reaches down to the zone's full height of 300.
    EXPECT_EQ(member->btmCtn()->geometry().bottom() + 1, 300);

    // The free area sits on its whole height; a member area made from it keeps the right area hidden.
    FFZoneView* free = zone(80);
    free->setIsZoneType(0);
    EXPECT_EQ(free->leftView()->geometry().center().y(), 39);
    EXPECT_EQ(free->zoneLabel()->geometry().height(), 21);
    free->setIsZoneType(2);
    EXPECT_FALSE(free->rightView()->isVisibleTo(free));

    // A true flag reads back as 4, 12.0 reads back as 12, and false reads back as 0.
    free->setCornerRadius(true);
    EXPECT_EQ(free->cornerRadius(), 4);
    free->setCornerRadius(12.0);
    EXPECT_EQ(free->cornerRadius(), 12);
    free->setCornerRadius(false);
    EXPECT_EQ(free->cornerRadius(), 0);

    FFZoneView* game = zone(100);
    // Line and game mode are set before the zone type. After the mode changes, the type is applied
    // again, and the layout read afterwards is the one from that call.
    game->setIsShowLine(true);
    game->setIsGameMode(1);
    game->setIsZoneType(3);
    // In game mode the 1-point top line spans x 10 to 390 at y 5. The title starts at 10 rather
    // than 22, is centred at 50 in the 100-high zone, and is drawn in 65% white. Outside game mode
    // its centre moves to 60.
    EXPECT_EQ(game->topLineView()->geometry(), QRect(10, 5, 380, 1));
    EXPECT_TRUE(game->topLineView()->isVisibleTo(game));
    EXPECT_EQ(game->zoneLabel()->geometry().left(), 10);
    EXPECT_EQ(game->zoneLabel()->geometry().center().y(), 50);
    EXPECT_EQ(game->zoneLabel()->textColor(), ui::white(0.65));
    game->setIsGameMode(0);
    game->setIsZoneType(3);
    EXPECT_EQ(game->zoneLabel()->geometry().center().y(), 60);
}

// Only the zone's block runs, and it gets the zone type at the moment of the press. The select
// button's own block is never run, even though it is set.
TEST_F(ZonePanel, HeaderClickHandsBackTheZoneTypeNeverTheRowsOwnBlock)
{
    FFZoneView* z = zone();
    z->setIsZoneType(2);
    int rowBlock = 0;
    z->selectBtn()->setBtnClickCom([&] { ++rowBlock; });
    uitest::pressInWindow(&window.widget, QPoint(100, 28));  // no block yet: nothing
    QList<int> types;
    // Presses before this block is set do nothing. After it, the title and the right area hand
    // back 2, and the check mark hands back 0 once the type has changed.
    z->setBtmCellClick([&](int type) { types << type; });
    uitest::pressInWindow(&window.widget, QPoint(100, 28));   // on the title
    uitest::pressInWindow(&window.widget, QPoint(330, 28));   // on the right-hand area
    z->setIsZoneType(0);
    uitest::pressInWindow(&window.widget, QPoint(390, 28));   // on the check mark
    EXPECT_EQ(types, (QList<int>{2, 2, 0}));
    EXPECT_EQ(rowBlock, 0);
}

TEST_F(ZonePanel, BadgeTakesTheWidthOfItsImageAtSixteenPointsHigh)
{
    const QString address = QStringLiteral("http://badges.example/vip.png");
    QImage picture(32, 16, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    // The 32 by 16 PNG is stored in the shared cache under the URL's key before the zone is made,
    // so that setImageViewUrl(address) later finds the image there.
    ui::ImageCache::shared().storeImage(picture, bytes, ui::ImageCache::cacheKeyForURL(QUrl(address)));

    FFZoneView* z = zone();
    z->setIsZoneType(2);
    // With no image the badge is 41 by 14. An unparsable address keeps that size and shows no
    // image.
    EXPECT_EQ(z->imageView()->geometry().size(), QSize(41, 14));
    z->setImageViewUrl(QStringLiteral("not an address"));
    EXPECT_EQ(z->imageView()->geometry().size(), QSize(41, 14));
    EXPECT_FALSE(z->imageView()->hasImage());
    z->setImageViewUrl(address);
    EXPECT_EQ(z->imageViewUrl(), address);
    // With the cached image, the badge takes its 32-point width while its height stays 14, and it
    // starts 2 points after the title ends.
    EXPECT_EQ(z->imageView()->geometry().size(), QSize(32, 14));
    EXPECT_EQ(z->imageView()->x(), z->zoneLabel()->geometry().right() + 1 + 2);
}
