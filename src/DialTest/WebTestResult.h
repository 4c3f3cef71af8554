#pragma once
// The result record of one web page test (delays in milliseconds).
#include <QString>
#include <QVariantMap>

struct WebTestResult {
    qint64 firstScreenDelay = 0;
    qint64 pageOpenDelay = 0;
    qint64 connectDelay = 0;
    qint64 dnsDelay = 0;
    qint64 firstPackageDelay = 0;
    qint64 receiveResponseDelay = 0;
    qint64 sendRequestDelay = 0;
    QString endTime;
    QString startTime;

    // Reads {"result": {...}}; each key is applied only when present.
    static WebTestResult setWebTestResultMapper(const QVariantMap& dict);
};
