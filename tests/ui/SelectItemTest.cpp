/*
 * Tests VLSelectItem, a vertical bar of picture tabs, each with a normal and a selected image
 * name. The fixture builds the bar at (16, 40), 48×176, on a black window and gives it both
 * arrays, since tabs are built only once both are set. shown() reads the image name each of the
 * three tabs shows. expectedFor(n) is the normal list with tab n swapped for its selected name.
 * centreOf maps a tab's middle into window coordinates for pressInWindow.
 */
#include "UiTestSupport.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomButton.h"
#include "ui/VLSelectItem.h"

#include <vector>

namespace {

const QStringList kNormal{"left_onebtn_normal", "left_twobtn_noraml", "left_threebtn_noraml"};
const QStringList kSelected{"left_onebtn_select", "left_twobtn_select", "left_threebtn_select"};

class TabBar : public ::testing::Test {
protected:
    void SetUp() override
    {
        bar = new VLSelectItem(&window.widget);
        bar->setGeometry(16, 40, 48, 176);
        bar->show();
        bar->setImageArray(kNormal);
        bar->setSelectImageArray(kSelected);
        bar->setSegmentClick([this](qint64 index) { clicks.push_back(index); });
    }

    // The image names the tabs show now.
    QStringList shown() const
    {
        QStringList names;
        for (int i = 0; i < 3; ++i)
            names << bar->itemImageView(i)->imageName();
        return names;
    }
    QStringList expectedFor(int selected) const
    {
        QStringList names = kNormal;
        names[selected] = kSelected[selected];
        return names;
    }
    QPoint centreOf(int tab) const
    {
        // (24, 24) is the middle of a 48×48 tab button.
        return bar->itemButton(tab)->mapTo(&window.widget, QPoint(24, 24));
    }

    uitest::Window window{QSize(100, 300), Qt::black};
    VLSelectItem* bar = nullptr;
    std::vector<qint64> clicks;
};

// Tabs are 48 square and 64 apart, so three fit the bar's height exactly: 2 × 64 + 48 = 176.
TEST_F(TabBar, TabsAreStackedSquaresAndTheFirstStartsSelected)
{
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(bar->itemButton(i)->geometry(), QRect(0, 64 * i, 48, 48)) << i;
        EXPECT_EQ(bar->itemImageView(i)->geometry(), QRect(0, 0, 48, 48)) << i;
        EXPECT_TRUE(bar->itemImageView(i)->hasImage()) << i;
    }
    EXPECT_EQ(bar->itemButton(3), nullptr);
    EXPECT_EQ(shown(), expectedFor(0));
}

TEST_F(TabBar, NormalImagesAloneBuildNothing)
{
    VLSelectItem other(&window.widget);
    other.setImageArray(kNormal);
    EXPECT_EQ(other.itemButton(0), nullptr);
    other.setSelectImageArray(kSelected);
    EXPECT_NE(other.itemButton(2), nullptr);
}

// Clicking the selected tab reports again, while setSelectIndex changes the pictures without
// calling the block.
TEST_F(TabBar, AClickSelectsAndTellsEveryTimeButTheOwnersSelectionTellsNothing)
{
    uitest::pressInWindow(&window.widget, centreOf(2));
    EXPECT_EQ(shown(), expectedFor(2));
    EXPECT_EQ(clicks, (std::vector<qint64>{2}));
    uitest::pressInWindow(&window.widget, centreOf(2));
    EXPECT_EQ(clicks, (std::vector<qint64>{2, 2}));

    bar->setSelectIndex(1);
    EXPECT_EQ(shown(), expectedFor(1));
    EXPECT_EQ(clicks.size(), 2u);
}

// Only a release over the pressed tab counts, and the selection stays on tab 0 throughout.
TEST_F(TabBar, APressAloneOrAReleaseElsewhereIsNoClick)
{
    QTest::mousePress(window.widget.windowHandle(), Qt::LeftButton, Qt::NoModifier, centreOf(1));
    EXPECT_TRUE(clicks.empty());
    EXPECT_EQ(shown(), expectedFor(0));
    QTest::mouseRelease(window.widget.windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(90, 290));
    EXPECT_TRUE(clicks.empty());
    EXPECT_EQ(shown(), expectedFor(0));
}

TEST_F(TabBar, HoverTintsATabOtherThanTheSelectedOne)
{
    const auto tinted = [&](int tab) {
        const QColor c = bar->itemButton(tab)->backgroundColor();
        return c.isValid() && c.alpha() > 0;
    };
    uitest::enter(bar->itemButton(1));
    EXPECT_EQ(bar->itemButton(1)->backgroundColor(), ui::white(0.1));
    EXPECT_EQ(bar->itemButton(1)->cornerRadius(), 12);
    // 22 left of the centre is still inside the tint, so the pixel must be white at 0.1 blended
    // over the black window.
    EXPECT_TRUE(uitest::near(uitest::shot(&window.widget).pixelColor(centreOf(1) + QPoint(-22, 0)),
                             uitest::over(ui::white(0.1), Qt::black)));

    // Entering another tab clears the first, even without a leave in between.
    uitest::enter(bar->itemButton(2));
    EXPECT_FALSE(tinted(1));
    EXPECT_TRUE(tinted(2));

    // The selected tab gets no tint.
    uitest::leave(bar->itemButton(2));
    uitest::enter(bar->itemButton(0));
    EXPECT_FALSE(tinted(0));
    EXPECT_FALSE(tinted(2));

    // A tab clicked while tinted keeps the tint until the pointer leaves it.
    uitest::enter(bar->itemButton(1));
    uitest::pressInWindow(&window.widget, centreOf(1));
    EXPECT_TRUE(tinted(1));
    uitest::leave(bar->itemButton(1));
    EXPECT_FALSE(tinted(1));
}

}  // namespace
