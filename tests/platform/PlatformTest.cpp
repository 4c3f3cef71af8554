/*
 * Exercises the platform layer: posting to the main thread and to serial queues, notification
 * delivery, owner-only folders and group names, bounded program runs, detached spawns, the
 * defaults file, reachability at process exit and reading text as a boolean. Tests touching the
 * file system use testsupport::ScopedHome, so paths resolve under home.path(). Asynchronous
 * results are awaited with waitUntil rather than fixed sleeps.
 */
#include "platform/DeviceInfo.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Reachability.h"
#include "platform/TextValues.h"
#include "platform/UserDefaults.h"
#include "platform/netext/AppGroupDefaults.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace platform;
using testsupport::waitUntil;

TEST(Dispatch, MainIsLaterAndOnTheMainThreadFromAnyThread)
{
    std::atomic<int> ran{0};
    std::atomic<bool> onMain{true};
    // Queued from the main thread: the check right after shows it has not run yet.
    dispatchMain([&] { ran++; onMain = onMain && isMainThread(); });
    EXPECT_EQ(ran, 0) << "dispatchMain must never run inline";
    // The inner dispatchMain is issued from a background thread, so the second increment shows
    // delivery to the main thread from elsewhere.
    dispatchBackground([&] { dispatchMain([&] { ran++; onMain = onMain && isMainThread(); }); });
    ASSERT_TRUE(waitUntil([&] { return ran == 2; }));
    // onMain stays true only if both blocks ran where isMainThread() held.
    EXPECT_TRUE(onMain);
}

TEST(Dispatch, SerialQueueKeepsOrderAndSyncWaits)
{
    SerialQueue q("test.serial");
    std::vector<int> order;
    for (int i = 0; i < 50; ++i)
        q.async([&order, i] { order.push_back(i); });
    int seen = -1;
    // Because the queue is serial, this sync block runs only after all 50 async blocks, so it sees
    // 50 entries in order.
    q.sync([&] { seen = int(order.size()); });
    EXPECT_EQ(seen, 50);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[size_t(i)], i);
    bool inner = false;
    // A sync issued from inside the queue; isCurrent() holds in the inner block.
    q.sync([&] { q.sync([&] { inner = q.isCurrent(); }); });
    EXPECT_TRUE(inner) << "sync from the queue itself must run inline, not deadlock";
}

TEST(NotificationCenterTest, DeliversOnMainThreadAndForgetsDeadContexts)
{
    auto& nc = NotificationCenter::defaultCenter();
    int count = 0;
    QVariantMap info;
    auto* ctx = new QObject;
    nc.addObserver("TestNote", ctx, [&](const Notification& n) {
        EXPECT_TRUE(isMainThread());
        count++;
        info = n.userInfo;
    });
    // Posting on the main thread delivers before postNotification returns, so the count is already
    // 1.
    nc.postNotification("TestNote", {}, {{"status", 1}});
    EXPECT_EQ(count, 1);
    EXPECT_EQ(info.value("status").toInt(), 1);
    nc.postNotification("OtherNote");
    EXPECT_EQ(count, 1);
    // Posted off the main thread, the observer still runs on the main thread, as checked inside
    // the handler.
    dispatchBackground([&] { nc.postNotification("TestNote"); });
    ASSERT_TRUE(waitUntil([&] { return count == 2; }));
    // Deleting the context drops its observer, so the next post reaches nobody.
    delete ctx;
    nc.postNotification("TestNote");
    EXPECT_EQ(count, 2);
}

TEST(NotificationCenterTest, ObserverMayRemoveItselfWhileHandling)
{
    auto& nc = NotificationCenter::defaultCenter();
    int count = 0;
    NotificationCenter::Token token = 0;
    // The handler captures token by reference, so when it runs it sees the value addObserver
    // returned.
    token = nc.addObserver("SelfRemove", nullptr, [&](const Notification&) {
        count++;
        nc.removeObserver(token);
    });
    nc.postNotification("SelfRemove");
    // The first delivery removed the observer, so this post counts nothing.
    nc.postNotification("SelfRemove");
    EXPECT_EQ(count, 1);
}

TEST(Paths, FollowVelmoHomeAndAreOwnerOnly)
{
    testsupport::ScopedHome home;
    const QString dir = paths::applicationSupport();
    EXPECT_TRUE(dir.startsWith(home.path()));
    QFileInfo info(dir);
    EXPECT_TRUE(info.isDir());
    // No read bit for group or others and no write bit for others may be set.
    EXPECT_EQ(info.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther), 0);
    EXPECT_TRUE(paths::appGroup("group.test").startsWith(home.path()));
}

namespace {

// The mode bits of a path, not following a link; -1 when it is missing.
int modeOf(const QString& path)
{
    struct stat info {};
    // Masking with 07777 keeps the permission bits along with setuid, setgid and sticky, dropping
    // the file type; lstat reports on a link itself rather than its target.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

}  // namespace

TEST(Paths, EveryMissingFolderIsMadeOwnerOnlyWhateverTheUmask)
{
    testsupport::ScopedHome home;
    // A root whose parent is missing too; the umask of a process that did not tighten it.
    const QString root = home.path() + "/not/yet";
    // Points the home root at a folder two levels below home, neither of which exists yet.
    qputenv("VELMO_HOME", root.toLocal8Bit());
    // With umask 022 a plain mkdir would give 0755, so seeing 0700 shows the mode is set outright;
    // the previous mask is restored right after the three calls.
    const mode_t previous = ::umask(022);
    const QString group = paths::appGroup("group.test");
    const QString support = paths::applicationSupport();
    const QString deep = paths::ensureDir(root + "/Library/a/b");
    ::umask(previous);
    EXPECT_EQ(group, root + "/Group Containers/group.test");
    // Even home.path()/not, which lies above the root, must come out 0700.
    for (const QString& folder : {home.path() + "/not", root, root + "/Group Containers", group, support,
                                  root + "/Library", root + "/Library/a", deep}) {
        SCOPED_TRACE(folder.toStdString());
        EXPECT_EQ(modeOf(folder), 0700);
    }
}

TEST(Paths, OnlyIdentifiersNameAGroupFolder)
{
    testsupport::ScopedHome home;
    // Letters, digits, dots, dashes and underscores up to 255 characters are accepted, a leading
    // dot included. Refused are the empty name, "." and "..", a double dot, slashes, backslashes,
    // blanks, non-ASCII letters, control and NUL characters, and 256 characters.
    const struct {
        QString name;
        bool identifier;
    } cases[] = {
        {"group.cc.holvane.major.targetvpn", true},
        {"A-b_c.9", true},
        {".hidden", true},
        {QString(255, u'x'), true},
        {"", false},
        {".", false},
        {"..", false},
        {"../../../escaped", false},
        {"a/b", false},
        {"/abs", false},
        {"a..b", false},
        {"back\\slash", false},
        {"with blank", false},
        {"grüppe", false},
        {"line\nbreak", false},
        {QString(256, u'x'), false},
        {QString("nul") + QChar(0), false},
    };
    QStringList made;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.left(40).toStdString());
        EXPECT_EQ(paths::isIdentifier(c.name), c.identifier);
        // cleanPath folds "..", so where is the folder the name would reach; for example,
        // "../../../escaped" lands above the home.
        const QString where = QDir::cleanPath(home.path() + "/Group Containers/" + c.name);
        const QString folder = paths::appGroup(c.name);
        if (c.identifier) {
            EXPECT_EQ(folder, home.path() + "/Group Containers/" + c.name);
            EXPECT_TRUE(QFileInfo(folder).isDir());
            made.append(c.name);
            continue;
        }
        // A refused name gives an empty path and a defaults object that can neither write nor
        // synchronize.
        EXPECT_EQ(folder, QString());
        EXPECT_EQ(platform::AppGroupDefaults::filePath(c.name), QString());
        platform::AppGroupDefaults defaults(c.name);
        EXPECT_FALSE(defaults.setObject("key", 1)) << "a refused group has no file to write";
        EXPECT_FALSE(defaults.synchronize());
        // Where the name would have led, unless that is the containers' folder or above it.
        if (!(home.path() + "/Group Containers").startsWith(where)) {
            EXPECT_FALSE(QFileInfo::exists(where)) << where.toStdString();
        }
    }
    made.sort();
    // Listing hidden entries too catches ".hidden"; anything else here would be a folder made for
    // a refused name.
    QStringList found = QDir(home.path() + "/Group Containers").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    found.sort();
    EXPECT_EQ(found, made) << "nothing but the identifiers' folders";
}

TEST(RunProgram, AProgramThatHangsOrTalksWithoutEndIsCutOff)
{
    QElapsedTimer clock;
    clock.start();
    // sleep prints nothing, so the 300 ms time-out gives an empty string.
    EXPECT_EQ(device::runProgram("sleep", {"60"}, 300), "");
    EXPECT_EQ(device::runProgram("sh", {"-c", "echo started; exec sleep 60"}, 300), "started\n")
        << "what came before the time-out is kept";
    EXPECT_LT(clock.elapsed(), 30000) << "waited for the programs instead of the time-out";

    // The fourth argument caps what is collected; yes never ends, so the result is exactly the
    // capped 64 KiB of "y\n".
    const QString endless = device::runProgram("yes", {}, 60000, 64 * 1024);
    EXPECT_EQ(endless.size(), 64 * 1024);
    EXPECT_TRUE(endless.startsWith("y\ny\n"));
    // With default limits, a program that exits gives all its standard output; its standard error
    // is not part of the result.
    EXPECT_EQ(device::runProgram("sh", {"-c", "echo out; echo err >&2"}), "out\n") << "a program that ends gives all";
}

TEST(SpawnDetached, RunsTheProgramWithItsArgumentsAndCollectsIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString out = dir.filePath(QStringLiteral("out"));
    // A blocked SIGTERM in the caller must not reach the child.
    sigset_t term, previous;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    // Blocks SIGTERM in this thread for the spawn; the old mask is restored right after.
    pthread_sigmask(SIG_BLOCK, &term, &previous);
    // The script runs with $0 "sh", $1 "two words" and $2 the output path. It writes $1 and its
    // pid, then its blocked-signal line from /proc.
    const bool started = spawnDetached(QStringLiteral("/bin/sh"),
                                       {QStringLiteral("-c"), QStringLiteral("echo \"$1\" $$ > \"$2\"; grep SigBlk /proc/self/status >> \"$2\""),
                                        QStringLiteral("sh"), QStringLiteral("two words"), out});
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ASSERT_TRUE(started);
    QStringList lines;
    ASSERT_TRUE(waitUntil([&] {
        QFile f(out);
        lines = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts) : QStringList();
        return lines.size() == 2;
    }));
    // "two words" plus the pid make three space-separated fields.
    const QStringList first = lines[0].split(' ');
    ASSERT_EQ(first.size(), 3);
    EXPECT_EQ(first[0] + ' ' + first[1], QStringLiteral("two words"));
    // An all-zero SigBlk shows the child started with no signal blocked.
    EXPECT_EQ(lines[1].simplified(), QStringLiteral("SigBlk: 0000000000000000"));
    // Collected once it ends: no zombie is left behind.
    const QString proc = QStringLiteral("/proc/") + first[2];
    // /proc/<pid> stays while a finished child is unreaped, so its disappearance shows
    // spawnDetached collected it.
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(proc); }));

    // A path with no program behind it makes spawnDetached report failure.
    EXPECT_FALSE(spawnDetached(dir.filePath(QStringLiteral("missing")), {}));
}

TEST(UserDefaultsTest, SurvivesReloadUnderTheSameRoot)
{
    testsupport::ScopedHome home;
    auto& d = UserDefaults::standard();
    d.setObject("userLanguage", "zh-Hans-CN");
    // synchronize writes the value out and reload reads the file back, so the value must survive a
    // round trip through disk.
    EXPECT_TRUE(d.synchronize());
    d.reload();
    EXPECT_EQ(d.stringForKey("userLanguage"), "zh-Hans-CN");
    // A missing key reads as a null string, not merely an empty one.
    EXPECT_TRUE(d.stringForKey("absent").isNull());
}

TEST(UserDefaultsTest, FileIsOwnerOnlyWhateverTheUmaskAndAnEarlierMode)
{
    testsupport::ScopedHome home;
    struct Umask {
        // Widens the umask for the test and restores the previous one when wide leaves scope.
        mode_t previous = ::umask(022);
        ~Umask() { ::umask(previous); }
    } wide;
    auto& d = UserDefaults::standard();
    const QByteArray path = QFile::encodeName(paths::config() + QStringLiteral("/defaults.ini"));
    auto mode = [&] {
        struct stat info {};
        // 0 stands for a missing file.
        return ::stat(path.constData(), &info) == 0 ? info.st_mode & 0777 : 0u;
    };
    d.reload();
    d.setObject("first", 1);
    ASSERT_TRUE(d.synchronize());
    EXPECT_EQ(mode(), 0600u) << "made";

    // A file an earlier run left readable to others is tightened when it is next written.
    d.reload();
    // A file left readable to group and others, as an earlier run could leave it.
    ASSERT_EQ(::chmod(path.constData(), 0644), 0);
    d.setObject("second", 2);
    ASSERT_TRUE(d.synchronize());
    EXPECT_EQ(mode(), 0600u) << "rewritten";
    // The rewrite keeps the key written before it.
    EXPECT_EQ(d.integerForKey("first"), 1);
}

TEST(ReachabilityTest, AskedAfterTheBackendIsGoneAtExitFallsBackToTheInterfaces)
{
    // Threadsafe style re-runs the test binary for the child, so the reachability backend is first
    // created inside it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Registered before the backend exists, so it runs after the backend is torn down.
            std::atexit([] {
                // An empty flags() once the backend is gone ends the child with code 3 instead of
                // the 0 expected.
                if (!Reachability::forInternet()->flags())
                    std::_Exit(3);
            });
            ASSERT_TRUE(Reachability::forInternet()->flags().has_value());
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(TextValues, BoolValueReadsTheFirstSignificantCharacter)
{
    const struct {
        const char* text;
        bool expected;
    } cases[] = {
        {"1", true},    {"  +007", true}, {"-9x", true},  {"YES", true},  {"y", true},  {"true", true},
        {"\tT", true},  {"", false},      {"   ", false}, {"0", false},   {"-000", false}, {"NO", false},
        {"false", false}, {"+-1", false}, {"x1", false},  {"0.5", false},
    };
    // Blanks, one leading sign and zeros are skipped. Then Y, T or a digit 1 to 9, in either case,
    // reads true. Anything else reads false, such as "x1", the second sign of "+-1" or the "." of
    // "0.5".
    for (const auto& c : cases)
        EXPECT_EQ(textvalues::boolValue(QString::fromUtf8(c.text)), c.expected) << c.text;
    // A null string reads false too.
    EXPECT_FALSE(textvalues::boolValue(QString()));
}
