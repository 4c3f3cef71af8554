/*
 * Declares the URL builders and the numbered path table that entry() resolves. Entries 4 to 47 are
 * the inline constants below, each tagged with its number. ApiPathTable.cpp gathers their
 * addresses into an array in that same order, so the position in the array, not the name, decides
 * the number. The two paths after the table are reached only through clientConfUrl() and dnsUrl(),
 * never by number.
 */
#pragma once
// The URLs of the service API. Entries 1 to 3 are absolute and built from the configured hosts;
// the others are paths on the API host.
#include <QString>

namespace ApiPathTable {

// Entry 1: the API host ("hosts/api"; VELMO_API_HOST overrides it), without a trailing "/".
QString baseUrl();
// Entry 2: the client configuration URL on the API host.
QString clientConfUrl();
// Entry 3: the name-resolution URL ("hosts/dns").
QString dnsUrl();
// Entry n of the table, 1 to 47; the empty text outside it.
QString entry(int n);
// Highest valid entry number. The array in ApiPathTable.cpp has kCount - 3 slots because entries 1
// to 3 are built from settings. A new path therefore needs kCount raised and its address inserted
// at the matching position, or its slot stays a null pointer.
constexpr int kCount = 47;

// Inline variables give one shared object per constant across translation units, so the pointers
// stored in ApiPathTable.cpp refer to these very strings. Each path starts with "/" so it can
// follow a host that baseUrl() has stripped of trailing slashes.
inline const QString kUserLogin = QStringLiteral("/v4/user/login.do");                           // 4
inline const QString kUserRegist = QStringLiteral("/v4/user/regist.do");                         // 5
inline const QString kUpdatePassword = QStringLiteral("/v4/user/updatePassword.do");             // 6
inline const QString kForgetPassword = QStringLiteral("/v4/user/forgetPassword.do");             // 7
inline const QString kForgetUpdatePassword = QStringLiteral("/v4/user/forgetUpdatePassword.do"); // 8
inline const QString kUserRefresh = QStringLiteral("/v4/user/refresh.do");                       // 9
inline const QString kGuestSession = QStringLiteral("/v4/user/guest/session.do");                // 10
inline const QString kUserLogout = QStringLiteral("/v4/user/logout.do");                         // 11
inline const QString kGetLines = QStringLiteral("/v4/zodoz/getLines.do");                        // 12
inline const QString kGetAuthority = QStringLiteral("/v4/zodoz/getAuthority.do");                // 13
inline const QString kClientInfo = QStringLiteral("/v4/client/client.do");                       // 14
inline const QString kAdDetail = QStringLiteral("/v4/ad/adDetail.do");                           // 15
inline const QString kGetFreeAuthority = QStringLiteral("/v4/zodoz/getFreeAuthority.do");        // 16
inline const QString kCouponList = QStringLiteral("/v4/coupon/list.do");                         // 17
inline const QString kCouponGift = QStringLiteral("/v4/coupon/gift.do");                         // 18
inline const QString kCouponConsume = QStringLiteral("/v4/coupon/consume.do");                   // 19
inline const QString kCashCouponSelect = QStringLiteral("/v4/mall/coupons/cash/select.do");      // 20
inline const QString kRootCategory = QStringLiteral("/v4/goods/rootCategory.do");                // 21
inline const QString kMallOrder = QStringLiteral("/v4/mall/order.do");                           // 22
// The only table entry with neither a leading "/" nor the "/v4" prefix; entry(23) returns this
// bare tail unchanged, so whoever builds the request must supply the part before it.
inline const QString kPayOrderTail = QStringLiteral("Order.do");                                 // 23
inline const QString kPayVerify = QStringLiteral("/v4/pay/payVerify.do");                        // 24
inline const QString kGoodsCategoryList = QStringLiteral("/v4/mall/goodsCategory/list.do");      // 25
inline const QString kGoodsList = QStringLiteral("/v4/mall/goods/list.do");                      // 26
inline const QString kQrcode = QStringLiteral("/v4/utils/qrcode.do");                            // 27
inline const QString kLoginResult = QStringLiteral("/v4/user/userIdLoginResult.do");             // 28
inline const QString kMessageQuery = QStringLiteral("/v4/message/query.do");                     // 29
inline const QString kMessageUpdateStatus = QStringLiteral("/v4/message/updateStatus.do");       // 30
inline const QString kOrderDetail = QStringLiteral("/v4/mall/order/detail.do");                  // 31
inline const QString kOrderList = QStringLiteral("/v4/mall/order/list.do");                      // 32
inline const QString kOrderCancel = QStringLiteral("/v4/mall/order/cancel.do");                  // 33
inline const QString kPayCurrency = QStringLiteral("/v4/pay/currency.do");                       // 34
inline const QString kVersionCheck = QStringLiteral("/v4/client/versionCheck.do");               // 35
inline const QString kBindEmail = QStringLiteral("/v4/user/account/bindEmail.do");               // 36
inline const QString kQueryReward = QStringLiteral("/v4/reward/queryReward.do");                 // 37
inline const QString kProbe = QStringLiteral("/v4/probe/probe.do");                              // 38
inline const QString kSubscriptionInfo = QStringLiteral("/v4/mall/order/subscription/info.do");  // 39
inline const QString kBoundList = QStringLiteral("/v4/user/account/bound/list.do");              // 40
inline const QString kNationPrefix = QStringLiteral("/v4/utils/nationPrefix.do");                // 41
inline const QString kVerifyCode = QStringLiteral("/v4/user/verifyCode.do");                     // 42
inline const QString kImageCode = QStringLiteral("/v4/utils/imageCode.do");                      // 43
inline const QString kVerifyImageCode = QStringLiteral("/v4/utils/verifyImageCode.do");          // 44
inline const QString kUserBind = QStringLiteral("/v4/user/account/bind.do");                     // 45
inline const QString kIpQuery = QStringLiteral("/v4/utils/ip/query.do");                         // 46
// Last numbered entry; its number equals kCount.
inline const QString kUserCancel = QStringLiteral("/v4/user/cancel.do");                         // 47

// Not part of the numbered table; clientConfUrl() appends it to baseUrl().
inline const QString kClientConfPath = QStringLiteral("/v4/client/conf.do");
// dnsUrl() appends this to the separately configured name-resolution host after removing that
// host's trailing slashes.
inline const QString kDnsPath = QStringLiteral("/v4/utils/dns.do");

}  // namespace ApiPathTable
