#include "DownloadRoutes.h"

#include "DevService.h"

namespace devservice {

QByteArray downloadBody500k()
{
    static const QByteArray body = [] {
        QByteArray bytes(500000, Qt::Uninitialized);
        quint32 state = 0x9E3779B9u;  // xorshift: the same bytes on every run
        for (char& b : bytes) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            b = char(state >> 24);
        }
        return bytes;
    }();
    return body;
}

void registerDownloadRoutes(DevService& service)
{
    service.rawRoute(QStringLiteral("/download/500k"), [](const Request&) {
        HttpResponse response;
        response.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "application/octet-stream"));
        response.body = downloadBody500k();  // framed with its Content-Length
        return response;
    });
}

}  // namespace devservice
