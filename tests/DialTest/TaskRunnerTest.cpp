/*
 * Tests the probe task runner, the DialTestSDk facade and the download tally by feeding in task
 * lists built with the lookup and task helpers. Sub-tasks end on other threads, so results are
 * gathered through the mutex-guarded Collected sink and polled with waitUntil. Each TaskRunnerTest
 * gets its own home folder and resets the shared store in SetUp. TearDown waits until no socket
 * connection is left. run() starts a list with a chosen drawn number, waits for a given number of
 * results, then spins briefly so a surplus result would also show in the names it returns.
 */
#include "DialTest/DailTestSqlite.h"
#include "DialTest/DialTestSDk.h"
#include "DialTest/DialTestSocketManager.h"
#include "DialTest/TaskSpeedClient.h"
#include "core/net/WICNetworkPackRequest.h"
#include "devservice/DevService.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <gtest/gtest.h>
#include <mutex>

using testsupport::ScriptedReply;
using namespace std::chrono_literals;

namespace {

// Results as they arrive, from whatever thread the sub-task ended on.
struct Collected {
    // Guards results, because the sink is called from whichever thread a sub-task finished on.
    std::mutex mutex;
    QList<TaskTestResult> results;

    // The returned callback captures this, so the Collected must outlive the run; run() keeps it
    // in a shared_ptr for that reason.
    std::function<void(const TaskTestResult&)> sink()
    {
        return [this](const TaskTestResult& r) {
            std::lock_guard lock(mutex);
            results.append(r);
        };
    }
    int size()
    {
        std::lock_guard lock(mutex);
        return int(results.size());
    }
    QStringList names()
    {
        std::lock_guard lock(mutex);
        QStringList out;
        for (const auto& r : results)
            out.append(r.taskType == "deviceInfo" ? "device" : r.name);
        return out;
    }
};

// Filled by capture only while that handler is installed by the interval test.
QStringList g_messages;
void capture(QtMsgType, const QMessageLogContext&, const QString& text) { g_messages.append(text); }

// Builds an nslookup sub-task aimed at localhost; QVariantMap::insert replaces existing keys, so
// entries in extra override the defaults.
QVariantMap lookup(const QString& name, const QVariantMap& extra = {})
{
    QVariantMap m{{"type", "nslookup"}, {"domain", "localhost"}, {"name", name}};
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        m.insert(it.key(), it.value());
    return m;
}

// By default a task has mode 1, no interval and a single empty country code.
QVariantMap task(int id, const QVariantList& detail, int mode = 1, int interval = 0,
                 const QVariantList& codes = QVariantList{""})
{
    return {{"id", id}, {"interval", interval}, {"mode", mode}, {"ISOCountryCode", codes}, {"detail", detail}};
}

class TaskRunnerTest : public ::testing::Test {
protected:
    // The shared store follows the home folder of this test.
    void SetUp() override { DailTestSqlite::destroyInstance(); }
    void TearDown() override
    {
        // Waits until every connection opened by sub-tasks has closed, so none carries over into
        // the next test.
        EXPECT_TRUE(testsupport::waitUntil([] { return DialTestSocketManager::liveConnections() == 0; }));
    }

    // The names of the results of a run that gives `results` of them.
    QStringList run(const QVariantList& list, int results, quint32 drawn = 0)
    {
        // Shared with the run, which may outlive a failed wait.
        auto c = std::make_shared<Collected>();
        // The factory passed to create hands the runner its drawn number, which decides where a
        // mode 0 list starts.
        TaskSpeedClient::create([drawn] { return drawn; })->startTask(list, [c](const TaskTestResult& r) { c->sink()(r); });
        // Lookups end on threads of their own; one more moment shows a result too many.
        EXPECT_TRUE(testsupport::waitUntil([&] { return c->size() >= results; }));
        // Without this pause, a result arriving just after the count was reached would go
        // unnoticed.
        testsupport::spin(50ms);
        return c->names();
    }

    testsupport::ScopedHome m_home;
};

TEST_F(TaskRunnerTest, AdmissionOrderAndTaskIds)
{
    // Task 1 lists only "CN" and contributes nothing; task 2, whose codes include the empty one,
    // gives the device result and then its lookup.
    EXPECT_EQ(run({task(1, {lookup("cn")}, 1, 0, {"CN"}), task(2, {lookup("all")}, 1, 0, {"", "CN"})}, 2),
              (QStringList{"device", "all"}));
    // Mode 0 rotates the list to begin at the drawn sub-task.
    EXPECT_EQ(run({task(3, {lookup("A"), lookup("B"), lookup("C")}, 0)}, 4, 1), (QStringList{"device", "B", "C", "A"}));
    // A draw of 5 wraps over three sub-tasks to index 2 (5 % 3), so the order starts at C.
    EXPECT_EQ(run({task(4, {lookup("A"), lookup("B"), lookup("C")}, 0)}, 4, 5), (QStringList{"device", "C", "A", "B"}));
    // A type the runner does not know ends the whole run.
    EXPECT_EQ(run({task(5, {lookup("A"), QVariantMap{{"type", "ping"}, {"domain", "x"}}, lookup("C")}),
                   task(6, {lookup("D")})},
                  2),
              (QStringList{"device", "A"}));
    // Two tasks, an upload skipped, an empty task contributing nothing.
    EXPECT_EQ(run({task(7, {lookup("A"), QVariantMap{{"type", "upload"}}}), task(8, {}), task(9, {lookup("B")})}, 4),
              (QStringList{"device", "A", "device", "B"}));

    // Uses a Collected directly instead of run() so that the fields of each result can be
    // inspected; the lookup's own "id" of 99 must not replace the task id 10.
    Collected c;
    TaskSpeedClient::create()->startTask({task(10, {lookup("A", {{"id", 99}})})}, c.sink());
    ASSERT_TRUE(testsupport::waitUntil([&] { return c.size() == 2; }));
    std::lock_guard lock(c.mutex);
    for (const auto& r : c.results)
        EXPECT_EQ(r.taskId, 10);
    // The device result carries no target, while the lookup result reports its domain as taskUrl.
    EXPECT_FALSE(c.results[0].taskUrl.has_value());
    EXPECT_TRUE(c.results[0].deviceResult.has_value());
    EXPECT_EQ(c.results[1].taskUrl, "localhost");
    EXPECT_TRUE(c.results[1].lookUpTestResult.has_value());
}

TEST_F(TaskRunnerTest, IntervalCountsFromTheLastFinish)
{
    // The runner's elapsed-time check follows this clock, so advance() moves time forward without
    // any waiting.
    platform::FakeClock clock;
    const QVariantList list{task(11, {lookup("A")}, 1, 3600)};
    EXPECT_EQ(run(list, 2).size(), 2);
    clock.advance(1000s);
    g_messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(capture);
    // Only 1000 s have passed against an interval of 3600 s, so the run is skipped; the capture
    // handler records the logged difference and the skip notice.
    const QStringList skipped = run(list, 0);
    qInstallMessageHandler(previous);
    EXPECT_TRUE(skipped.isEmpty());
    EXPECT_TRUE(g_messages.contains("timeDifference:1000")) << g_messages.join(",").toStdString();
    EXPECT_TRUE(g_messages.contains(QString::fromUtf8("没到时间")));
    // 1000 s + 2600 s = 3600 s reaches the interval, so the task runs again.
    clock.advance(2600s);
    EXPECT_EQ(run(list, 2).size(), 2);

    // A sub-task with an empty target gives no result but counts as a finish.
    clock.advance(3600s);
    // The empty domain yields only the device result, yet the finish is still recorded.
    EXPECT_EQ(run({task(11, {QVariantMap{{"type", "nslookup"}, {"domain", ""}}}, 1, 3600)}, 1), QStringList{"device"});
    // No time has passed since that finish, so the same task is skipped.
    EXPECT_TRUE(run(list, 0).isEmpty());
}

// A ping result says whether the ping was answered, and carries the error when it was not.
TEST_F(TaskRunnerTest, PingResultsCarryTheirOutcome)
{
    testsupport::ScriptedHttpServer server;
    ASSERT_TRUE(server.listenLocal());
    server.route("/", ScriptedReply::status(200, "ok"));
    QTcpServer closed;  // a port that refuses: bound, then closed
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QString refused = QStringLiteral("127.0.0.1:%1").arg(closed.serverPort());
    // Closing the listener leaves a port where connections are refused.
    closed.close();

    Collected c;
    TaskSpeedClient::create()->startTask(
        {task(12, {QVariantMap{{"type", "tcpPing"}, {"domain", server.url("/")}},
                   QVariantMap{{"type", "tcpPing"}, {"domain", refused}}})},
        c.sink());
    // Three results are expected, in order: device, the answered ping and the refused ping.
    ASSERT_TRUE(testsupport::waitUntil([&] { return c.size() == 3; }));
    std::lock_guard lock(c.mutex);
    const std::optional<PingTestResult> answered = c.results[1].pingTestResult;
    const std::optional<PingTestResult> failed = c.results[2].pingTestResult;
    ASSERT_TRUE(answered && failed);
    EXPECT_EQ(answered->success, 1);
    EXPECT_FALSE(answered->error.has_value());
    EXPECT_EQ(failed->success, 0);
    EXPECT_TRUE(failed->error.has_value());
    // A failed ping still reports the target it tried.
    EXPECT_EQ(c.results[2].taskUrl, refused);
}

// The stand-in service's own task list, fetched as the client fetches it.
QVariantList serviceTasks(const devservice::DevService& service)
{
    QNetworkAccessManager manager;
    // Fetches the task list from the same endpoint the client uses.
    QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(service.baseUrl() + "/v4/probe/probe.do")));
    EXPECT_TRUE(testsupport::waitUntil([reply] { return reply->isFinished(); }));
    const auto envelope = WICNetworkPackRequest().unPackData(reply->readAll(), false);
    reply->deleteLater();
    EXPECT_TRUE(envelope.has_value());
    // Returns an empty list when unpacking fails, so callers fail their size assertion instead of
    // reading a missing envelope.
    return envelope ? envelope->value("fields").toMap().value("task").toList() : QVariantList();
}

TEST_F(TaskRunnerTest, StandInServiceTaskListRunsEndToEnd)
{
    devservice::DevService service;
    ASSERT_TRUE(service.start(0, m_home.path() + "/service"));
    const QVariantList tasks = serviceTasks(service);
    ASSERT_EQ(tasks.size(), 2);

    Collected c;
    DialTestSDk().task(tasks, c.sink());
    // Nine results are expected; the limit is raised to 60 s because the list includes download,
    // web, trace and video sub-tasks.
    ASSERT_TRUE(testsupport::waitUntil([&] { return c.size() >= 9; }, 60s));
    testsupport::spin(100ms);
    std::lock_guard lock(c.mutex);
    QStringList types;
    for (const auto& r : c.results) {
        types.append(r.taskType);
        EXPECT_EQ(r.taskId, 1);
    }
    // Device info comes first, then one result for each sub-task, and every result carries task id
    // 1.
    EXPECT_EQ(types, (QStringList{"deviceInfo", "icmpPing", "nslookup", "download", "web", "tcpPing", "combPing",
                                  "trace", "video"}));
    ASSERT_TRUE(c.results[1].pingTestResult.has_value());
    ASSERT_TRUE(c.results[3].testSpeedResult.has_value());
    EXPECT_EQ(c.results[3].testSpeedResult->downloadSize, "488.28 KB");
    ASSERT_TRUE(c.results[4].webTestResult.has_value());
    // The first-screen delay is never shorter than the page-open delay, and the page-open delay
    // must be positive.
    EXPECT_GE(c.results[4].webTestResult->firstScreenDelay, c.results[4].webTestResult->pageOpenDelay);
    EXPECT_GT(c.results[4].webTestResult->pageOpenDelay, 0);
    // The web run leaves exactly one record in the shared store.
    EXPECT_EQ(DailTestSqlite::sharedDailTestSqlite()->getDailTestRecord("web").size(), 1);

    // Every resource of the page was asked for.
    QFile log(service.dataDir() + "/" + devservice::DevService::kRequestLog);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray requests = log.readAll();
    for (const char* path : {"/pages/probe.css", "/pages/probe.js", "/pages/probe.png", "/pages/probe-remote.png"})
        EXPECT_TRUE(requests.contains(path)) << path;
}

class FacadeTest : public ::testing::Test {
protected:
    // As in TaskRunnerTest, each test starts from a fresh store under its own home folder.
    void SetUp() override { DailTestSqlite::destroyInstance(); }
    testsupport::ScopedHome m_home;
};

TEST_F(FacadeTest, SpeedTexts)
{
    // 2000000 bytes in 1 s is 2000000 / 1048576 ≈ 1.907 MB; the parallel text rounds to one
    // decimal, the single text to two.
    EXPECT_EQ(DTDownloadTally::parallelSpeedText(2000000, 1), "1.9MB/S");
    EXPECT_EQ(DTDownloadTally::singleSpeedText(2000000, 1), "1.91 MB/S");
    // 512000 / 1024 = 500 KB exactly; the parallel text drops the decimals and the single text
    // keeps two.
    EXPECT_EQ(DTDownloadTally::parallelSpeedText(512000, 1), "500KB/S");
    EXPECT_EQ(DTDownloadTally::singleSpeedText(512000, 1), "500.00 KB/S");
}

TEST_F(FacadeTest, FailedDownloadsCountAnnouncedOrReceivedBytesNeverTheNoSizeMark)
{
    DTDownloadTally t;
    // This failed download announced no size, so the 300 bytes received are counted.
    t.add(1, 300, false, DTNetworkRequest::kNoSize);
    // This failed download announced 5000 bytes, and those 5000 are counted rather than the 10
    // received.
    t.add(1, 10, false, 5000);
    t.add(1, 700, true, 700);
    // 300 + 5000 + 700 = 6000 bytes over three finished downloads.
    EXPECT_EQ(t.bytes, 300 + 5000 + 700);
    EXPECT_EQ(t.finished, 3);
}

TEST_F(FacadeTest, ParallelDownloadsWaitSixtySecondsAndAnEmptyListNeverCompletes)
{
    testsupport::ScriptedHttpServer server;
    ASSERT_TRUE(server.listenLocal());
    server.route("/f", ScriptedReply::status(200, QByteArray(2000, 'f')));
    // /cut announces more data than it sends, stops after 2000 bytes and closes, so this download
    // ends early.
    server.route("/cut", ScriptedReply::chunked(200, {QByteArray(3000, 'c'), QByteArray(3000, 'd')}).truncatedTo(2000).thenClose());

    TaskManager manager;
    struct Done {
        int calls = 0;
        bool ok = true;
        qint64 bytes = -2;
    };
    auto done = std::make_shared<Done>();
    // The first URL is given as host and port without a scheme.
    manager.downloadSpeed(QVariantList{QVariantMap{{"url", server.hostAndPort() + "/f"}},
                                       QVariantMap{{"url", server.url("/cut")}}},
                          5, {},
                          [done](bool ok, const QString&, double, qint64 bytes, const QDateTime&, const QDateTime&,
                                 const std::optional<DTError>&) {
                              ++done->calls;
                              done->ok = done->ok && ok;
                              done->bytes = bytes;
                          });
    ASSERT_TRUE(manager.currentTask());
    // Parallel downloads use a transfer timeout of 60000 ms, which is sixty seconds.
    EXPECT_EQ(manager.currentTask()->originalRequest().transferTimeout(), 60000);
    ASSERT_TRUE(testsupport::waitUntil([&] { return done->calls > 0; }));
    // The whole batch reports through a single callback.
    EXPECT_EQ(done->calls, 1);
    // At least the 2000 bytes from /f must be counted.
    EXPECT_GE(done->bytes, 2000);

    bool called = false;
    // With an empty list the completion callback never fires, which the 100 ms spin checks.
    DialTestSDk().downloadSpeed({}, 5, {}, [&](bool, const QString&, double, qint64, const QDateTime&, const QDateTime&,
                                              const std::optional<DTError>&) { called = true; });
    testsupport::spin(100ms);
    EXPECT_FALSE(called);
}

TEST_F(FacadeTest, DownloadCacheCleanUpEmptiesOnlyTheProcessTemporaryFolder)
{
    const QString tmp = platform::paths::temporary();
    const QString outside = m_home.path() + "/keep.txt";
    // Two files go into the temporary folder, one of them in a subfolder, and one goes outside it
    // under the home folder.
    for (const QString& path : {tmp + "/a.bin", tmp + "/sub/b.txt", outside}) {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    // A link from the temporary folder to the home folder; keep.txt surviving shows that the
    // cleanup does not delete through the link.
    ASSERT_TRUE(QFile::link(m_home.path(), tmp + "/link"));
    DialTestSDk().deleteDownloadFileCache();
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return QDir(tmp).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty();
    }));
    EXPECT_TRUE(QFile::exists(outside));
    // After the cleanup, the temporary folder grants no read access to group or others.
    EXPECT_EQ(QFileInfo(tmp).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());

    QStringList records{"stale"};
    // The check that follows does not wait, so the callback must run before the call returns; an
    // unknown name replaces "stale" with an empty list.
    DialTestSDk().getProbeRecordByName("nothing", [&](const QStringList& r) { records = r; });
    EXPECT_TRUE(records.isEmpty());
}

}  // namespace
