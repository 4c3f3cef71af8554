#pragma once
// The web engine's start in a test process.
#include <QtGlobal>
#include <chrono>
#include <unistd.h>

namespace testsupport {

// How long a page may take: the engine's first start under the sanitizers is slow.
inline constexpr std::chrono::seconds kWebPageWait{90};

// Before the engine's first start in the process: its sandbox does not run as root, and the test
// machines have no GPU for it. Flags set from outside are left as they are.
inline void prepareWebEngine()
{
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
}

}  // namespace testsupport
