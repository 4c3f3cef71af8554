/*
 * Decides which VIP plans a user sees and in what order. It attaches to each plan the coupons
 * whose usable ranges name its goods id, picks one coupon, and turns a plan and its applied coupon
 * into tile texts. marchCard fills each plan's cardArr, cardsOf reads it back, and
 * autoSelectACashCard chooses among those coupons. fillTile uses the coupon found on plan.cashCard
 * together with couponPrice, the reduction rule the payment sheet also uses.
 */
#include "store/vip/VLGdStrip.h"

#include "core/util/StringUtil.h"
#include "store/vip/VLGdItem.h"

#include <algorithm>
#include <cmath>

namespace VLGdStrip {

namespace {

const QString kSubscription = QStringLiteral("subscription");

// Returns null both for an index outside the list and for an entry that is not a T, so callers
// test one result for both cases.
template <class T>
std::shared_ptr<T> modelAt(const QVariantList& list, qsizetype i)
{
    if (i < 0 || i >= list.size())
        return nullptr;
    return std::dynamic_pointer_cast<T>(list[i].value<ModelPtr>());
}

}  // namespace

PlanList displayVIPItemsAccordingToPolicy(const PlanList& vipList, const QStringList& appleGoodsList, qint64 userId)
{
    if (appleGoodsList.isEmpty())
        return {};
    // Example: user id 1234567 gives the digit "7"; with "7" in the list only plans whose code
    // contains subscription pass.
    const QString id = QString::number(qint32(userId));
    const QString digit = id.right(1);
    const bool subscriptionsOnly = appleGoodsList.contains(digit);
    PlanList out;
    for (const PlanPtr& plan : vipList) {
        if (!plan)
            continue;
        const bool subscription = plan->goodsCode.contains(kSubscription);
        // When the digit is not listed, one-off plans pass, and of the subscriptions only those
        // whose code contains subscription.31d.
        if (subscriptionsOnly ? subscription : (!subscription || plan->goodsCode.contains(QLatin1String("subscription.31d"))))
            out.append(plan);
    }
    return out;
}

PlanList vipTabPlans(const PlanList& vipList, const QStringList& appleGoodsList, qint64 userId)
{
    PlanList plans = displayVIPItemsAccordingToPolicy(vipList, appleGoodsList, userId);
    // An empty policy answer, from an empty list or from no plan matching, falls back to the full
    // list.
    if (plans.isEmpty())
        plans = vipList;
    // stable_sort keeps the incoming order among plans of equal rank.
    std::stable_sort(plans.begin(), plans.end(), [](const PlanPtr& a, const PlanPtr& b) { return a->rank > b->rank; });
    return plans;
}

void marchCard(const CardList& cards, const PlanList& vipList, const PlanList& sVipList)
{
    // A plan held by both lists is handled twice and ends with the same cardArr, because the list
    // is rebuilt from nothing each time.
    for (const PlanList* list : {&vipList, &sVipList})
        for (const PlanPtr& plan : *list) {
            if (!plan)
                continue;
            QVariantList fit;
            for (const CardPtr& card : cards) {
                if (!card || !card->props)
                    continue;
                for (const QVariant& r : card->props->usableRange)
                    if (auto range = std::dynamic_pointer_cast<VLCardProUsableRange>(r.value<ModelPtr>()))
                        for (const QVariant& g : range->goods)
                            if (auto goods = std::dynamic_pointer_cast<VLCardProGoods>(g.value<ModelPtr>());
                                goods && goods->goodsId == plan->goodsId)
                                fit.append(QVariant::fromValue(ModelPtr(card)));
            }
            // Replaces the plan's coupons rather than adding to them, so a plan that no coupon
            // names ends with an empty cardArr.
            plan->cardArr = fit;
        }
}

CardList cardsOf(const IAPGdsInfo& plan)
{
    CardList out;
    // Entries that are not coupons are skipped.
    for (const QVariant& v : plan.cardArr)
        if (auto card = std::dynamic_pointer_cast<VLCardInfo>(v.value<ModelPtr>()))
            out.append(card);
    return out;
}

CardPtr autoSelectACashCard(const CardList& cards, const PriceLookup& lookup)
{
    if (cards.isEmpty())
        return nullptr;
    for (const CardPtr& card : cards) {
        // Every coupon gets a property object here, so the loops below can read fee without a null
        // check.
        if (!card->props)
            card->props = std::make_shared<VLCardProperty>();
        if (!lookup)
            continue;
        // A missing fee entry reads as an empty text, which is not "-1", and so sets the fee to 0;
        // only "-1" keeps the coupon's own fee.
        const QString fee = lookup(card->props->origin, card->props->dest).value(QStringLiteral("fee")).toString();
        if (fee != QLatin1String("-1"))
            card->props->fee = fee.toDouble();
    }
    // max starts at 0, so when every fee is negative no coupon equals max and the first is
    // returned. Example: fees 5, 5, 3 with expiries 200, 100, 50 pick the second coupon; on equal
    // expiry the earlier one stays.
    double max = 0.0;
    for (const CardPtr& card : cards)
        if (card->props->fee >= max)
            max = card->props->fee;
    CardPtr best;
    for (const CardPtr& card : cards)
        if (card->props->fee == max && (!best || card->expireTime < best->expireTime))
            best = card;
    return best ? best : cards.first();
}

CouponPrice couponPrice(float price, double fee)
{
    CouponPrice out;
    // A negative price counts as 0, so then no coupon takes anything off.
    const double full = std::max(0.0, double(price));
    // A coupon worth more than the price takes it to nothing, never below; one worth less than
    // nothing takes nothing.
    out.reduction = std::clamp(std::isfinite(fee) ? fee : 0.0, 0.0, full);
    out.total = full - out.reduction;
    // Counted in fen first, so that a price kept in single precision (19.9 as 19.8999996)
    // rounds as the price it stands for.
    out.reductionYuan = (std::llround(out.reduction * 100) + 50) / 100;
    return out;
}

void fillTile(VLGdItem& tile, const IAPGdsInfo& plan)
{
    tile.vipGdName()->setText(plan.name);
    if (auto tag = modelAt<VLMallTag>(plan.tags, 0))
        tile.setTopRightImgurl(tag->titleImageUrl);
    // Without a sku the base price is 0.
    float base = 0;
    if (auto sku = modelAt<VLMallSku>(plan.skues, 0))
        base = sku->discountPrice.toFloat();
    const CardPtr card = plan.cashCard;
    // The coupon's destination code, when the coupon has properties, decides below whether the
    // plan counts as a subscription.
    const QString priceCode = card && card->props ? card->props->dest : plan.goodsCode;

    QString shown;
    int decimals = 0;
    // Sets the plain price line before enlarging the number in it. decimals keeps what
    // getPriceNumber reports about the shown text, for the per-month format below.
    const auto showPrice = [&](double value) {
        shown = StringUtil::decimalPrice(QString::asprintf("%.2f", double(value)));
        decimals = StringUtil::getPriceNumber(shown);
        tile.setCurrentCode(QStringLiteral("¥"));
        tile.setPriceLine(tile.currentCode() + shown);
        tile.setPriceText(shown);
    };
    if (!card) {
        tile.setIsShowGdDescBg(false);
        showPrice(base);
    } else {
        // A coupon without properties takes nothing off but still shows the strip.
        const CouponPrice cut = couponPrice(base, card->props ? card->props->fee : 0);
        tile.setIsShowGdDescBg(true);
        showPrice(cut.total);
        tile.setPreferentialPrice(QStringLiteral("¥%1").arg(cut.reductionYuan));
    }

    if (priceCode.contains(kSubscription)) {
        // Subscriptions show the renewal at the sku's price before any coupon, and skip the
        // per-month line.
        tile.setTotalPrice(QStringLiteral("续费金额 ¥%1").arg(StringUtil::decimalPrice(QString::asprintf("%.2f", double(base)))));
        return;
    }
    // Only the first tag whose title contains computePrice is used, since both of its outcomes
    // return.
    for (qsizetype i = 0; i < plan.tags.size(); ++i) {
        auto tag = modelAt<VLMallTag>(plan.tags, i);
        if (!tag || !tag->title.contains(QLatin1String("computePrice")))
            continue;
        bool ok = false;
        const float months = tag->desc.toFloat(&ok);
        // No month count (none, zero, negative or not a number) leaves the second line unset.
        if (tag->desc.isEmpty() || !ok || !(months > 0))
            return;
        // Divides the shown price, after any coupon, not the base. Example: "30" over 3 months
        // gives 10, printed with %.0f when decimals is 0 or less.
        const double per = double(shown.toFloat()) / double(months);
        const char* format = decimals <= 0 ? "%.0f" : (decimals == 1 ? "%.1f" : "%.2f");
        tile.setTotalPrice(QStringLiteral("¥%1/月").arg(StringUtil::decimalPrice(QString::asprintf(format, per))));
        return;
    }
}

}  // namespace VLGdStrip
