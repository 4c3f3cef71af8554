#pragma once
// A single-click recogniser: a left press followed by a release inside the view is one click,
// told on the release. The view's own press handling is left alone, so it works on kit buttons
// that act on mouse-down. With descendants on, presses that land on any child of the view count
// too, the way a recogniser on a view sees the clicks of its subviews.
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace ui {

class ClickGesture : public QObject {
public:
    enum class Scope { ViewOnly, WithDescendants };

    // Owned by the view; removing it (delete) stops the recognition.
    ClickGesture(QWidget* view, std::function<void()> action, Scope scope = Scope::ViewOnly);
    ~ClickGesture() override;

    QWidget* view() const { return m_view; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool covers(QObject* watched) const;

    QPointer<QWidget> m_view;
    std::function<void()> m_action;
    Scope m_scope;
    bool m_pressed = false;
};

}  // namespace ui
