/*
 * Tests the shared loading overlay: its empty and toast forms, dismissal, calls from a worker
 * thread, geometry and drawing. The fixture places a 300x200 host at (100, 50) in a 500x300 white
 * window. Because the singleton keeps its state between tests, the white choice is reset before
 * each one, and each one ends with a dismiss and a settle. Masks are found by object name among a
 * view's descendants. Counting visible masks separately from all masks tells a hidden mask still
 * awaiting removal apart from one that is gone.
 */
#include "UiTestSupport.h"
#include "ui/LayerView.h"
#include "ui/LottieView.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomLabel.h"
#include "ui/VLLoaddingView.h"

#include <thread>

namespace {

class LoadingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The singleton keeps the white choice between tests, so each test starts from green.
        loading().setIsWhite(false);
        host = new QWidget(&window.widget);
        host->setGeometry(100, 50, 300, 200);
        host->show();
    }
    void TearDown() override
    {
        // Dismissal is deferred, so settle runs the queued removal before the window and host are
        // destroyed.
        loading().dismissLoading();
        uitest::settle();
    }

    static VLLoaddingView& loading() { return VLLoaddingView::shareInstance(); }
    // Counts only visible masks, since a dismissed overlay can linger as a child until its removal
    // runs.
    QList<QWidget*> visibleMasks(QWidget* view) const
    {
        QList<QWidget*> out;
        for (QWidget* w : view->findChildren<QWidget*>(QLatin1String(VLLoaddingView::kMaskObjectName)))
            if (w->isVisible())
                out << w;
        return out;
    }
    // Counts masks whether visible or not, to prove they were removed and not just hidden.
    int allMasks(QWidget* view) const
    {
        return int(view->findChildren<QWidget*>(QLatin1String(VLLoaddingView::kMaskObjectName)).size());
    }

    uitest::Window window{QSize(500, 300), Qt::white};
    QWidget* host = nullptr;
};

}  // namespace

// The first show's deferred dismiss must not remove the overlay shown just after it.
TEST_F(LoadingTest, ShowDismissShowAtOnceKeepsTheSecondOverlay)
{
    loading().showEmptyLoadingInView(host, QString());
    loading().dismissLoading();
    loading().showToastLoadingInView(host);
    // Captured before settle, so the check confirms the queued dismiss did not replace or drop it.
    QWidget* second = loading().maskView();
    uitest::settle();
    EXPECT_EQ(visibleMasks(host), QList<QWidget*>{second});
    EXPECT_EQ(allMasks(host), 1);
    EXPECT_EQ(loading().maskView(), second);
}

TEST_F(LoadingTest, TwoShowsAndOneDismissLeaveNothingBehind)
{
    QWidget* other = new QWidget(&window.widget);
    other->setGeometry(0, 0, 80, 80);
    other->show();
    // The first overlay goes on a different view; one dismiss must clear both views.
    loading().showEmptyLoadingInView(other, QStringLiteral("正在加载线路"));
    loading().showToastLoadingInView(host);
    loading().dismissLoading();
    uitest::settle();
    EXPECT_EQ(allMasks(other), 0);
    EXPECT_EQ(allMasks(host), 0);
    EXPECT_EQ(loading().maskView(), nullptr);
}

TEST_F(LoadingTest, DismissIsDeferredAndHarmlessWhenRepeatedOrWithNothingShown)
{
    // Dismissing with nothing shown must do nothing harmful.
    loading().dismissLoading();
    uitest::settle();

    loading().showEmptyLoadingInView(host, QString());
    loading().dismissLoading();
    // Removal waits for the main queue, even on the main thread.
    EXPECT_EQ(visibleMasks(host).size(), 1);
    // A second dismiss queued before the first has run.
    loading().dismissLoading();
    uitest::settle();
    EXPECT_EQ(allMasks(host), 0);
    loading().dismissLoading();
    uitest::settle();
    EXPECT_EQ(allMasks(host), 0);
}

TEST_F(LoadingTest, DismissFromAnotherThreadRemovesTheOverlayOnTheMainThread)
{
    loading().showToastLoadingInView(host);
    // join guarantees the dismiss call has returned before the checks; the mask stays visible
    // until the main thread's queue runs.
    std::thread worker([] { VLLoaddingView::shareInstance().dismissLoading(); });
    worker.join();
    EXPECT_EQ(visibleMasks(host).size(), 1);
    uitest::settle();
    EXPECT_EQ(allMasks(host), 0);
}

TEST_F(LoadingTest, OverlayGeometryFollowsEachForm)
{
    struct Case {
        const char* form;
        bool white;
        bool toast;
        QString animation;
        QRect animationFrame;  // in the box
    };
    // Box offsets are centred in the 76-point box: (76−56)/2 = 10, (76−20)/2 = 28, (76−28)/2 = 24.
    // The toast uses the green animation even after white is chosen.
    const Case cases[] = {
        {"empty green", false, false, QStringLiteral("loading_green"), QRect(10, 10, 56, 56)},
        {"empty white", true, false, QStringLiteral("loading_white"), QRect(28, 28, 20, 20)},
        {"toast after white", true, true, QStringLiteral("loading_green"), QRect(24, 24, 28, 28)},
    };
    for (const Case& c : cases) {
        loading().setIsWhite(c.white);
        if (c.toast)
            loading().showToastLoadingInView(host);
        else
            loading().showEmptyLoadingInView(host, QString());
        QWidget* mask = loading().maskView();
        ASSERT_NE(mask, nullptr) << c.form;
        EXPECT_EQ(mask->parentWidget(), host) << c.form;
        EXPECT_EQ(mask->geometry(), host->rect()) << c.form;
        // Centred in the host: (300−76)/2 = 112 and (200−76)/2 = 62.
        EXPECT_EQ(loading().loaddingView()->geometry(), QRect(112, 62, 76, 76)) << c.form;
        EXPECT_EQ(loading().loaddingView()->cornerRadius(), 14) << c.form;
        EXPECT_EQ(loading().animationView()->animationName(), c.animation) << c.form;
        EXPECT_TRUE(loading().animationView()->isLoaded()) << c.form;
        EXPECT_TRUE(loading().animationView()->isAnimationPlaying()) << c.form;
        EXPECT_EQ(loading().animationView()->geometry(), c.animationFrame) << c.form;
    }
    // The white choice stays on the shared loader until changed.
    loading().showEmptyLoadingInView(host, QString());
    EXPECT_EQ(loading().animationView()->animationName(), QStringLiteral("loading_white"));

    // The mask follows its view.
    host->resize(400, 300);
    // The mask tracks the host's new size without a new show.
    EXPECT_EQ(loading().maskView()->geometry(), QRect(0, 0, 400, 300));
    // The box re-centres in the resized host: (400−76)/2 = 162 and (300−76)/2 = 112.
    EXPECT_EQ(loading().loaddingView()->geometry(), QRect(162, 112, 76, 76));
}

TEST_F(LoadingTest, ToastDimsTheViewAndShowsTheDarkBoxWithTheGreenAnimation)
{
    loading().showToastLoadingInView(host);
    uitest::settle();
    const QImage image = uitest::shot(host);
    // A corner of the host shows 70% black over the white window.
    EXPECT_TRUE(uitest::near(image.pixelColor(5, 5), uitest::over(ui::black(0.7), Qt::white)));
    // y 132 lies in the box below the animation's frame (rows 86 to 113), so it shows the box
    // colour.
    EXPECT_TRUE(uitest::near(image.pixelColor(150, 62 + 70), QColor(11, 12, 16)));
    int green = 0;
    // Scans the 28x28 animation frame and counts pixels that are clearly green: green above 120
    // and more than 60 above red.
    for (int y = 62 + 24; y < 62 + 52; ++y)
        for (int x = 112 + 24; x < 112 + 52; ++x) {
            const QColor c = image.pixelColor(x, y);
            green += (c.green() > 120 && c.green() > c.red() + 60) ? 1 : 0;
        }
    EXPECT_GT(green, 20);
}

TEST_F(LoadingTest, EmptyLoadingIsClearAndShowsItsTipUnderTheBox)
{
    loading().showEmptyLoadingInView(host, QStringLiteral("正在加载线路"));
    VLCustomLabel* tip = loading().tipLabel();
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->parentWidget(), loading().maskView());
    EXPECT_EQ(tip->text(), QStringLiteral("正在加载线路"));
    EXPECT_EQ(tip->font().pixelSize(), 12);
    EXPECT_EQ(tip->displayedLineHeight(), 17);
    EXPECT_EQ(tip->textColor(), ui::white(0.6));
    // The tip starts at the box's bottom (62 + 76 = 138), is one 17-point line tall, and is
    // centred on the host's x of 150.
    EXPECT_EQ(tip->geometry().top(), 62 + 76);
    EXPECT_EQ(tip->geometry().height(), 17);
    EXPECT_NEAR(tip->geometry().center().x(), 150, 1);
    uitest::settle();
    const QImage image = uitest::shot(host);
    // Zero tolerance: the empty form does not dim the view.
    EXPECT_TRUE(uitest::near(image.pixelColor(5, 5), Qt::white, 0));

    // An empty tip adds no label to the next overlay.
    loading().showEmptyLoadingInView(host, QString());
    EXPECT_TRUE(loading().maskView()->findChildren<VLCustomLabel*>().isEmpty());
}
