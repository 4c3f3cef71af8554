#pragma once
// Objects that run threads of their own (network managers) and may still be alive when the
// application goes: they are deleted while the application is being destroyed, before it is gone,
// so that their threads never hand a late answer to an application that no longer exists.
#include <QPointer>

class QNetworkAccessManager;

namespace platform {

// Deletes object with the application unless it is gone by then. Objects of other threads than
// the application's are left to their owners.
void deleteWithApplication(QObject* object);

// A new network manager that goes with the application at the latest; the pointer reads null
// afterwards. Its owner may delete it earlier.
QPointer<QNetworkAccessManager> networkManagerOfApplication();

}  // namespace platform
