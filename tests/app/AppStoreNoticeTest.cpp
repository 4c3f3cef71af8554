// The notice window of systems the client no longer supports: its layout, the download button
// and the close that ends the application.
#include "AppTestSupport.h"
#include "UiTestSupport.h"
#include "app/VLAppStoreView.h"
#include "platform/Settings.h"
#include "ui/LayerView.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"

#include <memory>

namespace {

class AppStoreNotice : public ::testing::Test {
protected:
    // The download link comes from settings, so the override is set before the view is built.
    // Waiting for exposure lets the geometry and drawing settle before the tests measure them.
    void SetUp() override
    {
        platform::settings::setOverride("hosts/appStoreLink", "https://go.example.test/");
        notice = std::make_unique<VLAppStoreView>();
        notice->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(notice->window()));
    }
    // Destroys the view first, then resets the override with an empty QVariant so later tests read
    // the normal setting.
    void TearDown() override
    {
        notice.reset();
        platform::settings::setOverride("hosts/appStoreLink", QVariant());
    }

    // A widget's frame in the window.
    QRect frameInWindow(QWidget* w) const { return QRect(w->mapTo(notice->window(), QPoint(0, 0)), w->size()); }
    // Presses at the centre of the widget's frame in window coordinates, so the click goes through
    // the window's own event handling as a real one would.
    void click(QWidget* w) const
    {
        uitest::pressInWindow(notice->window(), frameInWindow(w).center());
    }

    // The recorders are members, so their constructors install offline analytics, the URL opener
    // and the terminator before SetUp builds the view. Their destructors run after TearDown.
    apptest::AnalyticsRecorder analytics;
    apptest::WorkspaceRecorder workspace;
    std::unique_ptr<VLAppStoreView> notice;
};

TEST_F(AppStoreNotice, LayoutOfTheNotice)
{
    QWidget* window = notice->window();
    EXPECT_EQ(window->size(), QSize(800, 516));
    // The background fills the whole 800 by 516 window. The 130-pixel logo at x 335 is centred,
    // since 335 + 65 = 400.
    EXPECT_EQ(frameInWindow(notice->bgView()), QRect(0, 0, 800, 516));
    EXPECT_EQ(frameInWindow(notice->logoView()), QRect(335, 102, 130, 130));
    EXPECT_TRUE(notice->logoView()->hasImage()) << "the logo is one of the app's images";

    VLCustomLabel* tip = notice->tipLabel();
    EXPECT_EQ(tip->text(), "当前系统版本较低，推荐您下载AppStore版本");
    const QRect tipFrame = frameInWindow(tip);
    EXPECT_EQ(tipFrame.top(), 303);
    EXPECT_EQ(tipFrame.height(), 22);
    EXPECT_EQ(tipFrame.width(), tip->sizeHint().width()) << "as wide as its text";
    // Allows one pixel of rounding when a label of odd width is centred on x 400.
    EXPECT_LE(std::abs(tipFrame.center().x() - 400), 1) << "centred";

    VLCustomButton* button = notice->downloadButton();
    EXPECT_EQ(button->title(), "立即下载");
    // Also centred: 280 + 240 / 2 = 400.
    EXPECT_EQ(frameInWindow(button), QRect(280, 365, 240, 44));

    // The gradient under everything and the button's colour, as drawn.
    const QImage image = uitest::shot(window);
    // The gradient runs from its start colour at the lower left to its end colour at the top.
    EXPECT_TRUE(uitest::near(image.pixelColor(60, 505), ui::rgb(18, 29, 34), 8));
    EXPECT_TRUE(uitest::near(image.pixelColor(400, 8), ui::rgb(4, 58, 50), 8));
    // This point is 5 pixels inside the button's top-left corner (280, 365), so it samples the
    // button's fill and not its edge.
    EXPECT_TRUE(uitest::near(image.pixelColor(285, 370), ui::rgb(0, 217, 173)));
    // The shot is saved to the temp folder to be looked at by eye; nothing reads it back.
    image.save(QDir::temp().filePath("velmo-appstore-notice.png"));

    // Only the load event is expected, since nothing has been clicked in this test.
    EXPECT_EQ(analytics.prompts(), QStringList{"AlertPopup:AppStore下载引导"}) << "recorded once, when it loads";
}

TEST_F(AppStoreNotice, EveryClickOpensTheLinkOnceAndRecordsOneClick)
{
    click(notice->downloadButton());
    click(notice->downloadButton());
    // Two clicks give two openings; repeated clicks are not merged.
    ASSERT_EQ(workspace.opened.size(), 2);
    for (const QUrl& url : workspace.opened)
        EXPECT_EQ(url, QUrl("https://go.example.test/Zgx2/ecqkgiyt"));
    EXPECT_EQ(analytics.prompts(), (QStringList{"AlertPopup:AppStore下载引导", "AlertPopupClick:AppStore下载引导:立即下载",
                                                "AlertPopupClick:AppStore下载引导:立即下载"}));
    // Downloading leaves the notice up and does not end the application, unlike closing.
    EXPECT_TRUE(notice->window()->isVisible()) << "the window stays open";
    EXPECT_EQ(workspace.terminations, 0);
}

TEST_F(AppStoreNotice, ClosingRecordsTheCloseOnceAndEndsTheApplication)
{
    // The close button is found by its object name on the window rather than through an accessor
    // on the view.
    QWidget* closeButton = notice->window()->findChild<QWidget*>("closeButton");
    ASSERT_NE(closeButton, nullptr);
    click(closeButton);
    // Hiding and termination may happen after the click returns, so pending events are processed
    // before checking.
    uitest::settle();
    EXPECT_FALSE(notice->window()->isVisible());
    EXPECT_EQ(workspace.terminations, 1);
    EXPECT_EQ(analytics.prompts(), (QStringList{"AlertPopup:AppStore下载引导", "AlertPopupClick:AppStore下载引导:关闭"}));
    EXPECT_TRUE(workspace.opened.isEmpty());
}

}  // namespace
