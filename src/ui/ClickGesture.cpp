#include "ui/ClickGesture.h"

#include <QApplication>
#include <QMouseEvent>

namespace ui {

ClickGesture::ClickGesture(QWidget* view, std::function<void()> action, Scope scope)
    : QObject(view), m_view(view), m_action(std::move(action)), m_scope(scope)
{
    // Children's presses never reach a filter on the view itself when a child takes them, so a
    // recogniser for the whole subtree watches the application's events instead.
    if (m_scope == Scope::WithDescendants)
        qApp->installEventFilter(this);
    else
        view->installEventFilter(this);
}

ClickGesture::~ClickGesture()
{
    if (m_scope == Scope::WithDescendants)
        qApp->removeEventFilter(this);
    else if (m_view)
        m_view->removeEventFilter(this);
}

bool ClickGesture::covers(QObject* watched) const
{
    if (!m_view || !watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    return widget == m_view || (m_scope == Scope::WithDescendants && m_view->isAncestorOf(widget));
}

bool ClickGesture::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // A quick second press is a click of its own.
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && covers(watched))
            m_pressed = true;
        break;
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || !m_pressed || !covers(watched))
            break;
        m_pressed = false;
        const QPoint at = m_view->mapFromGlobal(mouse->globalPosition().toPoint());
        if (m_view->rect().contains(at) && m_action) {
            // The action may delete the view and with it this recogniser.
            const auto action = m_action;
            action();
        }
        break;
    }
    default:
        break;
    }
    return false;
}

}  // namespace ui
