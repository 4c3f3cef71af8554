/*
 * Tests VLCustomSegmentControl, a row of titled columns with a label and a button in each, a
 * marker view under the selected column, and an optional boxed look with background and border.
 * make() builds a two-column control at (50, 50) in a 400×200 white window and records every index
 * the click block receives in clicks. The boxed flag must precede setTitleArray, since the control
 * applies it when titles are set. Tests then vary colours, fonts, marker options and titles, and
 * check label and marker geometry and colours.
 */
#include "UiTestSupport.h"
#include "ui/LayerView.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"
#include "ui/VLCustomSegmentControl.h"

#include <vector>

namespace {

// The select title colour also colours the standard marker.
const QColor kSelected(0, 217, 173);
const QColor kUnselectedText(128, 128, 128);

class SegmentTest : public ::testing::Test {
protected:
    VLCustomSegmentControl* make(QSize size, bool boxed = false)
    {
        auto* s = new VLCustomSegmentControl(&window.widget);
        s->setGeometry(QRect(QPoint(50, 50), size));
        s->setIsShowBgSelect(boxed);
        s->setTitleArray({QStringLiteral("免费线路"), QStringLiteral("会员线路")});
        // Records each reported index, repeats for an already selected column included.
        s->setSegmentClick([this](long i) { clicks.push_back(i); });
        s->show();
        return s;
    }

    uitest::Window window{QSize(400, 200)};
    std::vector<long> clicks;
};

}  // namespace

TEST_F(SegmentTest, ClickingAColumnSelectsItRestylesAndMovesTheMarker)
{
    VLCustomSegmentControl* s = make(QSize(200, 40));
    s->setSelectTitleColor(kSelected);
    s->setUnSelectTitleColor(kUnselectedText);
    s->setSelectColor(Qt::transparent);
    s->setUnSelectColor(Qt::transparent);
    s->setSelectIndex(0);
    for (int i = 0; i < 2; ++i) {
        // 200 wide with two titles gives columns 100 wide at x 0 and 100, each button covering its
        // whole 100×40 column.
        EXPECT_EQ(s->labelAt(i)->x(), 100 * i);
        EXPECT_EQ(s->labelAt(i)->width(), 100);
        EXPECT_NEAR(s->labelAt(i)->geometry().center().y(), 20, 1);
        EXPECT_EQ(s->buttonAt(i)->geometry(), QRect(100 * i, 0, 100, 40));
        EXPECT_EQ(s->labelAt(i)->cornerRadius(), 6);
        EXPECT_EQ(s->labelAt(i)->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
    }
    EXPECT_EQ(s->leftLabel(), s->labelAt(0));
    EXPECT_EQ(s->rightLabel(), s->labelAt(1));
    // The marker is 66 wide, centred in the first column, 17 = (100 - 66) / 2, and 3 high on the
    // bottom rows, 37 = 40 - 3.
    EXPECT_EQ(s->selectView()->geometry(), QRect(17, 37, 66, 3));

    // Window point (200, 70) is (150, 20) inside the control, in column 1.
    uitest::pressInWindow(&window.widget, QPoint(50 + 150, 50 + 20));
    EXPECT_EQ(s->selectIndex(), 1);
    EXPECT_EQ(clicks, std::vector<long>{1});
    EXPECT_EQ(s->labelAt(1)->textColor(), kSelected);
    EXPECT_EQ(s->labelAt(0)->textColor(), kUnselectedText);
    // Moved by one column width: 117 = 100 + 17.
    EXPECT_EQ(s->selectView()->geometry(), QRect(117, 37, 66, 3));
    EXPECT_EQ(s->selectView()->backgroundColor(), kSelected);

    uitest::settle();
    const QImage image = uitest::shot(s);
    // In the shot, (150, 38) lies in the marker under column 1, and (50, 38) under column 0 shows
    // the white window through the transparent colours.
    EXPECT_TRUE(uitest::near(image.pixelColor(150, 38), kSelected));
    EXPECT_TRUE(uitest::near(image.pixelColor(50, 38), Qt::white, 0));

    // The selected segment again: the block runs again with the same index.
    uitest::pressInWindow(&window.widget, QPoint(50 + 150, 50 + 20));
    EXPECT_EQ(clicks, (std::vector<long>{1, 1}));
}

// isChange uses the marker colour (28, 186, 155) instead of the select title colour. With isSmall
// the marker is 24×3, and without it isChange gives 56×2 whatever the set height. The standard
// marker takes the set height. Each marker sits on row 39 and is centred under column 1.
TEST_F(SegmentTest, MarkerLooks)
{
    struct Case {
        const char* name;
        bool isChange;
        bool isSmall;
        double height;
        QSize size;
        QColor colour;
    };
    const Case cases[] = {
        {"alternative small", true, true, 3, QSize(24, 3), QColor(28, 186, 155)},
        {"alternative", true, false, 3, QSize(56, 2), QColor(28, 186, 155)},
        {"standard, height 2", false, false, 2, QSize(66, 2), kSelected},
    };
    for (const Case& c : cases) {
        VLCustomSegmentControl* s = make(QSize(200, 40));
        s->setSelectTitleColor(kSelected);
        s->setIsChange(c.isChange);
        s->setIsSmall(c.isSmall);
        s->setSelectViewHeight(c.height);
        s->setSelectIndex(1);
        const QRect marker = s->selectView()->geometry();
        EXPECT_EQ(marker.size(), c.size) << c.name;
        EXPECT_EQ(marker.bottom(), 39) << c.name;
        EXPECT_EQ(marker.center().x(), s->labelAt(1)->geometry().center().x()) << c.name;
        EXPECT_EQ(s->selectView()->backgroundColor(), c.colour) << c.name;
        delete s;
    }
}

// Boxed labels are inset by 2: top 2, bottom 33 (36 - 3, since bottom() is inclusive), and the
// inner width c.width - 4 is split among the columns within 1 for rounding. With 121 and two
// columns each gets 58.5, so the check after the loop shows the last label still ends exactly 2
// from the right.
TEST_F(SegmentTest, BoxedLookKeepsEveryLabelInsideTheFrame)
{
    struct Case {
        int width;
        int count;
    };
    for (const Case c : {Case{200, 2}, Case{300, 3}, Case{121, 2}}) {
        auto* s = new VLCustomSegmentControl(&window.widget);
        s->setGeometry(0, 0, c.width, 36);
        s->setIsShowBgSelect(true);
        QStringList titles;
        for (int i = 0; i < c.count; ++i)
            titles << QString::number(i);
        s->setTitleArray(titles);
        EXPECT_EQ(s->backgroundColor(), ui::white(0.05));
        EXPECT_EQ(s->cornerRadius(), 8);
        EXPECT_EQ(s->borderWidth(), 0.5);
        EXPECT_EQ(s->borderColor(), ui::white(0.1));
        // The boxed look hides the marker.
        EXPECT_TRUE(s->selectView()->isHidden());
        EXPECT_EQ(s->labelAt(0)->x(), 2);
        for (int i = 0; i < c.count; ++i) {
            const QRect r = s->labelAt(i)->geometry();
            EXPECT_EQ(r.top(), 2);
            EXPECT_EQ(r.bottom(), 36 - 3);
            EXPECT_NEAR(r.width(), (c.width - 4.0) / c.count, 1);
            if (i > 0) {
                // Adjacent labels touch with no gap or overlap.
                EXPECT_EQ(r.left(), s->labelAt(i - 1)->geometry().right() + 1);
            }
        }
        EXPECT_EQ(s->labelAt(c.count - 1)->geometry().right() + 1, c.width - 2) << c.width;
        delete s;
    }
}

// Setting the boxed look after titles changes nothing at once; the next setTitleArray applies the
// background, inset and border.
TEST_F(SegmentTest, BoxedLookSetAfterTheTitlesWaitsForTheNextTitles)
{
    VLCustomSegmentControl* s = make(QSize(200, 36));
    s->setIsShowBgSelect(true);
    EXPECT_FALSE(s->backgroundColor().isValid());
    EXPECT_EQ(s->labelAt(0)->x(), 0);
    s->setTitleArray({QStringLiteral("a"), QStringLiteral("b")});
    EXPECT_EQ(s->labelAt(0)->x(), 2);
    EXPECT_EQ(s->borderWidth(), 0.5);
}

// Index 5 is beyond both columns, so each label takes the unselected colour and the marker stays
// put.
TEST_F(SegmentTest, SelectionOutsideTheTitlesAndNewTitlesKeepTheIndex)
{
    VLCustomSegmentControl* s = make(QSize(200, 40));
    s->setSelectColor(Qt::red);
    s->setUnSelectColor(Qt::green);
    s->setSelectIndex(1);
    const QRect marker = s->selectView()->geometry();
    s->setSelectIndex(5);
    EXPECT_EQ(s->labelAt(0)->backgroundColor(), QColor(Qt::green));
    EXPECT_EQ(s->labelAt(1)->backgroundColor(), QColor(Qt::green));
    EXPECT_EQ(s->selectView()->geometry(), marker);

    s->setSelectIndex(1);
    // The new titles keep index 1 and the labels are recoloured by it. The marker stays 0 high
    // until a later setter, here setSelectTitleColor, lays it out under column 1 at height 3.
    s->setTitleArray({QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")});
    EXPECT_EQ(s->selectIndex(), 1);
    EXPECT_EQ(s->labelAt(1)->backgroundColor(), QColor(Qt::red));
    EXPECT_EQ(s->labelAt(2)->backgroundColor(), QColor(Qt::green));
    EXPECT_EQ(s->selectView()->height(), 0);
    s->setSelectTitleColor(Qt::blue);
    EXPECT_EQ(s->selectView()->geometry().center().x(), s->labelAt(1)->geometry().center().x());
    EXPECT_EQ(s->selectView()->height(), 3);
}

// make() sets no colours, so these are the control's fallbacks.
TEST_F(SegmentTest, UnsetColoursFallBackAndAnAbsentFontChangesNothing)
{
    VLCustomSegmentControl* s = make(QSize(200, 40));
    s->setSelectIndex(0);
    EXPECT_EQ(s->labelAt(0)->backgroundColor(), QColor(Qt::blue));
    EXPECT_EQ(s->labelAt(1)->backgroundColor(), QColor(Qt::white));
    EXPECT_EQ(s->labelAt(0)->textColor(), QColor(Qt::black));
    EXPECT_EQ(s->labelAt(1)->textColor(), QColor(Qt::black));
    EXPECT_EQ(s->selectView()->backgroundColor().alpha(), 0);

    s->setTitleFont(ui::semiboldFont(16));
    EXPECT_EQ(s->labelAt(1)->font().pixelSize(), 16);
    // std::nullopt keeps the stored 16-pixel font; the unselected title font reaches only
    // unselected columns, on the next setSelectIndex.
    s->setTitleFont(std::nullopt);
    ASSERT_TRUE(s->titleFont().has_value());
    EXPECT_EQ(s->titleFont()->pixelSize(), 16);
    s->setUnSelectTitleFont(ui::regularFont(12));
    s->setSelectIndex(0);
    EXPECT_EQ(s->labelAt(0)->font().pixelSize(), 16);
    EXPECT_EQ(s->labelAt(1)->font().pixelSize(), 12);
}

// Without titles setSelectIndex only stores the index, and an empty title list creates no labels.
TEST_F(SegmentTest, NoTitlesDrawNothingAndOnlyStoreTheIndex)
{
    auto* s = new VLCustomSegmentControl(&window.widget);
    s->resize(200, 40);
    s->setSelectIndex(3);
    EXPECT_EQ(s->selectIndex(), 3);
    EXPECT_EQ(s->labelAt(0), nullptr);
    s->setTitleArray({});
    EXPECT_EQ(s->labelAt(0), nullptr);
    EXPECT_EQ(s->findChildren<VLCustomLabel*>().size(), 0);
}
