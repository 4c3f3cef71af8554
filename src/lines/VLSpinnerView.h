#pragma once
// A small indeterminate progress spinner: twelve spokes whose brightness runs round once a
// second while it animates; a still spinner shows the spokes at rest. An animating spinner that
// is not on screen keeps its state but spends no frames.
#include <QColor>
#include <QPointer>
#include <QWidget>

#include <QVariantAnimation>

class VLSpinnerView : public QWidget {
    Q_OBJECT
public:
    explicit VLSpinnerView(QWidget* parent = nullptr);

    void startAnimation();
    void stopAnimation();
    bool isAnimating() const;
    // Whether frames are being drawn now: animating and on screen.
    bool isTurning() const;
    void setColor(const QColor& color);
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void runTurn(bool run);

    bool m_animating = false;
    QColor m_color = Qt::white;
    int m_phase = 0;
    QPointer<QVariantAnimation> m_turn;
};
