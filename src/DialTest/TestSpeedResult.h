#pragma once
// The result record of one download speed test.
#include <QString>
#include <QVariant>
#include <QVariantMap>

struct TestSpeedResult {
    // Size texts ("488.28 KB"), or the number 0 for the rates of a failed test.
    QVariant downloadSize;
    QVariant speedHightPeak;
    QVariant speedMean;
    QVariant speedlowPeak;
    qint64 connectDelay = 0;  // milliseconds, as the four below
    qint64 dnsDelay = 0;
    qint64 firstPackageDelay = 0;
    qint64 receiveResponseDelay = 0;
    qint64 sendRequestDelay = 0;
    QString endTime;
    QString startTime;

    // Reads {"result": {...}}; each key is applied only when present.
    static TestSpeedResult setTestSpeedResultMapper(const QVariantMap& dict);
};
