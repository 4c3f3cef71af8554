/*
 * Fills a speed test record from a result dictionary through the shared field reader; absent keys
 * leave each member at its default.
 */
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
    fields.readPhases(r);
    return r;
}
