/*
 * Tests the verification-code countdowns of the sign-in form on a fake clock. SetUp records every
 * value posted on the phone and e-mail countdown notifications and builds a type 6 and a type 7
 * form. Tests move time with advance, then read the label, the stored seconds, the posts and
 * whether the tap is attached. A start shows 60 and posts 59 down to 0, one each second, then
 * shows the retry text and takes taps again. A mirrored value only sets the display, and a zero
 * stops a running countdown.
 */
#include "SigninEnvironment.h"
#include "UiTestSupport.h"
#include "core/util/CCLanguageManager.h"
#include "platform/NotificationCenter.h"
#include "platform/Timer.h"
#include "signin/VLInputView.h"
#include "ui/VLCustomLabel.h"
#include "ui/VLCustomTextField.h"

#include <QPointer>
#include <QTest>
#include <chrono>
#include <memory>

using namespace std::chrono_literals;
using signintest::cache;

namespace {

// The text comes from the language manager, so the checks follow whichever table is loaded.
QString text(const char* key) { return CCLanguageManager::shareInstance().localizedStringForKey(key); }

// A type 6 form (phone code row) and a type 7 form (e-mail code row) on fake time, with every
// countdown notification recorded.
class CountdownTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        signintest::resetStore();
        // Made before any countdown starts, so every timer runs on fake time and only advance
        // moves it.
        clock = std::make_unique<platform::FakeClock>();
        auto& center = platform::NotificationCenter::defaultCenter();
        tokens << center.addObserver(VLInputView::kRefreshCodeTime, nullptr, [this](const platform::Notification& n) {
            phonePosts << n.object.toMap().value("phoneCodeTime").toInt();
        });
        tokens << center.addObserver(VLInputView::kRefreshEmailCodeTime, nullptr,
                                     [this](const platform::Notification& n) {
                                         emailPosts << n.object.toMap().value("emailCodeTime").toInt();
                                     });
        phone = new VLInputView(6, {}, QStringLiteral("登录"), false, &window.widget);
        email = new VLInputView(7, {}, QStringLiteral("重置密码"), false, &window.widget);
    }
    void TearDown() override
    {
        // Deleting a null QPointer does nothing, so a form that a test already deleted is skipped.
        delete phone;
        delete email;
        // The observers are removed before the clock is advanced, because their lambdas capture
        // this fixture and a countdown may still be posting.
        for (auto token : tokens)
            platform::NotificationCenter::defaultCenter().removeObserver(token);
        clock->advance(60s);  // a running countdown lets itself go when it ends
        clock.reset();
        signintest::resetStore();
    }

    // Clicks at 5,5 inside the label, which an attached tap treats as a request for a code.
    static void tap(QWidget* label) { QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5)); }

    uitest::Window window{QSize(400, 400)};
    std::unique_ptr<platform::FakeClock> clock;
    QList<platform::NotificationCenter::Token> tokens;
    QList<int> phonePosts, emailPosts;
    QPointer<VLInputView> phone, email;
};

TEST_F(CountdownTest, FullPhoneCountdownShowsStoresAndPostsEverySecond)
{
    EXPECT_EQ(phone->timeLabel()->text(), text("GetVerifyCode"));
    // Starting shows 60 at once. The first post and stored value, 59, come only after one second.
    phone->startChangeTime();
    EXPECT_EQ(phone->timeLabel()->text(), "60");
    // While counting, the label takes no tap.
    EXPECT_FALSE(phone->isCodeTapAttached(false));
    clock->advance(1s);
    EXPECT_EQ(phone->timeLabel()->text(), "59");
    EXPECT_EQ(cache().getCodeTimeWithKey(CacheManager::kPhoneCodeTimeKey), 59);

    phone->startChangeTime();  // a second start while counting changes nothing
    clock->advance(58s);
    EXPECT_EQ(phone->timeLabel()->text(), "1");
    // The 60th second posts 0 and ends the countdown.
    clock->advance(1s);

    // There are sixty posts, 59 down to 0, and nothing is posted at the start.
    QList<int> expected;
    for (int s = 59; s >= 0; --s)
        expected << s;
    EXPECT_EQ(phonePosts, expected);
    EXPECT_TRUE(emailPosts.isEmpty());
    // The store keeps the last value as the text "0".
    EXPECT_EQ(cache().text(CacheManager::kPhoneCodeTimeKey), std::optional<QString>("0"));
    EXPECT_EQ(phone->timeLabel()->text(), text("Retry"));
    EXPECT_TRUE(phone->isCodeTapAttached(false));
    EXPECT_FALSE(phone->isCounting(false));
    clock->advance(5s);
    EXPECT_EQ(phonePosts.size(), 60);  // the timer is gone
}

TEST_F(CountdownTest, EmailCountdownUsesItsOwnNames)
{
    // The e-mail countdown posts under its own name and the emailCodeTime field and stores under
    // its own key, leaving the phone ones untouched.
    email->startEmailChangeTime();
    clock->advance(60s);
    EXPECT_EQ(emailPosts.size(), 60);
    EXPECT_EQ(emailPosts.last(), 0);
    EXPECT_TRUE(phonePosts.isEmpty());
    EXPECT_EQ(cache().text(CacheManager::kEmailCodeTimeKey), std::optional<QString>("0"));
    EXPECT_EQ(email->emailTimeLabel()->text(), text("Retry"));
}

TEST_F(CountdownTest, MirroredSecondsShowWithoutATimer)
{
    struct Case {
        int seconds;
        QString shown;
        bool tappable;
    };
    // A positive value shows as a number and keeps the tap off. Zero or below shows the retry text
    // and attaches the tap. No case starts a timer.
    const Case cases[] = {{30, "30", false}, {0, text("Retry"), true}, {-3, text("Retry"), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        phone->updateCodeTime(c.seconds, false);
        EXPECT_EQ(phone->timeLabel()->text(), c.shown);
        EXPECT_EQ(phone->isCodeTapAttached(false), c.tappable);
        EXPECT_FALSE(phone->isCounting(false));
    }
    // No post after three seconds shows that no timer began.
    clock->advance(3s);
    EXPECT_TRUE(phonePosts.isEmpty());
}

TEST_F(CountdownTest, ZeroFromElsewhereStopsARunningCountdown)
{
    phone->startChangeTime();
    clock->advance(10s);
    // A zero from outside stops the timer before its own end.
    phone->updateCodeTime(0, false);
    EXPECT_FALSE(phone->isCounting(false));
    EXPECT_EQ(phone->timeLabel()->text(), text("Retry"));
    // Cast because size() returns a qsizetype.
    const int posted = int(phonePosts.size());
    clock->advance(5s);
    EXPECT_EQ(phonePosts.size(), posted);
    phone->startChangeTime();  // a new code may be asked for again
    EXPECT_EQ(phone->timeLabel()->text(), "60");
}

TEST_F(CountdownTest, TapNeedsRowOneAndWaitsForTheWindow)
{
    int asked = 0;
    // The block checks that it is asked with flag true and counts the requests.
    phone->setVerifyCodeClick([&](bool flag) {
        EXPECT_TRUE(flag);
        ++asked;
    });
    // With no phone number, a tap asks nothing, shows the enter-phone error and stays attached.
    tap(phone->timeLabel());
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(phone->errorMsgLabel()->text(), text("EnterPhoneNum"));
    EXPECT_TRUE(phone->isCodeTapAttached(false));

    phone->firstField()->insert("13800138000");
    tap(phone->timeLabel());
    tap(phone->timeLabel());  // the window works: a second tap does nothing
    EXPECT_EQ(asked, 1);
    // addAction(false) reopens the window after a failed request, so the next tap asks again.
    phone->addAction(false);  // the code request failed
    tap(phone->timeLabel());
    EXPECT_EQ(asked, 2);

    int emailAsked = 0;
    email->setVerifyCodeClick([&](bool) { ++emailAsked; });
    // The e-mail row follows the same rule with its own error text.
    tap(email->emailTimeLabel());
    EXPECT_EQ(email->errorMsgLabel()->text(), text("EnterEmailAccount"));
    email->firstField()->insert("a@b.cn");
    tap(email->emailTimeLabel());
    EXPECT_EQ(emailAsked, 1);
}

TEST_F(CountdownTest, ACountdownOutlivesItsClosedForm)
{
    // The timer keeps posting and storing after the form is deleted at 20 s, and reaches 0 after
    // the remaining 40 s.
    phone->startChangeTime();
    clock->advance(20s);
    delete phone;
    clock->advance(40s);
    EXPECT_EQ(phonePosts.size(), 60);
    EXPECT_EQ(phonePosts.last(), 0);
    EXPECT_EQ(cache().getCodeTimeWithKey(CacheManager::kPhoneCodeTimeKey), 0);
}

}  // namespace
