/*
 * Tests the coupon gift popup. A VLGivePopBox is built over a test window, and its give callback
 * only records each request with its completion, so each test decides when and how a request is
 * answered. SetUp installs a current user with id 123 and saves the previous user; TearDown
 * restores it. A notification observer collects the coupons the box posts after a successful give,
 * and storeui::Analytics collects the alert texts the box records.
 */
#include "analytics/AnalyticsViewModel.h"
#include "core/account/UserViewModel.h"
#include "core/model/User.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "store/coupons/VLGivePopBox.h"
#include "StoreUiSupport.h"
#include "support/TestSupport.h"

#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// One recorded give request: the coupon id, the account as sent, and the completion the box is
// waiting on.
struct Give {
    qint32 cardId;
    QString account;
    CardViewModel::FieldsCompletion completion;
};

class GiveBox : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(800, 600);
        auto user = std::make_shared<User>();
        user->userId = 123;
        user->account = QStringLiteral("me@velmo.cn");
        previousUser = UserViewModel::sharedBaseViewModel().user();
        UserViewModel::sharedBaseViewModel().setUser(user);
        coupon = std::make_shared<VLCardInfo>();
        coupon->cardId = 77;
        // box is a QPointer because a successful give may take the box off the window or delete
        // it. Tests check the pointer before using it afterwards.
        box = new VLGivePopBox(&window, nullptr, [this](qint32 id, const QString& account, CardViewModel::FieldsCompletion done) {
            gives.push_back({id, account, std::move(done)});
        });
        box->setInfo(coupon);
        box->show();
        token = platform::NotificationCenter::defaultCenter().addObserver(
            VLGivePopBox::kGiveCardNotification, &window, [this](const platform::Notification& n) {
                // The notification carries a ModelPtr; it is cast back to VLCardInfo so it can be
                // compared with coupon by pointer.
                posted << std::dynamic_pointer_cast<VLCardInfo>(n.object.value<ModelPtr>());
            });
    }
    void TearDown() override
    {
        // Removing the observer and restoring the saved user keeps this fixture's state out of
        // later tests.
        platform::NotificationCenter::defaultCenter().removeObserver(token);
        UserViewModel::sharedBaseViewModel().setUser(previousUser);
    }
    void type(const QString& text)
    {
        box->emailField()->clear();
        QTest::keyClicks(box->emailField(), text);
    }

    storeui::Analytics analytics;
    QWidget window;
    std::shared_ptr<User> previousUser;
    std::shared_ptr<VLCardInfo> coupon;
    QPointer<VLGivePopBox> box;
    std::vector<Give> gives;
    QList<std::shared_ptr<VLCardInfo>> posted;
    platform::NotificationCenter::Token token;
};

}  // namespace

// filtered drops a trailing space but keeps inner ones. It cuts the text at an ideograph after the
// first character, while a leading ideograph is kept. The last two cases fix the range edge:
// U+9FFE cuts, U+9FFF is kept.
TEST(GiveBoxFilter, DropsATrailingSpaceAndCutsAtTheFirstIdeograph)
{
    const struct {
        const char* typed;
        const char* kept;
    } cases[] = {{"abc中文def", "abc"}, {"一23", "一23"}, {"12345 ", "12345"}, {"12 45", "12 45"}, {"", ""},
                 {"a\u9FFEb", "a"}, {"a\u9FFFb", "a\u9FFFb"}};
    for (const auto& c : cases)
        EXPECT_EQ(VLGivePopBox::filtered(QString::fromUtf8(c.typed)), QString::fromUtf8(c.kept)) << c.typed;
}

// Typing goes through the same filter, so the trailing space never reaches the field. Return
// neither sends a request nor shows an error.
TEST_F(GiveBox, TypingIsFilteredAndReturnSendsNothing)
{
    QTest::keyClicks(box->emailField(), QStringLiteral("12345 "));
    EXPECT_EQ(box->emailField()->text(), QStringLiteral("12345"));
    QTest::keyClick(box->emailField(), Qt::Key_Return);
    EXPECT_TRUE(gives.empty());
    EXPECT_TRUE(box->showErrorLabel()->text().isEmpty());
}

// Each listed input is refused with its message, no give is sent, and the shown messages are
// recorded in the same order under "AlertWords".
TEST_F(GiveBox, ChecksBeforeSendingAreShownAndRecorded)
{
    const struct {
        const char* typed;
        const char* message;
    } cases[] = {{"", "客官好像什么都没有输入呦"},
                 {"  123abc", "客官您输入的是自己的账号呦"},
                 {"me@velmo.cn", "客官您输入的是自己的账号呦"}};
    QStringList shown;
    for (const auto& c : cases) {
        box->emailField()->setText(QString::fromUtf8(c.typed));
        QTest::mouseClick(box->sureGiveBtn(), Qt::LeftButton);
        EXPECT_EQ(box->showErrorLabel()->text(), QString::fromUtf8(c.message)) << c.typed;
        shown << QString::fromUtf8(c.message);
    }
    EXPECT_TRUE(gives.empty());
    EXPECT_EQ(analytics.messages("AlertWords"), shown);

    // Another letter case and 0 pass the own-account checks.
    for (const char* typed : {"ME@velmo.cn", "0"}) {
        box->emailField()->setText(QLatin1String(typed));
        QTest::mouseClick(box->sureGiveBtn(), Qt::LeftButton);
    }
    // Both inputs pass, so two gives go out, and the account is sent as typed, with its letter
    // case unchanged.
    ASSERT_EQ(gives.size(), 2u);
    EXPECT_EQ(gives[0].cardId, 77);
    EXPECT_EQ(gives[0].account, QStringLiteral("ME@velmo.cn"));
}

// A completion with status 2, or with ok false, shows and records its message, posts nothing and
// leaves the box on the window. Only ok with status 1 posts the coupon and takes the box away.
TEST_F(GiveBox, OnlyStatusOnePostsTheCouponAndCloses)
{
    box->emailField()->setText(QStringLiteral("456"));
    QTest::mouseClick(box->sureGiveBtn(), Qt::LeftButton);
    ASSERT_EQ(gives.size(), 1u);
    gives[0].completion(true, 2, QStringLiteral("对方今日已领取"), QVariant());
    EXPECT_TRUE(posted.isEmpty());
    EXPECT_EQ(box->showErrorLabel()->text(), QStringLiteral("对方今日已领取"));
    EXPECT_EQ(box->parentWidget(), &window);
    gives[0].completion(false, -3, QStringLiteral("账号不存在"), QVariant());
    EXPECT_EQ(box->showErrorLabel()->text(), QStringLiteral("账号不存在"));
    EXPECT_EQ(analytics.messages("AlertWords"), (QStringList{QStringLiteral("对方今日已领取"), QStringLiteral("账号不存在")}));

    QTest::mouseClick(box->sureGiveBtn(), Qt::LeftButton);
    ASSERT_EQ(gives.size(), 2u);
    gives[1].completion(true, 1, QString(), QVariant());
    ASSERT_EQ(posted.size(), 1);
    EXPECT_EQ(posted[0], coupon);
    // After success the box is either deleted, leaving the QPointer null, or reparented off the
    // window; both outcomes pass.
    EXPECT_TRUE(!box || box->parentWidget() != &window);
}

// With no coupon set, the confirm click neither sends a request nor shows an error, even for valid
// input.
TEST_F(GiveBox, WithoutACouponTheConfirmButtonDoesNothing)
{
    box->setInfo(nullptr);
    box->emailField()->setText(QStringLiteral("456"));
    QTest::mouseClick(box->sureGiveBtn(), Qt::LeftButton);
    EXPECT_TRUE(gives.empty());
    EXPECT_TRUE(box->showErrorLabel()->text().isEmpty());
}
