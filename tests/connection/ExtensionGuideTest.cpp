// The extension guide window: its checks once a second on the app clock, its success close, its
// close handling, and the way through the approval dialog.
#include "ConnectionEnvironment.h"
#include "ExtensionTestSupport.h"
#include "UiTestSupport.h"
#include "connection/VLExtensionSetView.h"
#include "platform/Timer.h"
#include "platform/gui/ExtensionApprovalDialog.h"

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QWindow>
#include <algorithm>

using namespace connectiontest;
using namespace extensiontest;
using namespace std::chrono_literals;
using testsupport::waitUntil;

namespace {

// The guide is one process-wide instance, so each test sets its enter-app block and TearDown
// clears it, closes the guide and any approval dialog, and drains the main queue before the clock
// and environment go away.
class ExtensionGuide : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.setUp();
        // The tests drive the guide's once-a-second checks only by advancing this fake clock, so
        // it is made after the environment and reset before it.
        clock = std::make_unique<platform::FakeClock>();
        guide().setEnterAppBlock([this] { ++entered; });
    }
    void TearDown() override
    {
        // Cleared first because the block captures this fixture, and closing the guide runs the
        // block.
        guide().setEnterAppBlock({});
        guide().close();
        if (auto* dialog = platform::sysext::ExtensionApprovalDialog::existing())
            dialog->close();
        // Lets the work posted by the closes run while the clock and environment still exist.
        drainMain();
        clock.reset();
        env.tearDown();
    }

    static VLExtensionSetView& guide() { return VLExtensionSetView::shareInstance(); }

    // The connect road's way in.
    void open()
    {
        guide().show();
        guide().loadCheck();
        ASSERT_TRUE(guide().window()->isVisible());
    }
    // One second on: the armed check runs; waits for its answer.
    void nextCheck()
    {
        // Exactly one second fires the check armed by the previous pass. checksSettled then waits
        // until the shared manager has no listing process left and the main queue is drained.
        clock->advance(1s);
        ASSERT_TRUE(checksSettled());
    }
    QList<int> settingStatuses()
    {
        QList<int> out;
        // A record without a status reads as -1, so it still shows up in the list instead of being
        // skipped.
        for (const QJsonObject& p : env.events(VLExtensionSetView::kSettingEvent))
            out.append(p.value("status").toInt(-1));
        return out;
    }

    ConnectionEnvironment env;
    Tools tools;
    std::unique_ptr<platform::FakeClock> clock;
    int entered = 0;
};

}  // namespace

TEST_F(ExtensionGuide, ShowThenLoadCheckFiresOneCheckASecondWhileTheAnswerIsNo)
{
    // The scripted listing reports the extension as waiting, so every check answers no and
    // re-arms.
    tools.script(kId.toUtf8() + "\t[activated waiting for user]\n");
    open();
    EXPECT_EQ(guide().setBtn()->title(), VLExtensionSetView::kSetTitle);
    // 999 ms is one short of the first check, so the tool has not run yet.
    clock->advance(999ms);
    EXPECT_EQ(tools.runs(), 0);
    nextCheck();
    EXPECT_EQ(tools.runs(), 1) << "show and loadCheck arm one check between them";
    EXPECT_TRUE(guide().isCheckArmed()) << "a NO arms the next pass";
    nextCheck();
    nextCheck();
    EXPECT_EQ(tools.runs(), 3);
    EXPECT_TRUE(guide().window()->isVisible());
    EXPECT_TRUE(settingStatuses().isEmpty());
    // Opening the guide logs exactly one AlertPopup with the page title. The repeated checks add
    // none.
    const QList<QJsonObject> popups = env.events("AlertPopup");
    ASSERT_EQ(popups.size(), 1);
    EXPECT_EQ(popups[0].value("page_title").toString(), VLExtensionSetView::kPageTitle);
}

TEST_F(ExtensionGuide, ASuccessfulCheckEntersTheAppAndClosesHalfASecondLater)
{
    tools.script(kId.toUtf8() + "\t[activated enabled]\n");
    open();
    nextCheck();
    EXPECT_EQ(guide().setBtn()->title(), QStringLiteral("正在进入Velmo…"));
    EXPECT_FALSE(guide().isCheckArmed());
    // The close comes 500 ms after the successful check. At 499 ms the window is still up and no
    // setting event is logged. The last 1 ms closes it.
    clock->advance(499ms);
    EXPECT_TRUE(guide().window()->isVisible());
    EXPECT_TRUE(settingStatuses().isEmpty());
    clock->advance(1ms);
    EXPECT_FALSE(guide().window()->isVisible());
    drainMain();
    // Status 0 is logged by the guide's own close handling and 1 by the success. The enter-app
    // block runs after each, hence two entries.
    EXPECT_EQ(settingStatuses(), (QList<int>{0, 1})) << "its own close first, then the success";
    EXPECT_EQ(entered, 2) << "the enter-app block runs after each";
    clock->advance(5s);
    EXPECT_EQ(tools.runs(), 1) << "no check after success";

    // A later show and loadCheck start over from "去设置".
    open();
    EXPECT_EQ(guide().setBtn()->title(), VLExtensionSetView::kSetTitle);
}

TEST_F(ExtensionGuide, ClosingDuringTheWaitStopsTheChecksAndEntersTheApp)
{
    tools.script(kId.toUtf8() + "\t[activated waiting for user]\n");
    open();
    // The close comes halfway to the first check, so it lands while a check is armed.
    clock->advance(500ms);
    guide().window()->close();  // the user's close button
    EXPECT_FALSE(guide().isCheckArmed());
    // Ten seconds later the tool has still never run, so the close disarmed the check instead of
    // letting it fire.
    clock->advance(10s);
    drainMain();
    EXPECT_EQ(tools.runs(), 0);
    EXPECT_EQ(settingStatuses(), QList<int>{0});
    EXPECT_EQ(entered, 1);
}

TEST_F(ExtensionGuide, ClosingAnotherWindowDoesNothingToTheGuide)
{
    tools.script(kId.toUtf8() + "\t[activated waiting for user]\n");
    open();
    {
        // A separate top-level window is shown and closed in its own scope. The guide must not
        // take this close for its own.
        QWidget other;
        other.show();
        other.close();
    }
    drainMain();
    EXPECT_TRUE(guide().isCheckArmed());
    EXPECT_TRUE(settingStatuses().isEmpty());
    EXPECT_EQ(entered, 0);
    nextCheck();
    EXPECT_EQ(tools.runs(), 1);
}

TEST_F(ExtensionGuide, GoingToTheSettingsAndAllowingThereEndsInSuccess)
{
    // Tools' constructor removed the registry file, so the real tool sees a new extension, and
    // loading it leaves it waiting for the user.
    tools.realTool();
    SystemExtensionManager manager;
    std::optional<bool> activated;
    manager.loadSystemExtensionWithIdentifier(kId, [&](bool ok, const auto&) { activated = ok; });
    ASSERT_TRUE(waitUntil([&] { return activated.has_value(); }));
    ASSERT_FALSE(*activated) << "a new extension waits for the user";

    open();
    nextCheck();
    EXPECT_TRUE(guide().isCheckArmed());
    // Pressing the set button opens the approval dialog and logs one AlertPopupClick with the page
    // and button titles. The guide and its checks keep running.
    QTest::mousePress(guide().setBtn(), Qt::LeftButton);
    auto* dialog = platform::sysext::ExtensionApprovalDialog::existing();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    // Centred over the guide and owned by it, so that it stays in front of it.
    const QPoint offCentre = dialog->frameGeometry().center() - guide().window()->frameGeometry().center();
    // Up to 2 px of total offset allows for rounding when the dialog's frame is centred on the
    // guide's.
    EXPECT_LE(offCentre.manhattanLength(), 2) << offCentre.x() << "," << offCentre.y();
    ASSERT_NE(dialog->windowHandle(), nullptr);
    EXPECT_EQ(dialog->windowHandle()->transientParent(), guide().window()->windowHandle());
    EXPECT_TRUE(guide().window()->isVisible()) << "the guide stays open";
    EXPECT_TRUE(guide().isCheckArmed()) << "and its checks go on";
    const QList<QJsonObject> clicks = env.events("AlertPopupClick");
    ASSERT_EQ(clicks.size(), 1);
    EXPECT_EQ(clicks[0].value("page_title").toString(), VLExtensionSetView::kPageTitle);
    EXPECT_EQ(clicks[0].value("msg").toString(), VLExtensionSetView::kSetTitle);

    QPushButton* allow = dialog->allowButton(kId);
    ASSERT_NE(allow, nullptr);
    EXPECT_TRUE(allow->isVisible());
    // The dialog has the client's dark look and names the extension by the client's name.
    const QImage look = dialog->grab().toImage();
    // Two pixels are sampled: one 4 px in from the bottom-left corner for the background, and one
    // 4 px inside the allow button's left edge at half its height for the button fill.
    EXPECT_EQ(QColor(look.pixel(4, look.height() - 4)), QColor(15, 19, 31));
    EXPECT_EQ(QColor(look.pixel(allow->mapTo(dialog, QPoint(4, allow->height() / 2)))), QColor(0, 217, 173));
    auto* name = dialog->findChild<QLabel*>(QStringLiteral("extensionName"));
    auto* detail = dialog->findChild<QLabel*>(QStringLiteral("extensionDetail"));
    ASSERT_NE(name, nullptr);
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(name->text(), QStringLiteral("Velmo"));
    EXPECT_EQ(detail->text(), kId);
    // After allowing, the next check finds the extension enabled and takes the same success path
    // as the scripted case.
    allow->click();
    EXPECT_EQ(dialog->allowButton(kId), nullptr) << "allowed: nothing left to allow";
    const QList<QLabel*> labels = dialog->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* l) {
        return l->text() == QStringLiteral("已允许") && l->isVisible();
    })) << "the dialog shows the entry allowed";
    nextCheck();
    EXPECT_EQ(guide().setBtn()->title(), QStringLiteral("正在进入Velmo…"));
    clock->advance(500ms);
    EXPECT_FALSE(guide().window()->isVisible());
    drainMain();
    EXPECT_EQ(settingStatuses(), (QList<int>{0, 1}));
}

TEST_F(ExtensionGuide, TheWindowIsLaidOutAsDrawn)
{
    // The 600-wide image at x 100 is centred in the 800-wide window. The tip starts 60 px below
    // the image's bottom (78 + 320), and the button 32 px below the tip.
    guide().show();
    QWidget* w = guide().window();
    EXPECT_EQ(w->size(), QSize(800, 640));
    EXPECT_EQ(guide().bgView()->geometry(), QRect(0, 0, 800, 640));
    EXPECT_EQ(guide().bgImageView()->geometry(), QRect(100, 78, 600, 320));
    EXPECT_TRUE(guide().bgImageView()->hasImage());
    const QRect tip = guide().tipLabel()->geometry();
    EXPECT_EQ(tip.top(), 78 + 320 + 60);
    EXPECT_EQ(tip.width(), 600);
    EXPECT_EQ(tip.center().x(), w->rect().center().x());
    const QRect button = guide().setBtn()->geometry();
    EXPECT_EQ(button.size(), QSize(214, 44));
    // QRect::bottom is top + height - 1, hence the + 1 before the 32 px gap.
    EXPECT_EQ(button.top(), tip.bottom() + 1 + 32);
    EXPECT_EQ(button.center().x(), w->rect().center().x());
    // The button's fill, away from its title.
    const QImage shot = uitest::shot(w);
    // The sample is 12 px in from the button's left edge at mid height, clear of the title, and is
    // compared with uitest::near, not for exact equality.
    EXPECT_TRUE(uitest::near(shot.pixelColor(button.left() + 12, button.center().y()), QColor(0, 217, 173)));
}
