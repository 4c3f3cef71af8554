// The event queue when its file or its caller fails it: a damaged file keeps every record it can
// still read, a full disk keeps every record and is logged once a minute, sent records whose
// removal failed are never read out again, and the cache size is asked for outside the lock.
#include "CorvantisAnalyticsSDK/ZAMessageQueueBySqlite.h"
#include "LogCapture.h"
#include "support/SqliteFaults.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <SQLiteCpp/Database.h>
#include <future>
#include <gtest/gtest.h>
#include <optional>

#include <sys/stat.h>

using namespace testsupport;

namespace {

// The text that the rebuild message must contain. The first test counts the log lines that contain
// it.
const QString kRebuilt = QStringLiteral("could not be read");
// The text that each reported write failure must contain. The full-disk test counts these lines to
// check how often failures are logged.
const QString kFailed = QStringLiteral(" failed on ");
const QString kPost = QStringLiteral("Post");

// Zero-pads the marker to four digits, for example marker(7) gives "row-0007". Without the
// padding, "row-1" would be found inside "row-10", and a marker could point to the wrong page.
QString marker(int i) { return QStringLiteral("row-%1").arg(i, 4, 10, QLatin1Char('0')); }

// The padding sets the size of the stored row. The full-disk test passes 1500 so that the disk
// fills after fewer records.
QVariantMap record(int i, int padding = 40)
{
    return {{QStringLiteral("event"), QStringLiteral("e")},
            {QStringLiteral("m"), marker(i)},
            {QStringLiteral("n"), i},
            {QStringLiteral("pad"), QString(padding, QLatin1Char('p'))}};
}

// Gives 0 when the JSON does not parse or has no "n".
int numberOf(const QString& json) { return QJsonDocument::fromJson(json.toUtf8()).object().value("n").toInt(); }

// Reads everything queued in one call and returns the "n" of each record in order. If the read
// returns no value, the list is empty. When ids is given, it receives the row ids of the records
// that were read.
QList<int> numbersIn(ZAMessageQueueBySqlite& q, QList<qint64>* ids = nullptr)
{
    QList<int> numbers;
    const auto rows = q.getFirstRecords(100000, kPost, ids);
    if (rows)
        for (const QString& r : *rows)
            numbers.append(numberOf(r));
    return numbers;
}

class MessageQueueFaults : public ::testing::Test {
protected:
    std::unique_ptr<ZAMessageQueueBySqlite> open()
    {
        // The cache limit of 10000 is never reached in these tests, so no record is dropped to
        // make room.
        return ZAMessageQueueBySqlite::initWithFilePath(path, [] { return quint64(10000); });
    }

    QTemporaryDir dir;
    // Declared after dir, so dir is constructed first, since members are initialized in
    // declaration order.
    QString path = dir.filePath(QStringLiteral("corvantisAnalytics-message-v2.plist"));
    ManualClock clock;
};

}  // namespace

TEST_F(MessageQueueFaults, DamagedPageLosesOnlyItsRecords)
{
    {
        auto q = open();
        ASSERT_TRUE(q);
        for (int i = 0; i < 310; ++i)
            q->addObejct(record(i), kPost);
        // The last ten were sent: their ids must never be given out again.
        QList<qint64> ids;
        ASSERT_EQ(numbersIn(*q, &ids).size(), 310);
        // Removes rows 300 to 309, the last ten, as though they had been uploaded.
        ASSERT_TRUE(q->removeRecords(ids.mid(300), kPost));
    }
    const QByteArray original = readAll(path);
    QList<QByteArray> markers;
    for (int i = 0; i < 300; ++i)
        markers.append(marker(i).toUtf8());
    // Damages one page that holds some of the first 300 markers and returns that page's number.
    // The records on that page are the only ones expected to be lost.
    const int damaged = damageMiddleLeaf(path, markers);
    ASSERT_GT(damaged, 0);
    const QByteArray damagedBytes = readAll(path);
    QList<int> expected;
    for (int i = 0; i < 300; ++i)
        if (pageOf(original, markers[i]) != damaged)
            expected.append(i);
    // Checks that the damage really hit at least one record, so the test shows records being lost
    // and not merely kept.
    ASSERT_LT(expected.size(), 300);

    LogCapture log(true);
    auto q = open();
    // Turning on the logger before opening the queue captures the rebuild message as it is
    // written.
    ASSERT_TRUE(q) << "a damaged file is rebuilt, not given up";
    QList<qint64> ids;
    EXPECT_EQ(numbersIn(*q, &ids), expected);
    EXPECT_EQ(q->count(), expected.size());
    EXPECT_EQ(q->sqliteCount(), expected.size());
    int rebuilt = 0;
    for (const QString& line : log.all())
        rebuilt += line.contains(kRebuilt) ? 1 : 0;
    EXPECT_EQ(rebuilt, 1);

    // The damaged file is kept as a copy, byte for byte, and with the same owner-only mode as the
    // new queue file.
    const QStringList kept = damagedCopies(path);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(readAll(kept.front()), damagedBytes);
    EXPECT_EQ(modeOf(kept.front()), 0600);
    EXPECT_EQ(modeOf(path), 0600);

    q->addObejct(record(1000), kPost);
    QList<qint64> after;
    ASSERT_EQ(numbersIn(*q, &after).size(), expected.size() + 1);
    // After the rebuild, the id of the new record must be higher than every id given out before,
    // including the ten removed rows. Otherwise a sent record's id would come back.
    EXPECT_GT(after.back(), 310) << "an id of a record already sent came back";
}

namespace {

// Two ways of running out of space: a limit on file size for the process, and a small tmpfs
// mounted over the queue folder.
enum class Disk { SizeLimit, SmallTmpfs };

class MessageQueueFullDisk : public ::testing::TestWithParam<Disk> {};

}  // namespace

TEST_P(MessageQueueFullDisk, KeepsEveryRecordAndReportsOnceAMinute)
{
    QTemporaryDir base;
    const QString folder = base.filePath(QStringLiteral("queue"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/corvantisAnalytics-message-v2.plist");
    auto open = [&] { return ZAMessageQueueBySqlite::initWithFilePath(path, [] { return quint64(10000); }); };
    {
        auto q = open();
        ASSERT_TRUE(q);
        for (int i = 0; i < 300; ++i)
            q->addObejct(record(i), kPost);
    }
    std::optional<SmallTmpfs> tmpfs;
    if (GetParam() == Disk::SmallTmpfs) {
        // Filled elsewhere: the write-ahead log of 300 commits alone would fill the small disk.
        const QByteArray filled = readAll(path);
        // Mounting over the folder hides the file written before the mount. So its bytes are read
        // first and then written back into the new mount.
        if (!tmpfs.emplace(folder).mounted())
            GTEST_SKIP() << "mounting a tmpfs needs root";
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(filled), filled.size());
    }
    ManualClock clock;
    LogCapture log(true);
    auto q = open();
    ASSERT_TRUE(q);
    ASSERT_EQ(q->count(), 300);
    std::optional<FileSizeLimit> limit;
    if (GetParam() == Disk::SizeLimit) {
        // Allows 64 KiB of growth beyond the largest file now in the folder, so some adds succeed
        // before writes start to fail.
        limit.emplace(largestFileIn(folder) + 64 * 1024);
        ASSERT_TRUE(limit->set());
    }
    int stored = 300;
    // Adds until the count stops growing. For example, if adding record 812 leaves count() at 812
    // instead of 813, the add failed, and stored is left at 812 as the number of records kept.
    for (; stored < 2000; ++stored) {
        q->addObejct(record(stored, 1500), kPost);
        if (q->count() == stored)
            break;
    }
    ASSERT_LT(stored, 2000) << "the disk never filled";
    // Five more failed adds within the same minute must not log any more failures.
    for (int i = 0; i < 5; ++i)
        q->addObejct(record(stored, 1500), kPost);
    auto failures = [&] {
        int n = 0;
        for (const QString& line : log.all())
            n += line.contains(kFailed) ? 1 : 0;
        return n;
    };
    EXPECT_EQ(failures(), 1);
    // Once the clock passes 60 seconds, the next failure is logged again.
    clock.advance(61 * 1000);
    q->addObejct(record(stored, 1500), kPost);
    EXPECT_EQ(failures(), 2);

    QList<int> expected;
    for (int i = 0; i < stored; ++i)
        expected.append(i);
    // Every record from before the disk filled must still be there, in order, and a full disk must
    // not be taken for damage.
    EXPECT_EQ(numbersIn(*q), expected);
    EXPECT_EQ(q->count(), stored);
    EXPECT_TRUE(damagedCopies(path).isEmpty());
    // Closes the queue while the size limit and the mount are still in place. Without this, the
    // limit, which was declared later, would be destroyed first.
    q.reset();
}

INSTANTIATE_TEST_SUITE_P(Disks, MessageQueueFullDisk, ::testing::Values(Disk::SizeLimit, Disk::SmallTmpfs),
                         [](const auto& info) { return info.param == Disk::SizeLimit ? "SizeLimit" : "SmallTmpfs"; });

TEST_F(MessageQueueFaults, SentRecordsWhoseRemovalFailedAreNeverReadAgain)
{
    auto q = open();
    ASSERT_TRUE(q);
    for (int i = 0; i < 5; ++i)
        q->addObejct(record(i), kPost);
    QList<qint64> sent;
    ASSERT_EQ(q->getFirstRecords(3, kPost, &sent)->size(), 3);
    {
        // Another writer holds the file: the removal after the upload fails.
        SQLite::Database other(path.toStdString(), SQLite::OPEN_READWRITE);
        // BEGIN IMMEDIATE takes the write lock, so the queue cannot delete the sent rows until
        // this connection closes.
        other.exec("BEGIN IMMEDIATE");
        EXPECT_FALSE(q->removeRecords(sent, kPost));
        EXPECT_FALSE(q->getFirstRecords(3, kPost).has_value()) << "nothing to upload while the sent batch is still there";
    }
    // Once the other connection is gone, only records 3 and 4 are left, and the count in memory
    // and the count on disk agree.
    EXPECT_EQ(numbersIn(*q), (QList<int>{3, 4}));
    EXPECT_EQ(q->count(), 2);
    EXPECT_EQ(q->sqliteCount(), 2);
}

TEST_F(MessageQueueFaults, CacheSizeIsAskedOutsideTheQueueLock)
{
    // The SDK answers the cache size under its own lock and closes the queue under that lock too:
    // asking while holding the queue's lock would take the two locks in both orders.
    ZAMessageQueueBySqlite* queue = nullptr;
    bool queueFreeWhileAsked = true;
    std::future<qint64> other;  // outlives the question, so a blocked reader is let go afterwards
    // The cache-size callback checks whether the queue's own lock is free. It asks count() on
    // another thread and waits up to 30 seconds. If the caller of the callback held the queue's
    // lock, count() would block, and the flag would become false.
    auto q = ZAMessageQueueBySqlite::initWithFilePath(path, [&] {
        // queue stays null until initWithFilePath returns, so calls made during opening are
        // skipped. other.valid() makes the check run only once.
        if (queue && !other.valid()) {
            other = std::async(std::launch::async, [&] { return queue->count(); });
            queueFreeWhileAsked = other.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        }
        return quint64(10000);
    });
    ASSERT_TRUE(q);
    queue = q.get();
    q->addObejct(record(0), kPost);
    EXPECT_TRUE(queueFreeWhileAsked);
    EXPECT_EQ(q->count(), 1);
}

TEST_F(MessageQueueFaults, FileIsOwnerOnlyWhateverTheUmask)
{
    // With a umask of 0, files would be created with whatever mode the code asks for, so the
    // owner-only modes checked below must come from the queue itself. The old umask is restored
    // right after opening.
    const mode_t previous = ::umask(0);
    auto q = open();
    ::umask(previous);
    ASSERT_TRUE(q);
    q->addObejct(record(0), kPost);
    EXPECT_EQ(modeOf(path), 0600);
    // The write-ahead log file and the shared-memory file must be owner-only too. They exist once
    // the add has written a record.
    EXPECT_EQ(modeOf(path + "-wal"), 0600);
    EXPECT_EQ(modeOf(path + "-shm"), 0600);
}
