#pragma once
// The result record of one video playback test (delays and times in milliseconds).
#include <QString>
#include <QVariant>
#include <QVariantMap>

struct VideoTestResult {
    qint32 catonNumber = 0;
    qint64 catonTime = 0;
    qint64 loadingDelay = 0;
    // Size texts, or the number 0 for the rates of a failed test.
    QVariant speedHightPeak;
    QVariant speedMean;
    QVariant speedlowPeak;
    QVariant videoSize;
    qint64 connectDelay = 0;
    qint64 dnsDelay = 0;
    qint64 firstPackageDelay = 0;
    qint64 receiveResponseDelay = 0;
    qint64 sendRequestDelay = 0;
    QString endTime;
    QString startTime;

    // Reads {"result": {...}}; each key is applied only when present.
    static VideoTestResult setVideoTestResultMapper(const QVariantMap& dict);
};
