/*
 * Keeps observers in a vector under a mutex and delivers each posted notification on the main
 * thread to the handlers registered under the same name. Observers that were given a context are
 * dropped once that QObject is destroyed, which is noticed through the QPointer at delivery time.
 */
#include "platform/NotificationCenter.h"
#include "platform/Dispatch.h"

#include <algorithm>

namespace platform {

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

NotificationCenter::Token NotificationCenter::addObserver(const QString& name, QObject* context, Handler handler)
{
    std::lock_guard lock(m_mutex);
    Token token = m_next++;
    // hasContext separates observers added without a context from those whose context has since
    // been destroyed, since both hold a null pointer.
    m_observers.push_back({token, name, context != nullptr, QPointer<QObject>(context), std::move(handler)});
    return token;
}

void NotificationCenter::removeObserver(Token token)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_observers, [token](const Observer& o) { return o.token == token; });
}

void NotificationCenter::removeObservers(QObject* context)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_observers, [context](const Observer& o) { return o.hasContext && o.context == context; });
}

void NotificationCenter::postNotification(const QString& name, const QVariant& object, const QVariantMap& userInfo)
{
    Notification n{name, object, userInfo};
    if (isMainThread())
        deliver(n);
    else
        dispatchMain([this, n] { deliver(n); });
}

void NotificationCenter::deliver(const Notification& n)
{
    std::vector<std::pair<Token, Handler>> targets;
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_observers, [](const Observer& o) { return o.hasContext && o.context.isNull(); });
        for (const auto& o : m_observers)
            if (o.name == n.name)
                targets.emplace_back(o.token, o.handler);
    }
    // Handlers run outside the lock: they may add or remove observers.
    for (auto& [token, handler] : targets) {
        // A handler that ran earlier in this loop may have removed this observer or destroyed its
        // context; such an observer is skipped.
        bool stillThere;
        {
            std::lock_guard lock(m_mutex);
            stillThere = std::any_of(m_observers.begin(), m_observers.end(),
                                     [token = token](const Observer& o) { return o.token == token && (!o.hasContext || o.context); });
        }
        if (stillThere)
            handler(n);
    }
}

}  // namespace platform
