/*
 * Keeps a locked list of weak pointers, and on application teardown deletes those still alive that
 * belong to the tearing-down thread.
 */
#include "platform/AppLifetime.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QThread>
#include <algorithm>
#include <mutex>
#include <vector>

namespace platform {

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<QPointer<QObject>> objects;
};

Registry& registry()
{
    // Allocated and never deleted, so the registry stays valid whenever deleteAll runs.
    static auto* r = new Registry;
    return *r;
}

void deleteAll()
{
    std::vector<QPointer<QObject>> going;
    {
        std::lock_guard lock(registry().mutex);
        // Taken out under the lock, so the deletes below run without holding it.
        going.swap(registry().objects);
    }
    for (const QPointer<QObject>& object : going)
        if (object && object->thread() == QThread::currentThread())
            delete object.data();
}

}  // namespace

void deleteWithApplication(QObject* object)
{
    // The static's initializer adds the teardown routine once, on the first call.
    static const bool registered = (qAddPostRoutine(deleteAll), true);
    Q_UNUSED(registered);
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Managers of single requests come and go: the list keeps only the living.
    std::erase_if(r.objects, [](const QPointer<QObject>& o) { return o.isNull(); });
    r.objects.push_back(object);
}

QPointer<QNetworkAccessManager> networkManagerOfApplication()
{
    auto* manager = new QNetworkAccessManager;
    deleteWithApplication(manager);
    return manager;
}

}  // namespace platform
