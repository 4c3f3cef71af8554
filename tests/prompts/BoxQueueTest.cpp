// The prompt-box queue with offscreen widgets over a window of the test: one box at a time, boxes
// that cannot be shown leave at once, and every answer moves the queue on.
#include "PromptsTestSupport.h"

#include "app/AppHooks.h"
#include "core/model/VLCardInfo.h"

#include <QPointer>

using namespace promptstest;

namespace {

// Stand-ins for the box views: each records what it was asked to show and keeps its blocks so the
// test can answer as the user would.
class BoxQueueTest : public PromptsFixture {
public:
    void SetUp() override
    {
        PromptsFixture::SetUp();
        // The replacements are installed after the base SetUp, so they take the place of whatever
        // hooks the fixture set.
        installStandIns();
    }

    // Replaces the prompt and app hooks with recorders. Each appends a code to shown, and the
    // hooks that receive button callbacks keep them in fields so a test can press a button by
    // calling them. Table tests call this again for each case to undo the previous case's changes.
    void installStandIns()
    {
        PromptsHooks& prompts = PromptsHooks::shared();
        // Returning true tells the queue the box was shown; the host must be the test window.
        prompts.showVersionBox = [this](QWidget* host) {
            shown << "1";
            EXPECT_EQ(host, window.get());
            return true;
        };
        prompts.skipBoxAntiFraudView = [this](QWidget* host) {
            shown << "8";
            EXPECT_EQ(host, window.get());
            return true;
        };
        AppHooks& app = AppHooks::shared();
        // The queue asks for unseen cards through this hook, so a case controls it by setting the
        // unseen field.
        app.notShowedCards = [this] { return unseen; };
        app.showRewardView = [this](QWidget* host, const AppHooks::CardList& cards, int awardType,
                                    std::function<void(int, const AppHooks::CardPtr&)> use,
                                    std::function<void()> close) -> QWidget* {
            // Records, for example, "reward2:2" for award type 2 with two cards.
            shown << QStringLiteral("reward%1:%2").arg(awardType).arg(cards.size());
            useCard = std::move(use);
            closeCard = std::move(close);
            // A child of the host is returned so the queue receives a non-null view.
            return new QWidget(host);
        };
        app.showVipGuideView = [this](QWidget* host, std::function<void()> up,
                                      std::function<void()> down) -> QWidget* {
            shown << "6";
            upClick = std::move(up);
            downClick = std::move(down);
            return new QWidget(host);
        };
        // The completion is kept rather than called, so the test decides when and how the query
        // answers; until then the queue waits.
        app.queryRewardWithRewardType = [this](int type, AppHooks::RewardCompletion completion) {
            shown << QStringLiteral("query%1").arg(type);
            rewardAnswer = std::move(completion);
        };
        app.skipVipWithCardInfo = [this](const AppHooks::CardPtr& card) { vipCards << card; };
    }

    static AppHooks::CardPtr card(qint32 id)
    {
        auto c = std::make_shared<VLCardInfo>();
        c->cardId = id;
        return c;
    }

    // Idle means nothing is waiting in the queue and no box is marked as showing.
    bool idle() const { return boxes().array().isEmpty() && !boxes().isCurrentShow(); }

    QStringList shown;
    AppHooks::CardList unseen;
    std::function<void(int, const AppHooks::CardPtr&)> useCard;
    std::function<void()> closeCard;
    std::function<void()> upClick;
    std::function<void()> downClick;
    // Reset to null in each case, so the check after enqueue can tell whether this case's query
    // actually ran.
    AppHooks::RewardCompletion rewardAnswer;
    QList<AppHooks::CardPtr> vipCards;
};

}  // namespace

TEST_F(BoxQueueTest, OneBoxAtATimeInTheOrderQueued)
{
    // The anti-fraud box shows at once; the version box only joins the queue behind it, and the
    // array holds both codes as strings with the shown one first.
    boxes().enqueue(SkipBoxManager::kAntiFraudBox);
    boxes().enqueue(SkipBoxManager::kVersionBox);
    EXPECT_EQ(shown, QStringList{"8"}) << "the reminder waits while the notice is on screen";
    EXPECT_EQ(boxes().array(), (QStringList{"8", "1"}));

    // Answering the box on screen removes "8" from the front and shows "1".
    boxes().clickAfterShowBox();
    EXPECT_EQ(shown, (QStringList{"8", "1"}));
    EXPECT_EQ(boxes().array(), QStringList{"1"});
    EXPECT_TRUE(boxes().isCurrentShow());

    boxes().clickAfterShowBox();
    EXPECT_TRUE(idle());
}

TEST_F(BoxQueueTest, ABoxThatCannotBeShownLeavesAtOnce)
{
    struct Case {
        const char* name;
        quint32 code;
        std::function<void(BoxQueueTest&)> arrange;
    };
    // Each case leaves the queue unable to show its box: no unseen cards, no prepared
    // interstitial, the unknown code 3, a show hook that returns false, or a needed hook emptied.
    const std::vector<Case> cases = {
        {"coupons with none unseen", SkipBoxManager::kNotShowedCardsBox, [](BoxQueueTest&) {}},
        {"interstitial with none prepared", SkipBoxManager::kActivateAdBox, [](BoxQueueTest&) {}},
        {"a code outside the table", 3, [](BoxQueueTest&) {}},
        {"update with none due", SkipBoxManager::kVersionBox,
         [](BoxQueueTest& t) {
             // The hook runs but returns false, which tells the queue nothing was shown.
             PromptsHooks::shared().showVersionBox = [&t](QWidget*) {
                 t.shown << "1";
                 return false;
             };
         }},
        {"coupon view missing", SkipBoxManager::kNotShowedCardsBox,
         [](BoxQueueTest& t) {
             t.unseen = {card(1)};
             AppHooks::shared().showRewardView = {};
         }},
        {"VIP guide view missing", SkipBoxManager::kVipGuideBox,
         [](BoxQueueTest&) { AppHooks::shared().showVipGuideView = {}; }},
        {"reward query missing", SkipBoxManager::kNewUserCardBox,
         [](BoxQueueTest&) { AppHooks::shared().queryRewardWithRewardType = {}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Recorded data and hooks are reset so that a hook emptied in one case does not carry into
        // the next.
        shown.clear();
        unseen.clear();
        installStandIns();
        c.arrange(*this);
        boxes().enqueue(c.code);
        EXPECT_TRUE(idle());
        // A code queued afterwards shows its box at once.
        shown.clear();
        // A box queued next shows at once, which proves the failed entry did not block the queue.
        boxes().enqueue(SkipBoxManager::kAntiFraudBox);
        EXPECT_EQ(shown, QStringList{"8"});
        EXPECT_EQ(boxes().array(), QStringList{"8"});
        boxes().clickAfterShowBox();
        // ASSERT, so a stuck queue stops the loop instead of failing every later case.
        ASSERT_TRUE(idle());
    }
}

TEST_F(BoxQueueTest, WithoutAMainWindowEveryCodeLeavesAtOnce)
{
    // An unseen card and a prepared interstitial would let boxes show, but the window provider
    // returns null, so each code must still leave.
    unseen = {card(1)};
    QWidget interstitial;
    boxes().setTmpShowInView(&interstitial);
    boxes().setMainWindowProvider([] { return nullptr; });
    for (quint32 code : {1u, 2u, 4u, 6u, 7u, 8u}) {
        SCOPED_TRACE(code);
        boxes().enqueue(code);
        EXPECT_TRUE(idle());
    }
    EXPECT_TRUE(shown.isEmpty());
    // The interstitial was never given a parent.
    EXPECT_EQ(interstitial.parentWidget(), nullptr);
}

TEST_F(BoxQueueTest, UnseenCouponsShowAndTheirButtonsMoveTheQueueOn)
{
    unseen = {card(1), card(2)};
    struct Case {
        const char* name;
        std::shared_ptr<User> user;
        bool useIt;
        int logins;
        int vipPages;
        const char* click;
    };
    // Per the case names, a guest or no user gets a sign-in prompt instead of the VIP page, a full
    // account opens the VIP page with the used card, and closing does neither.
    const std::vector<Case> cases = {
        {"guest uses a coupon", account(4, true), true, 1, 0, "立即使用"},
        {"nobody uses a coupon", nullptr, true, 1, 0, "立即使用"},
        {"full account uses a coupon", account(4, false), true, 0, 1, "立即使用"},
        {"closed", account(4, false), false, 0, 0, "其他"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        users().setUser(c.user);
        logins = 0;
        vipCards.clear();
        shown.clear();
        // Clears queued analytics messages so each case counts only its own events.
        env.analytics->sdk->messageQueue()->deleteAll();
        boxes().enqueue(SkipBoxManager::kNotShowedCardsBox);
        // The anti-fraud box is queued behind the coupons box and may show only once the coupons
        // are answered.
        boxes().enqueue(SkipBoxManager::kAntiFraudBox);
        EXPECT_EQ(shown, QStringList{"reward2:2"});
        if (c.useIt)
            useCard(1, unseen[1]);
        else
            closeCard();
        EXPECT_EQ(logins, c.logins);
        ASSERT_EQ(vipCards.size(), c.vipPages);
        if (c.vipPages) {
            EXPECT_EQ(vipCards[0], unseen[1]);
        }
        EXPECT_EQ(shown, (QStringList{"reward2:2", "8"})) << "the queue moved on";
        const QList<QJsonObject> clicks = env.events("AlertPopupClick");
        ASSERT_EQ(clicks.size(), 1);
        EXPECT_EQ(clicks[0].value("page_title").toString(), "新到卡券");
        EXPECT_EQ(clicks[0].value("msg").toString(), c.click);
        EXPECT_EQ(env.events("AlertPopup").size(), 1);
        // Answers the anti-fraud box so the queue is empty before the next case.
        boxes().clickAfterShowBox();
        ASSERT_TRUE(idle());
    }
}

TEST_F(BoxQueueTest, NewUserRewardHoldsTheQueueOnlyUntilItsAnswer)
{
    struct Case {
        const char* name;
        bool success;
        int status;
        AppHooks::CardList cards;
        bool reward;
    };
    // A failure, status -1, or status 1 without cards all just move on; only status 1 with cards
    // shows the reward view, with award type 1.
    const std::vector<Case> cases = {
        {"failed query", false, 0, {}, false},
        {"refused", true, -1, {card(5)}, false},
        {"no coupons", true, 1, {}, false},
        {"coupons", true, 1, {card(5)}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shown.clear();
        rewardAnswer = nullptr;
        boxes().enqueue(SkipBoxManager::kNewUserCardBox);
        boxes().enqueue(SkipBoxManager::kAntiFraudBox);
        // The query runs with type 1, and the anti-fraud box waits behind it.
        EXPECT_EQ(shown, QStringList{"query1"}) << "the queue waits for the answer";
        ASSERT_TRUE(rewardAnswer);
        rewardAnswer(c.success, c.status, "msg", c.cards);
        // If the second answer showed another reward view or advanced the queue again, the checks
        // on shown and on the array below would fail.
        rewardAnswer(c.success, c.status, "msg", c.cards);  // a second answer changes nothing
        if (c.reward) {
            EXPECT_EQ(shown, (QStringList{"query1", "reward1:1"}));
            // Closing the reward view answers that box, so "8" shows next.
            closeCard();
        }
        EXPECT_EQ(shown.last(), "8");
        EXPECT_EQ(boxes().array(), QStringList{"8"});
        boxes().clickAfterShowBox();
        ASSERT_TRUE(idle());
    }
}

TEST_F(BoxQueueTest, VipGuideButtons)
{
    boxes().enqueue(SkipBoxManager::kVipGuideBox);
    EXPECT_EQ(shown, QStringList{"6"});
    // The up button ends the box and opens the VIP page with selectIndex 0.
    upClick();
    EXPECT_TRUE(idle());
    EXPECT_EQ(skips, (QList<QVariantMap>{{{"pageName", "vip"}, {"selectIndex", 0}, {"showTip", 0}}}));

    boxes().enqueue(SkipBoxManager::kVipGuideBox);
    // The down button ends the box without opening a page, so skips still holds one entry.
    downClick();
    EXPECT_TRUE(idle());
    EXPECT_EQ(skips.size(), 1);
    QStringList clicks;
    for (const QJsonObject& e : env.events("AlertPopupClick"))
        clicks << e.value("page_title").toString() + '/' + e.value("msg").toString();
    // One click event is logged per button, with the box title and the button's text.
    EXPECT_EQ(clicks, (QStringList{"会员引导/升级会员", "会员引导/其他"}));
}

TEST_F(BoxQueueTest, ActivationInterstitialWaitsForItsTurnAndRoutesItsClick)
{
    boxes().enqueue(SkipBoxManager::kAntiFraudBox);
    // QPointer, so if the queue deleted the widget the checks would see null instead of a dangling
    // pointer; the test deletes it at the end.
    QPointer<QWidget> ad = new QWidget;
    boxes().queueActivateAd(ad);
    // An interstitial queued behind the anti-fraud box is not shown yet, so it has no parent.
    EXPECT_EQ(ad->parentWidget(), nullptr) << "not shown while the notice is up";

    // Once the anti-fraud box is answered, the interstitial covers the whole window and one
    // AlertPopup event is logged.
    boxes().clickAfterShowBox();
    ASSERT_EQ(ad->parentWidget(), window.get());
    EXPECT_TRUE(ad->isVisible());
    EXPECT_EQ(ad->geometry(), window->rect());
    const QList<QJsonObject> popups = env.events("AlertPopup");
    ASSERT_EQ(popups.size(), 1);
    EXPECT_EQ(popups[0].value("page_title").toString(), "激活赠送");

    // The click must route the link to the VIP page with selectIndex 1, log one VandrelAd event at
    // position "2100", release the held interstitial and end the box.
    boxes().activateAdClicked("新人礼", "//myVip?page=svip", 2100);
    EXPECT_TRUE(idle());
    EXPECT_EQ(boxes().tmpShowInView(), nullptr);
    EXPECT_EQ(skips, (QList<QVariantMap>{{{"pageName", "vip"}, {"selectIndex", 1}, {"showTip", 0}}}));
    const QList<QJsonObject> ads = env.events("VandrelAd");
    ASSERT_EQ(ads.size(), 1);
    EXPECT_EQ(ads[0].value("page_position").toString(), "2100");
    delete ad;

    // A box-4 entry whose interstitial was used already finds none and leaves.
    boxes().enqueue(SkipBoxManager::kActivateAdBox);
    EXPECT_TRUE(idle());
}
