// velmo-devservice --port N --data DIR [--line-port ADDR:PORT ...] [--line-servers PORT]
// [--line-delay MS] [--line-proxy-port N]: the
// stand-in service on 127.0.0.1, and line servers on further loopback addresses (with a real proxy
// on the lines' port where shadowsocks-libev is installed).
#include "DevService.h"
#include "LineProxies.h"
#include "LineRoutes.h"
#include "LineServer.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QHostAddress>
#include <cstdio>
#include <memory>

// Exits with 2 on bad options and with 1 when the service or a line server cannot listen.
// Otherwise it starts a line server for each address:port pair and at most one proxy per address,
// then runs the event loop.
int main(int argc, char** argv)
{
    // A GUI application for the text of its pictures; it shows no window, so it needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velmo-devservice"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Stand-in service for the Velmo client, on 127.0.0.1."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port (0: any free port)."),
                                        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption dataOption(QStringLiteral("data"), QStringLiteral("Folder for requests.jsonl and state."),
                                        QStringLiteral("DIR"));
    const QCommandLineOption lineOption(
        QStringLiteral("line-port"),
        QStringLiteral("Also serve the line servers' probe file on this loopback address and port, and the lines' proxy "
                       "on the address's port %1 when ss-server is installed (repeatable).")
            .arg(devservice::kLineProxyPort),
        QStringLiteral("ADDR:PORT"));
    const QCommandLineOption lineServersOption(
        QStringLiteral("line-servers"),
        QStringLiteral("Serve the line servers' probe file at this port on every address of the built-in line list."),
        QStringLiteral("PORT"));
    const QCommandLineOption lineDelayOption(
        QStringLiteral("line-delay"),
        QStringLiteral("Line servers answer after about MS milliseconds, varied per line (0: at once; default %1).")
            .arg(devservice::kDefaultLineDelayMs),
        QStringLiteral("MS"), QString::number(devservice::kDefaultLineDelayMs));
    parser.addOption(lineDelayOption);
    const QCommandLineOption proxyPortOption(
        QStringLiteral("line-proxy-port"),
        QStringLiteral("The lines' proxy port (0: one the kernel picks per address; the line list follows)."),
        QStringLiteral("N"), QString::number(devservice::kLineProxyPort));
    parser.addOption(portOption);
    parser.addOption(proxyPortOption);
    parser.addOption(dataOption);
    parser.addOption(lineOption);
    parser.addOption(lineServersOption);
    parser.process(app);

    // One flag is shared by several parses; each toInt or toUInt call sets it afresh.
    bool ok = false;
    const int lineDelayMs = parser.value(lineDelayOption).toInt(&ok);
    // The delay must parse and lie between 0 and 60000 ms, or the program exits with 2 before
    // anything listens.
    if (!ok || lineDelayMs < 0 || lineDelayMs > 60000) {
        std::fprintf(stderr, "velmo-devservice: --line-delay takes 0 to 60000 milliseconds\n");
        return 2;
    }
    // Port 0 is accepted and leaves the choice to the system; the port that was actually bound is
    // printed from service.port().
    const uint port = parser.value(portOption).toUInt(&ok);
    bool proxyPortOk = false;
    const uint proxyPort = parser.value(proxyPortOption).toUInt(&proxyPortOk);
    // --data has no default value, so leaving it out exits with the usage line.
    if (!ok || port > 65535 || !proxyPortOk || proxyPort > 65535 || !parser.isSet(dataOption)) {
        std::fprintf(stderr, "usage: velmo-devservice --port N --data DIR\n");
        return 2;
    }
    devservice::DevService service;
    // start fails when the socket cannot listen or the data folder cannot be used, and the message
    // names both causes.
    if (!service.start(quint16(port), parser.value(dataOption))) {
        std::fprintf(stderr, "velmo-devservice: cannot listen on 127.0.0.1:%u or use %s\n", port,
                     qPrintable(parser.value(dataOption)));
        return 1;
    }
    std::printf("velmo-devservice listening on 127.0.0.1:%u\n", unsigned(service.port()));
    // Explicit --line-port pairs come first. Each host of the built-in line list is then paired
    // with the --line-servers port, and a pair already present is not added twice.
    QStringList linePairs = parser.values(lineOption);
    if (parser.isSet(lineServersOption)) {
        const QVariantList lines = devservice::serverLinesFields(service.baseUrl()).value(QStringLiteral("lines")).toList();
        for (const QVariant& line : lines) {
            const QString pair = line.toMap().value(QStringLiteral("host")).toString() + u':' + parser.value(lineServersOption);
            if (!linePairs.contains(pair))
                linePairs << pair;
        }
    }
    // Declared outside the loop so the proxies it starts stay alive through app.exec().
    devservice::LineProxies proxies;
    // Addresses that already have a proxy, or found ss-server missing, so each address is handled
    // once.
    QList<QHostAddress> proxied;
    // Once every proxy has listened or failed to, the line list names their ports.
    auto pending = std::make_shared<int>(0);
    const auto proxyReported = [pending] {
        // Whichever callback brings the count to zero prints the ready line.
        if (--*pending == 0) {
            std::printf("velmo-devservice line proxies ready\n");
            std::fflush(stdout);
        }
    };
    for (const QString& pair : linePairs) {
        const qsizetype colon = pair.lastIndexOf(u':');
        const QHostAddress address(pair.left(colon));
        const uint linePort = pair.mid(colon + 1).toUInt(&ok);
        // A null line server, from bad text or a failed listen, ends the program with 1.
        devservice::LineServer* line =
            colon > 0 && ok && linePort <= 65535 ? service.listenLine(address, quint16(linePort)) : nullptr;
        if (!line) {
            std::fprintf(stderr, "velmo-devservice: cannot serve a line on %s (loopback addresses only)\n",
                         qPrintable(pair));
            return 1;
        }
        // lineDelay derives each line's delay from the base delay and the line's own address and
        // port, so different lines answer at different times.
        line->setResponseDelay(devservice::lineDelay(lineDelayMs, line->address(), line->port()));
        std::printf("velmo-devservice line server on %s:%u (answers after %d ms)\n",
                    qPrintable(line->address().toString()), unsigned(line->port()), line->responseDelay());
        // Several ports on one address share a single proxy.
        if (proxied.contains(address))
            continue;
        proxied.append(address);
        // Without ss-server no proxy starts and the pending count stays as it was.
        if (devservice::LineProxies::program().isEmpty()) {
            std::printf("velmo-devservice: ss-server is not installed; the line carries no traffic\n");
            continue;
        }
        // The proxies start side by side while the service already serves.
        ++*pending;
        // The callback receives 0 on failure. On success it records the port that is actually
        // listening, which is then named in the line list.
        const bool started = proxies.start(address, quint16(proxyPort), [address, proxyPort, proxyReported](quint16 listening) {
            if (listening) {
                devservice::setLineProxyPort(address.toString(), listening);
                std::printf("velmo-devservice line proxy (ss-server) on %s:%u\n", qPrintable(address.toString()),
                            unsigned(listening));
            } else {
                std::fprintf(stderr, "velmo-devservice: ss-server could not listen on %s:%u\n",
                             qPrintable(address.toString()), proxyPort);
            }
            std::fflush(stdout);
            proxyReported();
        });
        // A proxy that fails to start is taken off the count, so the count can still reach zero.
        if (!started)
            --*pending;
    }
    // When no proxy is pending, no callback is left to print the ready line, so it is printed
    // here.
    if (*pending == 0)
        std::printf("velmo-devservice line proxies ready\n");
    std::fflush(stdout);
    // Proxy callbacks and service requests run inside this event loop.
    return app.exec();
}
