/*
 * LayerView stores a fill colour, corner radius, border and optional gradient, and every setter
 * schedules a repaint. paintLayer draws the fill, then the gradient over it, then the border inset
 * by half its width. ImageView adds a Picture that holds either an SVG renderer or a bitmap,
 * loaded from an app image name, a file path or an already decoded image. It draws that picture
 * centred over the layer.
 */
#include "ui/LayerView.h"

#include "ui/UiStyle.h"

#include <QFileInfo>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

namespace ui {

LayerView::LayerView(QWidget* parent) : QWidget(parent) {}

void LayerView::setBackgroundColor(const QColor& color)
{
    m_background = color;
    update();
}

void LayerView::setCornerRadius(qreal radius)
{
    // A negative radius is clamped to 0.
    m_radius = radius < 0 ? 0 : radius;
    update();
}

void LayerView::setBorder(qreal width, const QColor& color)
{
    m_borderWidth = width < 0 ? 0 : width;
    m_borderColor = color;
    update();
}

void LayerView::setGradient(const QColor& from, const QColor& to, QPointF start, QPointF end)
{
    m_gradient = Gradient{from, to, start, end};
    update();
}

void LayerView::clearGradient()
{
    m_gradient.reset();
    update();
}

void LayerView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintLayer(painter);
}

void LayerView::paintLayer(QPainter& painter) const
{
    const QRectF r = rect();
    if (r.isEmpty())
        return;
    painter.save();
    // Antialiasing is turned on only when there are curves or a border to smooth.
    painter.setRenderHint(QPainter::Antialiasing, m_radius > 0 || m_borderWidth > 0);
    QPainterPath shape;
    shape.addRoundedRect(r, m_radius, m_radius);
    // An invalid or fully transparent colour paints nothing.
    if (m_background.isValid() && m_background.alpha() > 0)
        painter.fillPath(shape, m_background);
    if (m_gradient) {
        // Unit coordinates count upwards from the bottom edge.
        auto at = [&](QPointF p) { return QPointF(r.left() + p.x() * r.width(), r.bottom() + 1 - p.y() * r.height()); };
        QLinearGradient g(at(m_gradient->start), at(m_gradient->end));
        g.setColorAt(0, m_gradient->from);
        g.setColorAt(1, m_gradient->to);
        painter.fillPath(shape, g);
    }
    if (m_borderWidth > 0 && m_borderColor.isValid()) {
        // A pen is centred on its path, so the rectangle shrinks by half the width to keep the
        // whole stroke inside. The radius shrinks with it: width 2 and radius 4 give 3, and radius
        // 1 gives 0.
        const qreal half = m_borderWidth / 2;
        const QRectF inner = r.adjusted(half, half, -half, -half);
        const qreal radius = m_radius > half ? m_radius - half : 0;
        painter.setPen(QPen(m_borderColor, m_borderWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(inner, radius, radius);
    }
    painter.restore();
}

struct ImageView::Picture {
    std::unique_ptr<QSvgRenderer> svg;
    QImage bitmap;
    // Set only by setDecodedImage, so decodedImage returns nothing for pictures loaded by name or
    // path.
    bool decoded = false;
};

ImageView::ImageView(QWidget* parent) : LayerView(parent) {}
ImageView::~ImageView() = default;

void ImageView::setImage(const QString& nameOrPath)
{
    m_name = nameOrPath;
    m_picture.reset();
    // The app name lookup comes first. Only when it gives a null path and the argument is an
    // existing file is the argument used as the path.
    QString path = image(nameOrPath);
    if (path.isNull() && !nameOrPath.isEmpty() && QFileInfo(nameOrPath).isFile())
        path = nameOrPath;
    if (!path.isNull()) {
        auto picture = std::make_unique<Picture>();
        if (path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
            picture->svg = std::make_unique<QSvgRenderer>(path);
            // An invalid SVG or a bitmap that fails to load leaves no picture, while m_name still
            // holds the requested name.
            if (picture->svg->isValid())
                m_picture = std::move(picture);
        } else if (picture->bitmap.load(path)) {
            m_picture = std::move(picture);
        }
    }
    update();
}

bool ImageView::hasImage() const { return m_picture != nullptr; }

void ImageView::setDecodedImage(const QImage& picture)
{
    // The name is cleared so that imageName does not report a picture that is no longer shown.
    m_name.clear();
    m_picture.reset();
    if (!picture.isNull()) {
        m_picture = std::make_unique<Picture>();
        m_picture->bitmap = picture;
        m_picture->decoded = true;
    }
    update();
}

QImage ImageView::decodedImage() const
{
    return m_picture && m_picture->decoded ? m_picture->bitmap : QImage();
}

void ImageView::paintEvent(QPaintEvent* event)
{
    // The layer is painted first, and the picture goes on top of it.
    LayerView::paintEvent(event);
    if (!m_picture)
        return;
    QSizeF natural = m_picture->svg ? QSizeF(m_picture->svg->defaultSize()) : QSizeF(m_picture->bitmap.size());
    if (natural.isEmpty())
        return;
    QSizeF target = natural;
    // Pictures are only scaled down. In a 200×140 view, a 400×200 picture is drawn at 200×100 from
    // y 20, and a 100×50 picture keeps its size at (50,45).
    if (target.width() > width() || target.height() > height())
        target = natural.scaled(size(), Qt::KeepAspectRatio);
    const QRectF box(QPointF((width() - target.width()) / 2, (height() - target.height()) / 2), target);
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_picture->svg)
        m_picture->svg->render(&painter, box);
    else
        painter.drawImage(box, m_picture->bitmap);
}

}  // namespace ui
