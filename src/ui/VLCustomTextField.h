#pragma once
// Entry fields of the forms: the insertion point shows in the kit's accent colour.
#include <QLineEdit>
#include <QTimer>

class VLCustomTextField : public QLineEdit {
    Q_OBJECT
public:
    explicit VLCustomTextField(QWidget* parent = nullptr);

    static QColor insertionPointColor();
    // The colour the insertion point is drawn in; invalid until the field first takes focus.
    QColor currentInsertionPointColor() const { return m_caretColor; }

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void restartBlink();

    QColor m_caretColor;
    QTimer m_blink;
    bool m_caretOn = false;
};

class VLCustomSecureTextField : public VLCustomTextField {
    Q_OBJECT
public:
    explicit VLCustomSecureTextField(QWidget* parent = nullptr);
};
