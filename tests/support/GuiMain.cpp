// Test entry for widget tests: offscreen unless the caller chose a platform.
#include "platform/Process.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // As the app's own mains do: everything the tests create is owner-only too.
    platform::initProcess();
    QTemporaryDir home(testsupport::shortTempPattern());
    qputenv("VELMO_HOME", home.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
