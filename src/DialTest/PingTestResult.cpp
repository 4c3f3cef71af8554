/*
 * Turns the dictionary a ping sub-task builds into a ping record, reading each key under "result"
 * only when it is present.
 */
#include "DialTest/PingTestResult.h"

PingTestResult PingTestResult::setPingInfoMapper(const QVariantMap& dict)
{
    PingTestResult r;
    const QVariantMap inner = dict.value(QStringLiteral("result")).toMap();
    if (inner.contains(QStringLiteral("success")))
        r.success = qint32(inner.value(QStringLiteral("success")).toLongLong());
    // Example: a totalTime of 0.1 comes back as about 0.10000000149, the single-precision value
    // widened again.
    if (inner.contains(QStringLiteral("totalTime")))
        r.totalTime = double(inner.value(QStringLiteral("totalTime")).toFloat());
    if (inner.contains(QStringLiteral("tag")))
        r.tag = qint32(inner.value(QStringLiteral("tag")).toLongLong());
    if (inner.contains(QStringLiteral("error"))) {
        const QVariant e = inner.value(QStringLiteral("error"));
        // The error is taken only when the variant holds a DTError itself; any other type stored
        // under "error" leaves the optional empty.
        if (e.metaType() == QMetaType::fromType<DTError>())
            r.error = e.value<DTError>();
    }
    return r;
}
