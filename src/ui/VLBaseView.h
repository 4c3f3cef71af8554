#pragma once
// A layer view that can follow the pointer: tints itself while the pointer is inside and tells
// its listener when the pointer enters or leaves.
#include "ui/LayerView.h"

#include <QPointer>

class EventAreaDelegate {
public:
    virtual ~EventAreaDelegate() = default;
    // YES when the pointer enters, NO when it leaves.
    virtual void mouseIsEntered(bool entered) = 0;
};

class VLBaseView : public ui::LayerView {
    Q_OBJECT
public:
    explicit VLBaseView(QWidget* parent = nullptr);

    // The listener is not owned; when it is also a QObject, the view stops calling it once it is
    // destroyed.
    void setDelegate(EventAreaDelegate* delegate);
    EventAreaDelegate* delegate() const;
    void setIsShowRoundedCorners(bool on) { m_isShowRoundedCorners = on; update(); }
    bool isShowRoundedCorners() const { return m_isShowRoundedCorners; }
    void setIsAddEventArea(bool on);
    bool isAddEventArea() const { return m_isAddEventArea; }
    void setDefaultColor(const QColor& color) { m_defaultColor = color; }
    QColor defaultColor() const { return m_defaultColor; }
    void setTagIndex(int index) { m_tagIndex = index; }
    int tagIndex() const { return m_tagIndex; }

    void mouseEntered();
    void mouseExited();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    EventAreaDelegate* m_delegate = nullptr;
    QPointer<QObject> m_delegateObject;
    bool m_delegateIsObject = false;
    bool m_isShowRoundedCorners = false;
    bool m_isAddEventArea = false;
    QColor m_defaultColor;
    int m_tagIndex = 0;
};
