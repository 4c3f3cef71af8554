#pragma once
// Store, coupon, message and ad endpoints. The catalogue is fixed (a "VandrelVIP" root with VIP,
// SVIP and their subscription categories); orders, coupons and personal messages live in
// DATA/store.json. An order is paid when its QR address, /dev/order/pay?orderCode=C (or
// orderId=N), is opened, as the payer's phone would; polling the orders never pays one. Its plans
// then extend the buyer's membership. /dev/coupons/discount sets an account's unused discount
// coupons; /dev/message/add adds system messages or a user's own personal messages (see
// StoreRoutes.cpp), so that a test can hold several pages of them.
#include <QString>

namespace devservice {

class DevService;

void registerStoreRoutes(DevService& service);

// Order states: 1 waiting for payment, 2 paid, 4 cancelled.
constexpr int kOrderUnpaid = 1;
constexpr int kOrderPaid = 2;
constexpr int kOrderCancelled = 4;

// Category ids of the catalogue.
constexpr qint64 kVipRootCategoryId = 100;
constexpr qint64 kVipCategoryId = 101;
constexpr qint64 kSvipCategoryId = 102;
constexpr qint64 kVipSubscriptionCategoryId = 103;
constexpr qint64 kSvipSubscriptionCategoryId = 104;

// Marks an unpaid order paid as the payment service would; false when there is no such order.
bool payOrder(const QString& dataDir, qint64 orderId);

// Replaces the account's unused discount coupons with `count` new ones (0 to kMaxDevCoupons) worth
// `fee` yuan, valid for `days` days, usable in the category (0: the VIP and SVIP categories);
// false when there is no such account. Also /dev/coupons/discount?account=A&count=N[&fee=F]
// [&days=D][&categoryId=C].
constexpr int kMaxDevCoupons = 1000;
bool setDiscountCoupons(const QString& dataDir, const QString& account, int count, double fee = 5, int days = 30,
                        qint64 categoryId = 0);

// Makes the account's subscription answer the status (say "GRACE_PERIOD"), with a subscription
// plan paid by Alipay when it holds none; an empty status clears it. False when there is no such
// account. Also /dev/subscription/status?account=A&status=S.
bool setSubscriptionStatus(const QString& dataDir, const QString& account, const QString& status);

}  // namespace devservice
