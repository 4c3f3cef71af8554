#include "CorvantisAnalyticsSDK/CorvantisAnalyticsPeople.h"

#include "CorvantisAnalyticsSDK/CorvantisAnalyticsSDK.h"

#include <QSet>

namespace {
bool absent(const QVariant& v) { return !v.isValid() || v.metaType() == QMetaType::fromType<std::nullptr_t>(); }
}  // namespace

bool CorvantisAnalyticsPeople::isSetOrArray(const QVariant& value)
{
    const int id = value.metaType().id();
    return id == QMetaType::QVariantList || id == QMetaType::QStringList ||
           value.metaType() == QMetaType::fromType<QSet<QString>>();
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
    if (profile.isNull() || absent(content))
        return;
    record({{profile, content}}, QStringLiteral("profile_set"));
}

void CorvantisAnalyticsPeople::setOnce(const QVariantMap& profileDict)
{
    record(profileDict, QStringLiteral("profile_set_once"));
}

void CorvantisAnalyticsPeople::setOnceTo(const QString& profile, const QVariant& content)
{
    if (profile.isNull() || absent(content))
        return;
    record({{profile, content}}, QStringLiteral("profile_set_once"));
}

void CorvantisAnalyticsPeople::unset(const QString& profile)
{
    if (profile.isNull())
        return;
    record({{profile, QStringLiteral("")}}, QStringLiteral("profile_unset"));
}

void CorvantisAnalyticsPeople::increment(const QVariantMap& profileDict)
{
    record(profileDict, QStringLiteral("profile_increment"));
}

void CorvantisAnalyticsPeople::incrementBy(const QString& profile, const QVariant& amount)
{
    if (profile.isNull() || absent(amount))
        return;
    record({{profile, amount}}, QStringLiteral("profile_increment"));
}

void CorvantisAnalyticsPeople::append(const QString& profile, const QVariant& content)
{
    if (profile.isNull() || !isSetOrArray(content))
        return;
    record({{profile, content}}, QStringLiteral("profile_append"));
}

void CorvantisAnalyticsPeople::deleteUser()
{
    record({}, QStringLiteral("profile_delete"));
}
