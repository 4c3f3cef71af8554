#include "DialTest/TestSpeedResult.h"

TestSpeedResult TestSpeedResult::setTestSpeedResultMapper(const QVariantMap& dict)
{
    TestSpeedResult r;
    const QVariantMap inner = dict.value(QStringLiteral("result")).toMap();
    const auto value = [&inner](const char* key, QVariant& field) {
        const auto it = inner.constFind(QLatin1String(key));
        if (it != inner.cend())
            field = *it;
    };
    const auto integer = [&inner](const char* key, qint64& field) {
        const auto it = inner.constFind(QLatin1String(key));
        if (it != inner.cend())
            field = it->toLongLong();
    };
    const auto text = [&inner](const char* key, QString& field) {
        const auto it = inner.constFind(QLatin1String(key));
        if (it != inner.cend())
            field = it->toString();
    };
    value("downloadSize", r.downloadSize);
    value("speedHightPeak", r.speedHightPeak);
    value("speedMean", r.speedMean);
    value("speedlowPeak", r.speedlowPeak);
    integer("connectDelay", r.connectDelay);
    integer("dnsDelay", r.dnsDelay);
    integer("firstPackageDelay", r.firstPackageDelay);
    integer("receiveResponseDelay", r.receiveResponseDelay);
    integer("sendRequestDelay", r.sendRequestDelay);
    text("endTime", r.endTime);
    text("startTime", r.startTime);
    return r;
}
