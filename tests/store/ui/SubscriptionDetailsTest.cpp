/*
 * Checks the subscription details box by building a SubscriptionInfo and lists of plans, opening
 * the box on an 800 by 600 window and reading its labels back by object name. The plan named by
 * nextPeriodProduct takes precedence over the current product, its price comes from the first SKU,
 * and the super-VIP list is searched when the VIP list lacks the plan. Link clicks are observed by
 * swapping the shared skipInAppWithUrl hook for one that records URLs. SetUp installs that hook
 * and TearDown clears it, so it never outlives the fixture's list.
 */
#include "core/CoreHooks.h"
#include "core/util/StringUtil.h"
#include "platform/Settings.h"
#include "platform/SettingsTable.h"
#include "store/notices/VLSubscribeDetailsView.h"
#include "ui/LayerView.h"
#include "ui/VLCustomLabel.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

// The two product codes differ only in their period suffix. The tests tell which one the box chose
// by the plan name it shows.
const QString kCurrent = QStringLiteral("com.velmo.major.vip.subscription.31d");
const QString kNext = QStringLiteral("com.velmo.major.vip.subscription.93d");

// Builds a plan with one SKU whose discount price is the amount the box shows. The goods code goes
// through StringUtil::changebackGoodsCode, and the tests depend on that converted form for the box
// to find the plan by the subscription's product code.
std::shared_ptr<IAPGdsInfo> plan(const QString& productCode, const QString& name, const QString& price)
{
    auto p = std::make_shared<IAPGdsInfo>();
    p->goodsCode = StringUtil::changebackGoodsCode(productCode);
    p->name = name;
    auto sku = std::make_shared<VLMallSku>();
    sku->discountPrice = price;
    // SKUs are held as QVariant-wrapped ModelPtr values, so the concrete VLMallSku is wrapped
    // through ModelPtr before it is stored.
    p->skues = {QVariant::fromValue(ModelPtr(sku))};
    return p;
}

class SubscriptionDetails : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(800, 600);
        // The hook captures this, which is why TearDown must reset it before the fixture's links
        // list goes away.
        CoreHooks::shared().skipInAppWithUrl = [this](const QString& url) { links << url; };
    }
    void TearDown() override { CoreHooks::shared().skipInAppWithUrl = nullptr; }

    // The box is parented to the window, so the window's destruction frees any box a test does not
    // delete itself. It is shown before its content is set.
    VLSubscribeDetailsView* open(const std::shared_ptr<SubscriptionInfo>& info, const VLSubscribeDetailsView::PlanList& vip,
                                 const VLSubscribeDetailsView::PlanList& svip = {})
    {
        auto* box = new VLSubscribeDetailsView(&window);
        box->show();
        box->setContentView(info, vip, svip);
        return box;
    }
    // The tests compare these lists in order, so they rely on the order in which findChildren
    // yields the labels under the background view.
    static QStringList texts(VLSubscribeDetailsView* box, const char* name)
    {
        QStringList out;
        for (auto* label : box->bgView()->findChildren<VLCustomLabel*>(QLatin1String(name)))
            out << label->text();
        return out;
    }
    // The platform text fills the fourth row. The expiry is given in milliseconds since the epoch
    // and shows as a year-month-day date in the third row.
    static std::shared_ptr<SubscriptionInfo> subscription(const QString& next, const QString& current)
    {
        auto info = std::make_shared<SubscriptionInfo>();
        info->nextPeriodProduct = next;
        info->productCode = current;
        info->platform = QStringLiteral("支付宝");
        info->expireTime = QDateTime(QDate(2025, 3, 4), QTime(23, 59)).toMSecsSinceEpoch();
        return info;
    }

    QWidget window;
    QStringList links;
};

}  // namespace

// Both plans are listed, yet the first row names the next-period plan and the second row shows its
// price, 58, rather than the current plan's 20.
TEST_F(SubscriptionDetails, NextProductWinsAndTheBoxCoversTheTopOfTheWindow)
{
    auto* box = open(subscription(kNext, kCurrent),
                     {plan(kCurrent, QStringLiteral("月度"), QStringLiteral("20")), plan(kNext, QStringLiteral("季度"), QStringLiteral("58"))});
    EXPECT_EQ(box->parentWidget(), &window);
    EXPECT_EQ(box->geometry(), QRect(0, 0, 800, VLSubscribeDetailsView::kHeight));
    EXPECT_EQ(texts(box, "rowTitle"),
              (QStringList{QStringLiteral("当前续费产品"), QStringLiteral("下次续费金额"), QStringLiteral("当前订阅到期时间"),
                           QStringLiteral("订阅平台")}));
    EXPECT_EQ(texts(box, "rowContent"),
              (QStringList{QStringLiteral("季度"), QStringLiteral("¥ 58"), QStringLiteral("2025-03-04"), QStringLiteral("支付宝")}));
    // Lines under rows one to three only.
    const auto rows = box->bgView()->findChildren<QWidget*>(QStringLiteral("row"));
    // Separators are counted per row: each of the first three rows holds exactly one, and the last
    // row holds none.
    ASSERT_EQ(rows.size(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(rows[i]->findChildren<ui::LayerView*>(QStringLiteral("separator")).size(), i < 3 ? 1 : 0) << i;
}

TEST_F(SubscriptionDetails, AmountIsTheFirstSkuPriceWithoutTrailingZeros)
{
    // The amount is the SKU price with a "¥ " prefix and trailing zeros dropped. So 25.8 stays
    // 25.8, 30 stays 30 and 30.00 becomes 30.
    const struct {
        const char* price;
        const char* shown;
    } cases[] = {{"25.8", "¥ 25.8"}, {"30", "¥ 30"}, {"30.00", "¥ 30"}};
    for (const auto& c : cases) {
        // Found in the super-VIP list when the VIP list lacks it.
        auto* box = open(subscription(QString(), kCurrent), {}, {plan(kCurrent, QStringLiteral("月度"), QLatin1String(c.price))});
        // With no next product, the current code is the one looked up. The VIP list is empty, so
        // the plan can only come from the super-VIP list.
        EXPECT_EQ(texts(box, "rowContent").value(1), QString::fromUtf8(c.shown)) << c.price;
        // Each case opens a fresh box on the same window, so the previous one is deleted by hand.
        delete box;
    }
}

// When the next product is in neither list, the product and amount rows are dropped entirely, even
// though the current code is listed, and only two rows remain.
TEST_F(SubscriptionDetails, UnknownProductLeavesExpiryAndPlatformOnly)
{
    auto* box = open(subscription(QStringLiteral("com.velmo.major.vip.subscription.365d"), kCurrent),
                     {plan(kCurrent, QStringLiteral("月度"), QStringLiteral("20"))});
    EXPECT_EQ(texts(box, "rowTitle"), (QStringList{QStringLiteral("当前订阅到期时间"), QStringLiteral("订阅平台")}));
}

// The management host is overridden to a known URL. The window is shown so that QTest mouse clicks
// reach the labels. Clicking any row title must record nothing; only the management label routes,
// and it leaves the box open. The override is cleared at the end so later tests read the normal
// setting.
TEST_F(SubscriptionDetails, PlatformTextRoutesTheManagementPageAndOtherRowsDoNothing)
{
    platform::settings::setOverride(platform::settings::Key::SubscriptionManageHost, QStringLiteral("https://manage.example/subs"));
    window.show();
    auto* box = open(subscription(QString(), kCurrent), {plan(kCurrent, QStringLiteral("月度"), QStringLiteral("20"))});
    for (auto* label : box->bgView()->findChildren<VLCustomLabel*>(QStringLiteral("rowTitle")))
        QTest::mouseClick(label, Qt::LeftButton);
    EXPECT_TRUE(links.isEmpty());
    QTest::mouseClick(box->managementLabel(), Qt::LeftButton);
    EXPECT_EQ(links, QStringList{QStringLiteral("https://manage.example/subs")});
    EXPECT_EQ(box->parentWidget(), &window);  // the box stays open
    platform::settings::setOverride(platform::settings::Key::SubscriptionManageHost, QVariant());
}
