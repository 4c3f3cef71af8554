/*
 * Serves the account pages' utility calls: a fixed list of calling codes, one-use four-digit
 * picture codes, and a region that can be set. imageCode makes random digits and a random
 * 32-hex-digit key, stores them with an expiry in picturecodes.json, and returns the key with a
 * base64 PNG of the digits. verifyImageCode then spends that key whatever answer it gets. Every
 * read of the code file goes through livePictureCodes, so expired entries drop out the next time a
 * code is issued or checked. setRegion, also reachable through the raw /dev/region route, writes
 * the region that ipQuery reports.
 */
#include "UtilRoutes.h"

#include "DevService.h"
#include "StateFiles.h"


#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QRandomGenerator>

namespace devservice {

namespace {

// Holds "nation" and "province" in the data folder; ipQuery falls back to its defaults for any key
// this file lacks.
const QString kRegionFile = QStringLiteral("region.json");
// Map from picture-code key to an object holding the code text and its expiry in epoch
// milliseconds.
const QString kPictureCodeFile = QStringLiteral("picturecodes.json");
// Five minutes from issue.
constexpr qint64 kPictureCodeLifetimeMs = 5 * 60 * 1000;
constexpr int kPictureCodeLength = 4;

// ---- calling codes ------------------------------------------------------------------------------

QVariantList countries()
{
    struct Country {
        const char* code;
        const char* name;
        const char* prefix;
        const char* index;
    };
    // The order here is the order of the reply, and each entry's rank is its 1-based position in
    // it. For example, "CN" has rank 1 and "GB" has rank 12. US and CA both carry prefix 1.
    static constexpr Country kCountries[] = {
        {"CN", "中国", "86", "Zhongguo"},       {"HK", "中国香港", "852", "Zhongguoxianggang"},
        {"MO", "中国澳门", "853", "Zhongguoaomen"}, {"TW", "中国台湾", "886", "Zhongguotaiwan"},
        {"US", "美国", "1", "Meiguo"},          {"CA", "加拿大", "1", "Jianada"},
        {"JP", "日本", "81", "Riben"},          {"KR", "韩国", "82", "Hanguo"},
        {"SG", "新加坡", "65", "Xinjiapo"},     {"MY", "马来西亚", "60", "Malaixiya"},
        {"GB", "英国", "44", "Yingguo"},        {"AU", "澳大利亚", "61", "Aodaliya"},
    };
    QVariantList list;
    // Pre-increment starts rank at 1 for the first country.
    int rank = 0;
    for (const Country& c : kCountries)
        list.append(QVariantMap{{"code", QString::fromUtf8(c.code)},
                                {"name", QString::fromUtf8(c.name)},
                                {"prefix", QString::fromUtf8(c.prefix)},
                                {"index", QString::fromUtf8(c.index)},
                                {"rank", ++rank}});
    return list;
}

// Ignores the request, so every call gets the same list under "countries".
Reply nationPrefix(const Request&)
{
    return Reply::ok(QVariantMap{{"countries", countries()}});
}

// ---- picture codes ------------------------------------------------------------------------------

// Digits in a 5 by 7 dot font, one row per byte, high bit on the left.
constexpr quint8 kDigitRows[10][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
};

// The digits drawn large on a light ground with a sprinkle of noise.
QByteArray picturePng(const QString& digits)
{
    // For four digits the width is 8*2 + 4*(5*4 + 8) - 8 = 120 and the height is 8*2 + 7*4 = 44.
    // The last gap is taken off because nothing follows the final digit.
    constexpr int scale = 4, gap = 8, pad = 8;
    const int width = pad * 2 + int(digits.size()) * (5 * scale + gap) - gap;
    const int height = pad * 2 + 7 * scale;
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(qRgb(236, 240, 244));
    QRandomGenerator* random = QRandomGenerator::global();
    // Scatters width*height/12 grey dots, 440 for a 120 by 44 picture; positions may repeat. They
    // are drawn first, so the digits cover any dots under them.
    for (int n = 0; n < width * height / 12; ++n)
        image.setPixel(random->bounded(width), random->bounded(height), qRgb(180, 186, 196));
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // imageCode passes only the characters '0' to '9', so digit indexes the ten rows of the
        // font.
        const int digit = digits.at(i).digitValue();
        const int left = pad + int(i) * (5 * scale + gap);
        // Each digit is shifted by -2 to 2 pixels vertically; bounded's upper limit is exclusive.
        // qBound keeps the drawn rows inside the picture.
        const int top = pad + random->bounded(-2, 3);
        // Bit 0x10 is the leftmost of the five columns, so col 0 tests 0x10 and col 4 tests 0x01.
        // Each set bit becomes a scale-by-scale block of dark blue.
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col)
                if (kDigitRows[digit][row] & (0x10 >> col))
                    for (int y = 0; y < scale; ++y)
                        for (int x = 0; x < scale; ++x)
                            image.setPixel(left + col * scale + x, qBound(0, top + row * scale + y, height - 1),
                                           qRgb(28, 60, 120));
    }
    // The PNG is encoded into memory through a QBuffer, not into a file.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// Keeps only the entries whose expiry is still in the future. An entry with no expiry reads as 0
// and so counts as expired.
QVariantMap livePictureCodes(const QString& dataDir)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QVariantMap live;
    const QVariantMap all = readObjectFile(dataDir, kPictureCodeFile);
    for (auto it = all.cbegin(); it != all.cend(); ++it)
        if (it.value().toMap().value("expires").toLongLong() > now)
            live.insert(it.key(), it.value());
    return live;
}

Reply imageCode(const Request& request)
{
    QString digits;
    for (int i = 0; i < kPictureCodeLength; ++i)
        digits.append(QChar(u'0' + QRandomGenerator::system()->bounded(10)));
    // Sixteen random bytes, filled as four 32-bit words, are hex-encoded into a 32-character key.
    QByteArray keyBytes(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(keyBytes.data()), 4);
    const QString key = QString::fromLatin1(keyBytes.toHex());
    // Starting from the live codes rather than the raw file means expired entries are pruned when
    // the new code is written.
    QVariantMap codes = livePictureCodes(request.service.dataDir());
    codes.insert(key, QVariantMap{{"code", digits}, {"expires", QDateTime::currentMSecsSinceEpoch() + kPictureCodeLifetimeMs}});
    // When the file cannot be saved, the reply is error -1 with no key, because a key that was
    // never stored could not verify.
    if (!writeObjectFile(request.service.dataDir(), kPictureCodeFile, codes))
        return Reply::error(-1, QStringLiteral("服务暂不可用"));
    return Reply::ok(QVariantMap{{"key", key}, {"picture", QString::fromLatin1(picturePng(digits).toBase64())}});
}

// A picture code is good once.
Reply verifyImageCode(const Request& request)
{
    const QString key = request.param("key").toString();
    QVariantMap codes = livePictureCodes(request.service.dataDir());
    // An unknown key and an expired key both give an empty map, and both are answered as expired
    // with -1.
    const QVariantMap entry = codes.value(key).toMap();
    if (key.isEmpty() || entry.isEmpty())
        return Reply::error(-1, QStringLiteral("验证码已失效"));
    // The entry is removed and the file rewritten before the comparison, so a wrong answer also
    // spends the key. For example, answering "4812" to code "4821" gives -6, and then trying
    // "4821" on the same key gives -1.
    codes.remove(key);
    writeObjectFile(request.service.dataDir(), kPictureCodeFile, codes);
    if (entry.value("code").toString() != request.param("code").toString())
        return Reply::error(-6, QStringLiteral("验证码错误"));
    return Reply::ok();
}

// ---- region -------------------------------------------------------------------------------------

Reply ipQuery(const Request& request)
{
    // When the file or a key is missing, the reply uses nation "cn" and the default province. The
    // address is always loopback.
    const QVariantMap region = readObjectFile(request.service.dataDir(), kRegionFile);
    return Reply::ok(QVariantMap{{"nation", region.value("nation", QStringLiteral("cn"))},
                                 {"province", region.value("province", QStringLiteral("广东"))},
                                 {"ip", QStringLiteral("127.0.0.1")}});
}

// Plain-text route: 200 "ok" when the region is saved, 500 when it is not. A query item that is
// absent is stored as an empty string, which ipQuery then reports instead of its default.
HttpResponse regionDevRoute(const Request& request)
{
    HttpResponse response;
    const bool ok = setRegion(request.service.dataDir(),
                              request.http.query.queryItemValue(QStringLiteral("nation"), QUrl::FullyDecoded),
                              request.http.query.queryItemValue(QStringLiteral("province"), QUrl::FullyDecoded));
    response.status = ok ? 200 : 500;
    response.body = ok ? "ok\n" : "region not saved\n";
    return response;
}

}  // namespace

// Rewrites the whole file, so nation and province are always replaced together.
bool setRegion(const QString& dataDir, const QString& nation, const QString& province)
{
    return writeObjectFile(dataDir, kRegionFile, QVariantMap{{"nation", nation}, {"province", province}});
}

// Gives an empty string for an unknown or expired key. Unlike verifyImageCode, reading the code
// does not spend it.
QString pictureCodeText(const QString& dataDir, const QString& key)
{
    return livePictureCodes(dataDir).value(key).toMap().value("code").toString();
}

// The four /v4 paths answer through Reply; /dev/region answers with a raw HTTP response.
void registerUtilRoutes(DevService& service)
{
    service.route(QStringLiteral("/v4/utils/nationPrefix.do"), nationPrefix);
    service.route(QStringLiteral("/v4/utils/imageCode.do"), imageCode);
    service.route(QStringLiteral("/v4/utils/verifyImageCode.do"), verifyImageCode);
    service.route(QStringLiteral("/v4/utils/ip/query.do"), ipQuery);
    service.rawRoute(QStringLiteral("/dev/region"), regionDevRoute);
}

}  // namespace devservice
