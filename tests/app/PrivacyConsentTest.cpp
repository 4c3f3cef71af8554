// Asking for privacy consent: the overlay 0.8 s after the set-up over the main window (whatever
// window is active), its layout, and the agreement and refusal flows with their records.
#include "AppTestSupport.h"
#include "UiTestSupport.h"
#include "app/PrivacyAgreementFlow.h"
#include "app/VLPrivacyView.h"
#include "core/CoreHooks.h"
#include "core/store/CacheManager.h"
#include "platform/Settings.h"
#include "platform/Timer.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomAlert.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"

#include <QPointer>
#include <memory>

using namespace std::chrono_literals;

namespace {

// Each test starts with the main window shown at 800×570, a fresh flow over it and counters reset:
// starts counts calls of the flow's start callback, and links collects every URL passed to the
// core hook.
class PrivacyConsent : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clearing the preference store first means storedConsent() can only see what the current
        // test stored.
        CacheManager::sharedManager().preference().clearDB();
        // The hook captures this, so TearDown must reset it to nullptr before the fixture is
        // destroyed.
        CoreHooks::shared().skipInAppWithUrl = [this](const QString& url) { links << url; };
        // Clicks are sent and pixels are read in window coordinates, so the main window must
        // already be exposed.
        ASSERT_TRUE(mainWindow.exposed);
        flow = std::make_unique<PrivacyAgreementFlow>(&mainWindow.widget, [this] { ++starts; });
    }
    void TearDown() override
    {
        // The flow is destroyed before the hook is cleared and events settle, so late events
        // cannot reach it.
        flow.reset();
        CoreHooks::shared().skipInAppWithUrl = nullptr;
        uitest::settle();
    }

    // Returns nullopt when nothing is stored; these tests expect "1" after agreeing and "0" after
    // refusing.
    static std::optional<QString> storedConsent() { return CacheManager::sharedManager().text("Agreed"); }

    // The widget's origin is mapped to its top-level window, so the rectangle can be used with the
    // window-level press helpers.
    QRect frameInWindow(QWidget* w) const { return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size()); }
    // Pressing at the centre, in window coordinates, leaves hit-testing to the window, so whatever
    // lies on top at that point receives the press.
    void click(QWidget* w) { uitest::pressInWindow(w->window(), frameInWindow(w).center()); }

    // Opens at once, without the delay; EXPECT_NE rather than ASSERT_NE, because gtest's fatal
    // assertions only work in functions that return void.
    VLPrivacyView* openNow()
    {
        VLPrivacyView* view = flow->openprivacyAgreement();
        EXPECT_NE(view, nullptr);
        return view;
    }

    apptest::AnalyticsRecorder analytics;
    apptest::WorkspaceRecorder workspace;
    // The window's colour, rgb(11, 12, 16), is the background the dimming check blends black over.
    uitest::Window mainWindow{QSize(800, 570), ui::rgb(11, 12, 16)};
    std::unique_ptr<PrivacyAgreementFlow> flow;
    int starts = 0;
    QStringList links;
};

// Uses a fake clock: at 700 ms nothing exists; at 900 ms the overlay covers the whole main window
// while another window is active, one prompt is recorded, and start is not called.
TEST_F(PrivacyConsent, OpensOverTheMainWindowAfterPointEightSecondsWhateverWindowIsActive)
{
    platform::FakeClock clock;
    uitest::Window other(QSize(300, 200));
    other.widget.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other.widget)) << "another window is the active one";

    flow->scheduleOpen();
    // 700 ms is still short of the 800 ms delay, so there is no view and no prompt record yet.
    clock.advance(700ms);
    EXPECT_EQ(flow->privacyView(), nullptr);
    EXPECT_TRUE(analytics.prompts().isEmpty());

    // 700 + 200 = 900 ms, which passes the 800 ms delay.
    clock.advance(200ms);
    VLPrivacyView* view = flow->privacyView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->window(), &mainWindow.widget);
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->geometry(), QRect(0, 0, 800, 570));
    EXPECT_EQ(other.widget.findChild<VLPrivacyView*>(), nullptr);
    EXPECT_EQ(analytics.prompts(), QStringList{"AlertPopup:隐私政策及服务协议"});
    EXPECT_EQ(starts, 0);
}

TEST_F(PrivacyConsent, WithoutAMainWindowNothingOpens)
{
    auto orphan = std::make_unique<QWidget>();
    // The widget is deleted after the flow is built, so opening must return null and record
    // nothing.
    PrivacyAgreementFlow lost(orphan.get(), [this] { ++starts; });
    orphan.reset();
    EXPECT_EQ(lost.openprivacyAgreement(), nullptr);
    EXPECT_TRUE(analytics.prompts().isEmpty()) << "nothing shown, nothing recorded";
}

TEST_F(PrivacyConsent, LayoutOfTheOverlay)
{
    VLPrivacyView* view = openNow();
    // The panel is centred: (800 − 517) / 2 = 141.5 and (570 − 344) / 2 = 113. The integer widget
    // geometry may round x either way, hence the half-pixel tolerance.
    EXPECT_EQ(view->panelFrame(), QRectF(141.5, 113, 517, 344));
    const QRect panel = view->bgView()->geometry();
    EXPECT_EQ(panel.size(), QSize(517, 344));
    EXPECT_LE(std::abs(panel.x() - 141.5), 0.5);
    EXPECT_EQ(panel.y(), 113);
    // Both buttons are 228 wide: 24 + 228 = 252, a 13 px gap to 265, and 265 + 228 = 493, which is
    // 517 − 24 and mirrors the left margin.
    EXPECT_EQ(view->leftBtn()->geometry(), QRect(24, 280, 228, 40));
    EXPECT_EQ(view->rightBtn()->geometry(), QRect(265, 280, 228, 40));
    EXPECT_EQ(view->leftBtn()->title(), "不同意");
    EXPECT_EQ(view->rightBtn()->title(), "同意");
    EXPECT_EQ(view->titleLabel()->text(), "温馨提示");
    EXPECT_EQ(view->titleLabel()->geometry().top(), 24);
    EXPECT_EQ(view->contentView()->geometry(), QRect(24, 64, 469, 192));
    EXPECT_TRUE(view->tipLabel()->text().startsWith("感谢您对Velmo的支持！\n我们依据新的监管要求更新了Velmo的\"隐私政策\""));

    // The link line runs under the explanation, inside the text block.
    const QRect tip = view->tipLabel()->geometry();
    const QRect other = view->otherLabel()->geometry();
    const QRect privacy = view->privacyLabel()->geometry();
    const QRect service = view->serviceLabel()->geometry();
    // QRect::bottom() and right() are inclusive, so +1 is the first row below, or the first column
    // to the right of, the rectangle.
    EXPECT_EQ(other.topLeft(), QPoint(0, tip.bottom() + 1));
    EXPECT_EQ(privacy, QRect(other.right() + 1, other.top() + 3, 80, 22));
    EXPECT_EQ(service.top(), privacy.top());
    EXPECT_GT(service.left(), privacy.right());
    // 191 is the last row of the 192-high text block, so a second 22-high line below the link line
    // must end inside it.
    EXPECT_LE(other.bottom() + 22, 191) << "both lines fit the text block";

    // Dimmed main window around the panel, the two button colours inside it.
    const QImage image = uitest::shot(&mainWindow.widget);
    // (20, 20) lies outside the panel, so it must show black at 0.7 opacity composed over the
    // window colour.
    EXPECT_TRUE(uitest::near(image.pixelColor(20, 20), uitest::over(ui::black(0.7), ui::rgb(11, 12, 16))));
    // (10, 20) lies inside each 228×40 button; it is mapped to window coordinates to index the
    // shot.
    const QPoint left = view->leftBtn()->mapTo(&mainWindow.widget, QPoint(10, 20));
    const QPoint right = view->rightBtn()->mapTo(&mainWindow.widget, QPoint(10, 20));
    EXPECT_TRUE(uitest::near(image.pixelColor(left), ui::rgb(163, 199, 195)));
    EXPECT_TRUE(uitest::near(image.pixelColor(right), ui::rgb(0, 217, 173)));
    // The shot is saved to the temp directory for a person to look at; nothing checks the file.
    image.save(QDir::temp().filePath("velmo-privacy-overlay.png"));
}

TEST_F(PrivacyConsent, AgreeingStoresConsentAndStartsTheRequestsOnce)
{
    VLPrivacyView* view = openNow();
    // A QPointer becomes null when the view is deleted, so its removal can be checked without
    // holding a dangling pointer.
    const QPointer<VLPrivacyView> watched(view);
    const QPoint agree = frameInWindow(view->rightBtn()).center();
    uitest::pressInWindow(&mainWindow.widget, agree);
    // Hitting the same point again must not call start a second time, as starts == 1 shows.
    uitest::pressInWindow(&mainWindow.widget, agree);  // the overlay is gone: nothing of it is hit
    uitest::settle();
    EXPECT_EQ(storedConsent(), "1");
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(watched.isNull()) << "the overlay is removed";
    EXPECT_EQ(flow->refusalAlert(), nullptr);
    EXPECT_EQ(analytics.prompts(),
              (QStringList{"AlertPopup:隐私政策及服务协议", "AlertPopupClick:隐私政策及服务协议:同意"}));
}

// Both cases refuse first, with another window active; the alert over the main window then either
// agrees after all or exits the app.
TEST_F(PrivacyConsent, RefusingStoresTheRefusalAndTheAlertLeavesTwoWaysOn)
{
    struct Case {
        const char* name;
        bool agreeAfterAll;
        const char* stored;
        int starts;
        int terminations;
    };
    const Case cases[] = {
        {"同意 on the alert", true, "1", 1, 0},
        {"退出APP", false, "0", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Store, analytics queue and counters are reset per case, so the second case sees only its
        // own records.
        CacheManager::sharedManager().preference().clearDB();
        analytics.sdk->messageQueue()->deleteAll();
        starts = 0;
        workspace.terminations = 0;

        uitest::Window other(QSize(300, 200));
        other.widget.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other.widget));
        click(openNow()->leftBtn());
        // Refusing must not make the main window active, yet the alert must still go over it.
        ASSERT_EQ(QApplication::activeWindow(), &other.widget) << "the click did not activate the main window";
        EXPECT_EQ(storedConsent(), "0");
        VLCustomAlert* alert = flow->refusalAlert();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->window(), &mainWindow.widget) << "over the main window, not the active one";
        EXPECT_TRUE(alert->isVisible());
        EXPECT_EQ(alert->title(), "您需要同意本隐私政策及服务协议，才能继续使用Velmo");
        EXPECT_EQ(alert->msg(), "若您不同意本隐私政策及服务协议，很遗憾我们将无法为您提供服务。");
        EXPECT_EQ(alert->leftStr(), "退出APP");
        EXPECT_EQ(alert->rightStr(), "同意");
        EXPECT_EQ(starts, 0);

        // The right button stores "1" and starts once; the left stores nothing new and counts one
        // termination.
        click(c.agreeAfterAll ? alert->rightButton() : alert->leftButton());
        uitest::settle();
        EXPECT_EQ(storedConsent(), c.stored);
        EXPECT_EQ(starts, c.starts);
        EXPECT_EQ(workspace.terminations, c.terminations);
        EXPECT_EQ(analytics.prompts(),
                  (QStringList{"AlertPopup:隐私政策及服务协议", "AlertPopupClick:隐私政策及服务协议:不同意"}))
            << "the alert's buttons record nothing";
    }
}

TEST_F(PrivacyConsent, LinksOpenThePagesAndKeepTheOverlayWorking)
{
    platform::settings::setOverride("hosts/web", "https://www.example.test/");
    VLPrivacyView* view = openNow();
    // The web host is overridden so the two page URLs can be compared exactly; it is cleared
    // before any ASSERT can end the test early.
    click(view->privacyLabel());
    click(view->serviceLabel());
    platform::settings::setOverride("hosts/web", QVariant());
    EXPECT_EQ(links, (QStringList{"https://www.example.test/privacypolicy.html",
                                  "https://www.example.test/termsofservices.html"}));
    ASSERT_EQ(flow->privacyView(), view);
    EXPECT_TRUE(view->isVisible());
    // After both link clicks, the overlay still agrees and starts exactly once.
    click(view->rightBtn());
    EXPECT_EQ(starts, 1);
}

TEST_F(PrivacyConsent, ClicksAndScrollingDoNotReachTheWindowBeneath)
{
    int beneath = 0;
    // The full-window button is shown before the overlay opens; any click or wheel event that
    // reaches it would increment beneath.
    auto* page = new VLCustomButton(&mainWindow.widget);
    page->setGeometry(0, 0, 800, 570);
    page->show();
    QObject::connect(page, &VLCustomButton::clicked, [&beneath] { ++beneath; });
    openNow();
    uitest::pressInWindow(&mainWindow.widget, QPoint(30, 30));
    // (400, 200) lies inside the panel (x 141–658, y 113–456) but clear of its buttons and links.
    uitest::pressInWindow(&mainWindow.widget, QPoint(400, 200));  // inside the panel, off its controls
    uitest::wheelInWindow(&mainWindow.widget, QPoint(30, 30));
    EXPECT_EQ(beneath, 0);
    EXPECT_EQ(starts, 0);
}

}  // namespace
