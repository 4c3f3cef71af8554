#pragma once
// Objects that live as long as the application and run threads of their own (network managers):
// they are deleted while the application is being destroyed, before it is gone, so that their
// threads never hand a late answer to an application that no longer exists. Main thread only.
#include <QPointer>

class QNetworkAccessManager;

namespace platform {

void deleteWithApplication(QObject* object);

// A new network manager that goes with the application; the pointer reads null afterwards.
QPointer<QNetworkAccessManager> networkManagerOfApplication();

}  // namespace platform
