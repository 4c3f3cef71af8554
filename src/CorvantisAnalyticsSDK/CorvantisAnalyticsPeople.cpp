/*
 * Each profile call builds a properties map and goes through record. record drops the map when
 * there is no owner or the owner is disabled remotely; otherwise it hands the map to
 * trackWithPropertiesWithType with an empty event name and the profile type. The single-key forms
 * first reject a null key (an empty but non-null key passes) and a null value. deleteUser sends an
 * empty map.
 */
#include "CorvantisAnalyticsSDK/CorvantisAnalyticsPeople.h"

#include "CorvantisAnalyticsSDK/CorvantisAnalyticsSDK.h"
#include "CorvantisAnalyticsSDK/ZAValueKinds.h"

bool CorvantisAnalyticsPeople::isSetOrArray(const QVariant& value)
{
    return zavalue::isArray(value) || zavalue::isTextSet(value);
}

void CorvantisAnalyticsPeople::record(const QVariantMap& properties, const QString& type)
{
    if (!m_sdk || m_sdk->isDisabledRemotely())
        return;
    m_sdk->trackWithPropertiesWithType(QString(), properties, type);
}

void CorvantisAnalyticsPeople::set(const QVariantMap& profileDict)
{
    record(profileDict, QStringLiteral("profile_set"));
}

void CorvantisAnalyticsPeople::setTo(const QString& profile, const QVariant& content)
{
    if (profile.isNull() || zavalue::isNull(content))
        return;
    record({{profile, content}}, QStringLiteral("profile_set"));
}

void CorvantisAnalyticsPeople::setOnce(const QVariantMap& profileDict)
{
    record(profileDict, QStringLiteral("profile_set_once"));
}

void CorvantisAnalyticsPeople::setOnceTo(const QString& profile, const QVariant& content)
{
    if (profile.isNull() || zavalue::isNull(content))
        return;
    record({{profile, content}}, QStringLiteral("profile_set_once"));
}

void CorvantisAnalyticsPeople::unset(const QString& profile)
{
    if (profile.isNull())
        return;
    // The value is an empty text, not a null value: the type "profile_unset" carries the removal,
    // and the key still needs some value to appear in the map.
    record({{profile, QStringLiteral("")}}, QStringLiteral("profile_unset"));
}

void CorvantisAnalyticsPeople::increment(const QVariantMap& profileDict)
{
    record(profileDict, QStringLiteral("profile_increment"));
}

void CorvantisAnalyticsPeople::incrementBy(const QString& profile, const QVariant& amount)
{
    if (profile.isNull() || zavalue::isNull(amount))
        return;
    record({{profile, amount}}, QStringLiteral("profile_increment"));
}

void CorvantisAnalyticsPeople::append(const QString& profile, const QVariant& content)
{
    // Only the value's kind is checked: an array or a set of texts passes, while a plain string or
    // a number is dropped.
    if (profile.isNull() || !isSetOrArray(content))
        return;
    record({{profile, content}}, QStringLiteral("profile_append"));
}

void CorvantisAnalyticsPeople::deleteUser()
{
    record({}, QStringLiteral("profile_delete"));
}
