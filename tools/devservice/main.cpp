// velmo-devservice --port N --data DIR: the stand-in service on 127.0.0.1.
#include "DevService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velmo-devservice"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Stand-in service for the Velmo client, on 127.0.0.1."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port (0: any free port)."),
                                        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption dataOption(QStringLiteral("data"), QStringLiteral("Folder for requests.jsonl and state."),
                                        QStringLiteral("DIR"));
    parser.addOption(portOption);
    parser.addOption(dataOption);
    parser.process(app);

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535 || !parser.isSet(dataOption)) {
        std::fprintf(stderr, "usage: velmo-devservice --port N --data DIR\n");
        return 2;
    }
    devservice::DevService service;
    if (!service.start(quint16(port), parser.value(dataOption))) {
        std::fprintf(stderr, "velmo-devservice: cannot listen on 127.0.0.1:%u or use %s\n", port,
                     qPrintable(parser.value(dataOption)));
        return 1;
    }
    std::printf("velmo-devservice listening on 127.0.0.1:%u\n", unsigned(service.port()));
    std::fflush(stdout);
    return app.exec();
}
