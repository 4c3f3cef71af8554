#include "DialTest/WebTestResult.h"

WebTestResult WebTestResult::setWebTestResultMapper(const QVariantMap& dict)
{
    WebTestResult r;
    const QVariantMap inner = dict.value(QStringLiteral("result")).toMap();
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
    integer("firstScreenDelay", r.firstScreenDelay);
    integer("pageOpenDelay", r.pageOpenDelay);
    integer("connectDelay", r.connectDelay);
    integer("dnsDelay", r.dnsDelay);
    integer("firstPackageDelay", r.firstPackageDelay);
    integer("receiveResponseDelay", r.receiveResponseDelay);
    integer("sendRequestDelay", r.sendRequestDelay);
    text("endTime", r.endTime);
    text("startTime", r.startTime);
    return r;
}
