/*
 * Follows the pointer only while the event area is on, tinting the background and telling the
 * delegate on entry and exit. A delegate that is also a QObject is watched through a QPointer.
 */
#include "ui/VLBaseView.h"

#include "ui/UiStyle.h"

#include <QEnterEvent>

VLBaseView::VLBaseView(QWidget* parent) : ui::LayerView(parent) {}

void VLBaseView::setDelegate(EventAreaDelegate* delegate)
{
    m_delegate = delegate;
    // The flag remembers that the delegate was a QObject, so a null QPointer later means it was
    // destroyed; a plain delegate is returned as stored.
    m_delegateObject = dynamic_cast<QObject*>(delegate);
    m_delegateIsObject = m_delegateObject != nullptr;
}

EventAreaDelegate* VLBaseView::delegate() const
{
    if (m_delegateIsObject && !m_delegateObject)
        return nullptr;
    return m_delegate;
}

void VLBaseView::setIsAddEventArea(bool on)
{
    m_isAddEventArea = on;
    setMouseTracking(on);
}

void VLBaseView::mouseEntered()
{
    // A valid default colour replaces the hover tint, so such a view looks the same inside and
    // out.
    setBackgroundColor(m_defaultColor.isValid() ? m_defaultColor : ui::palette::hover());
    if (auto* d = delegate())
        d->mouseIsEntered(true);
}

void VLBaseView::mouseExited()
{
    setBackgroundColor(m_defaultColor.isValid() ? m_defaultColor : QColor(Qt::transparent));
    if (auto* d = delegate())
        d->mouseIsEntered(false);
}

void VLBaseView::enterEvent(QEnterEvent* event)
{
    ui::LayerView::enterEvent(event);
    if (m_isAddEventArea)
        mouseEntered();
}

void VLBaseView::leaveEvent(QEvent* event)
{
    ui::LayerView::leaveEvent(event);
    if (m_isAddEventArea)
        mouseExited();
}

void VLBaseView::paintEvent(QPaintEvent* event)
{
    // With rounded corners on, the radius is set to 12 before each paint, overriding any other
    // radius given to the view.
    if (m_isShowRoundedCorners && cornerRadius() != 12)
        setCornerRadius(12);
    ui::LayerView::paintEvent(event);
}
