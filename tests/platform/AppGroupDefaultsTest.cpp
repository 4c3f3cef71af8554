/*
 * Exercises AppGroupDefaults, a per-group key-value store kept in an SQLite file that a second
 * handle or another process can open, by writing through one connection and reading back through
 * others. The tests cover typed round trips, removal and refusal, the file's permissions and
 * journal mode, damaged rows and damaged pages, concurrent first opens and writers, a full disk,
 * and a write lock held elsewhere, under which writes are kept and later retried in order, flushed
 * at quit, or waited for when no event loop is expected. The helpers onFile and HeldLock read or
 * lock the file through their own connections, so they see only what is committed. Each test holds
 * a ScopedHome. Tests that change process-wide switches (setEventLoopExpected, the busy time-out
 * override) set them back before they end.
 */
#include "platform/Settings.h"
#include "platform/netext/AppGroupDefaults.h"
#include "support/MessageCapture.h"
#include "support/SqliteFaults.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSize>
#include <QTimer>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <thread>

using platform::AppGroupDefaults;

namespace {
// Most tests share this group name and still expect to start with no rows, as RemovingAndRefusing
// does when it expects allKeys() to be empty.
const QString kGroup = QStringLiteral("group.test.defaults");
}

// The home is held for the whole test, so every handle a test opens resolves the same
// filePath(kGroup).
class AppGroupDefaultsTest : public ::testing::Test {
protected:
    testsupport::ScopedHome home;
};

TEST_F(AppGroupDefaultsTest, TypedValuesComeBackAsTheyWereStored)
{
    // The instant has a millisecond part (123), so the date case fails if the round trip drops
    // sub-second precision.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1718000000123, Qt::UTC);
    struct Case {
        const char* key;
        QVariant value;
    };
    // One case per kind the store keeps, including an empty string, 1 << 40 (past 32 bits), raw
    // bytes with an embedded zero, and a list and a map nested inside containers, with a null
    // value inside a map.
    const std::vector<Case> cases = {
        {"text", QStringLiteral("启动 ok")},
        {"empty text", QString("")},
        {"integer", qint64(1) << 40},
        {"negative", qint64(-7)},
        {"real", 2.5},
        {"flag", true},
        {"bytes", QByteArray("\x89PNG\0\x01", 6)},
        {"date", when},
        {"list", QVariantList{"a", qint64(2), QVariantList{}}},
        {"map", QVariantMap{{"code", "101"}, {"tick", when}, {"nested", QVariantMap{{"x", QByteArray("y")}}}, {"none", QVariant()}}},
    };
    // The writer and the reader are separate handles, so values must come back from the file and
    // not from one handle's memory.
    AppGroupDefaults writer(kGroup);
    for (const auto& c : cases)
        ASSERT_TRUE(writer.setObject(c.key, c.value)) << c.key;
    // A second handle (another connection, as the other process has) reads the same values.
    AppGroupDefaults reader(kGroup);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const QVariant back = reader.objectForKey(c.key);
        EXPECT_EQ(back, c.value);
        // The stored kind must match as well as the value.
        EXPECT_EQ(back.metaType().id() == QMetaType::LongLong ? int(QMetaType::LongLong) : back.metaType().id(),
                  c.value.metaType().id() == QMetaType::LongLong ? int(QMetaType::LongLong) : c.value.metaType().id());
    }
    // A typed read of a key holding another kind gives the empty result and does not convert.
    EXPECT_EQ(reader.stringForKey("integer"), QString()) << "a typed read of another kind answers nothing";
    // A list read as a dictionary gives an empty map.
    EXPECT_TRUE(reader.dictionaryForKey("list").isEmpty());
    EXPECT_EQ(reader.objectForKey("never set"), QVariant());
}

TEST_F(AppGroupDefaultsTest, SmallIntegersReadAsNumbers)
{
    AppGroupDefaults d(kGroup);
    // A plain int rather than a qint64. Only its numeric value is checked, not its kind.
    ASSERT_TRUE(d.setObject("port", 6667));
    EXPECT_EQ(d.objectForKey("port").toInt(), 6667);
}

TEST_F(AppGroupDefaultsTest, RemovingAndRefusing)
{
    AppGroupDefaults d(kGroup);
    ASSERT_TRUE(d.setObject("a", "1"));
    ASSERT_TRUE(d.setObject("b", "2"));
    EXPECT_TRUE(d.removeObjectForKey("a"));
    // After removing "a" and nulling "b", no key is left, which the next line checks.
    EXPECT_TRUE(d.setObject("b", QVariant())) << "a null value removes the key";
    EXPECT_EQ(d.allKeys(), QStringList());
    ASSERT_TRUE(d.setObject("kept", "yes"));
    // QSize is not a kind the file holds, so setObject returns false.
    EXPECT_FALSE(d.setObject("kept", QVariant::fromValue(QSize(1, 2)))) << "a kind the file cannot hold";
    // One unsupported value nested in a map makes the whole map be refused.
    EXPECT_FALSE(d.setObject("kept", QVariantMap{{"inner", QVariant::fromValue(QSize(1, 2))}}));
    // Neither refused write touched the stored "yes".
    EXPECT_EQ(d.stringForKey("kept"), "yes") << "a refused write leaves the old value";
    EXPECT_TRUE(d.synchronize());
}

TEST_F(AppGroupDefaultsTest, TheFileIsOwnerOnlyAndInWalMode)
{
    AppGroupDefaults d(kGroup);
    ASSERT_TRUE(d.setObject("x", "y"));
    const QFileInfo file(AppGroupDefaults::filePath(kGroup));
    // No group or other read or write bit may be set on the database file.
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                                    QFileDevice::WriteOther),
              QFileDevice::Permissions());
    const QFileInfo folder(file.absolutePath());
    // The folder gives no read to group or others and no search to others.
    EXPECT_EQ(folder.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::ExeOther),
              QFileDevice::Permissions());
    SQLite::Database db(file.absoluteFilePath().toStdString(), SQLite::OPEN_READONLY);
    // A separate read-only connection sees the mode persisted in the file itself.
    EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
}

TEST_F(AppGroupDefaultsTest, DamagedValuesReadAsAbsent)
{
    AppGroupDefaults d(kGroup);
    ASSERT_TRUE(d.setObject("good", "1"));
    {
        // Rows go straight into the defaults table, past the store's encoder, to test what reads
        // make of blobs it did not write.
        SQLite::Database db(AppGroupDefaults::filePath(kGroup).toStdString(), SQLite::OPEN_READWRITE);
        // Six blobs that the test expects objectForKey to reject. The bad0 to bad5 keys below
        // follow this order.
        const std::vector<QByteArray> junk = {QByteArray(), QByteArray("\x01"), QByteArray("\x01S\xff\xff\xff\xff"),
                                              QByteArray("\x01L\x00\x00\x00\x05", 6), QByteArray("\x02S"),
                                              QByteArray("\x01S\x00\x00\x00\x01xy", 8)};
        int i = 0;
        for (const auto& bytes : junk) {
            SQLite::Statement q(db, "INSERT INTO defaults(key, value) VALUES(?, ?)");
            q.bind(1, "bad" + std::to_string(i++));
            // The length is passed explicitly, so embedded zero bytes stay in the blob.
            q.bind(2, bytes.constData(), int(bytes.size()));
            q.exec();
        }
    }
    // Six matches the size of junk. Each bad row reads as absent instead of failing the store.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(d.objectForKey(QStringLiteral("bad%1").arg(i)), QVariant()) << i;
    // The good row written through the store still reads back after the damaged rows.
    EXPECT_EQ(d.stringForKey("good"), "1");
}

TEST_F(AppGroupDefaultsTest, WritersOnSeveralConnectionsLoseNothing)
{
    constexpr int kWriters = 4;
    constexpr int kKeys = 100;
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        // Each writer opens its own handle, and so its own connection, and writes 100 distinct
        // keys.
        threads.emplace_back([w] {
            AppGroupDefaults d(kGroup);
            for (int k = 0; k < kKeys; ++k)
                ASSERT_TRUE(d.setObject(QStringLiteral("w%1-%2").arg(w).arg(k), QVariantMap{{"n", k}}));
        });
    }
    for (auto& t : threads)
        t.join();
    AppGroupDefaults d(kGroup);
    // 4 writers times 100 keys gives 400 keys. A single lost write shows up here.
    EXPECT_EQ(d.allKeys().size(), kWriters * kKeys);
    // "w3-99" is the last key of the last writer, with n = 99.
    EXPECT_EQ(d.dictionaryForKey("w3-99").value("n").toInt(), 99);
}

// The client and the extension open the file at the same moment: several first opens at once
// (each switching the file to its journal mode) wait for one another and lose no write.
TEST_F(AppGroupDefaultsTest, FirstOpensOnSeveralConnectionsAtOnceLoseNothing)
{
    constexpr int kRounds = 10;
    constexpr int kWriters = 8;
    for (int round = 0; round < kRounds; ++round) {
        // A fresh group each round, so all eight handles are the first opens of a new file.
        const QString group = QStringLiteral("group.test.race%1").arg(round);
        std::atomic<int> ready{0};
        std::atomic<int> failed{0};
        std::vector<std::thread> threads;
        for (int w = 0; w < kWriters; ++w) {
            threads.emplace_back([&, w] {
                AppGroupDefaults d(group);
                ++ready;
                // Busy-wait until all eight handles are constructed, so the opens overlap and
                // every write comes after all of them.
                while (ready.load() < kWriters) {
                }
                if (!d.setObject(QStringLiteral("w%1").arg(w), w))
                    ++failed;
            });
        }
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(failed.load(), 0) << "round " << round;
        // Eight writers, one key each, gives eight keys.
        EXPECT_EQ(AppGroupDefaults(group).allKeys().size(), kWriters) << "round " << round;
    }
}

namespace {

// Message fragments counted in the captured log: one marks a rebuilt file, the other a failed
// write.
const QString kRebuilt = QStringLiteral("could not be read");
const QString kFailed = QStringLiteral(" failed on ");

// The key is zero-padded to three digits, e.g. rowKey(7) is "key-007".
QString rowKey(int i) { return QStringLiteral("key-%1").arg(i, 3, 10, QLatin1Char('0')); }
// rowValue(7) is "value-0007 " three times, 33 characters in all. Each value is distinct, so its
// bytes mark the page that holds its row.
QString rowValue(int i) { return QStringLiteral("value-%1 ").arg(i, 4, 10, QLatin1Char('0')).repeated(3); }

}  // namespace

TEST_F(AppGroupDefaultsTest, DamagedPageLosesOnlyItsRowsAndTheOtherConnectionFollows)
{
    testsupport::ManualClock clock;
    {
        AppGroupDefaults d(kGroup);
        for (int i = 0; i < 300; ++i)
            ASSERT_TRUE(d.setObject(rowKey(i), rowValue(i)));
    }  // the last connection folds the write-ahead log into the file
    const QString path = AppGroupDefaults::filePath(kGroup);
    // With no write-ahead log left, the main file's bytes hold every row, so damaging a page in it
    // loses real rows.
    ASSERT_FALSE(QFileInfo::exists(path + "-wal"));
    const QByteArray original = testsupport::readAll(path);
    QList<QByteArray> markers;
    for (int i = 0; i < 300; ++i)
        markers.append(rowValue(i).toUtf8());
    // The return value is the number of the page that was damaged. The loop below compares every
    // row's page with it.
    const int damaged = testsupport::damageMiddleLeaf(path, markers);
    ASSERT_GT(damaged, 0);
    const QByteArray damagedBytes = testsupport::readAll(path);

    testsupport::MessageCapture log;
    {
        // This handle opens and synchronizes on the damaged file before d exists, as a second
        // process would.
        AppGroupDefaults other(kGroup);  // as the extension holds it
        ASSERT_TRUE(other.synchronize());
        AppGroupDefaults d(kGroup);
        int onDamagedPage = 0;
        for (int i = 0; i < 300; ++i) {
            const QString read = d.stringForKey(rowKey(i));
            // Rows that lived on the damaged page are skipped, since they may be lost. Every other
            // row must survive the rebuild.
            if (testsupport::pageOf(original, markers[i]) == damaged) {
                ++onDamagedPage;
                continue;
            }
            EXPECT_EQ(read, rowValue(i)) << "row " << i << " is outside the damaged page";
        }
        EXPECT_GT(onDamagedPage, 0);
        // Two connections met the damage, but the rebuild is logged exactly once.
        EXPECT_EQ(log.count(kRebuilt), 1) << log.all().join('\n').toStdString();
        EXPECT_EQ(log.count(kFailed), 0) << log.all().join('\n').toStdString();

        // The damaged file is kept as one copy, byte for byte, and both files are mode 0600.
        const QStringList kept = testsupport::damagedCopies(path);
        ASSERT_EQ(kept.size(), 1);
        EXPECT_EQ(testsupport::readAll(kept.front()), damagedBytes);
        EXPECT_EQ(testsupport::modeOf(kept.front()), 0600);
        EXPECT_EQ(testsupport::modeOf(path), 0600);

        // The connection opened on the damaged file writes into the fresh one, where this one reads.
        ASSERT_TRUE(other.setObject("after", "recovery"));
        EXPECT_EQ(d.stringForKey("after"), "recovery");
        ASSERT_TRUE(d.setObject("also", "kept"));
        EXPECT_EQ(other.stringForKey("also"), "kept");
        EXPECT_EQ(other.stringForKey(rowKey(0)), rowValue(0));
    }
    // Leaving the damaged file took nothing of the fresh one's with it (its log and index share
    // their names with the damaged file's).
    AppGroupDefaults reopened(kGroup);
    EXPECT_EQ(reopened.stringForKey("after"), "recovery");
    EXPECT_EQ(reopened.stringForKey("also"), "kept");
    EXPECT_EQ(reopened.stringForKey(rowKey(0)), rowValue(0));
    SQLite::Database check(path.toStdString(), SQLite::OPEN_READONLY);
    EXPECT_EQ(check.execAndGet("PRAGMA integrity_check").getString(), "ok");
    EXPECT_EQ(log.count(kRebuilt), 1);
}

namespace {

// Two ways to fill the disk: a file-size limit on this process, or a small tmpfs mounted over the
// folder.
enum class Disk { SizeLimit, SmallTmpfs };

class AppGroupDefaultsFullDisk : public ::testing::TestWithParam<Disk> {
protected:
    testsupport::ScopedHome home;
};

}  // namespace

TEST_P(AppGroupDefaultsFullDisk, KeepsEveryRowAndReportsOnceAMinute)
{
    const QString path = AppGroupDefaults::filePath(kGroup);
    const QString folder = QFileInfo(path).absolutePath();
    {
        AppGroupDefaults d(kGroup);
        // 300 integer rows written before any limit applies. All of them must survive the full
        // disk.
        for (int i = 0; i < 300; ++i)
            ASSERT_TRUE(d.setObject(rowKey(i), i));
    }
    std::optional<testsupport::SmallTmpfs> tmpfs;
    if (GetParam() == Disk::SmallTmpfs) {
        // Filled elsewhere: each commit adds a page to the write-ahead log, which alone would
        // fill the small disk long before 300 rows.
        const QByteArray filled = testsupport::readAll(path);
        if (!tmpfs.emplace(folder).mounted())
            GTEST_SKIP() << "mounting a tmpfs needs root";
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(filled), filled.size());
    }
    testsupport::ManualClock clock;
    testsupport::MessageCapture log;
    AppGroupDefaults d(kGroup);
    ASSERT_TRUE(d.synchronize());
    std::optional<testsupport::FileSizeLimit> limit;
    if (GetParam() == Disk::SizeLimit) {
        // The limit leaves 64 KiB above the largest file: a 40 KiB database would allow up to 104
        // KiB.
        limit.emplace(testsupport::largestFileIn(folder) + 64 * 1024);
        ASSERT_TRUE(limit->set());
    }
    // big(5) is "5:" 400 times, 800 characters. big(1234) is 2000 characters.
    auto big = [](int i) { return QStringLiteral("%1:").arg(i).repeated(400); };
    int written = 300;
    // Writes continue until the first failure, up to key 2000. `written` ends as the index of the
    // key that failed.
    while (written < 2000 && d.setObject(rowKey(written), big(written)))
        ++written;
    ASSERT_LT(written, 2000) << "the disk never filled";
    // Five more failures in the same minute still give only one report.
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(d.setObject(rowKey(written), big(written)));
    EXPECT_EQ(log.count(kFailed), 1) << log.all().join('\n').toStdString();
    // 61 seconds on the manual clock is past the minute, so the next failure reports again.
    clock.advance(61 * 1000);
    EXPECT_FALSE(d.setObject(rowKey(written), big(written)));
    EXPECT_EQ(log.count(kFailed), 2);

    for (int i = 0; i < written; ++i) {
        const QVariant v = d.objectForKey(rowKey(i));
        // Rows below 300 come back as qint64 and later rows as their big strings, so a full disk
        // loses nothing that was written.
        ASSERT_EQ(v, i < 300 ? QVariant(qint64(i)) : QVariant(big(i))) << i;
    }
    // The key that failed was never stored.
    EXPECT_EQ(d.objectForKey(rowKey(written)), QVariant());
    // A full disk is not treated as damage: no copy is kept.
    EXPECT_TRUE(testsupport::damagedCopies(path).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Disks, AppGroupDefaultsFullDisk, ::testing::Values(Disk::SizeLimit, Disk::SmallTmpfs),
                         [](const auto& info) { return info.param == Disk::SizeLimit ? "SizeLimit" : "SmallTmpfs"; });

namespace {

// The value on the file as another connection reads it; none when the key is absent.
std::optional<QVariant> onFile(const QString& group, const char* key)
{
    // A new read-only connection on each call, so it sees only what is committed to the file, not
    // what the store still keeps.
    SQLite::Database reader(AppGroupDefaults::filePath(group).toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement q(reader, "SELECT value FROM defaults WHERE key=?");
    q.bind(1, key);
    if (!q.executeStep())
        return std::nullopt;
    const SQLite::Column c = q.getColumn(0);
    // The blob is decoded by the store's own decoder, so the returned value compares with what was
    // set.
    return AppGroupDefaults::decodeValue(QByteArray(static_cast<const char*>(c.getBlob()), c.getBytes()));
}

// Another process's hold on the file's write lock.
struct HeldLock {
    explicit HeldLock(const QString& group)
        : db(AppGroupDefaults::filePath(group).toStdString(), SQLite::OPEN_READWRITE)
    {
        // BEGIN IMMEDIATE takes the write lock at once and holds it until release() rolls back,
        // with nothing written.
        db.exec("BEGIN IMMEDIATE");
    }
    void release() { db.exec("ROLLBACK"); }
    SQLite::Database db;
};

}  // namespace

// The extension may be stopped while it holds the file's write lock (its counters are written
// every few seconds): the client's main thread must not wait on it, nor lose what it writes.
TEST_F(AppGroupDefaultsTest, AWriteLockHeldElsewhereNeitherHoldsTheMainThreadNorLosesItsWrites)
{
    AppGroupDefaults d(kGroup);
    ASSERT_TRUE(d.setObject("kept", "before"));
    ASSERT_TRUE(d.setObject("removed", "before"));
    const std::string file = AppGroupDefaults::filePath(kGroup).toStdString();
    SQLite::Database other(file, SQLite::OPEN_READWRITE);
    // The other connection holds the write lock with an uncommitted row of its own.
    other.exec("BEGIN IMMEDIATE");
    other.exec("INSERT OR REPLACE INTO defaults(key, value) VALUES('theirs', x'00')");

    QElapsedTimer clock;
    clock.start();
    // Each of these four writes returns true while the lock is held elsewhere.
    EXPECT_TRUE(d.setObject("kept", QVariantMap{{"n", 1}}));
    EXPECT_TRUE(d.removeObjectForKey("removed"));
    EXPECT_TRUE(AppGroupDefaults(kGroup).setObject("kept", QVariantMap{{"n", 2}})) << "a second store of the group";
    EXPECT_TRUE(d.setObject("added", "new"));
    // All four calls together must take under two seconds.
    EXPECT_LT(clock.elapsed(), 2000) << "the main thread waited on the lock (its bound is 10 s)";
    // This process reads what it wrote, whichever store it asks.
    EXPECT_EQ(AppGroupDefaults(kGroup).dictionaryForKey("kept").value("n"), 2);
    EXPECT_FALSE(d.objectForKey("removed").isValid());
    // Reads reflect the kept writes: "removed" is gone, "added" is present, and the other side's
    // uncommitted "theirs" is absent.
    EXPECT_EQ(d.allKeys(), (QStringList{"added", "kept"}));

    // The rollback drops "theirs" and frees the lock for the retry.
    other.exec("ROLLBACK");
    const auto stored = [](const char* key) { return onFile(kGroup, key); };
    EXPECT_TRUE(testsupport::waitUntil([&] { return stored("added").has_value(); }, std::chrono::seconds(10)))
        << "written once the lock is let go";
    // Two kept writes to "kept" reach the file as the later one, n = 2.
    EXPECT_EQ(stored("kept").value_or(QVariant()).toMap().value("n"), 2) << "the last write wins";
    EXPECT_FALSE(stored("removed").has_value());
}

// The extension's guard and its restore at the client's start run no event loop: a write kept
// for one would never reach the file.
TEST_F(AppGroupDefaultsTest, WithNoEventLoopAheadAMainThreadWriteWaitsForTheLock)
{
    AppGroupDefaults d(kGroup);
    ASSERT_TRUE(d.setObject("status", "started"));
    ASSERT_TRUE(d.setObject("pid", 42));
    HeldLock other(kGroup);
    // With no event loop expected, writes wait for the lock instead of being kept. The flag is
    // process-wide, so it is set back below.
    AppGroupDefaults::setEventLoopExpected(false);
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        other.release();
    });
    // This blocks until the other thread releases the lock about 400 ms later, then commits.
    EXPECT_TRUE(d.setObject("status", "stopped"));
    EXPECT_TRUE(d.removeObjectForKey("pid"));
    release.join();
    AppGroupDefaults::setEventLoopExpected(true);
    // The file is read right away with no wait, so the write must already be committed.
    EXPECT_EQ(onFile(kGroup, "status").value_or(QVariant()).toString(), "stopped") << "on the file when the call returns";
    EXPECT_FALSE(onFile(kGroup, "pid").has_value());
}

// Kept writes reach the file in the order they were made, and a later write of this process
// never lands ahead of them, whichever thread makes it.
TEST_F(AppGroupDefaultsTest, KeptWritesReachTheFileInTheOrderTheyWereMade)
{
    for (const bool laterFromAnotherThread : {false, true}) {
        SCOPED_TRACE(laterFromAnotherThread ? "the later write from another thread" : "the later write from the main thread");
        // A fresh home for each pass, so the written table and its triggers are created on a new
        // file.
        testsupport::ScopedHome caseHome;
        AppGroupDefaults d(kGroup);
        ASSERT_TRUE(d.setObject("seed", 0));
        {
            // Logs, in the test's copy of the file, each row as it is written.
            SQLite::Database db(AppGroupDefaults::filePath(kGroup).toStdString(), SQLite::OPEN_READWRITE);
            // Triggers record every insert and update of defaults in the order the file receives
            // them.
            db.exec("CREATE TABLE written(seq INTEGER PRIMARY KEY AUTOINCREMENT, key TEXT)");
            db.exec("CREATE TRIGGER on_insert AFTER INSERT ON defaults BEGIN INSERT INTO written(key) VALUES(new.key); END");
            db.exec("CREATE TRIGGER on_update AFTER UPDATE ON defaults BEGIN INSERT INTO written(key) VALUES(new.key); END");
        }
        HeldLock other(kGroup);
        // Keys are written out of alphabetical order, so the log shows write order and not key
        // order.
        for (const char* key : {"b", "a", "c"})
            ASSERT_TRUE(d.setObject(key, key));
        // The lock is let go, and "d" is written before the kept writes are retried.
        other.release();
        // Before the retry comes round.
        if (laterFromAnotherThread)
            std::thread([] { EXPECT_TRUE(AppGroupDefaults(kGroup).setObject("d", "d")); }).join();
        else
            EXPECT_TRUE(d.setObject("d", "d"));
        EXPECT_EQ(d.stringForKey("d"), "d");
        ASSERT_TRUE(testsupport::waitUntil([&] { return onFile(kGroup, "d").has_value(); }, std::chrono::seconds(10)));
        ASSERT_TRUE(testsupport::waitUntil([&] { return onFile(kGroup, "c").has_value(); }, std::chrono::seconds(10)));
        SQLite::Database reader(AppGroupDefaults::filePath(kGroup).toStdString(), SQLite::OPEN_READONLY);
        SQLite::Statement q(reader, "SELECT key FROM written WHERE key <> 'seed' ORDER BY seq");
        QStringList order;
        while (q.executeStep())
            order.append(QString::fromStdString(q.getColumn(0).getString()));
        // The three kept writes land first, in the order they were made, then "d".
        EXPECT_EQ(order.join(' ').toStdString(), "b a c d");
    }
}

// At quit whatever is still kept is written within one busy time-out in all, however many keys
// and groups wait, and what stayed locked is named (its values never are).
TEST_F(AppGroupDefaultsTest, TheQuitFlushHasOneBoundInAllAndNamesWhatItCouldNotWrite)
{
    constexpr int kBoundMs = 1000;
    // The busy time-out is lowered to one second for the quit flush. It is cleared again below.
    platform::settings::setOverride(platform::settings::Key::AppGroupBusyTimeoutMs, kBoundMs);
    const QStringList groups = {kGroup + ".one", kGroup + ".two", kGroup + ".three"};
    std::vector<std::unique_ptr<HeldLock>> locks;
    for (const QString& group : groups) {
        AppGroupDefaults d(group);
        ASSERT_TRUE(d.setObject("seed", 0));
        // The lock is taken after "seed" creates the file, so the two writes that follow are kept.
        locks.push_back(std::make_unique<HeldLock>(group));
        ASSERT_TRUE(d.setObject("token", "secret-value"));
        ASSERT_TRUE(d.setObject("port", 6667));
    }
    testsupport::MessageCapture log;
    QElapsedTimer clock;
    clock.start();
    // exit is queued ahead of exec, so the loop ends at once and the quit flush runs.
    QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();  // its end says aboutToQuit
    const qint64 elapsed = clock.elapsed();
    EXPECT_GE(elapsed, kBoundMs * 9 / 10) << "the flush waited for the lock";
    // Three groups with two keys each would take six seconds at one bound per key. The whole flush
    // must stay under two.
    EXPECT_LT(elapsed, kBoundMs * 2) << "one bound for the whole flush, not one per group or key";
    // Each group is named once, with its unwritten keys in the order they were set.
    for (const QString& group : groups)
        EXPECT_EQ(log.count(group + " stayed locked through the quit; not written: token, port"), 1)
            << log.all().join('\n').toStdString();
    // Values are never logged, only key names.
    EXPECT_EQ(log.count("secret-value"), 0);

    // Still kept: written once the lock is let go.
    for (auto& lock : locks)
        lock->release();
    platform::settings::setOverride(platform::settings::Key::AppGroupBusyTimeoutMs, QVariant());
    for (const QString& group : groups)
        EXPECT_TRUE(testsupport::waitUntil([&] { return onFile(group, "port").has_value(); }, std::chrono::seconds(10)));
    EXPECT_EQ(onFile(groups.back(), "token").value_or(QVariant()).toString(), "secret-value");
}

// The extension's guard (its tunnel gone without cleaning up) and its restore at the client's
// start end the "started" status while another process holds the file for a while.
TEST(AppGroupDefaultsProcessTest, TheExtensionsCleanUpIsWrittenThoughTheFileWasLocked)
{
    const QString group = kGroup + ".guard";
    for (const char* mode : {"--guard", "--restore-desktop"}) {
        SCOPED_TRACE(mode);
        testsupport::ScopedHome home;
        // A pid the test expects to belong to no running process, passed to --guard.
        const qint64 gonePid = 999999;
        {
            AppGroupDefaults d(group);
            // The "started" state that the extension's cleanup must clear.
            ASSERT_TRUE(d.setObject("vpn_status", QVariantMap{{"status", "started"}}));
            ASSERT_TRUE(d.setObject("extension_pid", gonePid));
            ASSERT_TRUE(d.setObject("local_proxy", QVariantMap{{"host", "127.0.0.1"}, {"port", 1}}));
        }
        // The lock is held while the extension starts, so its cleanup meets a locked file.
        HeldLock other(group);
        QProcess extension;
        QStringList arguments = {mode, group};
        if (QByteArray(mode) == "--guard")
            arguments.append(QString::number(gonePid));
        extension.start(QStringLiteral(VELMO_TUNNEL_EXTENSION), arguments);
        ASSERT_TRUE(extension.waitForStarted());
        extension.closeWriteChannel();  // the guard's tunnel is gone without saying "clean"
        // The lock is held for one second of the extension's run, then let go.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        other.release();
        // The cleanup must finish within 20 seconds of starting, exit with 0, and leave the status
        // "stopped" with the pid and proxy keys removed.
        ASSERT_TRUE(extension.waitForFinished(20000));
        EXPECT_EQ(extension.exitCode(), 0);
        EXPECT_EQ(onFile(group, "vpn_status").value_or(QVariant()).toMap().value("status").toString(), "stopped");
        EXPECT_FALSE(onFile(group, "extension_pid").has_value());
        EXPECT_FALSE(onFile(group, "local_proxy").has_value());
    }
}
