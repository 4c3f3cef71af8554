#include "DialTest/HtmlPage.h"

#include "DialTest/DailStringUtil.h"

#include <QUrl>

QString HtmlPage::lastPathComponent(const QString& text)
{
    QString t = text;
    while (t.size() > 1 && t.endsWith(u'/'))
        t.chop(1);
    if (t == QLatin1String("/"))
        return t;
    return t.mid(t.lastIndexOf(u'/') + 1);
}

void HtmlPage::htmlPageDomain(const QString& url)
{
    QString u = url;
    u.remove(QLatin1String("\r\n"));
    u.remove(u' ');

    // "http://" is looked for first and anywhere, so an https URL with an http URL in its query
    // goes to port 80 in plain text.
    if (u.contains(QLatin1String("http://"))) {
        protocl = QStringLiteral("http");
        port = 80;
    } else if (u.contains(QLatin1String("https://"))) {
        protocl = QStringLiteral("https");
        port = 443;
    } else {
        u = QLatin1String("http://") + u;
        protocl = QStringLiteral("http");
        port = 80;
    }

    // Parsed with every character that a URL fragment may not hold percent-encoded.
    const QByteArray encoded = QUrl::toPercentEncoding(u, "!$&'()*+,-./:;=?@_~");
    const QString parsedHost = QUrl(QString::fromLatin1(encoded)).host();
    if (!parsedHost.isEmpty())
        server = parsedHost;

    fileName = lastPathComponent(u);
    if (fileName.isEmpty())
        fileName = server;

    // The server name is looked for after the scheme, so a short name that also occurs in
    // "http" is not found there; the port and the path are read from where the name stands.
    std::optional<QString> newPath;
    const qsizetype scheme = u.indexOf(QLatin1String("://"));
    const qsizetype at = server.isEmpty() ? -1 : u.indexOf(server, scheme < 0 ? 0 : scheme + 3, Qt::CaseInsensitive);
    if (at >= 0) {
        const QString rest = u.mid(at + server.size());
        // The text between the name and the next "/" (or the end: "host:8080" has no path).
        const qsizetype slash = rest.indexOf(u'/');
        const QString between = slash < 0 ? rest : rest.left(slash);
        const qsizetype colon = between.indexOf(u':');
        if (colon >= 0) {
            const QString portText = between.mid(colon + 1);
            // "host:/x" names no port: the scheme's stays.
            if (!portText.isEmpty())
                port = DailStringUtil::intValue(portText);
            newPath = rest.mid(between.size());
        } else {
            newPath = rest;
        }
    }
    path = newPath && !newPath->isEmpty() ? *newPath : QStringLiteral("/");
}
