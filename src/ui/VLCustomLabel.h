#pragma once
// The kit's read-only text label. Text is always shown as plain text.
#include <QColor>
#include <QLabel>
#include <memory>

class QTextLayout;

// The cell a label switches to when its text must sit a little higher.
class VLCustomTextFieldCell {
public:
    virtual ~VLCustomTextFieldCell() = default;
    // The standard drawing rectangle, moved 3 points up.
    virtual QRectF drawingRectForBounds(const QRectF& bounds) const;
};

class VLCustomLabel : public QLabel {
    Q_OBJECT
public:
    explicit VLCustomLabel(QWidget* parent = nullptr);
    ~VLCustomLabel() override;

    // Blank text (empty, or only spaces, tabs and line breaks) is stored and shown as "".
    // Shows the text without any line height set before.
    void setText(const QString& text);
    QString text() const { return m_text; }
    // Shows the stored text with this maximum line height until the next setText.
    void setLineHeight(int points);
    // The maximum line height of what is shown; 0 when none.
    int displayedLineHeight() const { return m_lineHeight; }
    // Switches to the raised cell. Font, colours, alignment and the shown text of the old cell
    // are not carried over, so call it right after creating the label.
    void setCenterText();
    bool isCenterText() const { return m_cell != nullptr; }

    void setTextColor(const QColor& color);
    QColor textColor() const;
    void setBackgroundColor(const QColor& color);
    QColor backgroundColor() const { return m_background; }
    void setCornerRadius(qreal radius);
    qreal cornerRadius() const { return m_radius; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;


signals:
    // The content size may have changed (text, font or line height).
    void contentSizeChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Lines {
        qreal width = 0;
        qreal height = 0;
    };
    Lines layoutText(QTextLayout& layout, qreal width) const;
    void showString(const QString& shown);

    QString m_text;
    int m_lineHeight = 0;
    std::unique_ptr<VLCustomTextFieldCell> m_cell;
    QColor m_background;
    qreal m_radius = 0;
};
