/*
 * Keeps the library's device identifier and install flags as password items in the platform
 * keychain. Each item is keyed by a service, an account and an optional access group. Service and
 * account names are derived from the application's bundle identifier. Saving first looks the item
 * up, then either adds a new item or updates the one found. Fetching returns the item's attributes
 * as a map, and each flag is parsed from that map's "data" text.
 */
#include "CorvantisAnalyticsSDK/ZAKeyChainItemWrapper.h"

#include "CorvantisAnalyticsSDK/ZALogger.h"
#include "platform/AppInfo.h"
#include "platform/Keychain.h"
#include "platform/TextValues.h"

namespace {

// Status codes of the item store as the library logs them.
int statusCode(platform::keychain::Result result)
{
    switch (result) {
    case platform::keychain::Result::Success:
        return 0;
    case platform::keychain::Result::NotFound:
        return -25300;
    case platform::keychain::Result::Duplicate:
        return -25299;
    case platform::keychain::Result::Failed:
        return -25293;
    }
    // Any result outside the four mapped cases is logged with the failure code.
    return -25293;
}

bool readFlag(const QString& account)
{
    const QVariantMap item = ZAKeyChainItemWrapper::fetchPasswordWithAccount(account, ZAKeyChainItemWrapper::udidService());
    // A missing item yields an empty map, so its flag is parsed from an empty text.
    return platform::textvalues::boolValue(item.value(QStringLiteral("data")).toString());
}

}  // namespace

QString ZAKeyChainItemWrapper::udidService()
{
    // With a bundle identifier "app.id", the service name is "app.id.analytics.udid".
    return QStringLiteral("%1.analytics.udid").arg(platform::app::bundleIdentifier());
}
// The identifier's account name equals its service name.
QString ZAKeyChainItemWrapper::udidAccount() { return udidService(); }
QString ZAKeyChainItemWrapper::installAccount()
{
    return QStringLiteral("%1.analytics.install").arg(platform::app::bundleIdentifier());
}
QString ZAKeyChainItemWrapper::installDisableCallbackAccount()
{
    return QStringLiteral("%1.analytics.install.disablecallback").arg(platform::app::bundleIdentifier());
}

QString ZAKeyChainItemWrapper::storedUdid()
{
    const QVariantMap item = fetchPasswordWithAccount(udidAccount(), udidService());
    const QVariant data = item.value(QStringLiteral("data"));
    // An absent item gives a null text, which callers can tell apart from a stored value.
    if (!data.isValid())
        return QString();
    return data.toString();
}

QString ZAKeyChainItemWrapper::saveUdid(const QString& udid)
{
    // The identifier comes back only when it was stored, and a null text otherwise.
    return saveOrUpdatePassword(udid, udidAccount(), udidService()) ? udid : QString();
}

bool ZAKeyChainItemWrapper::hasTrackInstallation() { return readFlag(installAccount()); }
bool ZAKeyChainItemWrapper::hasTrackInstallationWithDisableCallback()
{
    return readFlag(installDisableCallbackAccount());
}
bool ZAKeyChainItemWrapper::markHasTrackInstallation()
{
    // Both flags are stored under the identifier's service, each with its own account and the
    // value "1".
    return saveOrUpdatePassword(QStringLiteral("1"), installAccount(), udidService());
}
bool ZAKeyChainItemWrapper::markHasTrackInstallationWithDisableCallback()
{
    return saveOrUpdatePassword(QStringLiteral("1"), installDisableCallbackAccount(), udidService());
}

bool ZAKeyChainItemWrapper::saveOrUpdatePassword(const QString& password, const QString& account, const QString& service)
{
    // An empty access group leaves the group unrestricted in the query.
    return saveOrUpdatePasswordAccountServiceAccessGroup(password, account, service, QString());
}

bool ZAKeyChainItemWrapper::saveOrUpdatePasswordAccountServiceAccessGroup(const QString& password,
                                                                          const QString& account,
                                                                          const QString& service,
                                                                          const QString& accessGroup)
{
    namespace kc = platform::keychain;
    const kc::Query query{service, account, accessGroup};
    kc::Item existing;
    const kc::Result lookup = kc::find(query, &existing);
    // Only a "not found" lookup leads to adding a new item.
    if (lookup == kc::Result::NotFound) {
        kc::Item item{service, account, accessGroup, password.toUtf8(), {}, {}};
        const kc::Result added = kc::add(item);
        ZALog(QStringLiteral("SecItemAdd result = %1").arg(statusCode(added)));
        return added == kc::Result::Success;
    }
    // Any other lookup failure returns false without writing anything.
    if (lookup != kc::Result::Success)
        return false;
    // The item found is the one to change, even when the query left some names open.
    const kc::Result updated =
        kc::update(kc::Query{existing.service, existing.account, existing.accessGroup}, password.toUtf8());
    ZALog(QStringLiteral("SecItemUpdate result = %1").arg(statusCode(updated)));
    return updated == kc::Result::Success;
}

QVariantMap ZAKeyChainItemWrapper::fetchPasswordWithAccount(const QString& account, const QString& service)
{
    return fetchPasswordWithAccountServiceAccessGroup(account, service, QString());
}

QVariantMap ZAKeyChainItemWrapper::fetchPasswordWithAccountServiceAccessGroup(const QString& account,
                                                                             const QString& service,
                                                                             const QString& accessGroup)
{
    namespace kc = platform::keychain;
    kc::Item item;
    if (kc::find(kc::Query{service, account, accessGroup}, &item) != kc::Result::Success)
        return {};
    // Creation and modification times are passed through exactly as the item store reports them.
    QVariantMap attributes{
        {QStringLiteral("service"), item.service},
        {QStringLiteral("account"), item.account},
        {QStringLiteral("created"), item.created},
        {QStringLiteral("modified"), item.modified},
        {QStringLiteral("data"), QString::fromUtf8(item.data)},
    };
    // The "accessGroup" key is present only when the item has a non-empty group.
    if (!item.accessGroup.isEmpty())
        attributes.insert(QStringLiteral("accessGroup"), item.accessGroup);
    return attributes;
}

bool ZAKeyChainItemWrapper::deletePasswordWithAccount(const QString& account, const QString& service)
{
    return deletePasswordWithAccountServiceAccessGroup(account, service, QString());
}

bool ZAKeyChainItemWrapper::deletePasswordWithAccountServiceAccessGroup(const QString& account,
                                                                        const QString& service,
                                                                        const QString& accessGroup)
{
    namespace kc = platform::keychain;
    // Only a Success result counts as deleted; every other result returns false.
    return kc::remove(kc::Query{service, account, accessGroup}) == kc::Result::Success;
}
