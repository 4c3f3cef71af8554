// The system-extension layer's listing tool: with the one argument "list" it prints the layer's
// registry, one line per extension with its identifier and state.
#include "platform/Process.h"
#include "platform/sysext/SystemExtensions.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

int main(int argc, char** argv)
{
    platform::initProcess();
    QCoreApplication app(argc, argv);
    if (app.arguments().mid(1) != QStringList{QStringLiteral("list")}) {
        std::fputs("usage: velmo-extensionctl list\n", stderr);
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
