// The app's wiring of the message service, the message centre and the rate card into the slots
// of the Mine page and of core.
#include "app/AppHooks.h"
#include "app/AppTestSupport.h"
#include "core/CoreHooks.h"
#include "main/AppWiring.h"
#include "platform/Settings.h"
#include "prompts/EvaluationGuide.h"
#include "prompts/VLMessageView.h"
#include "ui/PageFactory.h"
#include "ui/UiHooks.h"
#include "support/ScopedWiring.h"

#include <QApplication>
#include <QTest>

namespace {

TEST(MessageWiring, TheMinePageAndCoreReachTheSharedMessageServiceAndTheRateCard)
{
    apptest::AnalyticsRecorder analytics;
    // The services the owners ask as soon as they exist are nowhere reachable here.
    testsupport::NowhereHosts nowhere;
    testsupport::ScopedWiring wiring;
    AppHooks& shell = AppHooks::shared();
    VLMessageViewModel& messages = VLMessageViewModel::sharedBaseViewModel();

    messages.setUnReadMessageCount(4);
    messages.setUnReadPersonMessageCount(0);
    EXPECT_EQ(shell.unReadMessageCount(), 4);
    EXPECT_EQ(shell.unReadPersonMessageCount(), 0);

    // A held list answers the unread query at once; a sign-in empties it in place.
    const VLMessageViewModel::MessageArray held = messages.messageArray();
    held->append(std::make_shared<MessageInfo>());
    int answers = 0;
    shell.getSystemUnReadMsgCompletion([&](bool success, int status, const QString& msg) {
        ++answers;
        EXPECT_TRUE(success);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(msg, "");
    });
    EXPECT_EQ(answers, 1);
    CoreHooks::shared().clearMessageLists();
    EXPECT_TRUE(held->isEmpty());
    EXPECT_EQ(messages.messageArray(), held);

    std::unique_ptr<QWidget> page(ui::makePage(shell.makeMessageView, [] {}));
    EXPECT_NE(qobject_cast<VLMessageView*>(page.get()), nullptr) << page->metaObject()->className();
    page.reset();

    // The rate card lays itself over the window that is active.
    QWidget window;
    window.resize(800, 570);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    CoreHooks::shared().showEvaluationGuide({}, {}, {});
    EXPECT_EQ(window.findChildren<EvaluationGuide*>().size(), 1);

}

}  // namespace
