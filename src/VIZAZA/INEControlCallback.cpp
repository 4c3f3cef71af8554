/*
 * Keeps keyed values in the defaults suite named by the stored group id, or in the standard
 * defaults when no non-empty id is stored. The store is chosen anew on every call.
 */
#include "VIZAZA/INEControlCallback.h"

#include "VIZAZA/INEPreference.h"
#include "platform/UserDefaults.h"
#include "platform/netext/AppGroupDefaults.h"

namespace {

// The suite is looked up anew on every access: the group id may be stored between two calls.
std::optional<QString> suiteName()
{
    const std::optional<QString> groupId = INEPreference::sharedINEPreference().getGroupId();
    // An empty group id counts as none, so the standard defaults are used instead.
    if (!groupId || groupId->isEmpty())
        return std::nullopt;
    return groupId;
}

}  // namespace

void INEControlCallback::setKey(const QString& key, const QVariant& value)
{
    if (const std::optional<QString> suite = suiteName()) {
        platform::AppGroupDefaults defaults(*suite);
        defaults.setObject(key, value);
        defaults.synchronize();
        return;
    }
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    defaults.setObject(key, value);
    defaults.synchronize();
}

QVariant INEControlCallback::getValueForKey(const QString& key)
{
    QVariant value;
    if (const std::optional<QString> suite = suiteName())
        value = platform::AppGroupDefaults(*suite).objectForKey(key);
    else
        value = platform::UserDefaults::standard().objectForKey(key);
    // A missing key comes back as the empty text, never as an invalid QVariant.
    if (!value.isValid())
        return QString(QLatin1String(""));
    return value;
}
