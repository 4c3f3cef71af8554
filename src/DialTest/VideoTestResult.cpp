#include "DialTest/VideoTestResult.h"

VideoTestResult VideoTestResult::setVideoTestResultMapper(const QVariantMap& dict)
{
    VideoTestResult r;
    const QVariantMap inner = dict.value(QStringLiteral("result")).toMap();
    const auto find = [&inner](const char* key) { return inner.constFind(QLatin1String(key)); };
    const auto value = [&](const char* key, QVariant& field) {
        if (const auto it = find(key); it != inner.cend())
            field = *it;
    };
    const auto integer = [&](const char* key, qint64& field) {
        if (const auto it = find(key); it != inner.cend())
            field = it->toLongLong();
    };
    const auto text = [&](const char* key, QString& field) {
        if (const auto it = find(key); it != inner.cend())
            field = it->toString();
    };
    if (const auto it = find("catonNumber"); it != inner.cend())
        r.catonNumber = it->toInt();
    integer("catonTime", r.catonTime);
    integer("loadingDelay", r.loadingDelay);
    value("speedHightPeak", r.speedHightPeak);
    value("speedMean", r.speedMean);
    value("speedlowPeak", r.speedlowPeak);
    value("videoSize", r.videoSize);
    integer("connectDelay", r.connectDelay);
    integer("dnsDelay", r.dnsDelay);
    integer("firstPackageDelay", r.firstPackageDelay);
    integer("receiveResponseDelay", r.receiveResponseDelay);
    integer("sendRequestDelay", r.sendRequestDelay);
    text("endTime", r.endTime);
    text("startTime", r.startTime);
    return r;
}
