#pragma once
// A one-line text that stands still when it fits and otherwise scrolls from right to left
// without pause, a second copy following after a gap, both edges faded while it moves.
#include <QColor>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <QVariantAnimation>

class MPScrollingTextField : public QWidget {
    Q_OBJECT
public:
    explicit MPScrollingTextField(QWidget* parent = nullptr);
    explicit MPScrollingTextField(const QRect& frame, QWidget* parent = nullptr);

    // A text equal to the shown one changes nothing.
    void setStringValue(const QString& text);
    QString stringValue() const { return m_text; }
    void setTextColor(const QColor& color);
    QColor textColor() const { return m_textColor; }
    // Points per second; a rate that is not above 0 is refused (answers false, nothing changes).
    bool setScrollingRate(double rate);
    double scrollingRate() const { return m_rate; }
    // Gap in points between the end of the text and its repeat; must be finite.
    bool setScrollingOffset(double offset);
    double scrollingOffset() const { return m_offset; }
    double stringWidth() const { return m_stringWidth; }
    bool isScrolling() const { return m_scrolling; }

    // Stop locations of the horizontal fade (clear, opaque, opaque, clear).
    QList<double> maskLocations() const { return m_locations; }
    // Where the two copies stand now.
    QRectF firstLayerFrame() const;
    QRectF secondLayerFrame() const;
    bool isSecondLayerHidden() const { return m_secondHidden; }
    // The running pass, if any, and its length in seconds.
    QVariantAnimation* passAnimation() const { return m_pass; }
    double passDuration() const { return m_passDuration; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setUp();
    void layout();
    void startPass();
    void removeAnimations();
    void passFinished();

    QString m_text;
    QColor m_textColor;
    double m_rate = 20;
    double m_offset = 50;
    double m_stringWidth = 0;
    bool m_scrolling = false;
    QList<double> m_locations;
    QRectF m_firstFrame;
    QRectF m_secondFrame;
    bool m_secondHidden = true;
    double m_shift = 0;  // how far the running pass has moved both copies to the left
    double m_passDuration = 0;
    QPointer<QVariantAnimation> m_pass;
};
