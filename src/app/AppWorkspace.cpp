#include "app/AppWorkspace.h"

#include <QCoreApplication>
#include <QDesktopServices>

namespace app {

namespace {

std::function<bool(const QUrl&)>& opener()
{
    static std::function<bool(const QUrl&)> fn;
    return fn;
}

std::function<void()>& terminator()
{
    static std::function<void()> fn;
    return fn;
}

}  // namespace

bool openURL(const QUrl& url)
{
    if (opener())
        return opener()(url);
    return QDesktopServices::openUrl(url);
}

void terminate()
{
    if (terminator()) {
        terminator()();
        return;
    }
    // Queued, so that an ending asked for before the event loop runs still ends it.
    if (QCoreApplication* application = QCoreApplication::instance())
        QMetaObject::invokeMethod(application, &QCoreApplication::quit, Qt::QueuedConnection);
}

void setUrlOpener(std::function<bool(const QUrl&)> fn) { opener() = std::move(fn); }
void setTerminator(std::function<void()> fn) { terminator() = std::move(fn); }

}  // namespace app
