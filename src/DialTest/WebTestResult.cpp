#include "DialTest/WebTestResult.h"

#include "DialTest/ResultFields.h"

WebTestResult WebTestResult::setWebTestResultMapper(const QVariantMap& dict)
{
    WebTestResult r;
    const dialtest::ResultFields fields(dict);
    fields.read("firstScreenDelay", r.firstScreenDelay);
    fields.read("pageOpenDelay", r.pageOpenDelay);
    fields.read("connectDelay", r.connectDelay);
    fields.read("dnsDelay", r.dnsDelay);
    fields.read("firstPackageDelay", r.firstPackageDelay);
    fields.read("receiveResponseDelay", r.receiveResponseDelay);
    fields.read("sendRequestDelay", r.sendRequestDelay);
    fields.read("endTime", r.endTime);
    fields.read("startTime", r.startTime);
    return r;
}
