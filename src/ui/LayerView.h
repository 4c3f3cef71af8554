#pragma once
// A view that draws what a layer would: a background colour or a two-colour gradient inside a
// rounded rectangle, and a border. Children are not clipped by the corners.
#include <QColor>
#include <QImage>
#include <QPointF>
#include <QWidget>
#include <optional>

namespace ui {

class LayerView : public QWidget {
    Q_OBJECT
public:
    explicit LayerView(QWidget* parent = nullptr);

    void setBackgroundColor(const QColor& color);  // an invalid colour clears the background
    QColor backgroundColor() const { return m_background; }
    void setCornerRadius(qreal radius);
    qreal cornerRadius() const { return m_radius; }
    void setBorder(qreal width, const QColor& color);
    qreal borderWidth() const { return m_borderWidth; }
    QColor borderColor() const { return m_borderColor; }
    // Gradient over the whole view; start and end are unit coordinates that grow to the right
    // and upwards, from the bottom-left corner.
    void setGradient(const QColor& from, const QColor& to, QPointF start, QPointF end);
    void clearGradient();

protected:
    void paintEvent(QPaintEvent* event) override;
    void paintLayer(QPainter& painter) const;

private:
    struct Gradient {
        QColor from, to;
        QPointF start, end;
    };
    QColor m_background;
    qreal m_radius = 0;
    qreal m_borderWidth = 0;
    QColor m_borderColor;
    std::optional<Gradient> m_gradient;
};

// A layer view that shows a picture, scaled down to fit (keeping its proportions) and centred;
// a picture smaller than the view keeps its own size.
class ImageView : public LayerView {
    Q_OBJECT
public:
    explicit ImageView(QWidget* parent = nullptr);
    ~ImageView() override;

    // The image of the app named name (see ui::image), or a resource or file path.
    void setImage(const QString& nameOrPath);
    QString imageName() const { return m_name; }
    bool hasImage() const;
    // A picture already decoded (a download, a placeholder); it is laid out by its pixel size.
    // A null image clears the view.
    void setDecodedImage(const QImage& picture);
    // The decoded picture shown now; null when the view shows a named picture or none.
    QImage decodedImage() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Picture;
    QString m_name;
    std::unique_ptr<Picture> m_picture;
};

}  // namespace ui
