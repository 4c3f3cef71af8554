// Probes started on the main thread against names whose lookups never get an answer: each runs
// in a child process whose resolver is a black hole, and fails when the main loop is held up.
#include "DialTest/DialTestSDk.h"
#include "DialTest/TaskManager.h"
#include "DialTest/TaskSpeedClient.h"
#include "support/BlackHoleResolver.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>

using namespace std::chrono_literals;

namespace {

constexpr int kResolverTimeoutSeconds = 1;
// A loop that waits on a lookup is held for the resolver's whole time-out. ThreadSanitizer slows
// the loop's own work 5-15x, which must not read as a wait: there the bound is half the time-out.
#if defined(__SANITIZE_THREAD__)
constexpr qint64 kWorstLateMs = kResolverTimeoutSeconds * 1000 / 2;
#else
constexpr qint64 kWorstLateMs = 100;
#endif
const QString kName = QStringLiteral("probe.blackhole.test");

// Starts the probe; answers whether everything it reports has arrived.
using Start = std::function<std::function<bool()>()>;

struct Case {
    const char* name;
    Start start;
};

QVariantMap subTask(const QString& type, const QString& key, const QString& target)
{
    return {{"type", type}, {key, target}, {"name", type}, {"rate", 800}, {"time", 1000.0}};
}

const Case kCases[] = {
    {"probe tasks",
     [] {
         auto count = std::make_shared<int>(0);
         const QString url = QStringLiteral("http://%1/500k").arg(kName);
         const QVariantList detail{subTask("nslookup", "domain", kName), subTask("download", "url", url),
                                   subTask("web", "url", url), subTask("video", "url", url)};
         TaskSpeedClient::create()->startTask(
             {QVariantMap{{"id", 1}, {"interval", 0}, {"mode", 1}, {"ISOCountryCode", QVariantList{""}}, {"detail", detail}}},
             [count](const TaskTestResult&) { ++*count; });
         return std::function<bool()>([count] { return *count == 5; });  // the device information too
     }},
    {"daily detection download",
     [] {
         auto done = std::make_shared<bool>(false);
         DialTestSDk().testSpeed(QStringLiteral("http://%1/2.3M.webp").arg(kName), 5000,
                                 [done](const TestSpeedResult&) { *done = true; });
         return std::function<bool()>([done] { return *done; });
     }},
};

}  // namespace

TEST(LookupStallTest, ProbesOfNamesThatNeverResolveLeaveTheMainThreadFree)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a black-hole resolver needs root";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                testsupport::BlackHoleResolver hole(kResolverTimeoutSeconds);
                if (!hole.ok()) {
                    std::fprintf(stderr, "%s\n", qPrintable(hole.error()));
                    std::exit(2);
                }
                // The probe store's writes wait on the disk, which a loaded machine makes slow:
                // memory stands in for it here. Its first opening and the first device reading
                // take long once, on any network: done before the watch.
                QTemporaryDir memory(QStringLiteral("/dev/shm/velmo-stall-XXXXXX"));
                qputenv("VELMO_HOME", memory.path().toLocal8Bit());
                TaskSpeedClient::create();
                TaskManager().getDeviceInfo({});
                testsupport::MainThreadWatchdog watchdog;
                const std::function<bool()> reported = c.start();
                const bool ended = testsupport::waitUntil(reported, 60s);
                const qint64 late = watchdog.worstLateMs();
                std::fprintf(stderr, "%s: main thread blocked %lld ms, %s, resolver %s\n", c.name, qint64(late),
                             ended ? "reported" : "never reported", hole.queried() ? "asked" : "never asked");
                std::exit(late <= kWorstLateMs && ended && hole.queried() ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}
