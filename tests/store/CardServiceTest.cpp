// The coupon service: coupon pages, the seen-coupon record behind the unseen-coupon check and the
// reward query, giving, cash coupons, price differences and the store tab of a coupon.
#include "StoreFixture.h"

#include "platform/Timer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include "store/service/CardViewModel.h"
#include "store/service/StoreHooks.h"

namespace {

using namespace std::chrono_literals;
using devservice::Reply;

// These are the endpoint paths under which the service logs requests; requestsTo and the routes
// match on them.
const QString kCouponListPath = QStringLiteral("/v4/coupon/list.do");
const QString kRewardPath = QStringLiteral("/v4/reward/queryReward.do");
const QString kGiftPath = QStringLiteral("/v4/coupon/gift.do");
const QString kCashPath = QStringLiteral("/v4/mall/coupons/cash/select.do");

// Type 2 is the coupon type that these tests page through as discounts; every coupon has a fee of
// 5 in its props.
QVariantMap couponDict(int id, int type = 2)
{
    return {{"id", id}, {"title", QStringLiteral("券%1").arg(id)}, {"couponType", type},
            {"props", QVariantMap{{"fee", 5}}}};
}

// The range is inclusive, and a first id past last yields an empty list, which is what a page past
// the end gets.
QVariantList couponsFrom(int first, int last, int type = 2)
{
    QVariantList list;
    for (int id = first; id <= last; ++id)
        list << couponDict(id, type);
    return list;
}

// Count stays −1 until a count completion arrives; the completion captures this, so the outcome
// has to outlive the request.
struct CardOutcome : Outcome {
    int count = -1;
    CardViewModel::CountCompletion countCompletion()
    {
        return [this](bool ok, int s, const QString& m, int n) {
            take(ok, s, m);
            count = n;
        };
    }
};

class CardServiceTest : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        cards = std::make_unique<CardViewModel>(users(), *store);
        // The hooks record each box id and in-app link the view model raises; the tests assert on
        // boxes and links.
        StoreHooks::shared().enqueue = [this](int box) { boxes << box; };
        CoreHooks::shared().skipInAppWithUrl = [this](const QString& url) { links << url; };
    }
    void TearDown() override
    {
        // The view model was built on users() and *store, so it is destroyed before the fixture's
        // teardown runs.
        cards.reset();
        StoreHooks::shared() = StoreHooks();
        StoreFixture::TearDown();
    }
    // A scripted coupon list does not look at the session; the user only has to be there.
    void fakeUser()
    {
        auto user = std::make_shared<User>();
        user->userId = 7;
        user->token = "tk";
        users().setUser(user);
    }
    // The discount list of `count` coupons, 20 a page, reporting `total` as its "total".
    void scriptDiscountList(int count, int total)
    {
        // The page size comes from the request. For example, page 3 of 20 gives first = 41 and
        // last = min(45, 60) = 45, which is five coupons. "total" is independent of count, so
        // tests can tell which figure the model keeps.
        service.route(kCouponListPath, [count, total](const devservice::Request& r) {
            const int page = r.param("page").toInt();
            const int size = r.param("pageSize").toInt();
            const int first = (page - 1) * size + 1;
            return Reply::ok(QVariantMap{{"coupons", couponsFrom(first, std::min(count, first + size - 1))},
                                         {"total", total},
                                         {"page", QVariantMap{{"current", page}, {"pageSize", size}, {"count", count}}}});
        });
    }
    void scriptCoupons(const Reply& reply)
    {
        service.route(kCouponListPath, [reply](const devservice::Request&) { return reply; });
    }
    QStringList recordKeys() const
    {
        return cards->tmpCashCardIdDict() ? cards->tmpCashCardIdDict()->keys() : QStringList{"<none>"};
    }
    // One more round trip to the stand-in, so that anything sent before it has arrived.
    void roundTrip()
    {
        Outcome o;
        // Any request would do here; waiting for this one's completion gives the event loop time
        // to deliver what was sent before it.
        store->getCurrencyWithPlatforms(QVariantList{"WEIXIN_QR_CODE"}, o.completion());
        wait(o);
    }
    // Runs one unseen-coupon check to its end; answers its found flag.
    bool check()
    {
        int calls = 0;
        bool found = false;
        cards->showNotShowedCardsWithAwardType(2, [&](bool f) {
            ++calls;
            found = f;
        });
        // The completion has to run exactly once; a second call would also show up here.
        EXPECT_TRUE(testsupport::waitUntil([&] { return calls > 0; }));
        EXPECT_EQ(calls, 1);
        return found;
    }
    // Whether a check returns at once, without a request and without its completion.
    bool checkIsGuarded()
    {
        // The request count is taken before the check; an unchanged count and no completion after
        // the round trip mean the check returned without doing anything.
        const qsizetype sent = requestsTo(kCouponListPath).size();
        int calls = 0;
        cards->showNotShowedCardsWithAwardType(2, [&](bool) { ++calls; });
        roundTrip();
        return calls == 0 && requestsTo(kCouponListPath).size() == sent;
    }

    std::unique_ptr<CardViewModel> cards;
    QList<int> boxes;
    QStringList links;
};

TEST_F(CardServiceTest, DiscountCouponsComePageByPage)
{
    fakeUser();
    // The page count (45) and the reported total (44) differ on purpose: the first page's total
    // comes out as 45 and a further page's as 44.
    scriptDiscountList(45, 44);
    CardOutcome o;
    cards->getCardWith(0, 2, o.countCompletion());
    wait(o);
    EXPECT_EQ(o.count, 20);
    EXPECT_EQ(cards->notUseDiscountArr().size(), 20);
    EXPECT_EQ(cards->disCountTotal(), 45);
    ASSERT_TRUE(cards->pageInfo());
    EXPECT_EQ(cards->pageInfo()->current, 1);
    // Only a further page writes the seen-coupon record; the first page leaves it absent.
    EXPECT_FALSE(cards->tmpCashCardIdDict()) << "a first page records nothing";
    const QVariantMap firstAsked = requestsTo(kCouponListPath).value(0);
    EXPECT_EQ(firstAsked.value("couponStatus").toInt(), 0);
    EXPECT_EQ(firstAsked.value("couponType").toInt(), 2);
    EXPECT_EQ(firstAsked.value("page").toInt(), 1);
    EXPECT_EQ(firstAsked.value("pageSize").toInt(), 20);
    EXPECT_EQ(firstAsked.value("currency").toString(), "CNY");

    cards->getMoreCardWith(0, 2, o.countCompletion());
    // Outcome counts completions across requests, so wait(o, 2) waits for the second one.
    wait(o, 2);
    EXPECT_EQ(o.count, 20);
    EXPECT_EQ(requestsTo(kCouponListPath).value(1).value("page").toInt(), 2);
    EXPECT_EQ(cards->notUseDiscountArr().size(), 40);
    EXPECT_EQ(cards->notUseDiscountArr().last()->cardId, 40);
    EXPECT_EQ(cards->disCountTotal(), 44) << "a further page takes the reply's total";
    EXPECT_EQ(cards->pageInfo()->current, 2);
    // The 21 keys are the 20 ids of page two (21 to 40) plus the "Requested" marker; page one's
    // ids are not among them.
    EXPECT_EQ(recordKeys().size(), 21);
    EXPECT_TRUE(recordKeys().contains("Requested"));
    EXPECT_TRUE(recordKeys().contains("21") && recordKeys().contains("40") && !recordKeys().contains("20"));

    // A refused further page changes nothing.
    scriptCoupons(Reply::error(-2, "忙"));
    cards->getMoreCardWith(0, 2, o.countCompletion());
    wait(o, 3);
    // A refused page reports count 0 and leaves both the list and the current page as they were.
    EXPECT_EQ(o.count, 0);
    EXPECT_EQ(cards->notUseDiscountArr().size(), 40);
    EXPECT_EQ(cards->pageInfo()->current, 2);
}

// The stand-in's dev route sets how many coupons an account holds.
TEST_F(CardServiceTest, AnAccountWithFortyFiveCouponsPagesThroughThemAll)
{
    signIn("many@example.org");
    QNetworkAccessManager web;
    auto devSet = [&](const QString& query) {
        // The reply is deleted when this lambda ends; if the wait times out, the status attribute
        // is not set and toInt() gives 0.
        std::unique_ptr<QNetworkReply> reply(
            web.get(QNetworkRequest(QUrl(service.baseUrl() + "/dev/coupons/discount?" + query))));
        EXPECT_TRUE(testsupport::waitUntil([&] { return reply->isFinished(); }));
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    };
    // The dev route answers 404 for an account with no sign-in and for a count of 1001; the
    // %40-encoded address is accepted.
    EXPECT_EQ(devSet("account=nobody@example.org&count=3"), 404);
    EXPECT_EQ(devSet("account=many@example.org&count=1001"), 404);
    ASSERT_EQ(devSet("account=many%40example.org&count=45&fee=8&categoryId=102"), 200);

    CardOutcome o;
    cards->getCardWith(0, 2, o.countCompletion());
    wait(o);
    EXPECT_EQ(o.count, 20);
    EXPECT_EQ(cards->disCountTotal(), 45);
    EXPECT_EQ(cards->pageInfo()->current, 1);
    const auto first = cards->notUseDiscountArr().first();
    ASSERT_TRUE(first->props);
    EXPECT_EQ(first->props->fee, 8);
    const auto ranges = modelsOf<VLCardProUsableRange>(first->props->usableRange);
    ASSERT_EQ(ranges.size(), 1);
    // The route's categoryId parameter becomes the single usable range of each coupon.
    EXPECT_EQ(ranges.first()->categoryId, devservice::kSvipCategoryId);
    // 45 coupons at 20 per page come as 20, 20 and then 5; o.calls + 1 waits for the completion of
    // the next request.
    for (int added : {20, 5}) {
        cards->getMoreCardWith(0, 2, o.countCompletion());
        wait(o, o.calls + 1);
        EXPECT_EQ(o.count, added);
    }
    EXPECT_EQ(cards->notUseDiscountArr().size(), 45);
    EXPECT_EQ(cards->disCountTotal(), 45);

    // None at all.
    ASSERT_EQ(devSet("account=many%40example.org&count=0"), 200);
    // After the count is set to 0, a fresh first page reports no coupons and a total of 0.
    cards->getCardWith(0, 2, o.countCompletion());
    wait(o, o.calls + 1);
    EXPECT_EQ(o.count, 0);
    EXPECT_EQ(cards->disCountTotal(), 0);
}

TEST_F(CardServiceTest, AFurtherPageOfAnEmptyListSendsNothing)
{
    fakeUser();
    CardOutcome o;
    cards->getMoreCardWith(0, 2, o.countCompletion());
    // With no first page loaded, the further-page call fails before it returns: there is one
    // completion, with status 0, a null message and count 0.
    ASSERT_EQ(o.calls, 1);
    EXPECT_FALSE(o.success);
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(o.msg.isNull());
    EXPECT_EQ(o.count, 0);
    // List type 1 has not been loaded either, so it also fails at once.
    cards->getMoreCardWith(1, 2, o.countCompletion());  // no such list
    EXPECT_EQ(o.calls, 2);
    roundTrip();
    EXPECT_TRUE(requestsTo(kCouponListPath).isEmpty());
}

TEST_F(CardServiceTest, UnseenCouponsAreReportedOnceAndAtMostEveryTwentySeconds)
{
    fakeUser();
    platform::FakeClock clock;
    scriptCoupons(Reply::ok(QVariantMap{{"coupons", couponsFrom(1, 3)}}));
    // The first check fills the record with coupons 1 to 3 and the "Requested" marker, and raises
    // no box.
    EXPECT_FALSE(check()) << "the first check only records";
    EXPECT_EQ(recordKeys(), (QStringList{"1", "2", "3", "Requested"}));
    EXPECT_TRUE(boxes.isEmpty());

    clock.advance(30s);
    scriptCoupons(Reply::ok(QVariantMap{{"coupons", couponsFrom(1, 4)}}));
    // 30 seconds on, coupon 4 is the only id missing from the record, so it is reported and one
    // box is queued.
    EXPECT_TRUE(check());
    ASSERT_EQ(cards->notShowedCards().size(), 1);
    EXPECT_EQ(cards->notShowedCards().first()->cardId, 4);
    EXPECT_EQ(boxes, QList<int>{StoreHooks::kUnseenCouponsBox});

    clock.advance(10s);
    // Ten seconds after a check is inside the twenty-second guard.
    EXPECT_TRUE(checkIsGuarded());

    // After the guard, a check finds nothing new: coupon 4 was reported once.
    clock.advance(10s);
    // Twenty seconds after the last check the guard is over, but coupon 4 is already recorded, so
    // nothing new is found and no second box is queued.
    EXPECT_FALSE(check());
    EXPECT_EQ(boxes.size(), 1);
}

TEST_F(CardServiceTest, AFailedCheckStillStartsTheGuard)
{
    fakeUser();
    platform::FakeClock clock;
    scriptCoupons(Reply::error(-1, "忙"));
    // A refused list still counts as a check for the guard, though nothing is recorded.
    EXPECT_FALSE(check());
    EXPECT_FALSE(cards->tmpCashCardIdDict()) << "nothing fetched, nothing recorded";
    // 19 seconds is still guarded; at exactly 20 the check goes out.
    clock.advance(19s);
    EXPECT_TRUE(checkIsGuarded());
    clock.advance(1s);
    scriptCoupons(Reply::ok(QVariantMap{{"coupons", QVariantList()}}));
    EXPECT_FALSE(check());
    // Even an empty list writes the record, and the "Requested" marker is its only key.
    EXPECT_EQ(recordKeys(), QStringList{"Requested"}) << "an empty list still counts as fetched";
}

TEST_F(CardServiceTest, RewardCouponsGoOutASecondLaterAndOnlyDiscountsAreRecorded)
{
    fakeUser();
    // The reward query is held back by the fake clock: at 999 ms nothing has been sent, and at
    // 1000 ms the request goes out.
    platform::FakeClock clock;
    service.route(kRewardPath, [](const devservice::Request&) {
        return Reply::ok(QVariantMap{{"coupons", QVariantList{couponDict(8, 2), couponDict(9, 3)}}});
    });
    int calls = 0;
    std::optional<CardViewModel::CardList> got;
    cards->queryRewardWithRewardType(1, [&](bool, int status, const QString&, const std::optional<CardViewModel::CardList>& c) {
        ++calls;
        EXPECT_EQ(status, 1);
        got = c;
    });
    clock.advance(999ms);
    roundTrip();
    EXPECT_TRUE(requestsTo(kRewardPath).isEmpty());
    clock.advance(1ms);
    ASSERT_TRUE(testsupport::waitUntil([&] { return calls > 0; }));
    ASSERT_EQ(requestsTo(kRewardPath).size(), 1);
    EXPECT_EQ(requestsTo(kRewardPath).first().value("rewardType").toInt(), 1);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 2);
    // Both coupons are returned to the caller, but only the type-2 one (id 8) enters the record;
    // the type-3 one (id 9) does not.
    EXPECT_EQ(recordKeys(), QStringList{"8"});
}

TEST_F(CardServiceTest, GivingNamesTheAccountsKindAndPassesTheAnswerOn)
{
    signIn("giver@example.org");
    CardOutcome list;
    cards->getCardWith(0, 2, list.countCompletion());
    wait(list);
    ASSERT_GT(list.count, 0);
    const qint32 coupon = cards->notUseDiscountArr().first()->cardId;
    const struct Case {
        const char* account;
        int accountType;
    } cases[] = {{"a@b.cn", 4}, {"12345", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account);
        Outcome o;
        cards->giveCardWithCardId(coupon, c.account, o.fieldsCompletion());
        wait(o);
        EXPECT_EQ(o.status, -3);
        EXPECT_FALSE(o.msg.isEmpty());
        const QVariantMap sent = requestsTo(kGiftPath).last();
        EXPECT_EQ(sent.value("accountType").toInt(), c.accountType);
        EXPECT_EQ(sent.value("give").toString(), c.account);
        EXPECT_EQ(sent.value("couponId").toInt(), coupon);
    }
}

TEST_F(CardServiceTest, CashCouponsFitAnOrdersGoods)
{
    signIn("cash@example.org");
    int calls = 0;
    // With no goods, no completion has run by the time the call returns.
    cards->selectOrderCashCardWithSelectCashCardGoodsArray({}, [&](auto...) { ++calls; });
    EXPECT_EQ(calls, 0);

    auto line = std::make_shared<SelectCashCardGds>();
    line->goodsId = 1011;
    line->count = 1;
    std::optional<CardViewModel::CardList> got;
    cards->selectOrderCashCardWithSelectCashCardGoodsArray(
        {line}, [&](bool, int, const QString&, const std::optional<CardViewModel::CardList>& c) {
            ++calls;
            got = c;
        });
    ASSERT_TRUE(testsupport::waitUntil([&] { return calls > 0; }));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), 1);
    ASSERT_EQ(requestsTo(kCashPath).size(), 1);
    // Each goods line is sent as a map of goodsId and count under "goods".
    EXPECT_EQ(requestsTo(kCashPath).first().value("goods"), (QVariantList{QVariantMap{{"goodsId", 1011}, {"count", 1}}}));
}

TEST_F(CardServiceTest, PriceDifferencesComeFromThePriceTable)
{
    const QVariantList table{QVariantMap{{"goodsCode", "cc.holvane.major.a"}, {"numberPrice", 30}, {"currencyCode", "CNY"}},
                             QVariantMap{{"goodsCode", "cc.holvane.major.b"}, {"numberPrice", 18}, {"currencyCode", "CNY"}}};
    const struct Case {
        const char* what;
        std::optional<QVariantList> table;
        const char* a;
        const char* b;
        QString fee;
        QVariant orgFreePrice;
        QString currency;
    } cases[] = {
        {"both known", table, "vandrelvip.a", "vandrelvip.b", "12.00", 18, "CNY"},
        {"one known", table, "vandrelvip.a", "vandrelvip.z", "-1", "", "CNY"},
        {"no table", std::nullopt, "vandrelvip.a", "vandrelvip.b", "-1", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cache().setIPAInfo(c.table);
        const QVariantMap answer = cards->matchingGdCode(c.a, c.b);
        EXPECT_EQ(answer.value("fee").toString(), c.fee);
        EXPECT_EQ(answer.value("orgFreePrice"), c.orgFreePrice);
        EXPECT_EQ(answer.value("currencyCode").toString(), c.currency);
    }
    // The price table is cleared so later tests do not see it.
    cache().setIPAInfo(std::nullopt);
}

TEST_F(CardServiceTest, ACouponOpensTheStoreTabOfItsCategory)
{
    auto coupon = [](QList<qint64> categories) {
        auto card = std::make_shared<VLCardInfo>();
        card->props = std::make_shared<VLCardProperty>();
        for (qint64 id : categories) {
            auto range = std::make_shared<VLCardProUsableRange>();
            range->categoryId = id;
            card->props->usableRange.append(QVariant::fromValue(ModelPtr(range)));
        }
        return card;
    };
    // Before the categories are known, every coupon with a range goes to the VIP tab.
    cards->skipVipWithCardInfo(coupon({devservice::kSvipCategoryId}));
    EXPECT_EQ(links, QStringList{"//myVip?page=vip"});

    loadCategories();
    const struct Case {
        const char* what;
        QList<qint64> ranges;
        QStringList opened;
    } cases[] = {
        {"super-VIP range", {devservice::kSvipCategoryId}, {"//myVip?page=svip"}},
        {"VIP range", {devservice::kVipCategoryId}, {"//myVip?page=vip"}},
        {"neither", {900}, {"//myVip?page=vip"}},
        {"an unknown range before the deciding one", {900, devservice::kSvipCategoryId}, {"//myVip?page=svip"}},
        {"no range", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        links.clear();
        cards->skipVipWithCardInfo(coupon(c.ranges));
        EXPECT_EQ(links, c.opened);
    }
    links.clear();
    cards->skipVipWithCardInfo(nullptr);
    EXPECT_TRUE(links.isEmpty());
}

TEST_F(CardServiceTest, RedeemingAnExchangeCouponRefreshesTheAccount)
{
    signIn("redeemer@example.org");
    CardOutcome list;
    cards->getCardWith(0, 3, list.countCompletion());
    wait(list);
    ASSERT_EQ(list.count, 1);
    EXPECT_EQ(cards->exchangeTotal(), 1);
    Outcome o;
    cards->useCardWithCardId(cards->notUseExchangeArr().first()->cardId, o.completion());
    wait(o);
    ASSERT_EQ(o.status, 1);
    // The account's group changes only after a later refresh, so the test waits for it.
    EXPECT_TRUE(testsupport::waitUntil([] { return users().user() && users().user()->groupName == "vandrel_vip"; }));
}

}  // namespace
