/*
 * Fills a video test record from a result dictionary through the shared field reader, one key per
 * member; keys not present leave the member at its default.
 */
#include "DialTest/VideoTestResult.h"

#include "DialTest/ResultFields.h"

VideoTestResult VideoTestResult::setVideoTestResultMapper(const QVariantMap& dict)
{
    VideoTestResult r;
    const dialtest::ResultFields fields(dict);
    fields.read("catonNumber", r.catonNumber);
    fields.read("catonTime", r.catonTime);
    fields.read("loadingDelay", r.loadingDelay);
    fields.read("speedHightPeak", r.speedHightPeak);
    fields.read("speedMean", r.speedMean);
    fields.read("speedlowPeak", r.speedlowPeak);
    fields.read("videoSize", r.videoSize);
    fields.readPhases(r);
    return r;
}
