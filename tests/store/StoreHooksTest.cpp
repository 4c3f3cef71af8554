// Core's store slots filled by the shared store service: the subscription after each sign-in,
// and the first order page behind the ad audience tag.
#include "StoreFixture.h"

#include "core/account/StatusViewModel.h"
#include "core/model/VLCardInfo.h"

namespace {

class StoreHooksTest : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        VLGdViewModel::installHooks();
        StatusViewModel::sharedBaseViewModel().setTag({});
    }
    static VLGdViewModel& shared() { return VLGdViewModel::sharedBaseViewModel(); }

    // One more round trip to the stand-in, so that anything sent before it has arrived.
    void roundTrip()
    {
        Outcome o;
        shared().getFirstPageOrdersCompletetion(o.ordersCompletion());
        wait(o);
    }

    void buyAndPay(qint64 goodsId, qint64 categoryId)
    {
        auto line = std::make_shared<VLMakeOrderGdsInfo>();
        line->goodsId = goodsId;
        line->categoryId = categoryId;
        line->count = 1;
        Outcome o;
        shared().buyGoodsWithSalesPromotion(false, 0, 0, 0, "", {line}, "plan", o.completion());
        wait(o);
        ASSERT_EQ(o.status, 1) << qPrintable(o.msg);
        ASSERT_TRUE(devservice::payOrder(data.path(), shared().currentOrder()->orderId));
    }

    void refreshAndWaitForTag(const QString& tag)
    {
        Outcome o;
        users().refreshUser([&o](bool ok, int s, const QString& m) { o.take(ok, s, m); });
        wait(o);
        ASSERT_TRUE(testsupport::waitUntil([&] { return StatusViewModel::sharedBaseViewModel().tag() == QStringList{tag}; }))
            << qPrintable(StatusViewModel::sharedBaseViewModel().tag().join(','));
    }
};

TEST_F(StoreHooksTest, EachSignInAsksForTheSubscriptionOnce)
{
    const std::shared_ptr<SubscriptionInfo> before = shared().subscriptionInfo();
    signIn("subscriber@example.org");
    // The answer is unpacked off the main thread: a later request's answer may be handled first,
    // so the one to this ask is waited for itself.
    ASSERT_TRUE(testsupport::waitUntil([&] { return shared().subscriptionInfo() != before; }))
        << "the subscription's answer was never handled";
    ASSERT_TRUE(shared().subscriptionInfo());
    EXPECT_EQ(shared().subscriptionInfo()->status, "UNSUBSCRIBED");
    roundTrip();
    const QList<QVariantMap> asked = requestsTo(kSubscriptionPath);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].value("userId").toLongLong(), users().user()->userId);
}

TEST_F(StoreHooksTest, WithSubscriptionsOffASignInSendsNothing)
{
    setSubscriptions(false);
    signIn("nosub@example.org");
    roundTrip();
    EXPECT_TRUE(requestsTo(kSubscriptionPath).isEmpty());
}

TEST_F(StoreHooksTest, APaidOrderMakesAMemberAnOrderingMember)
{
    signIn("payer@example.org");
    buyAndPay(1011, devservice::kVipCategoryId);
    refreshAndWaitForTag("OrderVipUser");
    EXPECT_EQ(users().user()->groupName, "vandrel_vip");
}

TEST_F(StoreHooksTest, AMemberWithoutAPaidOrderIsNoOrderingMember)
{
    signIn("gifted@example.org");
    // Membership from an exchange coupon, not from an order.
    WINetworkClient& api = WINetworkClient::sharedWINetworkClient();
    const auto user = users().user();
    Outcome o;
    api.getMyCardListWithUserId(user->userId, user->token, 0, 3, 1, 20,
                                [&o](bool ok, int s, const std::optional<QString>& m, const QVariant& f) {
                                    o.take(ok, s, m.value_or(QString()));
                                    o.fields = f;
                                });
    wait(o);
    const auto coupons = VLCardInfo::dictArrayToInfoArrayWithDictArray(o.fields.toMap().value("coupons"));
    ASSERT_EQ(coupons.size(), 1);
    api.useCardWithUserId(user->userId, user->token, coupons.first()->cardId,
                          [&o](bool ok, int s, const std::optional<QString>& m, const QVariant&) {
                              o.take(ok, s, m.value_or(QString()));
                          });
    wait(o, 2);
    ASSERT_EQ(o.status, 1);
    refreshAndWaitForTag("NoOrderVipUser");
    EXPECT_TRUE(shared().orderArray().isEmpty());
}

}  // namespace
