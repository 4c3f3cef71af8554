// When the VIP guide is due: every third connect of the day, starting with the first, outside VIP
// time only, and never on the first connect of the application's first run.
#include "../core/store/StoreTestSupport.h"

#include "PromptsTestSupport.h"

#include "core/account/StatusViewModel.h"
#include "core/store/CacheManager.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"

using namespace promptstest;

namespace {

class VipGuideCountTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::UserDefaults::standard().reload();
        platform::clock::setSource([this] { return now; });
        firstRun = std::make_unique<StatusViewModel>(cache);  // a fresh store: the first run
        laterRun = std::make_unique<StatusViewModel>(cache);  // the same store again: a later run
        ASSERT_TRUE(firstRun->isFirstToApp());
        ASSERT_FALSE(laterRun->isFirstToApp());
        users().setUser(nullptr);
    }
    void TearDown() override
    {
        boxes().setStatusVM(StatusViewModel::sharedBaseViewModel());
        users().setUser(nullptr);
        platform::clock::setSource({});
        platform::UserDefaults::standard().reload();
    }

    static SkipBoxManager& boxes() { return SkipBoxManager::sharedManager(); }
    std::vector<bool> answers(int n)
    {
        std::vector<bool> out;
        for (int i = 0; i < n; ++i)
            out.push_back(boxes().showVipGuideBox());
        return out;
    }
    static std::shared_ptr<User> member(const QString& groupName)
    {
        auto user = std::make_shared<User>();
        user->userId = 7;
        user->token = QStringLiteral("tk");
        user->groupName = groupName;
        return user;
    }

    testsupport::ScopedHome home;
    StoreFile file;
    CacheManager cache{file.open()};
    std::unique_ptr<StatusViewModel> firstRun;
    std::unique_ptr<StatusViewModel> laterRun;
    QDateTime now{QDate(2025, 3, 9), QTime(23, 50)};
};

const std::vector<bool> kDay{true, false, false, true, false, false, true};

}  // namespace

TEST_F(VipGuideCountTest, EveryThirdConnectOfTheDayStartingWithTheFirst)
{
    boxes().setStatusVM(*laterRun);
    users().setUser(member("vandrel_common"));
    EXPECT_EQ(answers(7), kDay);

    // The next day counts from the start again.
    now = now.addSecs(20 * 60);
    EXPECT_EQ(answers(7), kDay);
}

TEST_F(VipGuideCountTest, FirstRunSkipsOnlyTheDaysFirstAnswer)
{
    boxes().setStatusVM(*firstRun);
    users().setUser(member("vandrel_guest"));
    std::vector<bool> expected = kDay;
    expected[0] = false;
    EXPECT_EQ(answers(7), expected);
}

TEST_F(VipGuideCountTest, VipTimeAnswersFalseAndResetsTheCounter)
{
    boxes().setStatusVM(*laterRun);
    users().setUser(member("vandrel_common"));
    answers(2);
    users().setUser(member("vandrel_svip"));
    EXPECT_EQ(answers(3), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(laterRun->getTodayKeyValue().value_or(QVariantMap()).value("ConnectedVPNCount").toInt(), 0);

    // Back outside VIP time the day starts over with a guide.
    users().setUser(member("vandrel_common"));
    EXPECT_EQ(answers(4), (std::vector<bool>{true, false, false, true}));
}
