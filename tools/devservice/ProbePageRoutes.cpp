#include "ProbePageRoutes.h"

#include "DevService.h"

namespace devservice {

namespace {

// Wraps a body with only a Content-Type header; the status is whatever HttpResponse starts with.
HttpResponse file(const QByteArray& type, const QByteArray& body)
{
    HttpResponse response;
    response.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", type));
    response.body = body;
    return response;
}

// A 1x1 transparent PNG.
QByteArray pixel()
{
    return QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==");
}

}  // namespace

void registerProbePageRoutes(DevService& service)
{
    service.rawRoute(QStringLiteral("/pages/probe.html"), [](const Request& request) {
        // The second image names this server by address and port, so it is loaded as an address
        // of its own on a new connection.
        const QByteArray port = QByteArray::number(request.service.port());
        const QByteArray page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>probe</title>\n"
                                "<link rel=\"stylesheet\" href=\"/pages/probe.css\">\n"
                                "<script src=\"/pages/probe.js\"></script>\n</head><body>\n"
                                "<img src=\"/pages/probe.png\">\n"
                                "<img src=\"//127.0.0.1:" + port + "/pages/probe-remote.png\">\n"
                                "</body></html>\n";
        return file("text/html; charset=utf-8", page);
    });
    // The stylesheet and script are minimal valid content, enough for a browser to fetch and apply
    // them.
    service.rawRoute(QStringLiteral("/pages/probe.css"),
                     [](const Request&) { return file("text/css", "body { margin: 0; }\n"); });
    service.rawRoute(QStringLiteral("/pages/probe.js"),
                     [](const Request&) { return file("application/javascript", "void 0;\n"); });
    // Both images return the same bytes; only their addresses differ.
    service.rawRoute(QStringLiteral("/pages/probe.png"), [](const Request&) { return file("image/png", pixel()); });
    service.rawRoute(QStringLiteral("/pages/probe-remote.png"),
                     [](const Request&) { return file("image/png", pixel()); });
}

}  // namespace devservice
