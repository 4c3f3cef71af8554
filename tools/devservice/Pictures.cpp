#include "Pictures.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace devservice::pictures {

namespace {

// True only when the running application is a QGuiApplication; a plain core application, or none
// at all, gives false.
bool canWriteText() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

// The largest font up to maxPx in which text fits maxWidth.
QFont fitted(const QString& text, qreal maxWidth, int maxPx, bool bold)
{
    QFont font;
    font.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans CJK"), QStringLiteral("sans-serif")});
    font.setBold(bold);
    // Steps down one pixel at a time from maxPx (at least 6) and stops at the first size that
    // fits. If none fits, the font stays at 6 px.
    for (int px = std::max(maxPx, 6); px >= 6; --px) {
        font.setPixelSize(px);
        if (QFontMetricsF(font).horizontalAdvance(text) <= maxWidth)
            break;
    }
    return font;
}

void write(QPainter& p, const QString& text, const QRectF& box, int maxPx, bool bold, const QColor& colour,
           Qt::Alignment align)
{
    if (text.isEmpty() || !canWriteText())
        return;
    // The size is also capped by the box height: a box 14 high with maxPx 24 gets at most 14 px.
    p.setFont(fitted(text, box.width(), std::min(maxPx, int(box.height())), bold));
    p.setPen(colour);
    p.drawText(box, int(align | Qt::AlignVCenter), text);
}

// Text that reads on the background: dark on light colours, white on the rest.
QColor inkOn(const QColor& background)
{
    // Weighted brightness from 0 to 1: white gives 1.0 and dark ink, while pure red gives only
    // 0.299 and white ink.
    const double luminance = 0.299 * background.redF() + 0.587 * background.greenF() + 0.114 * background.blueF();
    return luminance > 0.62 ? QColor(22, 24, 32) : QColor(255, 255, 255);
}

struct Caption {
    QString title;
    QString subtitle;
};

// Unknown or empty kinds fall back to a title with no subtitle.
Caption captionOf(const QString& kind)
{
    if (kind == u"offer")
        return {QStringLiteral("升级会员"), QStringLiteral("畅享高速线路")};
    if (kind == u"news")
        return {QStringLiteral("新线路上线"), QStringLiteral("新加坡与英国线路已开放")};
    if (kind == u"welcome")
        return {QStringLiteral("欢迎回来"), QStringLiteral("会员专享高速线路")};
    if (kind == u"tip")
        return {QStringLiteral("公告"), QString()};
    return {QStringLiteral("Velmo"), QString()};
}

// Twice the size the pages show each slot at.
QSize slotSize(const QString& slot)
{
    // Unknown slots get 640 by 160, which is then drawn as a banner.
    if (slot == u"600")
        return {500, 120};
    if (slot == u"1500")
        return {280, 84};
    if (slot == u"2000")
        return {670, 124};
    if (slot == u"2100")
        return {720, 720};
    return {640, 160};
}

void pill(QPainter& p, const QRectF& r, const QColor& fill, const QColor& ink, const QString& text)
{
    QPainterPath path;
    // A corner radius of half the height gives fully round ends. For the 500x120 slot the pill is
    // 130 by 48, its text box is 91.6 wide after a 19.2 inset on each side, and its font is at
    // most 24 px.
    path.addRoundedRect(r, r.height() / 2, r.height() / 2);
    p.fillPath(path, fill);
    write(p, text, r.adjusted(r.height() * 0.4, 0, -r.height() * 0.4, 0), int(r.height() * 0.5), true, ink,
          Qt::AlignHCenter);
}

QImage icon(const QColor& base)
{
    // A 64x64 rounded square with a V-shaped stroke on a transparent background, used for any code
    // ending in -icon whatever its slot.
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath square;
    square.addRoundedRect(QRectF(2, 2, 60, 60), 14, 14);
    p.fillPath(square, base);
    p.setPen(QPen(inkOn(base), 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(18, 20), QPointF(32, 46), QPointF(46, 20)}));
    return image;
}

}  // namespace

QImage ad(const QString& code, const QColor& base)
{
    if (code.endsWith(QLatin1String("-icon")))
        return icon(base);
    // The slot is the text before the first dash and the kind is everything after it: 600-offer
    // gives slot 600 and kind offer. A code with no dash is all slot and gets the fallback
    // caption.
    const qsizetype dash = code.indexOf(u'-');
    const QString slot = dash < 0 ? code : code.left(dash);
    const Caption caption = captionOf(dash < 0 ? QString() : code.mid(dash + 1));
    const QSize size = slotSize(slot);
    const qreal w = size.width(), h = size.height();
    const QColor ink = inkOn(base);
    QColor glow = ink;
    glow.setAlphaF(0.12f);

    QImage image(size, QImage::Format_RGB32);
    image.fill(base);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(Qt::NoPen);

    // Wider than 1.5 times the height means a banner: 500x120 is one, while 720x720 is not and
    // gets the interstitial layout.
    if (w > h * 1.5) {
        // A banner: the caption on the left, an action on the right, the middle kept plain.
        p.setBrush(glow);
        // Two translucent discs in the ink colour sit at the right edge. The text column starts 6
        // percent in and is 40 percent of the width.
        p.drawEllipse(QPointF(w * 0.92, h * 0.1), h * 0.9, h * 0.9);
        p.drawEllipse(QPointF(w, h * 0.95), h * 0.6, h * 0.6);
        const QRectF text(w * 0.06, 0, w * 0.40, h);
        // With no subtitle the title takes the full height of the text column; otherwise the title
        // and subtitle split it.
        if (caption.subtitle.isEmpty()) {
            write(p, caption.title, text, int(h * 0.34), true, ink, Qt::AlignLeft);
        } else {
            write(p, caption.title, QRectF(text.x(), h * 0.14, text.width(), h * 0.40), int(h * 0.30), true, ink,
                  Qt::AlignLeft);
            QColor soft = ink;
            soft.setAlphaF(0.8f);
            write(p, caption.subtitle, QRectF(text.x(), h * 0.56, text.width(), h * 0.28), int(h * 0.18), false, soft,
                  Qt::AlignLeft);
        }
        QColor button = ink;
        button.setAlphaF(0.92f);
        pill(p, QRectF(w * 0.64, h * 0.30, w * 0.26, h * 0.40), button, base, QStringLiteral("立即查看"));
    } else {
        // An interstitial: the caption at the top, the action at the bottom, the middle kept plain.
        p.setBrush(glow);
        // The discs are centred on the top-left and bottom-right corners and sized by the width,
        // so only quarters of them show.
        p.drawEllipse(QPointF(0, 0), w * 0.28, w * 0.28);
        p.drawEllipse(QPointF(w, h), w * 0.34, w * 0.34);
        write(p, caption.title, QRectF(w * 0.08, h * 0.10, w * 0.84, h * 0.14), int(h * 0.10), true, ink,
              Qt::AlignHCenter);
        QColor soft = ink;
        soft.setAlphaF(0.8f);
        // An empty subtitle draws nothing, since write returns early on empty text.
        write(p, caption.subtitle, QRectF(w * 0.08, h * 0.26, w * 0.84, h * 0.08), int(h * 0.055), false, soft,
              Qt::AlignHCenter);
        QColor button = ink;
        button.setAlphaF(0.92f);
        pill(p, QRectF(w * 0.25, h * 0.74, w * 0.5, h * 0.10), button, base, QStringLiteral("立即查看"));
    }
    return image;
}

QImage privileges(bool svip)
{
    // A fixed 288x940 portrait: eight rows of 92 starting at 124 end at 860, which leaves room for
    // the footer at 880.
    constexpr int kWidth = 288, kHeight = 940;
    const QColor gold(238, 216, 166);
    const QColor grey(255, 255, 255, 110);
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The gradient fills every pixel, since the image is not filled beforehand.
    QLinearGradient fill(0, 0, 0, kHeight);
    fill.setColorAt(0, svip ? QColor(52, 40, 72) : QColor(58, 46, 32));
    fill.setColorAt(1, svip ? QColor(20, 18, 30) : QColor(24, 22, 20));
    p.fillRect(image.rect(), fill);

    write(p, svip ? QStringLiteral("超级会员特权") : QStringLiteral("VIP会员特权"), QRectF(16, 24, kWidth - 32, 40), 24,
          true, gold, Qt::AlignHCenter);
    const qreal nameX = 18, freeX = 168, memberX = 230, columnW = 50;
    write(p, QStringLiteral("特权"), QRectF(nameX, 86, 120, 24), 14, false, grey, Qt::AlignLeft);
    write(p, QStringLiteral("免费"), QRectF(freeX - 6, 86, columnW, 24), 14, false, grey, Qt::AlignHCenter);
    write(p, svip ? QStringLiteral("SVIP") : QStringLiteral("VIP"), QRectF(memberX - 6, 86, columnW, 24), 14, true, gold,
          Qt::AlignHCenter);

    struct Row {
        const char* name;
        bool free;
    };
    // Only the last row is marked free; the fifth row's name depends on svip.
    const Row rows[] = {{"高速专属线路", false}, {"全球节点", false},      {"不限流量", false},
                        {"多端同时在线", false}, {svip ? "游戏专线" : "视频加速", false},
                        {"专属客服", false},     {"无广告打扰", false},    {"基础线路", true}};
    qreal y = 124;
    const qreal rowH = 92;
    for (const Row& row : rows) {
        p.fillRect(QRectF(nameX, y, kWidth - 2 * nameX, 1), QColor(255, 255, 255, 28));
        write(p, QString::fromUtf8(row.name), QRectF(nameX, y + 1, 140, rowH - 1), 16, false, QColor(255, 255, 255, 230),
              Qt::AlignLeft);
        const qreal mid = y + rowH / 2;
        // The free column: a check for what everyone has, a dash for the rest.
        const QPointF freeCentre(freeX + columnW / 2 - 6, mid);
        if (row.free) {
            p.setPen(QPen(grey, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(QPolygonF({freeCentre + QPointF(-8, 0), freeCentre + QPointF(-2, 6), freeCentre + QPointF(9, -6)}));
        } else {
            p.setPen(QPen(grey, 3, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(freeCentre + QPointF(-7, 0), freeCentre + QPointF(7, 0));
        }
        // The members' column: a gold disc with a check.
        const QPointF memberCentre(memberX + columnW / 2 - 6, mid);
        p.setPen(Qt::NoPen);
        p.setBrush(gold);
        p.drawEllipse(memberCentre, 13, 13);
        p.setPen(QPen(QColor(58, 40, 20), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(
            QPolygonF({memberCentre + QPointF(-6, 0), memberCentre + QPointF(-1.5, 5), memberCentre + QPointF(6.5, -5)}));
        p.setBrush(Qt::NoBrush);
        y += rowH;
    }
    write(p, QStringLiteral("开通会员 立享全部特权"), QRectF(16, kHeight - 60, kWidth - 32, 30), 15, true, gold,
          Qt::AlignHCenter);
    return image;
}

QImage hotTag()
{
    QImage image(88, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, 88, 40), 14, 14);
    QLinearGradient fill(0, 0, 88, 0);
    fill.setColorAt(0, QColor(255, 94, 58));
    fill.setColorAt(1, QColor(255, 160, 64));
    p.fillPath(shape, fill);
    write(p, QStringLiteral("热销"), QRectF(10, 2, 68, 36), 24, true, Qt::white, Qt::AlignHCenter);
    return image;
}

QByteArray png(const QImage& image)
{
    // Encodes into memory through a QBuffer over the returned array.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

}  // namespace devservice::pictures
