// Playing ranges of an animation's frames on the app clock.
#include "UiTestSupport.h"
#include "platform/Timer.h"
#include "ui/LottieView.h"

#include <chrono>
#include <functional>
#include <vector>

using namespace std::chrono_literals;

namespace {

class LottieRange : public ::testing::Test {
protected:
    // Frame by frame: the clock moves one frame interval at a time.
    void frames(int n)
    {
        for (int i = 0; i < n; ++i)
            clock.advance(std::chrono::milliseconds(view.frameInterval()));
    }
    auto recorder() { return [this](bool finished) { outcomes.push_back(finished); }; }

    platform::FakeClock clock;
    ui::LottieView view{QStringLiteral("start")};
    std::vector<bool> outcomes;
};

}  // namespace

TEST_F(LottieRange, ARangeShowsEachOfItsFramesAndCompletesOnItsLast)
{
    ASSERT_TRUE(view.isLoaded());
    ASSERT_EQ(view.totalFrames(), 171u) << "the start animation holds every range of the connect button";
    view.playFromFrame(20, 70, false, recorder());
    EXPECT_EQ(view.currentFrame(), 20u);
    EXPECT_TRUE(view.isAnimationPlaying());
    frames(49);
    EXPECT_EQ(view.currentFrame(), 69u);
    EXPECT_TRUE(outcomes.empty());
    frames(1);
    EXPECT_EQ(view.currentFrame(), 70u);
    EXPECT_TRUE(outcomes.empty()) << "the last frame is shown for its time too";
    frames(1);
    EXPECT_EQ(outcomes, std::vector<bool>{true});
    EXPECT_FALSE(view.isAnimationPlaying());
    frames(10);
    EXPECT_EQ(view.currentFrame(), 70u);
    EXPECT_EQ(outcomes.size(), 1u);
}

TEST_F(LottieRange, ALoopStaysInsideItsRangeUntilStoppedAndNeverCompletes)
{
    view.playFromFrame(100, 149, true, recorder());
    std::vector<size_t> seen;
    for (int i = 0; i < 120; ++i) {
        frames(1);
        seen.push_back(view.currentFrame());
    }
    EXPECT_TRUE(outcomes.empty());
    EXPECT_EQ(*std::min_element(seen.begin(), seen.end()), 100u);
    EXPECT_EQ(*std::max_element(seen.begin(), seen.end()), 149u);
    EXPECT_EQ(seen.at(49), 100u) << "after frame 149 comes frame 100";
    view.stop();
    EXPECT_EQ(outcomes, std::vector<bool>{false});
    EXPECT_FALSE(view.isAnimationPlaying());
}

TEST_F(LottieRange, ANewRangeOrAProgressCutsShortTheOnePlaying)
{
    std::vector<bool> first;
    view.playFromFrame(0, 20, false, [&](bool finished) { first.push_back(finished); });
    frames(5);
    view.playFromFrame(150, 170, false, recorder());
    EXPECT_EQ(first, std::vector<bool>{false});
    EXPECT_EQ(view.currentFrame(), 150u);
    frames(21);
    EXPECT_EQ(outcomes, std::vector<bool>{true});
    EXPECT_EQ(first.size(), 1u);

    view.playFromFrame(71, 100, false, recorder());
    frames(3);
    view.setProgress(0);
    EXPECT_EQ(outcomes, (std::vector<bool>{true, false}));
    EXPECT_EQ(view.currentFrame(), 0u);
    EXPECT_FALSE(view.isAnimationPlaying());
    view.setProgress(1);
    EXPECT_EQ(view.currentFrame(), 170u);
}

TEST_F(LottieRange, ACompletionMayStartTheNextRangeAndFramesPastTheEndAreClamped)
{
    std::vector<size_t> ends;
    std::function<void(bool)> chain = [&](bool finished) {
        ends.push_back(view.currentFrame());
        if (finished && ends.size() < 3)
            view.playFromFrame(160, 500, false, chain);
    };
    view.playFromFrame(150, 155, false, chain);
    frames(100);
    EXPECT_EQ(ends, (std::vector<size_t>{155, 170, 170}));
    EXPECT_FALSE(view.isAnimationPlaying());

    // Nothing to play: the caller still hears of it.
    ui::LottieView missing(QStringLiteral("no-such-animation"));
    missing.playFromFrame(0, 20, false, recorder());
    EXPECT_EQ(outcomes, std::vector<bool>{false});
}

TEST(LottieContentMode, FitShowsTheWholeDrawingAndFillCutsIt)
{
    // The start animation is square and its glow reaches near its edges: in a wide view, fit
    // leaves the sides empty and fill lets the glow's top run out of the view.
    ui::LottieView view(QStringLiteral("start"));
    view.resize(600, 200);
    auto drawn = [&](int x, int y) {
        QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);  // no window background
        return image.pixelColor(x, y).alpha() > 0;
    };
    view.setContentMode(ui::LottieView::ContentMode::AspectFit);
    EXPECT_FALSE(drawn(150, 90));
    EXPECT_TRUE(drawn(300, 30));
    view.setContentMode(ui::LottieView::ContentMode::AspectFill);
    EXPECT_TRUE(drawn(300, 2));
    EXPECT_TRUE(drawn(180, 90));
}

namespace {

QImage drawnImage(ui::LottieView& view)
{
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);  // no window background
    return image;
}

}  // namespace

// The view keeps its last frame between paints: whatever changed since must still show.
TEST(LottieDrawing, AKeptFrameFollowsTheFrameTheSizeAndTheOpacity)
{
    ui::LottieView reference(QStringLiteral("start"));
    auto fresh = [&](QSize size, double progress) {
        reference.resize(size);
        reference.setProgress(progress);
        return drawnImage(reference);
    };

    ui::LottieView view(QStringLiteral("start"));
    view.resize(200, 200);
    view.setProgress(0.2);
    const QImage first = drawnImage(view);
    EXPECT_EQ(first, fresh(QSize(200, 200), 0.2));

    struct Step {
        const char* name;
        QSize size;
        double progress;
    };
    const Step steps[] = {
        {"another frame", QSize(200, 200), 0.6},
        {"back to the first", QSize(200, 200), 0.2},
        {"another size", QSize(320, 240), 0.2},
    };
    QImage previous = first;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        view.resize(s.size);
        view.setProgress(s.progress);
        const QImage expected = fresh(s.size, s.progress);
        EXPECT_NE(expected, previous) << "each step changes what is drawn";
        EXPECT_EQ(drawnImage(view), expected);
        previous = expected;
    }

    // Playing renders the frame to show ahead on a worker: it shows only while still wanted.
    struct Ahead {
        const char* name;
        std::function<void(ui::LottieView&)> change;
        QSize size;
        double progress;
    };
    const Ahead ahead[] = {
        {"kept", [](ui::LottieView&) {}, QSize(200, 200), 0.2},
        {"another frame since", [](ui::LottieView& v) { v.setProgress(0.6); }, QSize(200, 200), 0.6},
        {"another size since", [](ui::LottieView& v) { v.resize(320, 240); }, QSize(320, 240), 0.2},
    };
    for (const Ahead& a : ahead) {
        SCOPED_TRACE(a.name);
        platform::FakeClock clock;
        ui::LottieView playing(QStringLiteral("start"));
        playing.resize(200, 200);
        playing.setProgress(0.2);
        playing.play();
        a.change(playing);
        EXPECT_EQ(drawnImage(playing), fresh(a.size, a.progress));
    }

    // Faded: every pixel keeps its colour at the given share of its strength.
    view.resize(200, 200);
    view.setProgress(0.2);
    view.setOpacity(0.4);
    EXPECT_DOUBLE_EQ(view.opacity(), 0.4);
    const QImage faded = drawnImage(view);
    int compared = 0;
    for (int y = 0; y < first.height(); y += 7)
        for (int x = 0; x < first.width(); x += 7) {
            const int full = qAlpha(first.pixel(x, y));
            if (full < 100)
                continue;
            ++compared;
            EXPECT_NEAR(qAlpha(faded.pixel(x, y)), 0.4 * full, 3) << x << "," << y;
        }
    EXPECT_GT(compared, 20) << "the frame draws enough to compare";
}

// The frame rendered ahead on the worker is shown by the first paint even when the clock has moved
// on meanwhile (a slow start): rendering the clock's frame there would hold up that paint.
TEST(LottieDrawing, TheFirstPaintShowsTheFrameRenderedAheadThenTheClocksFrames)
{
    platform::FakeClock clock;
    ui::LottieView reference(QStringLiteral("start"));
    reference.resize(200, 200);
    auto frameImage = [&](size_t frame) {
        reference.setProgress(double(frame) / double(reference.totalFrames() - 1));
        EXPECT_EQ(reference.currentFrame(), frame);
        return drawnImage(reference);
    };

    ui::LottieView playing(QStringLiteral("start"));
    playing.resize(200, 200);
    playing.setProgress(0.2);
    const size_t ahead = playing.currentFrame();
    playing.play();
    for (int i = 0; i < 3; ++i)
        clock.advance(std::chrono::milliseconds(playing.frameInterval()));
    ASSERT_EQ(playing.currentFrame(), ahead + 3);
    ASSERT_NE(frameImage(ahead), frameImage(ahead + 3)) << "the frames differ";
    EXPECT_EQ(drawnImage(playing), frameImage(ahead));

    clock.advance(std::chrono::milliseconds(playing.frameInterval()));
    EXPECT_EQ(drawnImage(playing), frameImage(ahead + 4));
    // Once something has shown, a frame chosen on purpose is drawn at once as before.
    playing.setProgress(0.6);
    EXPECT_EQ(drawnImage(playing), frameImage(playing.currentFrame()));
}
