// Line and configuration endpoints: line list, line authority, client configuration, feature
// switches, version check, name pre-resolution and the probe-task list.
#include "core/net/WINetworkClient.h"
#include "core/net/WIRequestParameters.h"
#include "core/util/UIUtils.h"
#include "platform/AppInfo.h"

namespace {

using net_detail::OrderedParameters;
using net_detail::orEmpty;

// The same literal values as the device fields in the account file and the store constants.
const QString kOs = QStringLiteral("MAC");
const QString kEdition = QStringLiteral("MINOR");
const QString kPromoPlatformCode = QStringLiteral("AppStore");

}  // namespace

// The user fields come first, then the time, os, client version and edition.
void WINetworkClient::getServerLinesWithUserId(qint32 userId, const QString& token, Completion completion)
{
    OrderedParameters p;
    p.user(userId, token)
        .text(QStringLiteral("time"), currentTimeStr())
        .text(QStringLiteral("os"), kOs)
        .text(QStringLiteral("clientVersion"), platform::app::shortVersion())
        .text(QStringLiteral("edition"), kEdition);
    requestUrl(ApiPathTable::kGetLines, p.params(), std::move(completion));
}

void WINetworkClient::getAuthorityInfoWithUserId(qint32 userId, const QString& token, Completion completion)
{
    // Builds its parameters with sessionParams, like session refresh.
    requestUrl(ApiPathTable::kGetAuthority, net_detail::sessionParams(userId, token), std::move(completion));
}

// The mac and openUdid come before the user fields, the reverse of the order used by
// getServerLinesWithUserId.
void WINetworkClient::getFreeAuthorityInfoWithUserId(qint32 userId, const QString& token, Completion completion)
{
    OrderedParameters p;
    // The mac and UUID are read afresh on each call.
    p.text(QStringLiteral("mac"), orEmpty(UIUtils::getMac()))
        .text(QStringLiteral("openUdid"), orEmpty(UIUtils::getUUID()))
        .user(userId, token);
    requestUrl(ApiPathTable::kGetFreeAuthority, p.params(), std::move(completion));
}

void WINetworkClient::clientConfigCompletion(Completion completion)
{
    // The path comes from clientConfUrl(), a function rather than a constant, and os is the only
    // parameter.
    requestUrl(ApiPathTable::clientConfUrl(), {{QStringLiteral("os"), kOs}}, std::move(completion));
}

void WINetworkClient::getClientInfoWithCompletion(Completion completion)
{
    OrderedParameters p;
    p.text(QStringLiteral("os"), kOs)
        .text(QStringLiteral("promoPlatformCode"), kPromoPlatformCode)
        .text(QStringLiteral("clientVersion"), platform::app::shortVersion())
        .text(QStringLiteral("edition"), kEdition);
    // Takes no user; it sends only the client identity fields.
    requestUrl(ApiPathTable::kClientInfo, p.params(), std::move(completion));
}

void WINetworkClient::versionCheckCompletion(Completion completion)
{
    OrderedParameters p;
    p.text(QStringLiteral("clientVersion"), platform::app::shortVersion())
        .text(QStringLiteral("os"), kOs)
        .text(QStringLiteral("edition"), kEdition)
        .text(QStringLiteral("promoPlatformCode"), kPromoPlatformCode)
        .text(QStringLiteral("time"), currentTimeStr());
    // The time is taken last, after the identity fields.
    requestUrl(ApiPathTable::kVersionCheck, p.params(), std::move(completion));
}

void WINetworkClient::getIpInfo(const QString& domain, Completion completion)
{
    // domain is the name to pre-resolve and is sent as given.
    OrderedParameters p;
    p.text(QStringLiteral("domain"), domain);
    // The path comes from dnsUrl(), a function, like the client configuration path.
    requestUrl(ApiPathTable::dnsUrl(), p.params(), std::move(completion));
}

void WINetworkClient::getProbeCompletion(Completion completion)
{
    // The only call in this file made through requesGettUrl, and it takes no parameters.
    requesGettUrl(ApiPathTable::kProbe, std::move(completion));
}
