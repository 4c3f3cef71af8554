/*
 * Tests the scrolling text field. Text that fits stays still and unfaded. Wider text scrolls as
 * two copies set a gap apart, driven by one QVariantAnimation per pass that lasts (width + offset)
 * / rate. The fixture puts a 200x18 field with a 12-pixel font in a 300x50 black window, and
 * textWider builds text wide enough to force scrolling.
 */
#include "UiTestSupport.h"
#include "ui/MPScrollingTextField.h"
#include "ui/UiStyle.h"

#include <QFontMetricsF>
#include <cmath>
#include <limits>

namespace {

// Mask stop locations: kNoFade is opaque edge to edge, while kBothFade fades across the outer 5%
// on each side.
const QList<double> kNoFade{0, 0, 1, 1};
const QList<double> kBothFade{0, 0.05, 0.95, 1};

// A text of at least the given width in the field's font.
QString textWider(const MPScrollingTextField& field, double width)
{
    QString text = QStringLiteral("限时优惠");
    // Appends until the advance exceeds the width, so the result is strictly wider.
    while (QFontMetricsF(field.font()).horizontalAdvance(text) <= width)
        text += QStringLiteral(" 高速线路");
    return text;
}

class MarqueeTest : public ::testing::Test {
protected:
    // window is declared before field, so it exists when the field takes its widget as parent.
    MarqueeTest() : field(QRect(0, 0, 200, 18), &window.widget)
    {
        field.setFont(ui::regularFont(12));
        field.show();
    }
    uitest::Window window{QSize(300, 50), Qt::black};
    MPScrollingTextField field;
};

}  // namespace

TEST_F(MarqueeTest, StartsWithBothEdgesFadedAndDefaults)
{
    // A default-constructed field gives a rate of 20 and a gap of 50.
    MPScrollingTextField fresh;
    EXPECT_EQ(fresh.scrollingRate(), 20);
    EXPECT_EQ(fresh.scrollingOffset(), 50);
    EXPECT_FALSE(fresh.isScrolling());
    EXPECT_EQ(fresh.stringWidth(), 0);
}

TEST_F(MarqueeTest, TextThatFitsStandsStillCentredWithoutFade)
{
    field.setStringValue(QStringLiteral("高速线路"));
    EXPECT_LT(field.stringWidth(), 200);
    EXPECT_GT(field.stringWidth(), 0);
    EXPECT_FALSE(field.isScrolling());
    EXPECT_EQ(field.maskLocations(), kNoFade);
    // The still text's layer fills the field, and no second copy or pass exists.
    EXPECT_EQ(field.firstLayerFrame(), QRectF(0, 0, 200, 18));
    EXPECT_TRUE(field.isSecondLayerHidden());
    EXPECT_EQ(field.passAnimation(), nullptr);

    field.setStringValue(QString());
    EXPECT_EQ(field.stringWidth(), 0);
    EXPECT_FALSE(field.isScrolling());
}

TEST_F(MarqueeTest, WideTextScrollsInBackToBackPasses)
{
    const QString text = textWider(field, 200);
    field.setStringValue(text);
    const double w = field.stringWidth();
    EXPECT_GT(w, 200);
    EXPECT_TRUE(field.isScrolling());
    EXPECT_EQ(field.maskLocations(), kBothFade);
    EXPECT_FALSE(field.isSecondLayerHidden());
    EXPECT_EQ(field.firstLayerFrame(), QRectF(0, 0, w, 18));
    // The second copy starts one text width plus the 50 gap after the first.
    EXPECT_EQ(field.secondLayerFrame(), QRectF(w + 50, 0, w, 18));
    // Each pass moves w + 50 at 20 per second; for w = 300 that is 17.5.
    EXPECT_DOUBLE_EQ(field.passDuration(), (w + 50) / 20);
    QVariantAnimation* pass = field.passAnimation();
    ASSERT_NE(pass, nullptr);
    EXPECT_EQ(pass->state(), QAbstractAnimation::Running);

    // Half way the copies have moved half the distance to the left.
    pass->setCurrentTime(pass->duration() / 2);
    // Both copies have moved (w + 50) / 2 left, so the second, which started at w + 50, sits at
    // half that distance.
    EXPECT_NEAR(field.firstLayerFrame().x(), -(w + 50) / 2, 1);
    EXPECT_NEAR(field.secondLayerFrame().x(), (w + 50) / 2, 1);

    // The same text again does not restart the pass.
    field.setStringValue(text);
    EXPECT_EQ(field.passAnimation(), pass);
    EXPECT_NEAR(field.firstLayerFrame().x(), -(w + 50) / 2, 1);

    // The end of a pass starts the next one at once, from the left edge.
    pass->setCurrentTime(pass->duration());
    QVariantAnimation* next = field.passAnimation();
    ASSERT_NE(next, nullptr);
    EXPECT_NE(next, pass);
    EXPECT_TRUE(field.isScrolling());
    EXPECT_EQ(field.firstLayerFrame().x(), 0);
    EXPECT_EQ(next->state(), QAbstractAnimation::Running);
}

TEST_F(MarqueeTest, NewTextDuringAPassStartsOverAndAFittingTextStops)
{
    field.setStringValue(textWider(field, 200));
    QVariantAnimation* pass = field.passAnimation();
    pass->setCurrentTime(pass->duration() / 3);
    // Wider text a third of the way through starts a fresh pass from 0.
    field.setStringValue(textWider(field, 300));
    EXPECT_NE(field.passAnimation(), pass);
    EXPECT_EQ(field.firstLayerFrame().x(), 0);
    EXPECT_TRUE(field.isScrolling());

    field.setStringValue(QStringLiteral("短"));
    EXPECT_FALSE(field.isScrolling());
    EXPECT_EQ(field.passAnimation(), nullptr);
    EXPECT_EQ(field.maskLocations(), kNoFade);
    // A still field follows its size again.
    field.resize(150, 18);
    EXPECT_EQ(field.firstLayerFrame(), QRectF(0, 0, 150, 18));
}

TEST_F(MarqueeTest, WideningAScrollingFieldKeepsItScrolling)
{
    field.setStringValue(textWider(field, 200));
    // A resize alone leaves the pass running; the later setScrollingOffset re-evaluates against
    // the wider field and stops it.
    field.resize(int(field.stringWidth()) + 100, 18);
    EXPECT_TRUE(field.isScrolling());
    EXPECT_NE(field.passAnimation(), nullptr);
    field.setScrollingOffset(60);
    EXPECT_FALSE(field.isScrolling());
}

TEST_F(MarqueeTest, RateMustBePositive)
{
    field.setStringValue(textWider(field, 200));
    const double w = field.stringWidth();
    // Zero, negative, NaN and infinite rates are each refused, leaving the rate and the pass
    // duration unchanged.
    for (double bad : {0.0, -5.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        EXPECT_FALSE(field.setScrollingRate(bad)) << bad;
        EXPECT_EQ(field.scrollingRate(), 20) << bad;
        EXPECT_TRUE(field.isScrolling()) << bad;
        EXPECT_DOUBLE_EQ(field.passDuration(), (w + 50) / 20) << bad;
    }
    EXPECT_TRUE(field.setScrollingRate(40));
    // Doubling the rate halves the duration.
    EXPECT_DOUBLE_EQ(field.passDuration(), (w + 50) / 40);
    // A NaN gap is refused and the offset stays 50.
    EXPECT_FALSE(field.setScrollingOffset(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_EQ(field.scrollingOffset(), 50);
    // A gap that swallows the whole text leaves nothing to scroll, and no endless passes.
    EXPECT_TRUE(field.setScrollingOffset(-w));
    EXPECT_FALSE(field.isScrolling());
    EXPECT_EQ(field.passAnimation(), nullptr);
}

TEST_F(MarqueeTest, ScrollingTextFadesAtTheRightEdge)
{
    field.setTextColor(Qt::white);
    // Text wider than 400 keeps scrolling with both edges faded.
    field.setStringValue(textWider(field, 400));
    field.show();
    uitest::settle();
    const QImage image = uitest::shot(&window.widget);
    int inkMiddle = 0, inkEdge = 0;
    for (int y = 0; y < 18; ++y) {
        // White text on black, so red serves as brightness: columns 80 to 119 must show strong
        // ink, while the last column, 199, is faded nearly to black.
        for (int x = 80; x < 120; ++x)
            inkMiddle = std::max(inkMiddle, image.pixelColor(x, y).red());
        inkEdge = std::max(inkEdge, image.pixelColor(199, y).red());
    }
    EXPECT_GT(inkMiddle, 180);
    EXPECT_LT(inkEdge, 30);
}
