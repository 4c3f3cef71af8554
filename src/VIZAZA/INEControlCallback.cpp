#include "VIZAZA/INEControlCallback.h"

#include "VIZAZA/INEPreference.h"
#include "platform/Dispatch.h"
#include "platform/UserDefaults.h"
#include "platform/netext/AppGroupDefaults.h"

#include <memory>

namespace {

// The suite is looked up anew on every access: the group id may be stored between two calls.
std::optional<QString> suiteName()
{
    const std::optional<QString> groupId = INEPreference::sharedINEPreference().getGroupId();
    if (!groupId || groupId->isEmpty())
        return std::nullopt;
    return groupId;
}

platform::SerialQueue& closingQueue()
{
    static auto* queue = new platform::SerialQueue(QStringLiteral("velmo.control-store.close"));
    return *queue;
}

// Closing the last connection to the group's file folds its log back into it, with syncs to the
// disk: the connection is closed on a queue of its own so the caller (the window being built, at
// launch) does not wait for the disk. The value is committed already.
void closeOffThread(std::unique_ptr<platform::AppGroupDefaults> defaults)
{
    closingQueue().async([defaults = std::shared_ptr<platform::AppGroupDefaults>(std::move(defaults))]() mutable {
        defaults.reset();
    });
}

}  // namespace

void INEControlCallback::waitForClosedStores() { closingQueue().drain(); }

void INEControlCallback::setKey(const QString& key, const QVariant& value)
{
    if (const std::optional<QString> suite = suiteName()) {
        auto defaults = std::make_unique<platform::AppGroupDefaults>(*suite);
        defaults->setObject(key, value);
        defaults->synchronize();
        closeOffThread(std::move(defaults));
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
    if (!value.isValid())
        return QString(QLatin1String(""));
    return value;
}
