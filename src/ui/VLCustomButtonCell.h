#pragma once
// A push button that draws a coloured title beside a picture over a filled background.
#include <QPushButton>
#include <memory>

class QSvgRenderer;

class VLCustomButtonCell : public QPushButton {
    Q_OBJECT
public:
    explicit VLCustomButtonCell(QWidget* parent = nullptr);
    ~VLCustomButtonCell() override;

    // The title is drawn with exactly this colour and font; set the title first.
    void textColor(const QColor& color, const QFont& font);
    void setBackgroundColor(const QColor& color);
    QColor backgroundColor() const { return m_background; }
    // The image of the app named name (see ui::image), drawn left of the title.
    void setImageName(const QString& name);
    QString imageName() const { return m_imageName; }

    // Standard frames of the picture and of the title, before the cell's own adjustments.
    QRectF standardImageFrame() const;
    QRectF standardTitleFrame() const;
    // Draw into the given frame and answer the rectangle actually used.
    QRectF drawImage(QPainter* painter, const QRectF& imageFrame) const;
    QRectF drawTitle(QPainter* painter, const QRectF& titleFrame) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSizeF imageSize() const;

    QColor m_titleColor;
    QFont m_titleFont;
    bool m_styled = false;
    QColor m_background;
    QString m_imageName;
    std::unique_ptr<QSvgRenderer> m_svg;
    QImage m_bitmap;
};
