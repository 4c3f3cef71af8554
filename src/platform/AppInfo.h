#pragma once
// The app's own facts that every layer reports: its short version and its bundle identifier.
// A deployment can change either in the settings place.
#include <QString>

namespace platform::app {

// The short version text ("app/shortVersion"; built in, "1.0.0").
QString shortVersion();

// The bundle identifier ("bundleIdentifier"; built in, "cc.holvane.major").
QString bundleIdentifier();

// The name the user knows the app by ("Velmo"); the extensions it installs go by it too.
QString displayName();

}  // namespace platform::app
