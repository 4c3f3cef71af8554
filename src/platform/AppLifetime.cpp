#include "platform/AppLifetime.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <vector>

namespace platform {

namespace {

std::vector<QPointer<QObject>>& objects()
{
    static auto* list = new std::vector<QPointer<QObject>>;
    return *list;
}

void deleteAll()
{
    std::vector<QPointer<QObject>> going;
    going.swap(objects());
    for (const QPointer<QObject>& object : going)
        delete object.data();
}

}  // namespace

void deleteWithApplication(QObject* object)
{
    static const bool registered = (qAddPostRoutine(deleteAll), true);
    Q_UNUSED(registered);
    objects().push_back(object);
}

QPointer<QNetworkAccessManager> networkManagerOfApplication()
{
    auto* manager = new QNetworkAccessManager;
    deleteWithApplication(manager);
    return manager;
}

}  // namespace platform
