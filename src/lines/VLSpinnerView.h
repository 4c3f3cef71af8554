#pragma once
// A small indeterminate progress spinner: twelve spokes whose brightness runs round once a
// second while it animates; a still spinner shows the spokes at rest.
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
    void setColor(const QColor& color);
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color = Qt::white;
    int m_phase = 0;
    QPointer<QVariantAnimation> m_turn;
};
