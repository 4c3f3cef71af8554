#include "DialTest/TestSpeedResult.h"

#include "DialTest/ResultFields.h"

TestSpeedResult TestSpeedResult::setTestSpeedResultMapper(const QVariantMap& dict)
{
    TestSpeedResult r;
    const dialtest::ResultFields fields(dict);
    fields.read("downloadSize", r.downloadSize);
    fields.read("speedHightPeak", r.speedHightPeak);
    fields.read("speedMean", r.speedMean);
    fields.read("speedlowPeak", r.speedlowPeak);
    fields.read("connectDelay", r.connectDelay);
    fields.read("dnsDelay", r.dnsDelay);
    fields.read("firstPackageDelay", r.firstPackageDelay);
    fields.read("receiveResponseDelay", r.receiveResponseDelay);
    fields.read("sendRequestDelay", r.sendRequestDelay);
    fields.read("endTime", r.endTime);
    fields.read("startTime", r.startTime);
    return r;
}
