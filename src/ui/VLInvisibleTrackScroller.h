/*
 * Declares the knob-only scroller. Painting and the mouse handlers are overridden, the geometry
 * helpers are private, and the drag state lives in m_dragging and m_grabOffset between press, move
 * and release.
 */
#pragma once
// A 4-point scroll bar that shows only its knob.
#include <QScrollBar>

class VLInvisibleTrackScroller : public QScrollBar {
    Q_OBJECT
public:
    explicit VLInvisibleTrackScroller(QWidget* parent = nullptr);
    explicit VLInvisibleTrackScroller(Qt::Orientation orientation, QWidget* parent = nullptr);

    // Both arguments are ignored; the width is always 4.
    static double scrollerWidthForControlSize(int controlSize = 0, int scrollerStyle = 0);
    // The knob's rectangle in the scroller's coordinates.
    QRectF knobRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void drawKnob(QPainter& painter) const;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    qreal length() const;
    qreal knobLength() const;
    int valueForKnobStart(qreal start) const;

    bool m_dragging = false;
    // The pointer's distance from the knob's start at the press.
    qreal m_grabOffset = 0;
};
