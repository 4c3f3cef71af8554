#pragma once
// Base of the home page's slide-in panels. The panels stand over the page like a dark frosted
// sheet: what lies behind a panel is painted into it blurred and darkened, so the page's colours
// show through but none of its text can be read.
#include "ui/UiStyle.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPoint>
#include <QWidget>

class QPainter;
class QPainterPath;

// The frosted material of one widget. The copy of what lies behind is kept for a short while, so a
// page animating underneath does not make the panel render it again on every frame.
class HudMaterial {
public:
    static constexpr int kBlurFactor = 16;
    static constexpr qint64 kRefreshMs = 300;

    explicit HudMaterial(QWidget* owner) : m_owner(owner) {}

    // Fills shape with the blurred copy of what lies behind the owner, under the tint. Opaque.
    void paint(QPainter& painter, const QPainterPath& shape, const QColor& tint);
    // Forgets the copy: the next paint takes a new one.
    void invalidate() { m_backdrop = QImage(); }
    // The blurred copy of the last paint, in the owner's coordinates.
    const QImage& backdrop() const { return m_backdrop; }

    // What lies behind widget in its window (its ancestors' own painting and the siblings stacked
    // below it on each level), in widget coordinates; not blurred.
    static QImage renderBehind(QWidget* widget);
    static QImage blurred(const QImage& image);

private:
    QWidget* m_owner;
    QImage m_backdrop;
    QPoint m_at;
    QElapsedTimer m_age;
};

class VLHudPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 420;
    static constexpr int kHeight = 546;
    static constexpr qreal kCornerRadius = 12;
    // The tint over the blurred copy of the page.
    static QColor fillColor() { return ui::rgb(22, 26, 38, 0.82); }
    static QColor borderColor() { return ui::white(0.25); }

    explicit VLHudPanel(QWidget* parent = nullptr);

    const HudMaterial& material() const { return m_material; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    HudMaterial m_material{this};
};
