/*
 * A flat push button that paints everything itself: an optional fill, a picture loaded by
 * setImageName, and the button's text, centred together as one block. standardImageFrame and
 * standardTitleFrame compute where that block sits. drawImage and drawTitle then shift those
 * frames before drawing, and paintEvent chains the two. textColor switches the title from the
 * widget's font and palette to a fixed font and colour.
 */
#include "ui/VLCustomButtonCell.h"

#include "ui/UiStyle.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QSvgRenderer>

namespace {
// Wide enough that the picture, drawn 8 points right of its frame, keeps clear of the title.
constexpr qreal kImageTitleGap = 10;
}

VLCustomButtonCell::VLCustomButtonCell(QWidget* parent) : QPushButton(parent)
{
    setFlat(true);
}

VLCustomButtonCell::~VLCustomButtonCell() = default;

void VLCustomButtonCell::textColor(const QColor& color, const QFont& font)
{
    m_titleColor = color;
    m_titleFont = font;
    m_styled = true;
    updateGeometry();
    update();
}

void VLCustomButtonCell::setBackgroundColor(const QColor& color)
{
    m_background = color;
    update();
}

void VLCustomButtonCell::setImageName(const QString& name)
{
    m_imageName = name;
    // Both stores are cleared first, so a failed load leaves no picture rather than the old one.
    m_svg.reset();
    m_bitmap = QImage();
    const QString path = ui::image(name);
    if (path.endsWith(QLatin1String(".svg"))) {
        m_svg = std::make_unique<QSvgRenderer>(path);
        // An unreadable SVG is dropped, which makes imageSize empty and so hides the picture.
        if (!m_svg->isValid())
            m_svg.reset();
    } else if (!path.isNull()) {
        m_bitmap.load(path);
    }
    updateGeometry();
    update();
}

QSizeF VLCustomButtonCell::imageSize() const
{
    if (m_svg)
        return m_svg->defaultSize();
    return m_bitmap.size();
}

QRectF VLCustomButtonCell::standardImageFrame() const
{
    const QSizeF img = imageSize();
    if (img.isEmpty())
        return {};
    const QFontMetricsF fm(m_styled ? m_titleFont : font());
    const qreal titleWidth = fm.horizontalAdvance(text());
    const qreal content = img.width() + (text().isEmpty() ? 0 : kImageTitleGap + titleWidth);
    // Example: in a cell 120 wide with a picture 16 wide and a title 50 wide, the content is 16 +
    // 10 + 50 = 76. The picture frame then starts at x 22 and the title at 22 + 16 + 10 = 48.
    return QRectF((width() - content) / 2, (height() - img.height()) / 2, img.width(), img.height());
}

QRectF VLCustomButtonCell::standardTitleFrame() const
{
    const QFontMetricsF fm(m_styled ? m_titleFont : font());
    const qreal titleWidth = fm.horizontalAdvance(text());
    const QRectF image = standardImageFrame();
    // With no picture, the title is centred alone.
    const qreal x = image.isNull() ? (width() - titleWidth) / 2 : image.right() + kImageTitleGap;
    return QRectF(x, (height() - fm.height()) / 2, titleWidth, fm.height());
}

QRectF VLCustomButtonCell::drawImage(QPainter* painter, const QRectF& imageFrame) const
{
    // A null painter only measures: the shifted frame is returned without drawing.
    const QRectF r = imageFrame.translated(8, 0);
    if (!painter)
        return r;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    if (m_svg)
        m_svg->render(painter, r);
    else if (!m_bitmap.isNull())
        painter->drawImage(r, m_bitmap);
    painter->restore();
    return r;
}

QRectF VLCustomButtonCell::drawTitle(QPainter* painter, const QRectF& titleFrame) const
{
    QRectF r = titleFrame;
    // The title is recentred in the button's height and raised 2 points, whatever top the caller
    // gave.
    r.moveTop((height() - titleFrame.height()) * 0.5 - 2);
    if (!painter)
        return r;
    painter->save();
    painter->setFont(m_styled ? m_titleFont : font());
    painter->setPen(m_styled ? m_titleColor : palette().color(QPalette::ButtonText));
    painter->drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    painter->restore();
    return r;
}

QSize VLCustomButtonCell::sizeHint() const
{
    const QFontMetricsF fm(m_styled ? m_titleFont : font());
    const QSizeF img = imageSize();
    // The width is the picture, its 8-point shift, the gap, the title and 24 points of padding;
    // the gap is counted even with no title. Example: 16 + 8 + 10 + 50 + 24 = 108.
    const qreal w = img.width() + 8 + kImageTitleGap + fm.horizontalAdvance(text()) + 24;
    const qreal h = std::max(img.height(), fm.height()) + 12;
    return QSize(int(w), int(h));
}

void VLCustomButtonCell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_background.isValid())
        painter.fillRect(rect(), m_background);
    if (!imageSize().isEmpty())
        drawImage(&painter, standardImageFrame());
    if (!text().isEmpty())
        drawTitle(&painter, standardTitleFrame());
}
