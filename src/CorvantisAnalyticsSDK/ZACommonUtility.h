#pragma once
#include <QString>
#include <functional>

class ZACommonUtility {
public:
    // The longest prefix of at most byteLength UTF-8 bytes that ends on a whole character,
    // trying at most three bytes shorter; the text unchanged when none decodes.
    static QString subByteString(const QString& string, qint64 byteLength);
};

// Runs the block at once on the main thread, else on the main thread while the caller waits.
void safelyRunOnMainThreadSync(const std::function<void()>& block);
