#pragma once
// The result record of one name lookup.
#include <QString>
#include <QVariantMap>

struct NSLookUpResult {
    QString domain;
    QString ip;       // the addresses, joined by ", "
    QString dns;      // the DNS servers: always "" on this platform
    QString localIp;
    qint32 consum = 0;  // milliseconds

    // Reads {"result": {...}}; each key is applied only when present.
    static NSLookUpResult setNSLookUpResultMapper(const QVariantMap& dict);
};
