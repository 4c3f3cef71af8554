#pragma once
// One request of a socket test: where it goes (made from a URL text) and the bodies received
// for it.
#include <QByteArray>
#include <QString>

struct HtmlPage {
    QString protocl = QStringLiteral("http");  // "http" or "https"
    QString server = QStringLiteral("");       // the host name of the URL
    QString host;                              // the dotted IPv4 address the connection goes to
    qint32 port = 80;
    QString path = QStringLiteral("/");  // the request target, query and fragment as written
    QString fileName;                    // the URL's last path component, else the server name
    QByteArray contentData;              // decoded bodies of the complete responses, in order

    // Fills protocol, port, server, file name and path from the URL text; host is left alone.
    // Spaces and "\r\n" anywhere are ignored; a text without a scheme is taken as http.
    void htmlPageDomain(const QString& url);

    // The last component of a path text: a trailing "/" is ignored, "" stays "".
    static QString lastPathComponent(const QString& text);
};
