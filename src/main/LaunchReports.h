#pragma once
// What the client reports about its own start to the tools that run it (the run command and the
// start-up benchmark); each is off unless its environment variable is set.
#include <QImage>

class QWidget;

namespace velmo {

// VELMO_FIRST_PAINT_FIFO names a FIFO of the caller's: the first time the window has been painted
// one line "painted" is written to it.
void reportFirstPaint(QWidget* window);

// VELMO_SCREENSHOT names a PNG file: 5 s after the window first shows the screen is saved there
// and the client quits, with exit code 1 when nothing could be written. Answers whether the
// variable is set.
bool screenshotRequested();
void scheduleScreenshot(QWidget* window);

// The screen as the user sees it: the display's own picture where the platform gives one, else
// every visible window drawn at its place.
QImage grabScreen();

}  // namespace velmo
