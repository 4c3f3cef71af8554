// The web module's loader where the module cannot be had: no pane, a warning, no crash.
#include "ui/WebModule.h"

#include "support/MessageCapture.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The first candidate is beside the running executable, and every candidate is an absolute path
// naming the module file.
TEST(WebModuleTest, LooksOnlyAtAbsolutePathsBesideTheApp)
{
    const QStringList paths = ui::webModulePaths();
    ASSERT_FALSE(paths.isEmpty());
    EXPECT_EQ(paths.first(), QDir(QCoreApplication::applicationDirPath()).absoluteFilePath("libvelmo_web.so"));
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_TRUE(QDir::isAbsolutePath(path));
        EXPECT_TRUE(path.endsWith("/libvelmo_web.so"));
    }
}

// Each case must give no factory plus a message about the web module: no paths, a missing file, a
// file that is not a library, or only relative names.
TEST(WebModuleTest, NoFactoryWhereNoModuleLoads)
{
    QTemporaryDir dir;
    QFile notALibrary(dir.filePath("libvelmo_web.so"));
    ASSERT_TRUE(notALibrary.open(QIODevice::WriteOnly));
    notALibrary.write("not a library");
    notALibrary.close();
    const struct {
        const char* what;
        QStringList paths;
    } cases[] = {
        {"none", {}},
        {"missing", {dir.filePath("missing/libvelmo_web.so")}},
        {"not a library", {notALibrary.fileName()}},
        // A relative name would go through the library search path.
        {"relative", {"libvelmo_web.so", "bin/libvelmo_web.so"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh capture per case, so each case's warning is checked on its own.
        testsupport::MessageCapture messages;
        EXPECT_EQ(ui::loadWebModule(c.paths), nullptr);
        EXPECT_TRUE(messages.contains("web module")) << messages.all().join("\n").toStdString();
    }
}

}  // namespace
