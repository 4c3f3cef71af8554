// Test entry for subsystems without widgets: one application object for the whole run, and a
// private data root so that no test reads or writes the user's files.
#include "platform/Process.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // As the app's own mains do: everything the tests create is owner-only too.
    platform::initProcess();
    QTemporaryDir home(testsupport::shortTempPattern());
    qputenv("VELMO_HOME", home.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
