/*
 * Compresses upload batches into gzip form with zlib and computes a 32-bit string checksum.
 * Compression runs in a single pass into a buffer sized by zlib's bound. Each zlib failure is
 * logged with a readable text and returns no data.
 */
#include "CorvantisAnalyticsSDK/ZAGzipUtility.h"

#include "CorvantisAnalyticsSDK/ZALogger.h"

#include <zlib.h>

namespace {

QString initErrorText(int code)
{
    switch (code) {
    case Z_STREAM_ERROR:
        return QStringLiteral("Invalid parameter passed in to function.");
    case Z_MEM_ERROR:
        return QStringLiteral("Insufficient memory.");
    case Z_VERSION_ERROR:
        return QStringLiteral("The version of zlib.h and the version of the library linked do not match.");
    default:
        return QStringLiteral("Unknown error code.");
    }
}

QString deflateErrorText(int code)
{
    switch (code) {
    case Z_VERSION_ERROR:
        return QStringLiteral("The version of zlib.h and the version of the library linked do not match.");
    case Z_MEM_ERROR:
        return QStringLiteral("Memory could not be allocated for processing.");
    case Z_DATA_ERROR:
        return QStringLiteral("The deflate data was invalid or incomplete.");
    case Z_STREAM_ERROR:
        return QStringLiteral("The stream state was inconsistent (e.g., next_in or next_out was NULL).");
    case Z_ERRNO:
        return QStringLiteral("Error occured while reading file.");
    default:
        return QStringLiteral("Unknown error code.");
    }
}

}  // namespace

std::optional<QByteArray> ZAGzipUtility::gzipData(const QByteArray& data)
{
    // Empty input yields no data instead of an empty gzip stream.
    if (data.isEmpty()) {
        ZALog(QStringLiteral(" Error: Can't compress an empty or null NSData object."));
        return std::nullopt;
    }
    z_stream stream{};
    // A window bits value of 31 (15 + 16) makes zlib write a gzip wrapper around a 32 KB window; 8
    // is the memory level.
    const int init = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    if (init != Z_OK) {
        ZALog(QStringLiteral("deflateInit2() Error: \"%1\" Message: \"%2\"")
                  .arg(initErrorText(init), QString::fromUtf8(stream.msg ? stream.msg : "")));
        return std::nullopt;
    }
    // zlib's own bound for this stream (gzip wrapper included) always holds the whole output,
    // so the stream finishes in one buffer whatever the input; a guessed size could fail a
    // batch for ever.
    const uLong bound = deflateBound(&stream, uLong(data.size()));
    QByteArray out(qsizetype(bound), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    int status = Z_OK;
    // Each pass resumes writing at total_out in the same buffer, and the loop stops on any status
    // other than Z_OK.
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(out.data()) + stream.total_out;
        stream.avail_out = uInt(uLong(out.size()) - stream.total_out);
        status = deflate(&stream, Z_FINISH);
    }
    if (status == Z_STREAM_END) {
        // The bound-sized buffer is trimmed to the bytes actually written.
        out.resize(qsizetype(stream.total_out));
        deflateEnd(&stream);
        return out;
    }
    // A Z_BUF_ERROR ends the call without a log line; it still returns no data.
    if (status != Z_BUF_ERROR) {
        ZALog(QStringLiteral("zlib error while attempting compression: \"%1\" Message: \"%2\"")
                  .arg(deflateErrorText(status), QString::fromUtf8(stream.msg ? stream.msg : "")));
    }
    // After a successful init, deflateEnd runs on every exit so zlib's state is released.
    deflateEnd(&stream);
    return std::nullopt;
}

qint32 za_hashCode(const QString& string)
{
    quint32 h = 0;
    // Works on UTF-16 code units: "ab" gives 31 * 97 + 98 = 3105, and a character outside the BMP
    // contributes two surrogates.
    for (const QChar c : string)
        h = 31u * h + c.unicode();
    // The unsigned sum wraps modulo 2^32 and is then reinterpreted as signed, matching 32-bit
    // integer overflow.
    return static_cast<qint32>(h);
}
