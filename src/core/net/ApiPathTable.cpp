/*
 * Builds the absolute URLs from the host settings and maps entry numbers 1 to 47 to URLs or paths.
 */
#include "core/net/ApiPathTable.h"

#include "platform/Settings.h"

#include <array>

namespace ApiPathTable {

namespace {

QString withoutTrailingSlash(QString host)
{
    while (host.endsWith(u'/'))
        host.chop(1);
    return host;
}

}  // namespace

QString baseUrl()
{
    return withoutTrailingSlash(platform::settings::text(platform::settings::Key::ApiHost));
}

QString clientConfUrl()
{
    return baseUrl() + kClientConfPath;
}

QString dnsUrl()
{
    return withoutTrailingSlash(platform::settings::text(platform::settings::Key::DnsHost)) + kDnsPath;
}

QString entry(int n)
{
    // Holds pointers to the header's paths in entry order at index n - 4, so entries 4 to 47 need
    // kCount - 3 = 44 slots.
    static const std::array<const QString*, kCount - 3> paths{
        &kUserLogin,        &kUserRegist,         &kUpdatePassword,     &kForgetPassword,   &kForgetUpdatePassword,
        &kUserRefresh,      &kGuestSession,       &kUserLogout,         &kGetLines,         &kGetAuthority,
        &kClientInfo,       &kAdDetail,           &kGetFreeAuthority,   &kCouponList,       &kCouponGift,
        &kCouponConsume,    &kCashCouponSelect,   &kRootCategory,       &kMallOrder,        &kPayOrderTail,
        &kPayVerify,        &kGoodsCategoryList,  &kGoodsList,          &kQrcode,           &kLoginResult,
        &kMessageQuery,     &kMessageUpdateStatus, &kOrderDetail,       &kOrderList,        &kOrderCancel,
        &kPayCurrency,      &kVersionCheck,       &kBindEmail,          &kQueryReward,      &kProbe,
        &kSubscriptionInfo, &kBoundList,          &kNationPrefix,       &kVerifyCode,       &kImageCode,
        &kVerifyImageCode,  &kUserBind,           &kIpQuery,            &kUserCancel};
    switch (n) {
    case 1:
        return baseUrl();
    case 2:
        return clientConfUrl();
    case 3:
        return dnsUrl();
    default:
        // Example: entry(12) reads paths[8], which is kGetLines. Zero, negative numbers and
        // anything above 47 give an empty QString rather than reading past the array.
        return n >= 4 && n <= kCount ? *paths[std::size_t(n - 4)] : QString();
    }
}

}  // namespace ApiPathTable
