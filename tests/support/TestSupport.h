#pragma once
#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <memory>

namespace testsupport {

// Spins the event loop until pred() holds or the time runs out; answers pred().
bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(30));
// Spins the event loop for a while.
void spin(std::chrono::milliseconds duration);

// The name of a temporary folder, as short as can be: the control socket of a data root in it must
// fit a socket address however long the temporary folder's own path is (up to 48 characters).
QString shortTempPattern();

// Points VELMO_HOME at a fresh private folder for the fixture's life.
class ScopedHome {
public:
    ScopedHome();
    ~ScopedHome();
    QString path() const;

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QByteArray m_previous;
};

QString vectorsDir();
QString sourceDir();

}  // namespace testsupport
