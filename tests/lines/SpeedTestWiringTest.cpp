// The app's wiring gives the chooser a real speed-test page and the Mine page a real download page.
#include "LinesFixture.h"

#include "app/AppHooks.h"
#include "core/CoreHooks.h"
#include "lines/SpeedTestHooks.h"
#include "main/AppWiring.h"
#include "platform/Settings.h"
#include "prompts/VLMoreDownloadView.h"
#include "ui/UiHooks.h"
#include "support/ScopedWiring.h"

using namespace linestest;

TEST_F(LinesFixture, TheWiringFillsTheSpeedTestAndDownloadPageSlots)
{
    // Whatever the wiring starts asks nowhere reachable.
    testsupport::NowhereHosts nowhere;
    testsupport::ScopedWiring wiring;

    int backs = 0;
    std::unique_ptr<QWidget> made(SpeedTestHooks::shared().makeLineSpeedView(true, [&] { ++backs; }, {}));
    auto* page = qobject_cast<VLLineSpeedView*>(made.get());
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->isConnecting());
    EXPECT_EQ(page->size(), QSize(420, 546));
    page->backAction();
    EXPECT_EQ(backs, 1);
    made.release();  // the page deletes itself once removed

    std::unique_ptr<QWidget> download(AppHooks::shared().makeMoreDownloadView());
    EXPECT_NE(qobject_cast<VLMoreDownloadView*>(download.get()), nullptr);
    EXPECT_TRUE(bool(SpeedTestHooks::shared().updateNetDealy));

}
