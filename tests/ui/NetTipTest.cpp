/*
 * Tests CCNetTipView, a tip of icon, label and button: the type chooses the picture and text, and
 * the button runs a retry closure, sometimes after a guest sign-in. The fixture replaces the
 * shared UiHooks callbacks with recorders. Each message sent to the hook lands in recorded, the
 * signed-in answer comes from signedIn, and a guest sign-in request is counted while its
 * completion waits in pendingLogin, so a test can answer it later or never. retrying() and idle()
 * read the button's two looks. TearDown resets the hooks and the shared loading view, then settles
 * events before the next test.
 */
#include "UiTestSupport.h"
#include "ui/CCNetTipView.h"
#include "ui/LayerView.h"
#include "ui/UiHooks.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"
#include "ui/VLLoaddingView.h"

#include <QPointer>
#include <optional>

namespace {

// Fills the kit's hooks with recorders for one test and empties them afterwards.
class NetTipTest : public ::testing::Test {
protected:
    // The hooks are installed before the tip exists, so anything the tip calls through them from
    // its first moment reaches the recorders.
    void SetUp() override
    {
        ui::UiHooks& hooks = ui::UiHooks::shared();
        hooks.recordClientServerWithMsg = [this](const QString& msg) { recorded << msg; };
        hooks.isLogin = [this] { return signedIn; };
        // The completion is stored, not called, so a test decides when the sign-in answers, and
        // with what values.
        hooks.doTouristLogin = [this](ui::UiHooks::TouristLoginCompletion done) {
            ++touristLogins;
            pendingLogin = std::move(done);
        };
        // The layout numbers checked in the first test follow from this 400×500 size.
        tip = new CCNetTipView(&window.widget);
        tip->setGeometry(0, 0, 400, 500);
    }
    void TearDown() override
    {
        // A default UiHooks drops every recorder; their lambdas capture this fixture and must not
        // outlive it.
        ui::UiHooks::shared() = ui::UiHooks{};
        // The loading view is shared across tests, so whatever a retry left on screen is
        // dismissed, and settle() runs the deferred deletions.
        VLLoaddingView::shareInstance().dismissLoading();
        uitest::settle();
    }

    // retrying() and idle() are separate checks, and a button that matches neither look fails
    // both, so the tests assert each one.
    bool retrying() const
    {
        VLCustomButton* b = tip->netTipBtn();
        return !b->isDisable() && b->title().isEmpty() && b->backgroundColor() == QColor(42, 75, 68);
    }
    // The resting colour (28, 186, 155) is also the one the screenshot test samples inside the
    // button.
    bool idle() const
    {
        VLCustomButton* b = tip->netTipBtn();
        return b->isDisable() && b->title() == QStringLiteral("重试") && b->backgroundColor() == QColor(28, 186, 155);
    }

    uitest::Window window{QSize(400, 500)};
    CCNetTipView* tip = nullptr;
    QStringList recorded;
    bool signedIn = false;
    int touristLogins = 0;
    // Stays empty until the tip asks for a guest sign-in; one test calls it after the tip is
    // deleted.
    ui::UiHooks::TouristLoginCompletion pendingLogin;
};

}  // namespace

TEST_F(NetTipTest, StartsHiddenWithItsPartsWhereTheyBelong)
{
    EXPECT_FALSE(tip->isVisible());
    tip->setType(2);
    tip->setVisible(false);
    tip->setVisible(true);
    EXPECT_TRUE(tip->isVisible());
    // The 200-wide icon is centred in the 400-wide tip, (400 - 200) / 2 = 100, and the label's top
    // sits 30 below the icon's bottom: 104 + 140 + 30 = 274.
    EXPECT_EQ(tip->netTipIV()->geometry(), QRect(100, 104, 200, 140));
    const QRect text = tip->netTipLb()->geometry();
    EXPECT_EQ(text.left(), 100);
    EXPECT_EQ(text.width(), 200);
    EXPECT_EQ(text.top(), 104 + 140 + 30);
    EXPECT_EQ(tip->netTipLb()->font().pixelSize(), 13);
    EXPECT_EQ(tip->netTipLb()->textColor(), ui::white(0.65));
    // QRect::bottom() is top + height - 1, so the + 1 gives the label's lower edge and the button
    // starts 15 below it; x 161 = (400 - 78) / 2 centres it.
    EXPECT_EQ(tip->netTipBtn()->geometry(), QRect(161, text.bottom() + 1 + 15, 78, 28));
    EXPECT_TRUE(idle());
    EXPECT_EQ(tip->netTipBtn()->textColor(), QColor(Qt::white));
    EXPECT_EQ(tip->netTipBtn()->cornerRadius(), 4);

    uitest::settle();
    const QImage image = uitest::shot(tip);
    // Tolerance 0: the corner must be exactly the tip's background (15, 19, 31).
    EXPECT_TRUE(uitest::near(image.pixelColor(5, 5), QColor(15, 19, 31), 0));
    // The offset (4, 14) lies inside the 78×28 button, clear of its 4-pixel rounded corner and of
    // the centred title.
    const QPoint inButton = tip->netTipBtn()->geometry().topLeft() + QPoint(4, 14);
    EXPECT_TRUE(uitest::near(image.pixelColor(inButton), QColor(28, 186, 155)));
    // The icon is drawn.
    bool icon = false;
    // Scans row 174, the icon's middle (104 + 140 / 2), for any pixel more than 10 away from the
    // background.
    for (int x = 100; x < 300 && !icon; ++x)
        icon = !uitest::near(image.pixelColor(x, 104 + 70), QColor(15, 19, 31), 10);
    EXPECT_TRUE(icon);
}

// Type 2 appears twice: setting the same type again records its text again, so recorded grows on
// every call.
TEST_F(NetTipTest, EachTypeShowsItsStateAndRecordsItsText)
{
    struct Case {
        unsigned type;
        QString image;
        QString text;
    };
    const Case cases[] = {
        {1, QStringLiteral("NetworkAnomaly"), QStringLiteral("无网络")},
        {2, QStringLiteral("ServerError"), QStringLiteral("服务器异常")},
        {2, QStringLiteral("ServerError"), QStringLiteral("服务器异常")},
    };
    QStringList expected;
    for (const Case& c : cases) {
        tip->setType(c.type);
        expected << c.text;
        EXPECT_EQ(tip->type(), c.type);
        EXPECT_EQ(tip->netTipIV()->imageName(), c.image);
        EXPECT_TRUE(tip->netTipIV()->hasImage());
        EXPECT_EQ(tip->netTipLb()->text(), c.text);
        EXPECT_EQ(recorded, expected);
    }
    // Type 3 is not in the table; the label keeps the server-error text and nothing more is
    // recorded.
    tip->setType(3);
    EXPECT_EQ(tip->type(), 3u);
    EXPECT_EQ(tip->netTipLb()->text(), QStringLiteral("服务器异常"));
    EXPECT_EQ(recorded, expected);
}

// Only type 1 with nobody signed in asks for a guest sign-in. The answer (true, 1) lets the retry
// run. The answer (true, 0) switches the tip to type 2 and ends idle. The answer (false, 0) keeps
// type 1 and ends idle. In every case the button looks busy before any answer.
TEST_F(NetTipTest, RetryRunsTheClosureOrSignsTheGuestInFirst)
{
    struct Case {
        const char* name;
        unsigned type;
        bool signedIn;
        std::optional<std::tuple<bool, int>> login;  // the guest sign-in's answer, when asked
        int retries;
        unsigned typeAfter;
        bool idleAfter;
    };
    const Case cases[] = {
        {"server error retries at once", 2, false, std::nullopt, 1, 2, false},
        {"signed in retries at once", 1, true, std::nullopt, 1, 1, false},
        {"guest signed in, then retry", 1, false, std::tuple{true, 1}, 1, 1, false},
        {"service refused the guest", 1, false, std::tuple{true, 0}, 0, 2, true},
        {"no reply for the guest", 1, false, std::tuple{false, 0}, 0, 1, true},
    };
    for (const Case& c : cases) {
        // endRetry() puts the button back from the previous case, so each case starts idle.
        tip->setType(c.type);
        tip->endRetry();
        signedIn = c.signedIn;
        touristLogins = 0;
        int retries = 0;
        tip->setRetryCom([&] { ++retries; });
        tip->retryBtnClick();
        EXPECT_TRUE(retrying()) << c.name;
        EXPECT_EQ(touristLogins, c.login ? 1 : 0) << c.name;
        if (c.login) {
            ASSERT_TRUE(pendingLogin) << c.name;
            auto done = std::move(pendingLogin);
            // The tuple supplies the completion's first two arguments; the message argument is not
            // checked.
            done(std::get<0>(*c.login), std::get<1>(*c.login), QStringLiteral("msg"));
        }
        EXPECT_EQ(retries, c.retries) << c.name;
        EXPECT_EQ(tip->type(), c.typeAfter) << c.name;
        EXPECT_EQ(idle(), c.idleAfter) << c.name;
        EXPECT_EQ(retrying(), !c.idleAfter) << c.name;
    }
}

// Real presses through the window. A press while the retry runs does not reach the closure; after
// endRetry() and settle() the same spot runs it again.
TEST_F(NetTipTest, ClicksWhileRetryingDoNothing)
{
    window.widget.resize(400, 500);
    tip->setType(2);
    tip->setVisible(true);
    int retries = 0;
    tip->setRetryCom([&] { ++retries; });
    // The centre is in the tip's coordinates, which equal the window's because the tip sits at (0,
    // 0).
    const QPoint button = tip->netTipBtn()->geometry().center();
    uitest::pressInWindow(&window.widget, button);
    EXPECT_EQ(retries, 1);
    uitest::pressInWindow(&window.widget, button);
    EXPECT_EQ(retries, 1);
    tip->endRetry();
    uitest::settle();
    uitest::pressInWindow(&window.widget, button);
    EXPECT_EQ(retries, 2);
}

// With no closure set, the retry ends at once. The button is idle right after the click, and once
// events settle no child named with the loading view's mask name remains on it.
TEST_F(NetTipTest, RetryWithoutAClosureEndsAtOnce)
{
    tip->setType(1);
    tip->retryBtnClick();
    EXPECT_TRUE(idle());
    uitest::settle();
    EXPECT_TRUE(tip->netTipBtn()->findChildren<QWidget*>(QLatin1String(VLLoaddingView::kMaskObjectName)).isEmpty());
}

// The completion outlives the tip. Calling it after the delete leaves recorded with only the
// message from setType(1).
TEST_F(NetTipTest, AGuestSignInThatAnswersAfterTheTipIsGoneIsIgnored)
{
    tip->setType(1);
    tip->setRetryCom([] {});
    tip->retryBtnClick();
    ASSERT_TRUE(pendingLogin);
    delete tip;
    tip = nullptr;
    pendingLogin(false, 0, QStringLiteral("无网络"));
    EXPECT_TRUE(recorded.size() == 1);
}

// In Qt a widget's place in its parent's children list is its stacking order, last on top, so the
// checks read the tip's stacking through children().last().
TEST_F(NetTipTest, HidingResetsTheTitleAndShowingRaisesTheTip)
{
    tip->setVisible(true);
    tip->netTipBtn()->setTitle(QString());
    tip->setVisible(false);
    EXPECT_EQ(tip->netTipBtn()->title(), QStringLiteral("重试"));

    auto* later = new QWidget(&window.widget);
    later->show();
    // A newly created child is appended last, so it starts above the tip.
    EXPECT_EQ(window.widget.children().last(), later);
    tip->setVisible(true);
    EXPECT_EQ(window.widget.children().last(), tip);
    // Showing an already visible tip raises it too.
    later->raise();
    tip->setVisible(true);
    EXPECT_EQ(window.widget.children().last(), tip);
}
