#pragma once
// Small facts about the machine that libraries report: the model identifier ("hw.model") and the
// user agent a web view of the app would send. There is no advertising identifier on this
// platform. The app's own facts are in platform/AppInfo.h.
#include <QString>

namespace platform::hardware {

// The machine's model name from the firmware tables, else a name built from the architecture.
QString model();

// A fixed browser-like user agent of the app's own.
QString userAgent();

}  // namespace platform::hardware
