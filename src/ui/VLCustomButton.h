#pragma once
// The kit's button: a picture with its own title label, hover colours, a click flag and a
// loading state. It acts on mouse-down.
#include "ui/LayerView.h"
#include "ui/VLBaseView.h"

#include <QPointer>

class VLCustomLabel;

class VLCustomButton : public ui::ImageView, public EventAreaDelegate {
    Q_OBJECT
    // Read by automatic click tracking as the element content.
    Q_PROPERTY(QString title READ title)
public:
    explicit VLCustomButton(QWidget* parent = nullptr);

    VLCustomLabel* titleLabel();
    void setTitle(const QString& title);
    QString title() const { return m_title; }
    void setTextColor(const QColor& color);
    QColor textColor() const { return m_textColor; }
    void setTitleFont(const QFont& font);
    QFont titleFont() const { return m_titleFont; }
    // 0 centred, 1 left, 2 right.
    void setAlignMent(long alignment);
    long alignMent() const { return m_alignMent; }
    // YES means clickable.
    void setIsDisable(bool clickable) { m_isDisable = clickable; }
    bool isDisable() const { return m_isDisable; }
    void setIsAddEventArea(bool on);
    bool isAddEventArea() const { return m_isAddEventArea; }
    void setEventAreaColor(const QColor& color) { m_eventAreaColor = color; }
    QColor eventAreaColor() const { return m_eventAreaColor; }
    void setDefaultColor(const QColor& color) { m_defaultColor = color; }
    QColor defaultColor() const { return m_defaultColor; }
    // The hover child added by setIsAddEventArea(true); null before.
    VLBaseView* eventAreaView() const { return m_eventArea; }

    void mouseIsEntered(bool entered) override;

    // Loading state: the shared loading animation replaces the title.
    void showLoadingWhite(bool isWhite);
    void dismissLoading();
    QString hiddenTitle() const { return m_hiddenTitle; }
    void setHiddenTitle(const QString& title) { m_hiddenTitle = title; }

signals:
    // Sent on mouse-down while the button is clickable.
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutTitle();

    QPointer<VLCustomLabel> m_titleLabel;
    QPointer<VLBaseView> m_eventArea;
    QString m_title;
    QColor m_textColor;
    QFont m_titleFont;
    bool m_hasTitleFont = false;
    long m_alignMent = 0;
    bool m_isDisable = true;
    bool m_isAddEventArea = false;
    QColor m_eventAreaColor;
    QColor m_defaultColor;
    QString m_hiddenTitle;
};
