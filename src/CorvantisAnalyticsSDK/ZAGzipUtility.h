#pragma once
// Compression and checksum of upload batches.
#include <QByteArray>
#include <QString>
#include <optional>

class ZAGzipUtility {
public:
    // The gzip form (default level, 32 KB window, no name, time 0) or none.
    static std::optional<QByteArray> gzipData(const QByteArray& data);
};

// h = 31 * h + code of each character, wrapping in 32 bits; the checksum the collector compares.
qint32 za_hashCode(const QString& string);
