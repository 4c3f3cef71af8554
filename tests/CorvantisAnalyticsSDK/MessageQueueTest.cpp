/*
 * Tests the SQLite-backed event queue through its public calls: adding records, reading the oldest
 * first with a flush time added, removing by count and by row id, dropping the oldest records when
 * the cache limit is passed, skipping rows that can never be sent, keeping records across
 * reopening, and replacing a file that cannot be read. insertRaw writes rows straight into the
 * dataCache table, without going through the queue. It is used to set up states the queue's own
 * calls would not produce.
 */
#include "CorvantisAnalyticsSDK/ZAMessageQueueBySqlite.h"
#include "LogCapture.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <gtest/gtest.h>

namespace {

class MessageQueue : public ::testing::Test {
protected:
    QString path() const { return dir.filePath(QStringLiteral("corvantisAnalytics-message-v2.plist")); }

    std::unique_ptr<ZAMessageQueueBySqlite> open()
    {
        // The callback reads maxCacheSize each time it is called, not once. So a test can change
        // the limit while the queue is open.
        return ZAMessageQueueBySqlite::initWithFilePath(path(), [this] { return maxCacheSize; });
    }

    static QVariantMap record(int n) { return {{QStringLiteral("event"), QStringLiteral("e%1").arg(n)}, {QStringLiteral("n"), n}}; }

    static int numberOf(const QString& json) { return QJsonDocument::fromJson(json.toUtf8()).object().value("n").toInt(); }

    // Rows written behind the queue's back, as another writer or an older build might leave them.
    void insertRaw(const std::vector<std::optional<std::string>>& contents)
    {
        SQLite::Database db(path().toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // "if not exists" lets rows be added to a fresh file or to a file the queue has already
        // made.
        db.exec("create table if not exists dataCache (id INTEGER PRIMARY KEY AUTOINCREMENT, type TEXT, content TEXT)");
        SQLite::Transaction t(db);
        SQLite::Statement insert(db, "INSERT INTO dataCache(type, content) values('Post', ?)");
        for (const auto& c : contents) {
            if (c)
                insert.bind(1, *c);
            else
                insert.bind(1);  // NULL
            insert.exec();
            // The statement must be reset before it can be bound and run again.
            insert.reset();
        }
        // All rows go in as one transaction, so the 10,000 inserts of the full-queue test take a
        // single commit.
        t.commit();
    }

    QTemporaryDir dir;
    quint64 maxCacheSize = 10000;
};

}  // namespace

TEST_F(MessageQueue, ReadsOldestFirstWithFlushTimeAndRemovesUpToTheCount)
{
    auto q = open();
    ASSERT_TRUE(q);
    // An empty queue still returns a value, an empty list. Reads that fail return no value at all.
    auto empty = q->getFirstRecords(50, QStringLiteral("Post"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isEmpty());

    for (int i = 0; i < 3; ++i)
        q->addObejct(record(i), QStringLiteral("Post"));
    EXPECT_EQ(q->count(), 3);
    EXPECT_EQ(q->sqliteCount(), 3);

    // The time is taken before the read, so a _flush_time at or after it shows that the flush time
    // is added when records are read, not when they are added.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    auto rows = q->getFirstRecords(50, QStringLiteral("Post"));
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QJsonObject o = QJsonDocument::fromJson(rows->at(i).toUtf8()).object();
        EXPECT_EQ(o.value("n").toInt(), i);
        EXPECT_GE(qint64(o.value("_flush_time").toDouble()), before);
        EXPECT_FALSE(rows->at(i).contains(u' ')) << "compact JSON";
    }

    for (int i = 3; i < 30; ++i)
        q->addObejct(record(i), QStringLiteral("Post"));
    // Asking to remove 50 records when only 30 are queued removes all 30 and still reports
    // success.
    EXPECT_TRUE(q->removeFirstRecords(50, QStringLiteral("Post")));
    EXPECT_EQ(q->count(), 0);
    EXPECT_EQ(q->sqliteCount(), 0);
}

TEST_F(MessageQueue, FullQueueDropsTheOldestHundred)
{
    // 10,000 rows already on disk, then one more record through the queue.
    std::vector<std::optional<std::string>> rows;
    for (int i = 0; i < 10000; ++i)
        rows.emplace_back(QStringLiteral("{\"n\":%1}").arg(i).toStdString());
    insertRaw(rows);
    auto q = open();
    ASSERT_TRUE(q);
    EXPECT_EQ(q->count(), 10000);
    // 10,001 records pass the limit of 10,000, so the oldest 100 (n = 0 to 99) are dropped and
    // 9,901 are left. The oldest left is therefore n = 100.
    q->addObejct(record(10000), QStringLiteral("Post"));
    EXPECT_EQ(q->count(), 9901);
    EXPECT_EQ(q->sqliteCount(), 9901);
    auto first = q->getFirstRecords(1, QStringLiteral("Post"));
    ASSERT_TRUE(first && first->size() == 1);
    EXPECT_EQ(numberOf(first->front()), 100);

    // A larger cache size moves the limit.
    maxCacheSize = 20000;
    // With a limit of 20,000, the add makes 9,902 records and drops nothing.
    q->addObejct(record(10001), QStringLiteral("Post"));
    EXPECT_EQ(q->count(), 9902);
}

TEST_F(MessageQueue, RowsThatCanNeverBeSentAreSkippedAndDeleted)
{
    // The rows are: one valid record, NULL, text that is not JSON, bytes that are not UTF-8, a
    // JSON array, and two more valid records.
    insertRaw({std::string("{\"n\":0}"), std::nullopt, std::string("abc"), std::string("\xff\xfe"), std::string("[1]"),
               std::string("{\"n\":5}"), std::string("{\"n\":6}")});
    LogCapture log(true);
    auto q = open();
    ASSERT_TRUE(q);
    EXPECT_EQ(q->count(), 7);

    QList<qint64> ids;
    // A read of 3 covers the first three rows. Only n = 0 is returned. The NULL row and "abc" are
    // deleted, so the count goes from 7 to 5.
    auto rows = q->getFirstRecords(3, QStringLiteral("Post"), &ids);
    ASSERT_TRUE(rows) << "a row without content must not end the read";
    ASSERT_EQ(rows->size(), 1);
    EXPECT_EQ(numberOf(rows->front()), 0);
    EXPECT_EQ(ids.size(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to query column_text")));
    EXPECT_TRUE(log.contains(QStringLiteral("Found NON UTF8 String, ignore")));
    EXPECT_EQ(q->count(), 5) << "the NULL row and 'abc' are gone";

    // Later reads get past them too.
    rows = q->getFirstRecords(10, QStringLiteral("Post"), &ids);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 3);
    EXPECT_EQ(numberOf(rows->at(1)), 5);
    EXPECT_EQ(q->count(), 3);
    EXPECT_EQ(q->sqliteCount(), 3);
}

TEST_F(MessageQueue, SentRowsAreRemovedByIdSoNothingIsSentTwice)
{
    insertRaw({std::string("{\"n\":0}"), std::nullopt, std::string("{\"n\":2}"), std::string("{\"n\":3}"),
               std::string("{\"n\":4}")});
    auto q = open();
    ASSERT_TRUE(q);

    QList<qint64> sent;
    // The batch covers ids 1 to 3. The NULL row is dropped, so it returns n = 0 and n = 2, and
    // sent holds only their ids.
    auto batch = q->getFirstRecords(3, QStringLiteral("Post"), &sent);
    ASSERT_TRUE(batch);
    ASSERT_EQ(batch->size(), 2);  // rows 0 and 2; the empty row was dropped
    // A record queued while the batch was out must survive its removal.
    q->addObejct(record(5), QStringLiteral("Post"));
    // Removal goes by the ids in sent. Record 5, added after the read, stays, and so do 3 and 4.
    ASSERT_TRUE(q->removeRecords(sent, QStringLiteral("Post")));

    auto rest = q->getFirstRecords(10, QStringLiteral("Post"));
    ASSERT_TRUE(rest);
    QList<int> numbers;
    for (const QString& r : *rest)
        numbers.append(numberOf(r));
    EXPECT_EQ(numbers, (QList<int>{3, 4, 5}));
    EXPECT_EQ(q->count(), 3);

    // The queue emptied by another thread while a batch is out, then refilled: removing the
    // batch afterwards must not take the new, unsent records.
    batch = q->getFirstRecords(2, QStringLiteral("Post"), &sent);
    ASSERT_TRUE(batch && batch->size() == 2);
    // deleteAll empties the queue while the ids in sent still name rows 3 and 4. The records added
    // next get new ids, so the stale removal matches nothing, and the count stays at 2.
    q->deleteAll();
    q->addObejct(record(6), QStringLiteral("Post"));
    q->addObejct(record(7), QStringLiteral("Post"));
    ASSERT_TRUE(q->removeRecords(sent, QStringLiteral("Post")));
    EXPECT_EQ(q->count(), 2);
}

TEST_F(MessageQueue, RecordsSurviveReopeningAndDeleteAllEmpties)
{
    {
        auto q = open();
        ASSERT_TRUE(q);
        for (int i = 0; i < 5; ++i)
            q->addObejct(record(i), QStringLiteral("Post"));
    }
    auto q = open();
    ASSERT_TRUE(q);
    EXPECT_EQ(q->count(), 5);
    auto rows = q->getFirstRecords(2, QStringLiteral("Post"));
    ASSERT_TRUE(rows && rows->size() == 2);
    // The read starts from the oldest record, so after reopening the second record returned is n =
    // 1.
    EXPECT_EQ(numberOf(rows->at(1)), 1);
    q->addObejct(record(5), QStringLiteral("Post"));
    q->deleteAll();
    EXPECT_EQ(q->count(), 0);
    EXPECT_EQ(q->sqliteCount(), 0);
    EXPECT_TRUE(q->vacuum());
}

TEST_F(MessageQueue, UnreadableFileIsReplacedByAnEmptyQueue)
{
    // Two bad files: bytes with no database header at all, and a valid header followed by pages
    // that cannot be read.
    const QByteArray garbage[] = {
        QByteArray(4096, 'x'),
        QByteArray("SQLite format 3") + QByteArray(1, '\0') + QByteArray(8192, '\x7f'),  // header, broken pages
    };
    for (const QByteArray& bytes : garbage) {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        auto q = open();
        ASSERT_TRUE(q);
        EXPECT_EQ(q->count(), 0);
        q->addObejct(record(1), QStringLiteral("Post"));
        EXPECT_EQ(q->sqliteCount(), 1);
        q.reset();
        // Reopening the replacement file must find the record written after the replacement, not
        // rebuild the file again.
        EXPECT_EQ(open()->count(), 1) << "the replacement is a working queue file";
        // Removes the file so that the next case starts from its own bad bytes.
        QFile::remove(path());
    }
}

TEST_F(MessageQueue, NoQueueWhereNoDatabaseCanBeMade)
{
    // A folder at the file's path means no database can be made. open() must return null and leave
    // the folder in place.
    ASSERT_TRUE(QDir().mkpath(path()));  // a folder in the file's place
    EXPECT_FALSE(open());
    EXPECT_TRUE(QFileInfo(path()).isDir()) << "a folder is not replaced";
}
