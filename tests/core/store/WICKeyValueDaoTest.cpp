// The key-value store's file when it fails: a damaged file is rebuilt from the rows it still
// yields and kept beside the fresh one; a full disk keeps every row and is logged once a minute.
#include "StoreTestSupport.h"
#include "support/SqliteFaults.h"

#include "core/store/WICKeyValueDao.h"

#include <QTemporaryDir>
#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>
#include <optional>

using namespace testsupport;

namespace {

// Substrings counted in captured log messages: kRebuilt marks a recovery of a damaged file,
// kFailed a write that failed.
const QString kRebuilt = QStringLiteral("could not be read");
const QString kFailed = QStringLiteral(" failed on ");

// The helper uses the same key set as the DAO, so sealed() gives the exact bytes a value has in
// the file.
class KeyValueDaoFaults : public ::testing::Test {
protected:
    // Padded to three digits, e.g. key(7) is "key-007".
    static QString key(int i) { return QStringLiteral("key-%1").arg(i, 3, 10, QLatin1Char('0')); }
    // value(12) is "value-0012 " three times, 33 characters, so 300 rows fill many pages.
    static QString value(int i) { return QStringLiteral("value-%1 ").arg(i, 4, 10, QLatin1Char('0')).repeated(3); }
    // Encrypted form of a value as UTF-8 bytes, used as a marker to find the page holding a row; a
    // failed encryption gives empty bytes.
    QByteArray sealed(const QString& text) const { return helper.aes128EncryptString(text).value_or(QString()).toUtf8(); }

    QTemporaryDir dir{storeTestBase()};
    QString path = dir.path() + QStringLiteral("/zoDOZ.data");
    WICKeySet keys = WICKeySets::normal();
    WICEncryptHelper helper{keys};
    WICKeyValueDao dao{keys.key, keys.iv, keys.salt, path};
    ManualClock clock;
};

}  // namespace

TEST_F(KeyValueDaoFaults, DamagedPageLosesOnlyItsRows)
{
    const struct {
        int offset;  // of the damaged KiB in its page
        const char* where;
    } cases[] = {
        {0, "page header"},
        {100, "cell pointers"},
        {2048, "cells in the middle of the page"},
        {3072, "the page's last cells"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        // A file per case, so kept copies and recoveries from earlier cases do not mix with this
        // one.
        const QString path = dir.filePath(QStringLiteral("zoDOZ-%1.data").arg(c.offset));
        WICKeyValueDao dao(keys.key, keys.iv, keys.salt, path);
        for (int i = 0; i < 300; ++i)
            ASSERT_TRUE(dao.set(key(i), value(i)));
        // Snapshot before the damage: pageOf locates each row's page in it by its marker, which
        // the damage may have destroyed in the file.
        const QByteArray original = readAll(path);
        QList<QByteArray> markers;
        for (int i = 0; i < 300; ++i)
            markers.append(sealed(value(i)));
        // The result is the damaged page's number, compared with pageOf below; it must be positive
        // for the case to test anything.
        const int damaged = damageMiddleLeaf(path, markers, c.offset);
        ASSERT_GT(damaged, 0);
        const QByteArray damagedBytes = readAll(path);

        // Captures messages from here on, so only what the reads log is counted.
        MessageCapture log;
        for (int i = 0; i < 300; ++i) {
            const std::optional<QString> read = dao.get(key(i));
            // Rows on the damaged page may or may not survive, so only the others are checked.
            if (pageOf(original, markers[i]) != damaged) {
                EXPECT_EQ(read, value(i)) << "row " << i << " is outside the damaged page";
            }
        }
        // 300 reads of a damaged file must yield exactly one recovery message; the full log is
        // printed on failure.
        EXPECT_EQ(log.count(kRebuilt), 1) << log.all().join('\n').toStdString();
        EXPECT_EQ(log.count(kFailed), 0);

        // The damaged file is kept beside the fresh one, byte for byte, and both are owner-only.
        const QStringList kept = damagedCopies(path);
        ASSERT_EQ(kept.size(), 1);
        EXPECT_EQ(readAll(kept.front()), damagedBytes);
        EXPECT_EQ(modeOf(kept.front()), 0600);
        EXPECT_EQ(modeOf(path), 0600);

        // The fresh file has the table as every version writes it, and takes writes.
        ASSERT_TRUE(dao.set(key(1000), value(1000)));
        EXPECT_EQ(dao.get(key(1000)), value(1000));
        // A read-only connection straight to SQLite compares the rebuilt schema text byte for
        // byte.
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
        EXPECT_EQ(db.execAndGet("select sql from sqlite_master where name='key_value'").getString(),
                  "CREATE TABLE key_value(key char(64) not null, value text)");
        EXPECT_EQ(log.count(kRebuilt), 1) << "recovered once, not once per call";
    }
}

// Four recoveries in a row; the kept copies must be the last three, told apart by their contents.
TEST_F(KeyValueDaoFaults, OnlyTheLastThreeDamagedFilesAreKept)
{
    // Every recovery at the same moment: the names must still tell the order.
    QList<QByteArray> garbage;
    for (char c : {'a', 'b', 'c', 'd'}) {
        // 4096 bytes of one letter per round, so each copy is distinct from the others.
        garbage.append(QByteArray(4096, c));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(garbage.back());
        f.close();
        // The read on a garbage file triggers recovery and finds nothing; the write leaves a valid
        // file for the next round to overwrite.
        EXPECT_EQ(dao.get(key(0)), std::nullopt);
        EXPECT_TRUE(dao.set(key(0), value(0))) << "the fresh file takes writes";
    }
    const QStringList kept = damagedCopies(path);
    ASSERT_EQ(kept.size(), 3);
    QList<QByteArray> contents;
    for (const QString& copy : kept)
        contents.append(readAll(copy));
    // The copy of garbage[0] is the one to drop; the other three must remain.
    for (int i = 1; i < 4; ++i)
        EXPECT_TRUE(contents.contains(garbage[i])) << "copy " << i;
}

namespace {

// Two ways to fill the disk: a file size limit on the process, or a small tmpfs mounted on the
// store folder.
enum class Disk { SizeLimit, SmallTmpfs };

class KeyValueDaoFullDisk : public ::testing::TestWithParam<Disk> {};

}  // namespace

TEST_P(KeyValueDaoFullDisk, KeepsEveryRowAndReportsOnceAMinute)
{
    QTemporaryDir base(storeTestBase());
    const QString folder = base.path() + QStringLiteral("/store");
    std::optional<SmallTmpfs> tmpfs;
    if (GetParam() == Disk::SmallTmpfs && !tmpfs.emplace(folder).mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/zoDOZ.data");
    const WICKeySet keys = WICKeySets::normal();
    ManualClock clock;
    MessageCapture log;
    WICKeyValueDao dao(keys.key, keys.iv, keys.salt, path);
    auto key = [](int i) { return QStringLiteral("key-%1").arg(i); };
    // value(300) is "300:" repeated 400 times, 1600 characters, so the disk fills within a few
    // hundred writes.
    auto value = [](int i) { return QStringLiteral("%1:").arg(i).repeated(400); };
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(dao.set(key(i), QString::number(i)));

    std::optional<FileSizeLimit> limit;
    if (GetParam() == Disk::SizeLimit) {
        // 64 KiB above the largest file now in the folder, so some large writes succeed before the
        // first failure.
        limit.emplace(largestFileIn(folder) + 64 * 1024);
        ASSERT_TRUE(limit->set());
    }
    int written = 300;
    // Stops at the first failed write, leaving written as the index of the row that failed.
    while (written < 2000 && dao.set(key(written), value(written)))
        ++written;
    ASSERT_LT(written, 2000) << "the disk never filled";
    // Five further failures inside the same minute are not logged again.
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(dao.set(key(written), value(written)));
    EXPECT_EQ(log.count(kFailed), 1) << log.all().join('\n').toStdString();
    // 61 seconds on the manual clock passes the one-minute window, so the next failure is logged
    // along with the five suppressed ones.
    clock.advance(61 * 1000);
    EXPECT_FALSE(dao.set(key(written), value(written)));
    EXPECT_EQ(log.count(kFailed), 2);
    EXPECT_EQ(log.count(QStringLiteral("5 more failures")), 1);

    // Every row before the failure, short or long, still reads back.
    for (int i = 0; i < written; ++i)
        ASSERT_EQ(dao.get(key(i)), i < 300 ? QString::number(i) : value(i)) << i;
    EXPECT_EQ(dao.get(key(written)), std::nullopt);
    EXPECT_TRUE(damagedCopies(path).isEmpty()) << "a full disk is not damage";
}

INSTANTIATE_TEST_SUITE_P(Disks, KeyValueDaoFullDisk, ::testing::Values(Disk::SizeLimit, Disk::SmallTmpfs),
                         [](const auto& info) { return info.param == Disk::SizeLimit ? "SizeLimit" : "SmallTmpfs"; });
