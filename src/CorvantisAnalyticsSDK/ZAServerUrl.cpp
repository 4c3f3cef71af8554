/*
 * Splits a collector URL into host, project and token, and compares two URLs by host and project
 * only, so URLs that differ only in their token count as the same collector. Every field ends up
 * non-null: an unparsable URL leaves host and token empty and sets project to "default".
 */
#include "CorvantisAnalyticsSDK/ZAServerUrl.h"

#include <QHash>
#include <QUrl>

ZAServerUrl::ZAServerUrl(const QString& text) : url(text)
{
    const QUrl parsed(text);
    if (parsed.isValid()) {
        host = parsed.host(QUrl::FullyDecoded);
        // Items are split by hand so that "project" without "=" (no value) differs from "project=".
        QHash<QString, QString> items;
        const QString query = parsed.query(QUrl::FullyEncoded);
        if (parsed.hasQuery() && !query.isEmpty()) {
            for (const QString& pair : query.split(u'&')) {
                const qsizetype eq = pair.indexOf(u'=');
                const QString name = QUrl::fromPercentEncoding(pair.left(eq < 0 ? pair.size() : eq).toUtf8());
                QString value;
                if (eq >= 0) {
                    value = QUrl::fromPercentEncoding(pair.mid(eq + 1).toUtf8());
                    // Keeps "project=" as an empty project instead of letting a null value later
                    // turn into "default".
                    if (value.isNull())
                        value = QStringLiteral("");
                }
                items.insert(name, value);  // a later item of the same name wins
            }
        }
        if (!items.isEmpty()) {
            project = items.value(QStringLiteral("project"));
            token = items.value(QStringLiteral("token"));
        }
    }
    if (host.isNull())
        host = QStringLiteral("");
    // Example: "?token=t" and "?project" both give "default", because the value of a bare
    // "project" stays null, while "?project=" gives an empty project.
    if (project.isNull())
        project = QStringLiteral("default");
    if (token.isNull())
        token = QStringLiteral("");
}

bool ZAServerUrl::check(const ZAServerUrl& serverUrl) const
{
    return host == serverUrl.host && project == serverUrl.project;
}
