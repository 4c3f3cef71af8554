#pragma once
// Small helpers of the widget tests: pictures of widgets, colour checks and pointer events that
// go through the window the way real ones do.
#include <QApplication>
#include <QColor>
#include <QEnterEvent>
#include <QImage>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <gtest/gtest.h>

namespace uitest {

// The widget as drawn, at one pixel per point.
inline QImage shot(QWidget* w)
{
    QImage image = w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    if (image.devicePixelRatio() != 1.0)
        image = image.scaled(w->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

inline ::testing::AssertionResult near(const QColor& actual, const QColor& expected, int tolerance = 3)
{
    const bool ok = std::abs(actual.red() - expected.red()) <= tolerance &&
                    std::abs(actual.green() - expected.green()) <= tolerance &&
                    std::abs(actual.blue() - expected.blue()) <= tolerance;
    if (ok)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "colour (" << actual.red() << ", " << actual.green() << ", "
                                         << actual.blue() << ") is not near (" << expected.red() << ", "
                                         << expected.green() << ", " << expected.blue() << ")";
}

// c over an opaque background.
inline QColor over(const QColor& c, const QColor& background)
{
    const double a = c.alphaF();
    return QColor(int(c.red() * a + background.red() * (1 - a) + 0.5), int(c.green() * a + background.green() * (1 - a) + 0.5),
                  int(c.blue() * a + background.blue() * (1 - a) + 0.5));
}

inline void enter(QWidget* w)
{
    QEnterEvent e(QPointF(1, 1), QPointF(1, 1), w->mapToGlobal(QPointF(1, 1)));
    QApplication::sendEvent(w, &e);
}

inline void leave(QWidget* w)
{
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(w, &e);
}

// A press at a point of the top-level window, delivered to whatever widget is there.
inline void pressInWindow(QWidget* window, QPoint pos, Qt::MouseButton button = Qt::LeftButton)
{
    QTest::mousePress(window->windowHandle(), button, Qt::NoModifier, pos);
    QTest::mouseRelease(window->windowHandle(), button, Qt::NoModifier, pos);
}

inline void wheelInWindow(QWidget* window, QPoint pos)
{
    QWidget* target = window->childAt(pos);
    if (!target)
        target = window;
    QWheelEvent e(QPointF(target->mapFrom(window, pos)), QPointF(window->mapToGlobal(pos)), QPoint(), QPoint(0, -120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &e);
}

// Runs posted events, deferred deletions included.
inline void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A shown top-level window of the given size with a plain background.
struct Window {
    explicit Window(QSize size = QSize(800, 570), const QColor& background = Qt::white)
    {
        widget.resize(size);
        QPalette p = widget.palette();
        p.setColor(QPalette::Window, background);
        widget.setPalette(p);
        widget.setAutoFillBackground(true);
        widget.show();
        exposed = QTest::qWaitForWindowExposed(&widget);
    }
    QWidget widget;
    bool exposed = false;
};

}  // namespace uitest
