#pragma once
// A collector URL taken apart: host, project and token (from the query).
#include <QString>

class ZAServerUrl {
public:
    explicit ZAServerUrl(const QString& url);

    // Same host and same project.
    bool check(const ZAServerUrl& serverUrl) const;

    QString url;
    QString host;
    QString project;
    QString token;
};
