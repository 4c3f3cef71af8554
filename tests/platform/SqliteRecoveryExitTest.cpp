// A store's background queue can still be failing on a file while the process exits; what the
// failures share must outlive the exit handlers.
#include "platform/SqliteRecovery.h"
#include "support/ExitRace.h"

#include <gtest/gtest.h>

TEST(SqliteRecoveryExit, FailuresOnAnotherThreadDuringExitTouchNothingFreed)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            platform::SqliteRecovery recovery(QStringLiteral("/nonexistent/exit.db"), {}, {}, {});
            testsupport::exitWhileRepeating([&recovery](int i) {
                recovery.setPath(QStringLiteral("/nonexistent/exit-%1.db").arg(i % 64));
                recovery.failed(QStringLiteral("a write"), QStringLiteral("disk I/O error"));
            });
        },
        testing::ExitedWithCode(0), "");
}
