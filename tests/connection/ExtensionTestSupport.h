#pragma once
// What the extension tests share: listing tools scripted by the test, each run counted, and the
// real tool over the registry of the process's data root.
#include "connection/SystemExtensionManager.h"
#include "platform/Dispatch.h"
#include "platform/Settings.h"
#include "platform/sysext/SystemExtensions.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace extensiontest {

using platform::settings::Key;

// The identifier every caller names.
inline const QString kId = QStringLiteral("cc.holvane.major.tunnel2");

// Until everything handed to the main queue so far, and what that handed on, has run.
inline void drainMain()
{
    bool done = false;
    platform::dispatchMain([&] { platform::dispatchMain([&] { done = true; }); });
    EXPECT_TRUE(testsupport::waitUntil([&] { return done; }));
}

class Tools {
public:
    Tools()
    {
        EXPECT_TRUE(dir.isValid());
        QFile::remove(platform::sysext::registry::filePath());
    }
    ~Tools()
    {
        platform::settings::setOverride(Key::ExtensionListTool, QVariant());
        platform::settings::setOverride(Key::TunnelExtensionPath, QVariant());
        QFile::remove(platform::sysext::registry::filePath());
    }

    // A listing tool that prints exactly these bytes and notes each run.
    void script(const QByteArray& output)
    {
        const QString tool = dir.filePath(QStringLiteral("tool-%1").arg(++m_tools));
        const QString data = tool + QStringLiteral(".out");
        writeFile(data, output, false);
        writeFile(tool,
                  "#!/bin/sh\n[ \"$#\" = 1 ] && [ \"$1\" = list ] || exit 9\necho run >> '" + runsFile().toUtf8() +
                      "'\ncat '" + data.toUtf8() + "'\n",
                  true);
        platform::settings::setOverride(Key::ExtensionListTool, tool);
    }
    void missingTool() { platform::settings::setOverride(Key::ExtensionListTool, dir.filePath("no-such-tool")); }
    // The real listing tool, and an extension executable it can register.
    void realTool()
    {
        platform::settings::setOverride(Key::ExtensionListTool, QStringLiteral(VELMO_EXTENSIONCTL));
        const QString extension = dir.filePath(QStringLiteral("velmo-tunnel-extension"));
        writeFile(extension, "#!/bin/sh\nexit 0\n", true);
        platform::settings::setOverride(Key::TunnelExtensionPath, extension);
    }

    // How many times a scripted tool ran.
    int runs() const
    {
        QFile f(runsFile());
        return f.open(QIODevice::ReadOnly) ? int(f.readAll().count('\n')) : 0;
    }

    QTemporaryDir dir;

private:
    QString runsFile() const { return dir.filePath(QStringLiteral("runs")); }
    static void writeFile(const QString& path, const QByteArray& bytes, bool executable)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                         (executable ? QFileDevice::ExeOwner : QFileDevice::Permissions()));
    }
    int m_tools = 0;
};

// Until no status check of the manager is running and every answer has been handed over.
inline bool checksSettled(SystemExtensionManager& manager = SystemExtensionManager::sharedManager())
{
    const bool ok = testsupport::waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // a finished check's process
        return manager.findChildren<QProcess*>().isEmpty();
    });
    drainMain();
    return ok;
}

}  // namespace extensiontest
