/*
 * Exercises the shared dial-test record store through its singleton: each test begins and ends
 * with destroyInstance, so every test gets a fresh instance from sharedDailTestSqlite. Records go
 * in through addDailTestRecord with a kind ("FinishTask", "VideoDailTest", "WebDailTest") and come
 * back from getDailTestRecord as text: "key:<id> value:<v>" for finish records, and one multi-line
 * report per video or web test. createTable must succeed before any write or read has effect, and
 * later instances reuse the table it made. The tests also pin the file's place and mode, what
 * happens when the file cannot be opened, writes racing with destroyInstance, and open descriptors
 * after repeated remaking.
 */
#include "DialTest/DailTestSqlite.h"
#include "platform/Paths.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <atomic>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace {

class DailTestSqliteTest : public ::testing::Test {
protected:
    // Dropping the singleton before and after each test keeps one test's instance, and whether it
    // created its table, from carrying into the next.
    void SetUp() override { DailTestSqlite::destroyInstance(); }
    void TearDown() override { DailTestSqlite::destroyInstance(); }

    static std::shared_ptr<DailTestSqlite> store() { return DailTestSqlite::sharedDailTestSqlite(); }

    // Fills the fourteen numeric fields with 1 to 14 in array order, so startTime is 1 and
    // catonTime is 14; the video reports checked below expect exactly these numbers.
    static QVariantMap videoDict(const QString& url)
    {
        QVariantMap d;
        const char* keys[] = {"startTime",         "endTime",      "dnsDelay",   "connectDelay",   "sendRequestDelay",
                              "receiveResponseDelay", "firstPackageDelay", "loadingDelay", "videoSize",
                              "speedHightPeak",    "speedlowPeak", "speedMean",  "catonNumber",    "catonTime"};
        int n = 1;
        for (const char* k : keys)
            d.insert(QString::fromLatin1(k), n++);
        d.insert("testUrl", url);
        return d;
    }

    testsupport::ScopedHome m_home;
};

TEST_F(DailTestSqliteTest, FinishRecordOfATaskIsOneRecordNamedByItsId)
{
    ASSERT_TRUE(store()->createTable());
    // An int value here and a QString value at the re-insert both read back as the same plain
    // digits.
    store()->addDailTestRecord({{"7", 1700000000}}, "FinishTask");
    EXPECT_EQ(store()->getDailTestRecord("7"), QStringList{"key:7 value:1700000000"});
    // An id with no record yields an empty list.
    EXPECT_TRUE(store()->getDailTestRecord("8").isEmpty());

    // The runner replaces the record after every sub-task: delete by name, then insert.
    store()->deleteDailTestRecord("7");
    store()->addDailTestRecord({{"7", QString("1700003600")}}, "FinishTask");
    EXPECT_EQ(store()->getDailTestRecord("7"), QStringList{"key:7 value:1700003600"});
}

TEST_F(DailTestSqliteTest, TextsAreStoredAndMatchedExactly)
{
    ASSERT_TRUE(store()->createTable());
    store()->addDailTestRecord({{"1", 5}}, "FinishTask");
    // The URL carries quotes and SQL text; it must come back verbatim at the start of the video
    // report.
    const QString quoted = "http://a.example/it's'); DROP TABLE DailTest; --";
    store()->addDailTestRecord(videoDict(quoted), "VideoDailTest");
    // A quote, Qt's %1 %2 placeholders and non-Latin text must each survive unchanged as a key.
    const struct {
        QString name;
        QString value;
    } names[] = {{"o'brien", "key:o'brien value:3"}, {"%1 %2", "key:%1 %2 value:3"}, {"名字", "key:名字 value:3"}};
    for (const auto& c : names)
        store()->addDailTestRecord({{c.name, 3}}, "FinishTask");

    const QStringList video = store()->getDailTestRecord("video");
    ASSERT_EQ(video.size(), 1);
    EXPECT_TRUE(video.first().startsWith(quoted + "\n开始时间:1\n"));
    for (const auto& c : names)
        EXPECT_EQ(store()->getDailTestRecord(c.name), QStringList{c.value}) << c.name.toStdString();
    // A key shaped like an SQL condition matches no record and deletes none, so record "1" is
    // still there afterwards.
    EXPECT_TRUE(store()->getDailTestRecord("x' OR '1'='1").isEmpty());
    store()->deleteDailTestRecord("1' OR '1'='1");
    EXPECT_EQ(store()->getDailTestRecord("1"), QStringList{"key:1 value:5"});
}

TEST_F(DailTestSqliteTest, ReportsAreKeptOnePerTestAndReadAsWritten)
{
    ASSERT_TRUE(store()->createTable());
    for (int i = 0; i < 10; ++i)
        store()->addDailTestRecord(videoDict(QString("http://v.example/%1").arg(i)), "VideoDailTest");
    QVariantMap web{{"testUrl", "http://w.example/"}, {"startTime", "2026-01-01 12-00-00"},
                    {"endTime", "2026-01-01 12-00-01"}, {"dnsDelay", 1}, {"connectDelay", 2},
                    {"sendRequestDelay", 3}, {"receiveResponseDelay", 4}, {"firstPackageDelay", 5},
                    {"pageOpenDelay", 6}, {"firstScreenDelay", 7}};
    store()->addDailTestRecord(web, "WebDailTest");

    const QStringList video = store()->getDailTestRecord("video");
    // All ten reports are kept in insertion order, so index 3 holds the URL ending in /3.
    ASSERT_EQ(video.size(), 10);
    EXPECT_EQ(video.at(3),
              "http://v.example/3\n开始时间:1\n结束时间:2\nDns解析时延:3ms\n建立链接时延:4ms\n发送请求时延:5ms\n"
              "接收响应时延:6ms\n首包时延:7ms\n加载时延:8ms\n视频大小:9\n视频高峰值:10\n视频低峰值:11\n"
              "平均加载速度:12\n卡顿次数:13\n卡顿时长:14\n");
    EXPECT_EQ(store()->getDailTestRecord("web"),
              QStringList{"http://w.example/\n开始时间:2026-01-01 12-00-00\n结束时间:2026-01-01 12-00-01\n"
                          "Dns解析时延:1ms\n建立链接时延:2ms\n发送请求时延:3ms\n接收响应时延:4ms\n首包时延:5ms\n"
                          "页面打开时延:6ms\n首屏时延:7ms\n"});
}

TEST_F(DailTestSqliteTest, WritesThatAreNotRecordsChangeNothing)
{
    ASSERT_TRUE(store()->createTable());
    // An empty map, an unknown kind and an empty statement must none of them leave a record "9"
    // behind.
    store()->addDailTestRecord({}, "FinishTask");
    store()->addDailTestRecord({{"9", 1}}, "SomethingElse");
    store()->execSql("");
    EXPECT_TRUE(store()->getDailTestRecord("9").isEmpty());
}

TEST_F(DailTestSqliteTest, NothingIsReadOrWrittenBeforeTheTableIsCreated)
{
    // A write before createTable is dropped, not held back: after creation "7" is still absent.
    store()->addDailTestRecord({{"7", 1}}, "FinishTask");
    EXPECT_TRUE(store()->getDailTestRecord("7").isEmpty());

    ASSERT_TRUE(store()->createTable());
    EXPECT_TRUE(store()->getDailTestRecord("7").isEmpty());
    store()->addDailTestRecord({{"7", 2}}, "FinishTask");
    ASSERT_TRUE(store()->createTable());  // a second creation keeps the records
    EXPECT_EQ(store()->getDailTestRecord("7"), QStringList{"key:7 value:2"});

    const QFileInfo file(store()->getFilePath());
    EXPECT_EQ(file.absolutePath(), QDir(platform::paths::documents()).absolutePath());
    EXPECT_EQ(file.fileName(), "DailTest.sqlite");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file.filePath()).constData(), &st), 0);
    // Only the owner's read and write bits may be set on the database file.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file is the owner's alone";
}

TEST_F(DailTestSqliteTest, AStoreMadeAfterDestroyInstanceWritesWithoutANewCreateTable)
{
    ASSERT_TRUE(store()->createTable());
    DailTestSqlite::destroyInstance();  // what a socket test does when it is released
    // The new instance writes into the table made through the destroyed one, with no createTable
    // of its own.
    store()->addDailTestRecord({{"7", 1700000000}}, "FinishTask");
    EXPECT_EQ(store()->getDailTestRecord("7"), QStringList{"key:7 value:1700000000"});

    // A holder of the old store keeps a working store too.
    auto held = store();
    DailTestSqlite::destroyInstance();
    // The held pointer outlives destroyInstance, and its writes reach the file the next instance
    // reads.
    held->addDailTestRecord({{"8", 1}}, "FinishTask");
    EXPECT_EQ(store()->getDailTestRecord("8"), QStringList{"key:8 value:1"});
}

TEST_F(DailTestSqliteTest, AFileThatCannotBeOpenedLeavesTheStoreClosed)
{
    QDir().mkpath(platform::paths::documents() + "/DailTest.sqlite");  // a folder where the file goes
    // Opening fails, so createTable reports false and later writes and reads do nothing, in this
    // instance and in the next.
    EXPECT_FALSE(store()->createTable());
    store()->addDailTestRecord({{"7", 1}}, "FinishTask");
    EXPECT_TRUE(store()->getDailTestRecord("7").isEmpty());
    DailTestSqlite::destroyInstance();
    EXPECT_TRUE(store()->getDailTestRecord("7").isEmpty());
}

TEST_F(DailTestSqliteTest, WritesGoOnWhileTheSharedStoreIsDroppedAndRemade)
{
    ASSERT_TRUE(store()->createTable());
    // One writer adds 100 rows under key "w", fetching the singleton afresh for each, while a
    // reader reads and the main thread destroys the instance as fast as it can.
    constexpr int kWrites = 100;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < kWrites; ++i)
            DailTestSqlite::sharedDailTestSqlite()->addDailTestRecord({{"w", i}}, "FinishTask");
        done = true;
    });
    std::thread reader([&] {
        while (!done)
            DailTestSqlite::sharedDailTestSqlite()->getDailTestRecord("w");
    });
    // The loop runs until the writer sets done, so destruction overlaps every write.
    while (!done)
        DailTestSqlite::destroyInstance();
    writer.join();
    reader.join();
    // Rows with the same key are kept separately, so 100 writes must read back as 100 entries.
    EXPECT_EQ(store()->getDailTestRecord("w").size(), kWrites) << "no write was dropped";
}

TEST_F(DailTestSqliteTest, MakingStoresAgainOpensNoFurtherFiles)
{
    // Counts this process's open descriptors through /proc/self/fd.
    const auto openFiles = [] { return QDir("/proc/self/fd").entryList(QDir::Files | QDir::System).size(); };
    store();  // the loggers are in place from the first store on
    // The baseline is taken after the first store, so descriptors opened once per process do not
    // count as growth.
    const qsizetype before = openFiles();
    for (int i = 0; i < 20; ++i) {
        DailTestSqlite::destroyInstance();
        store();
    }
    EXPECT_EQ(openFiles(), before) << "each store made registered a logger with a file of its own";
}

}  // namespace
