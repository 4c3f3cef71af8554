/*
 * Checks the static plan and coupon helpers of VLGdStrip: which VIP plans a user is offered and in
 * what order, which cash coupon is picked automatically, how coupons are attached to plans by
 * goods id, and which texts a tile gets from a plan. The local builders make the smallest plans
 * and coupons these helpers read: one SKU carrying the discount price, and one usable range
 * listing goods ids. Each test sets only the fields it checks.
 */
#include "store/vip/VLGdItem.h"
#include "store/vip/VLGdStrip.h"

#include <gtest/gtest.h>

namespace {

// The plan's name is its code and its only SKU holds the price. The default goodsId of 0 appears
// in no coupon's goods list used here.
VLGdStrip::PlanPtr plan(const QString& code, int rank = 0, const QString& price = QStringLiteral("30.00"), qint64 goodsId = 0)
{
    auto p = std::make_shared<IAPGdsInfo>();
    p->goodsCode = code;
    p->name = code;
    p->rank = rank;
    p->goodsId = goodsId;
    auto sku = std::make_shared<VLMallSku>();
    sku->discountPrice = price;
    // SKUs are stored as QVariant-wrapped ModelPtr, so the shared pointer is converted to ModelPtr
    // before wrapping.
    p->skues = {QVariant::fromValue(ModelPtr(sku))};
    return p;
}

// Goods ids go into a single range entry in the given order, and duplicates are kept;
// CouponsMatchPlansByGoodsId relies on a repeated id.
VLGdStrip::CardPtr coupon(double fee, qint64 expire = 0, QList<qint64> goodsIds = {})
{
    auto c = std::make_shared<VLCardInfo>();
    c->expireTime = expire;
    c->props = std::make_shared<VLCardProperty>();
    c->props->fee = fee;
    auto range = std::make_shared<VLCardProUsableRange>();
    for (qint64 id : goodsIds) {
        auto g = std::make_shared<VLCardProGoods>();
        g->goodsId = id;
        range->goods.append(QVariant::fromValue(ModelPtr(g)));
    }
    c->props->usableRange = {QVariant::fromValue(ModelPtr(range))};
    return c;
}

QStringList codes(const VLGdStrip::PlanList& plans)
{
    QStringList out;
    for (const auto& p : plans)
        out << p->goodsCode;
    return out;
}

// A price lookup whose fee is "-1". With it, each coupon's own fee decides the pick, as the
// ordering checks below show.
QVariantMap noTable(const QString&, const QString&)
{
    return {{QStringLiteral("fee"), QStringLiteral("-1")}};
}

// The tag's desc holds the month count that the tile divides the price by, e.g. "30" over "3"
// gives "¥10/月".
void computeTag(IAPGdsInfo& p, const QString& months)
{
    auto tag = std::make_shared<VLMallTag>();
    tag->title = QStringLiteral("computePrice");
    tag->desc = months;
    p.tags = {QVariant::fromValue(ModelPtr(tag))};
}

}  // namespace

TEST(PlanStrip, PolicyPicksPlansByTheLastDigitOfTheUserId)
{
    // User 120 ends in 0, which is on the list, so only the subscriptions remain. User 121 is not
    // on it and gets the other three. An empty list keeps all four in input order.
    const VLGdStrip::PlanList vip = {plan("vip.30d"), plan("vip.subscription.31d"), plan("vip.subscription.93d"), plan("vip.90d")};
    const struct {
        QStringList list;
        qint64 userId;
        QStringList offered;
    } cases[] = {
        {{"0"}, 120, {"vip.subscription.31d", "vip.subscription.93d"}},
        {{"0"}, 121, {"vip.30d", "vip.subscription.31d", "vip.90d"}},
        {{}, 120, {"vip.30d", "vip.subscription.31d", "vip.subscription.93d", "vip.90d"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(codes(VLGdStrip::vipTabPlans(vip, c.list, c.userId)), c.offered) << c.userId;
    // A policy that leaves nothing offers every plan.
    EXPECT_EQ(codes(VLGdStrip::vipTabPlans({plan("vip.30d")}, {"0"}, 120)), QStringList{"vip.30d"});
    // Ranks 1, 5 and 3 come back as b, c, a: the highest rank first.
    EXPECT_EQ(codes(VLGdStrip::vipTabPlans({plan("a", 1), plan("b", 5), plan("c", 3)}, {}, 0)), (QStringList{"b", "c", "a"}));
}

TEST(PlanStrip, PickTakesTheLargestFeeThenTheEarliestExpiry)
{
    // a and b tie at fee 10, and b wins because it expires at 200, before a's 300. c loses on its
    // lower fee.
    const auto a = coupon(10, 300), b = coupon(10, 200), c = coupon(5, 100);
    EXPECT_EQ(VLGdStrip::autoSelectACashCard({a, b, c}, noTable), b);
    const auto d = coupon(-1), e = coupon(-2);
    // All fees are negative, and -1 still beats -2. An empty list gives nullptr.
    EXPECT_EQ(VLGdStrip::autoSelectACashCard({d, e}, noTable), d);
    EXPECT_EQ(VLGdStrip::autoSelectACashCard({}, noTable), nullptr);
    // The table's difference replaces every coupon's fee: both are 12 now, the earlier expiry wins.
    const auto f = coupon(1, 50);
    // The lookup answers 12.00 for every coupon. That lifts a from 10 and f from 1 to the same
    // fee, so f wins with expiry 50.
    EXPECT_EQ(VLGdStrip::autoSelectACashCard({a, f}, [&](const QString&, const QString&) {
                  return QVariantMap{{QStringLiteral("fee"), QStringLiteral("12.00")}};
              }),
              f);
    // The looked-up fee is written back into the coupon itself.
    EXPECT_DOUBLE_EQ(f->props->fee, 12.0);
}

TEST(PlanStrip, CouponsMatchPlansByGoodsId)
{
    const auto p1 = plan("vip.30d", 0, "30", 1), p2 = plan("svip.30d", 0, "30", 2);
    // p1 has goods id 1 and p2 has goods id 2. "both" lists 1 and 2, "twice" lists 2 two times,
    // and "none" lists only 9.
    const auto both = coupon(5, 0, {1, 2}), twice = coupon(3, 0, {2, 2}), none = coupon(1, 0, {9});
    VLGdStrip::marchCard({both, twice, none}, {p1}, {p2});
    EXPECT_EQ(VLGdStrip::cardsOf(*p1), VLGdStrip::CardList{both});
    // "twice" is attached once for each matching entry, so it appears twice on p2. "none" matches
    // neither plan.
    EXPECT_EQ(VLGdStrip::cardsOf(*p2), (VLGdStrip::CardList{both, twice, twice}));
}

TEST(PlanStrip, TileTexts)
{
    // priceLine is the plain price text, second is the total-price label and strip is the coupon
    // strip. Cases show trailing zeros dropped ("19.90" gives "¥19.9") and monthly prices rounded
    // to one decimal (19.9 / 3 gives "¥6.6/月").
    const struct {
        const char* code;
        const char* price;
        double fee;  // < 0: no coupon
        const char* months;
        const char* priceLine;
        const char* second;
        const char* strip;
    } cases[] = {
        {"vip.30d", "30.00", 10, nullptr, "¥20", "", "券已减¥10"},
        {"vip.30d", "19.90", -1, nullptr, "¥19.9", "", ""},
        {"vip.90d", "30", -1, "3", "¥30", "¥10/月", ""},
        {"vip.90d", "19.9", -1, "3", "¥19.9", "¥6.6/月", ""},
        {"vip.subscription.31d", "25.00", -1, nullptr, "¥25", "续费金额 ¥25", ""},
        // A coupon worth the price or more takes it to nothing, never below; the strip tells what it took.
        {"vip.30d", "30.00", 30, nullptr, "¥0", "", "券已减¥30"},
        {"vip.30d", "30.00", 40, nullptr, "¥0", "", "券已减¥30"},
        // A month count that is no positive number leaves the second line unset.
        {"vip.90d", "30", -1, "0", "¥30", "", ""},
        {"vip.90d", "30", -1, "abc", "¥30", "", ""},
    };
    for (const auto& c : cases) {
        const auto p = plan(QLatin1String(c.code), 0, QLatin1String(c.price));
        if (c.months)
            computeTag(*p, QLatin1String(c.months));
        // The coupon is given the plan's code as its dest.
        if (c.fee >= 0) {
            p->cashCard = coupon(c.fee);
            p->cashCard->props->dest = p->goodsCode;
        }
        VLGdItem tile;
        VLGdStrip::fillTile(tile, *p);
        // All expectations are read in the unselected look.
        tile.setIsSelect(false);
        const std::string what = std::string(c.code) + " " + c.price + " fee " + std::to_string(c.fee);
        EXPECT_EQ(tile.plainPriceText(), QString::fromUtf8(c.priceLine)) << what;
        EXPECT_EQ(tile.gdTotalPrice()->text(), QString::fromUtf8(c.second)) << what;
        EXPECT_EQ(tile.preferentialLabel()->text(), QString::fromUtf8(c.strip)) << what;
        // The strip's background must be visible exactly when strip text is expected.
        EXPECT_EQ(!tile.gdDescBgView()->isHidden(), *c.strip != 0) << what;
    }
}
