// A store's background queue can still be failing on a file while the process exits; what the
// failures share must outlive the exit handlers.
#include "platform/SqliteRecovery.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

TEST(SqliteRecoveryExit, FailuresOnAnotherThreadDuringExitTouchNothingFreed)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atomic<bool> started = false;
            std::thread([&started] {
                platform::SqliteRecovery recovery(QStringLiteral("/nonexistent/exit.db"), {}, {}, {});
                for (int i = 0;; ++i) {
                    recovery.setPath(QStringLiteral("/nonexistent/exit-%1.db").arg(i % 64));
                    recovery.failed(QStringLiteral("a write"), QStringLiteral("disk I/O error"));
                    started = true;
                }
            }).detach();
            while (!started)
                std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}
