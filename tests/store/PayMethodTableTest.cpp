// The bundled pay-method table: sealed from its committed source, and the names it gives a
// subscription.
#include "StoreFixture.h"

#include "core/crypto/WICEncryptHelper.h"
#include "platform/Resources.h"

namespace {

QString committedSource()
{
    QFile file(testsupport::sourceDir() + "/resources/paydict.source.json");
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(file.fileName());
    return QString::fromUtf8(file.readAll());
}

TEST(PayMethodTable, TheBundledTableIsTheCommittedSourceSealed)
{
    using platform::settings::Key;
    const QString path = platform::resources::pathForResource("paydict", "txt");
    ASSERT_FALSE(path.isNull());
    const WICEncryptHelper helper(platform::settings::text(Key::PayMethodKey), platform::settings::text(Key::PayMethodIv),
                                  platform::settings::text(Key::PayMethodSalt));
    const std::optional<QString> plain = helper.aes128DecryptString(QString::fromUtf8(platform::resources::read(path)));
    ASSERT_TRUE(plain) << "resources/paydict.txt does not open with the pay-method key set: run velmo-paydict";
    EXPECT_EQ(*plain, committedSource()) << "resources/paydict.txt is out of date: run velmo-paydict";
    EXPECT_TRUE(platform::resources::pathForResource("paydict.source.json").isNull());
}

TEST(PayMethodTable, EachCodeHasItsNameAndAnUnknownCodeTheFirst)
{
    const QVariantMap table = WICDictJsonMapper::jsonStringToDict(committedSource()).value_or(QVariantMap());
    const QStringList codes = table.value("paykey").toStringList();
    const QStringList names = table.value("payvalue").toStringList();
    ASSERT_EQ(codes.size(), names.size());
    for (const char* code : {"WEIXIN_QR_CODE", "ALI_QR_CODE", "ALI_SUBSCRIPTION", "AppStore"}) {
        SCOPED_TRACE(code);
        ASSERT_TRUE(codes.contains(code));
        EXPECT_EQ(SubscriptionInfo::getPlatformWithPayMethod(code), names.at(codes.indexOf(code)));
    }
    EXPECT_EQ(SubscriptionInfo::getPlatformWithPayMethod("ALI_SUBSCRIPTION"), "支付宝自动续费");
    // The fallback name must not let a second subscription through as an App Store one.
    EXPECT_NE(codes.first(), "AppStore");
    EXPECT_EQ(SubscriptionInfo::getPlatformWithPayMethod("PAYPAL"), names.first());
    EXPECT_EQ(SubscriptionInfo::getPlatformWithPayMethod(QString()), names.first());
    EXPECT_NE(names.first(), SubscriptionInfo::getPlatformWithPayMethod("AppStore"));
}

class SubscriptionTest : public StoreFixture {};

TEST_F(SubscriptionTest, APaidSubscriptionShowsItsPayMethodsName)
{
    signIn("renewer@example.org");
    auto line = std::make_shared<VLMakeOrderGdsInfo>();
    line->goodsId = 1031;
    line->categoryId = devservice::kVipSubscriptionCategoryId;
    line->count = 1;
    Outcome o;
    store->buyGoodsWithSalesPromotion(false, 0, 0, 0, "", {line}, "VIP连续包月", o.completion());
    wait(o);
    ASSERT_EQ(o.status, 1) << qPrintable(o.msg);
    const auto order = store->currentOrder();
    store->pyOrderWithOrderId(order->orderId, order->orderCode, "ALI_SUBSCRIPTION", order->subject, "",
                              o.fieldsCompletion());
    wait(o, 2);
    ASSERT_EQ(o.status, 1) << qPrintable(o.msg);
    ASSERT_TRUE(devservice::payOrder(data.path(), order->orderId));

    store->querySubscriptionCompletetion(o.completion());
    wait(o, 3);
    ASSERT_EQ(o.status, 1);
    const auto info = store->subscriptionInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->status, "EFFECTIVE");
    EXPECT_EQ(info->productCode, "vip_month_subscription");
    EXPECT_EQ(info->platform, "支付宝自动续费");

    // Switched off: answered at once, the state kept, nothing sent.
    setSubscriptions(false);
    store->querySubscriptionCompletetion(o.completion());
    ASSERT_EQ(o.calls, 4);
    EXPECT_FALSE(o.success);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.msg, "");
    EXPECT_EQ(store->subscriptionInfo(), info);
    EXPECT_EQ(requestsTo(kSubscriptionPath).size(), 1);
}

}  // namespace
