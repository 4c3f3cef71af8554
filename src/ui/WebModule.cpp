#include "ui/WebModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QLoggingCategory>

#include <unistd.h>

Q_LOGGING_CATEGORY(lcWebModule, "velmo.webmodule")

namespace ui {

QStringList webModulePaths()
{
    const QString name = QStringLiteral(VELMO_WEB_MODULE_NAME);
    const QDir appDir(QCoreApplication::applicationDirPath());
    QStringList paths{appDir.absoluteFilePath(name),
                      QDir::cleanPath(appDir.absoluteFilePath(QStringLiteral(VELMO_WEB_MODULE_INSTALL_DIR "/") + name))};
#ifdef VELMO_WEB_MODULE_BUILD_DIR
    paths << QDir(QStringLiteral(VELMO_WEB_MODULE_BUILD_DIR)).absoluteFilePath(name);
#endif
    paths.removeDuplicates();
    return paths;
}

VelmoCreateWebPane loadWebModule(const QStringList& paths)
{
    for (const QString& path : paths) {
        if (!QFileInfo(path).isAbsolute() || !QFileInfo::exists(path))
            continue;
        // Never unloaded (QLibrary's end leaves it loaded): the engine cannot start twice.
        QLibrary library(path);
        if (!library.load()) {
            qCWarning(lcWebModule, "cannot load %s: %s", qUtf8Printable(path), qUtf8Printable(library.errorString()));
            continue;
        }
        if (auto factory = reinterpret_cast<VelmoCreateWebPane>(library.resolve(VELMO_WEB_PANE_FACTORY)))
            return factory;
        qCWarning(lcWebModule, "%s has no %s", qUtf8Printable(path), VELMO_WEB_PANE_FACTORY);
    }
    qCWarning(lcWebModule, "the web module is not in %s", qUtf8Printable(paths.join(QStringLiteral(", "))));
    return nullptr;
}

namespace {

WebPaneFactory& replacement()
{
    static WebPaneFactory factory;
    return factory;
}

}  // namespace

void setWebPaneFactory(WebPaneFactory factory) { replacement() = std::move(factory); }

namespace {

void prepareWebEngineStart()
{
    static const bool prepared = [] {
        // The engine's sandbox refuses a root process and ends the whole program with it: a root
        // process runs the engine without it. A choice made from outside stands.
        if (geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")
            && !qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").contains(QLatin1String("--no-sandbox"))) {
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
            qCWarning(lcWebModule, "running as root: the web engine starts without its sandbox");
        }
        return true;
    }();
    Q_UNUSED(prepared);
}

}  // namespace

std::unique_ptr<WebPane> createWebPane(const WebPaneOptions& options)
{
    if (replacement())
        return replacement()(options);
    // Looked for again after a failure, so that a retry can succeed once the module is in place.
    static VelmoCreateWebPane factory = nullptr;
    if (!factory) {
        prepareWebEngineStart();
        factory = loadWebModule(webModulePaths());
    }
    if (!factory) {
        qCWarning(lcWebModule, "no web page without the web module");
        return nullptr;
    }
    return std::unique_ptr<WebPane>(factory(options));
}

}  // namespace ui
