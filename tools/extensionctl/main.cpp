// The system-extension layer's listing tool: with the one argument "list" it prints the layer's
// registry, one line per extension with its identifier and state. "allow IDENTIFIER" registers the
// tunnel extension beside it as allowed under that identifier, as a user's approval would; the
// run command uses it where nobody can approve.
#include "platform/Process.h"
#include "platform/netext/Tunnel.h"
#include "platform/sysext/SystemExtensions.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>
#include <cstdio>

namespace {

int allow(const QString& identifier)
{
    std::optional<platform::sysext::ExtensionEntry> build = platform::sysext::currentBuild(identifier);
    if (!build) {
        std::fprintf(stderr, "no tunnel extension at %s\n",
                     qPrintable(QFileInfo(platform::netext::extensionPath()).absoluteFilePath()));
        return 1;
    }
    QString error;
    std::optional<QList<platform::sysext::ExtensionEntry>> entries = platform::sysext::registry::entries(&error);
    if (!entries) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    entries->removeIf([&](const platform::sysext::ExtensionEntry& e) { return e.identifier == identifier; });
    build->state = platform::sysext::ExtensionState::Enabled;
    entries->append(*build);
    if (!platform::sysext::registry::save(*entries, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    platform::initProcess();
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args.first() == QLatin1String("allow") && !args.last().isEmpty())
        return allow(args.last());
    if (args != QStringList{QStringLiteral("list")}) {
        std::fputs("usage: velmo-extensionctl list | allow IDENTIFIER\n", stderr);
        return 2;
    }
    QString error;
    const std::optional<QString> listing = platform::sysext::registry::listing(&error);
    if (!listing) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const QByteArray out = listing->toUtf8();
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    return 0;
}
