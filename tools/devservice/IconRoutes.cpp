// Line-group icons: "/icons/group-N.png" is a small badge of our own, coloured by the group. The
// members' privileges tables of the VIP page live beside them, at "/client/", and the plans' tag.
#include "DevService.h"
#include "Pictures.h"

#include <QBuffer>
#include <QImage>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace devservice {

namespace {

constexpr int kIconSize = 64;

// A disc in the group's hue with a lighter ring, drawn pixel by pixel (no font, no painter), with a softened rim.
QByteArray iconPng(int groupId)
{
    // Neighbouring ids (101, 102, 201) get clearly different hues.
    const int hue = int((quint32(groupId) * 2654435761u) >> 8) % 360;
    const QColor fill = QColor::fromHsv(hue, 170, 215);
    const QColor ring = QColor::fromHsv(hue, 80, 250);
    QImage image(kIconSize, kIconSize, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    const double centre = (kIconSize - 1) / 2.0;
    for (int y = 0; y < kIconSize; ++y) {
        for (int x = 0; x < kIconSize; ++x) {
            const double d = std::hypot(x - centre, y - centre);
            QColor c = d >= 25 ? ring : fill;
            // Soft outer edge over one pixel.
            c.setAlphaF(float(std::clamp(30.5 - d, 0.0, 1.0)));
            if (c.alpha() > 0)
                image.setPixelColor(x, y, c);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

HttpResponse groupIcon(const Request& request)
{
    static const QRegularExpression pattern(QStringLiteral("^/icons/group-(\\d{1,6})\\.png$"));
    const QRegularExpressionMatch match = pattern.match(request.path());
    HttpResponse response;
    if (!match.hasMatch()) {
        response.status = 404;
        response.body = "no such icon";
        return response;
    }
    response.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "image/png"));
    response.body = iconPng(match.captured(1).toInt());
    return response;
}

}  // namespace

void registerIconRoutes(DevService& service)
{
    service.rawRoute(QStringLiteral("/icons/"), groupIcon);
    service.rawRoute(QStringLiteral("/img/plan/hot.png"), [](const Request&) {
        HttpResponse response;
        response.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "image/png"));
        response.body = pictures::png(pictures::hotTag());
        return response;
    });
    for (const bool svip : {false, true}) {
        service.rawRoute(svip ? QStringLiteral("/client/SvipIntroduceMAC.png") : QStringLiteral("/client/VipIntroduceMAC.png"),
                         [svip](const Request&) {
                             HttpResponse response;
                             response.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "image/png"));
                             response.body = pictures::png(pictures::privileges(svip));
                             return response;
                         });
    }
}

}  // namespace devservice
