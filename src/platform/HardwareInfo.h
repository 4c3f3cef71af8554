#pragma once
// Small facts about the machine and the app that libraries report: the model identifier
// ("hw.model"), the user agent a web view of the app would send, and the app's bundle identifier.
// There is no advertising identifier on this platform.
#include <QString>

namespace platform::hardware {

// The machine's model name from the firmware tables, else a name built from the architecture.
QString model();

// A fixed browser-like user agent of the app's own.
QString userAgent();

// The app's bundle identifier (a deployment can change it in the settings file).
QString bundleIdentifier();

}  // namespace platform::hardware
