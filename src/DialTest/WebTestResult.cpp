/*
 * Fills a web test record from a result dictionary; each absent key leaves its member's default
 * value.
 */
#include "DialTest/WebTestResult.h"

#include "DialTest/ResultFields.h"

WebTestResult WebTestResult::setWebTestResultMapper(const QVariantMap& dict)
{
    WebTestResult r;
    const dialtest::ResultFields fields(dict);
    fields.read("firstScreenDelay", r.firstScreenDelay);
    fields.read("pageOpenDelay", r.pageOpenDelay);
    fields.readPhases(r);
    return r;
}
