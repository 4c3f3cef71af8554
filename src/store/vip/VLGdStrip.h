#pragma once
// What the VIP page's plan strip decides before it draws: the VIP plans a user is offered, their
// order, the coupons that fit each plan, the coupon picked for a plan and the texts of its tile.
// No widgets of its own; the tile is filled through its setters.
#include "core/model/VLCardInfo.h"
#include "core/model/VLGdInfo.h"

#include <QList>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>

class VLGdItem;

namespace VLGdStrip {

using PlanPtr = std::shared_ptr<IAPGdsInfo>;
using PlanList = QList<PlanPtr>;
using CardPtr = std::shared_ptr<VLCardInfo>;
using CardList = QList<CardPtr>;
// {"currencyCode", "fee", "orgFreePrice"} for a pair of goods codes (the coupon service's table).
using PriceLookup = std::function<QVariantMap(const QString& gdCode, const QString& feeGdCode)>;

// The VIP plans offered to the user: subscription plans when the last digit of the user id is in
// the list, else one-off plans and 31-day subscriptions; nothing for an empty list.
PlanList displayVIPItemsAccordingToPolicy(const PlanList& vipList, const QStringList& appleGoodsList, qint64 userId);
// The plans a VIP tab shows: the policy's answer, or every plan when it leaves none; larger rank first.
PlanList vipTabPlans(const PlanList& vipList, const QStringList& appleGoodsList, qint64 userId);
// Each plan's cardArr: the coupons with a usable range naming its goods id, once per naming entry.
void marchCard(const CardList& cards, const PlanList& vipList, const PlanList& sVipList);
// The largest fee (the table's difference when it has one), then the earliest expiry; the first
// coupon when every fee is below 0; none for no coupons.
CardPtr autoSelectACashCard(const CardList& cards, const PriceLookup& lookup);
// The coupons a plan's cardArr holds.
CardList cardsOf(const IAPGdsInfo& plan);
// What a coupon takes off a price, the one rule for the tile, its coupon strip and the payment
// sheet: the fee, never below nothing and never above the price.
struct CouponPrice {
    double reduction = 0;
    double total = 0;          // the price less the reduction
    qint64 reductionYuan = 0;  // the reduction in whole yuan, halves rounded up
};
CouponPrice couponPrice(float price, double fee);
// Fills a tile's name, tag picture, prices, coupon strip and second line from the plan and the
// coupon applied to it (plan.cashCard).
void fillTile(VLGdItem& tile, const IAPGdsInfo& plan);

}  // namespace VLGdStrip
