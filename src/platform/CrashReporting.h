#pragma once
// The crash-reporting service that every launch starts with its defaults. Crashes themselves are
// captured by the analytics library, whose next run reports them; this service only reads its
// options file from the bundle ("crash-reporting.json"), so a deployment can switch it off there.
#include <QString>
#include <optional>

namespace platform::crashreporting {

struct Options {
    bool enabled = false;
};

// Reads the options file (the bundled one unless a path is given) and starts the service when
// it is enabled; answers whether it runs. A missing or malformed file leaves it stopped.
bool startWithDefaultOptions(const QString& optionsFile = {});
bool isStarted();

}  // namespace platform::crashreporting
