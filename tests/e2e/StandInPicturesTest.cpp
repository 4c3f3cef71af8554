// The stand-in program's pictures as the client's pages get them: ad banners with their caption,
// the members' privileges table and the plans' tag, each at twice the size its page shows it.
#include "E2eDriver.h"

#include <QCryptographicHash>
#include <QImage>
#include <QTcpSocket>
#include <gtest/gtest.h>

namespace {

// One GET to the service; the body, or nothing when the answer was not 200.
QByteArray get(quint16 port, const QString& path)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(10000))
        return {};
    socket.write("GET " + path.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    qsizetype headerEnd = -1;
    qsizetype length = -1;
    while (socket.waitForReadyRead(10000) || socket.bytesAvailable()) {
        answer += socket.readAll();
        if (headerEnd < 0 && (headerEnd = answer.indexOf("\r\n\r\n")) >= 0) {
            for (const QByteArray& line : answer.left(headerEnd).split('\n'))
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
        }
        if (headerEnd >= 0 && length >= 0 && answer.size() >= headerEnd + 4 + length)
            break;
    }
    if (headerEnd < 0 || !answer.startsWith("HTTP/1.1 200"))
        return {};
    return answer.mid(headerEnd + 4, length);
}

// The share of pixels in r that stand out from background by more than a quarter of the range.
double markedShare(const QImage& image, const QRect& r, const QColor& background)
{
    int marked = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            marked += std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                          std::abs(c.blue() - background.blue()) >
                      190;
        }
    return double(marked) / (r.width() * r.height());
}

QColor colourOf(const QString& path)
{
    const QByteArray digest = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Md5);
    return QColor(quint8(digest.at(0)), quint8(digest.at(1)), quint8(digest.at(2)));
}

}  // namespace

TEST(StandInPictures, PicturesLookLikeWhatTheyStandForAtTheirPagesSizes)
{
    e2e::Service service;
    ASSERT_TRUE(service.start()) << "the stand-in service did not start";
    struct Case {
        const char* path;
        QSize size;
        QRect writing;  // where its caption or table is
        bool plainMiddle;
    };
    const Case cases[] = {
        {"/img/ad/600-offer.png", {500, 120}, {30, 15, 170, 90}, true},
        {"/img/ad/1500-news.png", {280, 84}, {17, 10, 95, 60}, true},
        {"/img/ad/2000-offer.png", {670, 124}, {40, 15, 220, 90}, true},
        {"/img/ad/2100-welcome.png", {720, 720}, {100, 70, 520, 110}, true},
        {"/client/VipIntroduceMAC.png", {288, 940}, {18, 124, 252, 740}, false},
        {"/client/SvipIntroduceMAC.png", {288, 940}, {18, 124, 252, 740}, false},
        {"/img/plan/hot.png", {88, 40}, {10, 4, 68, 32}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const QImage image = QImage::fromData(get(service.port(), QString::fromLatin1(c.path)), "PNG");
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), c.size);
        const QColor ground = c.plainMiddle ? colourOf(QString::fromLatin1(c.path)) : image.pixelColor(2, c.size.height() / 2);
        // Writing or marks stand out from the ground, but do not cover it.
        const double share = markedShare(image, c.writing, ground);
        EXPECT_GT(share, 0.04);
        EXPECT_LT(share, 0.6);
        if (c.plainMiddle) {
            EXPECT_EQ(image.pixelColor(c.size.width() / 2, c.size.height() / 2), ground) << "the ad's own colour";
        }
    }
}
