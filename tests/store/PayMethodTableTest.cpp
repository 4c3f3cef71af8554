// The bundled pay-method table: sealed from its committed source, and the names it gives a
// subscription.
#include "StoreFixture.h"

#include "core/crypto/WICEncryptHelper.h"
#include "platform/Resources.h"

#include <QProcess>

namespace {

QString committedSource()
{
    // Reads the JSON source committed in the source tree.
    QFile file(testsupport::sourceDir() + "/resources/paydict.source.json");
    // A missing file fails the test but still returns an empty string.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(file.fileName());
    return QString::fromUtf8(file.readAll());
}

TEST(PayMethodTable, TheBundledTableIsTheCommittedSourceSealed)
{
    using platform::settings::Key;
    const QString path = platform::resources::pathForResource("paydict", "txt");
    ASSERT_FALSE(path.isNull());
    // The key, IV and salt are read from the settings' pay-method entries.
    const WICEncryptHelper helper(platform::settings::text(Key::PayMethodKey), platform::settings::text(Key::PayMethodIv),
                                  platform::settings::text(Key::PayMethodSalt));
    // An empty optional means the bundled text did not decrypt with this key set.
    const std::optional<QString> plain = helper.aes128DecryptString(QString::fromUtf8(platform::resources::read(path)));
    ASSERT_TRUE(plain) << "resources/paydict.txt does not open with the pay-method key set: run velmo-paydict";
    // The decrypted table must equal the committed source exactly.
    EXPECT_EQ(*plain, committedSource()) << "resources/paydict.txt is out of date: run velmo-paydict";
    // Only the sealed table is bundled as a resource, not its plain source.
    EXPECT_TRUE(platform::resources::pathForResource("paydict.source.json").isNull());
}

TEST(PayMethodTable, EachCodeHasItsNameAndAnUnknownCodeTheFirst)
{
    // The table holds two parallel lists, where the name for paykey[i] is payvalue[i].
    const QVariantMap table = WICDictJsonMapper::jsonStringToDict(committedSource()).value_or(QVariantMap());
    const QStringList codes = table.value("paykey").toStringList();
    const QStringList names = table.value("payvalue").toStringList();
    // The lists must have the same length, or indexOf below would pick names from the wrong
    // position.
    ASSERT_EQ(codes.size(), names.size());
    for (const char* code : {"WEIXIN_QR_CODE", "ALI_QR_CODE", "ALI_SUBSCRIPTION", "AppStore"}) {
        SCOPED_TRACE(code);
        ASSERT_TRUE(codes.contains(code));
        EXPECT_EQ(SubscriptionInfo::getPlatformWithPayMethod(code), names.at(codes.indexOf(code)));
    }
    EXPECT_EQ(SubscriptionInfo::getPlatformWithPayMethod("ALI_SUBSCRIPTION"), "支付宝自动续费");
    // The fallback name must not let a second subscription through as an App Store one.
    EXPECT_NE(codes.first(), "AppStore");
    // A code missing from the table, or a null code, falls back to the first name.
    EXPECT_EQ(SubscriptionInfo::getPlatformWithPayMethod("PAYPAL"), names.first());
    EXPECT_EQ(SubscriptionInfo::getPlatformWithPayMethod(QString()), names.first());
    EXPECT_NE(names.first(), SubscriptionInfo::getPlatformWithPayMethod("AppStore"));
}

class SubscriptionTest : public StoreFixture {};

TEST_F(SubscriptionTest, APaidSubscriptionShowsItsPayMethodsName)
{
    // The account must be signed in for the order, the payment and the subscription query.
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
    // Records the order as paid in the service's data, so the subscription query below finds an
    // effective subscription.
    ASSERT_TRUE(devservice::payOrder(data.path(), order->orderId));

    store->querySubscriptionCompletetion(o.completion());
    wait(o, 3);
    ASSERT_EQ(o.status, 1);
    const auto info = store->subscriptionInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->status, "EFFECTIVE");
    EXPECT_EQ(info->productCode, "vip_month_subscription");
    // The platform shown is the table's name for ALI_SUBSCRIPTION.
    EXPECT_EQ(info->platform, "支付宝自动续费");

    // Switched off: answered at once, the state kept, nothing sent.
    setSubscriptions(false);
    store->querySubscriptionCompletetion(o.completion());
    // Counted without waiting, so the switched-off query answers synchronously.
    ASSERT_EQ(o.calls, 4);
    EXPECT_FALSE(o.success);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.msg, "");
    // Same pointer as before, so the earlier subscription info is kept untouched.
    EXPECT_EQ(store->subscriptionInfo(), info);
    EXPECT_EQ(requestsTo(kSubscriptionPath).size(), 1);
}

}  // namespace

namespace {

// The sealing tool: the same source gives the shipped table; a table it cannot answer with is refused.
TEST(PayMethodTableTool, SealsTheSourceAndRefusesAnAppStoreFirst)
{
    QTemporaryDir dir;
    // Writes the source, deletes any earlier output, runs the tool with input and output paths and
    // waits up to 60 s. It counts as success only on a normal exit with code 0.
    auto seal = [&](const QByteArray& source) {
        QFile in(dir.filePath("source.json"));
        EXPECT_TRUE(in.open(QIODevice::WriteOnly | QIODevice::Truncate));
        in.write(source);
        in.close();
        // The old output is removed so that a refused run can be detected by out.txt being absent.
        QFile::remove(dir.filePath("out.txt"));
        QProcess tool;
        tool.start(QStringLiteral(VELMO_PAYDICT_TOOL), {in.fileName(), dir.filePath("out.txt")});
        EXPECT_TRUE(tool.waitForFinished(60000));
        return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    };
    ASSERT_TRUE(seal(committedSource().toUtf8()));
    QFile out(dir.filePath("out.txt"));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    // Sealing the committed source again must reproduce the bundled file byte for byte.
    EXPECT_EQ(out.readAll(), platform::resources::read(platform::resources::pathForResource("paydict", "txt")));

    // Four refused inputs: AppStore as the first code, more names than codes, a non-string name,
    // and JSON that is not an object.
    for (const QByteArray& bad : {QByteArray(R"({"paykey": ["AppStore", "ALI_QR_CODE"], "payvalue": ["a", "b"]})"),
                                 QByteArray(R"({"paykey": ["ALI_QR_CODE"], "payvalue": ["a", "b"]})"),
                                 QByteArray(R"({"paykey": ["ALI_QR_CODE"], "payvalue": [1]})"), QByteArray("[]")}) {
        SCOPED_TRACE(bad.constData());
        EXPECT_FALSE(seal(bad));
        // A refused table must leave no output file behind.
        EXPECT_FALSE(QFile::exists(dir.filePath("out.txt")));
    }
}

}  // namespace
