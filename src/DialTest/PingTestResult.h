#pragma once
// The result record of one ping, as the task runner hands it on.
#include "DialTest/DTError.h"

#include <QVariantMap>
#include <optional>

struct PingTestResult {
    qint32 success = 0;  // 1 answered, 0 failed
    qint32 tag = 0;
    double totalTime = 0;  // seconds
    std::optional<DTError> error;

    // Reads {"result": {"success", "totalTime", "tag", "error"}}; each key only when present.
    // "totalTime" passes through single precision, as the records always carried it.
    static PingTestResult setPingInfoMapper(const QVariantMap& dict);
};
