#pragma once
// Helpers of the store page tests: pictures of widgets, colour checks and the analytics queue.
#include "support/QueuedEvents.h"
#include "support/TestSupport.h"

#include <QColor>
#include <memory>
#include <QImage>
#include <QWidget>
#include <cstdlib>
#include <gtest/gtest.h>

namespace storeui {

inline QImage shot(QWidget* w)
{
    QImage image = w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    if (image.devicePixelRatio() != 1.0)
        image = image.scaled(w->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

inline ::testing::AssertionResult near(const QColor& actual, const QColor& expected, int tolerance = 4)
{
    if (std::abs(actual.red() - expected.red()) <= tolerance && std::abs(actual.green() - expected.green()) <= tolerance &&
        std::abs(actual.blue() - expected.blue()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "colour (" << actual.red() << ", " << actual.green() << ", " << actual.blue()
                                         << ") is not near (" << expected.red() << ", " << expected.green() << ", "
                                         << expected.blue() << ")";
}

// An offline analytics library whose queue the test reads.
using Analytics = testsupport::QueuedEvents;

}  // namespace storeui
