#pragma once
// Gesture recognizers as automatic tracking knows them, and the tracking of their clicks.
//
// A recognizer watches one view and sends its actions to its targets when it recognises its
// gesture; a click recognizer recognises a left-button press and release inside the view. Gesture
// clicks are recorded only for a recognizer whose actions include trackGestureRecognizerAppClick:
// the autotrack_ initialisers and adders add it, but nothing in the library installs them in place
// of the plain ones, so a recognizer made the plain way records nothing.
//
// Views a gesture click is recorded for: a text field (QLabel or QLineEdit; a label that shows a
// picture is an image view instead) or an image view; a widget may also say which it is through
// its property "corvantisAnalyticsElementType" ("NSTextField" or "NSImageView"). An image view's
// picture is its property "image" (a QImage), else the label's pixmap.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

class ZAGestureRecognizer : public QObject {
    Q_OBJECT
public:
    enum State { Possible = 0, Began = 1, Changed = 2, Ended = 3, Cancelled = 4, Failed = 5 };
    // An action receives the recognizer that sends it.
    using Action = std::function<void(ZAGestureRecognizer*)>;

    explicit ZAGestureRecognizer(QObject* parent = nullptr);
    ZAGestureRecognizer(QObject* target, Action action, QObject* parent = nullptr);
    ~ZAGestureRecognizer() override;

    QWidget* view() const { return m_view; }
    virtual void setView(QWidget* view);
    int state() const { return m_state; }
    void setState(int state) { m_state = state; }

    // An action for a target runs only while the target exists.
    void addTarget(QObject* target, Action action);
    // Runs every action in the order they were added.
    void sendActions();

    // Records "$AppClick" for a click the recognizer g recognised on its text field or image view.
    void trackGestureRecognizerAppClick(ZAGestureRecognizer* gesture);

private:
    struct Target {
        QPointer<QObject> target;
        bool hasTarget = false;
        Action action;
    };
    QPointer<QWidget> m_view;
    int m_state = Possible;
    QList<Target> m_targets;
};

class ZAClickGestureRecognizer : public ZAGestureRecognizer {
    Q_OBJECT
public:
    using ZAGestureRecognizer::ZAGestureRecognizer;

    void setView(QWidget* view) override;

    // The tracking replacements of the initialiser and the adders: each does what the plain one
    // does and adds the click tracking once.
    void autotrack_initWithTarget(QObject* target, Action action);
    void autotrack_addTarget(QObject* target, Action action);
    void autotrack_addAction(Action action);
    // Does nothing.
    void click() {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void addTracking();

    bool m_pressed = false;
    bool m_tracking = false;
};
