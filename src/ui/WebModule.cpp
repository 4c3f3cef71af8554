#include "ui/WebModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QLoggingCategory>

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

std::unique_ptr<WebPane> createWebPane(const WebPaneOptions& options)
{
    // Looked for once: a module that is not there now will not appear while the app runs.
    static const VelmoCreateWebPane factory = loadWebModule(webModulePaths());
    if (!factory) {
        qCWarning(lcWebModule, "no web page without the web module");
        return nullptr;
    }
    return std::unique_ptr<WebPane>(factory(options));
}

}  // namespace ui
