/*
 * Keeps a list of shared observer pointers under a mutex. On notify it looks up each observer's
 * update method by its normalized signature and calls it directly, passing this observable and the
 * data.
 */
#include "VIZAZA/INEObservable.h"

#include <QMetaMethod>
#include <algorithm>

namespace {
// indexOfMethod matches normalized signatures, so the text is normalized once here to match the
// declaration however it is spaced.
const QByteArray kUpdateSignature = QMetaObject::normalizedSignature("update(INEObservable*,QVariant)");
}  // namespace

void INEObservable::addObserver(std::shared_ptr<QObject> observer)
{
    if (!observer)
        return;
    std::lock_guard lock(m_obsLock);
    // Observers are compared as shared pointers, so adding the same object twice keeps a single
    // entry.
    if (std::find(m_obsSet.begin(), m_obsSet.end(), observer) == m_obsSet.end())
        m_obsSet.push_back(std::move(observer));
}

void INEObservable::removeObserver(const std::shared_ptr<QObject>& observer)
{
    if (!observer)
        return;
    std::lock_guard lock(m_obsLock);
    m_obsSet.erase(std::remove(m_obsSet.begin(), m_obsSet.end(), observer), m_obsSet.end());
}

void INEObservable::notify(const QVariant& data)
{
    std::lock_guard lock(m_obsLock);
    for (const auto& observer : m_obsSet) {
        const QMetaObject* meta = observer->metaObject();
        // The method is looked up per observer on every notify, since the list can mix classes; an
        // observer without the method is skipped.
        const int index = meta->indexOfMethod(kUpdateSignature.constData());
        if (index < 0)
            continue;
        // DirectConnection runs update on the calling thread before notify returns. An addObserver
        // or removeObserver from inside update would lock the non-recursive m_obsLock a second
        // time.
        meta->method(index).invoke(observer.get(), Qt::DirectConnection, Q_ARG(INEObservable*, this),
                                   Q_ARG(QVariant, data));
    }
}

std::size_t INEObservable::observerCount() const
{
    std::lock_guard lock(m_obsLock);
    return m_obsSet.size();
}
