#include "DownloadRoutes.h"

#include "DevService.h"

namespace devservice {

namespace {

// xorshift: the same bytes on every run, and nothing a compressing hop could shrink.
QByteArray pattern(qsizetype size, quint32 state)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& b : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        b = char(state >> 24);
    }
    return bytes;
}

QByteArray bigEndian32(quint32 value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    return QByteArray(bytes, 4);
}

HttpResponse binary(const QByteArray& type, const QByteArray& body)
{
    HttpResponse response;
    response.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", type));
    response.body = body;  // framed with its Content-Length
    return response;
}

}  // namespace

QByteArray downloadBody500k()
{
    static const QByteArray body = pattern(500000, 0x9E3779B9u);
    return body;
}

// Framed as an MP4 file (a file-type box, then one media-data box), but the media data is a
// pattern: the video probe times the download and never decodes it.
QByteArray videoBody()
{
    static const QByteArray body = [] {
        QByteArray fileType = bigEndian32(24) + "ftyp" + "isom" + bigEndian32(0x200) + "isom" + "mp41";
        const qsizetype mediaSize = kVideoBytes - fileType.size();
        return fileType + bigEndian32(quint32(mediaSize)) + "mdat" + pattern(mediaSize - 8, 0x2545F491u);
    }();
    return body;
}

void registerDownloadRoutes(DevService& service)
{
    service.rawRoute(QStringLiteral("/download/500k"),
                     [](const Request&) { return binary("application/octet-stream", downloadBody500k()); });
    service.rawRoute(QStringLiteral("/video/probe.mp4"),
                     [](const Request&) { return binary("video/mp4", videoBody()); });
}

}  // namespace devservice
