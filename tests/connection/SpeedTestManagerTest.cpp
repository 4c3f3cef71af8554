// The service's probe tasks and the daily detection test, reported as analytics events: the
// properties of each result kind, what reaches the probe library, the once-a-day rule, the
// detection address, and a whole run against the stand-in service's task list and collector.
#include "ConnectionEnvironment.h"

#include "DialTest/DailTestSqlite.h"
#include "DialTest/TaskSpeedClient.h"
#include "connection/SpeedTestManager.h"
#include "core/account/ClientManagerViewModel.h"
#include "platform/Timer.h"
#include "support/MessageCapture.h"

#include <QJsonArray>
#include <thread>

using namespace connectiontest;
using namespace std::chrono_literals;

namespace {

// Log messages whose counts EachKindOfDailyCheckTestsOnceADay checks. After two same-day calls of
// one kind, the matching message must appear exactly once.
const QString kStartAppLog = QStringLiteral("不是当天首次启动app");
const QString kDirectLineLog = QStringLiteral("不是当天首次开启此直连线路");
// Properties the manager adds from the current line and status to every recorded probe and
// detection event, on top of each result kind's own properties.
const QStringList kCommonProbeKeys{"smart_mode", "line", "port", "vpn", "line_name"};

// Both helpers return process-wide singletons, so state set by one test stays unless SetUp and
// TearDown reset it.
SpeedTestManager& manager() { return SpeedTestManager::sharedManager(); }
ClientManagerViewModel& clientVM() { return ClientManagerViewModel::sharedBaseViewModel(); }

// Every result made here carries task id 7 and the same name. A device information result gets no
// taskUrl, so it has no address to report as "domain".
TaskTestResult result(const QString& type, const QString& target = QStringLiteral("127.0.0.1"))
{
    TaskTestResult r;
    r.taskId = 7;
    r.taskType = type;
    if (type != "deviceInfo")
        r.taskUrl = target;
    r.name = QStringLiteral("探测");
    return r;
}

// A ping result as the task runner builds it.
TaskTestResult ping(const QString& type, bool answered, double seconds)
{
    TaskTestResult r = result(type);
    // "success" is given as 1 or 0 and the time in seconds. An answered 0.0425 s is expected back
    // as consum 42, and an unanswered ping as -1 whatever its time.
    QVariantMap inner{{"success", answered ? 1 : 0}, {"totalTime", seconds}, {"tag", 0}};
    // The runner's record nests the ping figures under a "result" key, so the mapper is given that
    // shape.
    r.pingTestResult = PingTestResult::setPingInfoMapper({{"result", inner}});
    return r;
}

// Converting to QJsonObject compares the whole key set as well as the values, so an extra or
// missing property fails the test.
QJsonObject json(const QVariantMap& map) { return QJsonObject::fromVariantMap(map); }

class SpeedTestManagerTest : public ::testing::Test {
protected:
    // The environment comes up first. Clearing the daily status dictionary lets each test's first
    // daily check run a test, and the saved client config is restored in TearDown.
    void SetUp() override
    {
        env.setUp();
        status().userDefaults().removeObjectForKey(StatusViewModel::kTodayStatusDictKey);
        m_savedConfig = clientVM().clientConfig();
        setDetectionUrl(QString());
        // Captures the task list and keeps the response callback instead of running probes. Tests
        // call taskResponse later, from any thread, to deliver results as the library would.
        manager().setTaskRunner([this](const QVariantList& tasks, std::function<void(const TaskTestResult&)> response) {
            handedTasks.append(QVariant(tasks));
            taskResponse = std::move(response);
        });
        // Captures the address and timeout of each detection test and keeps its callback.
        // speedUrls therefore counts how many tests were started.
        manager().setSpeedRunner(
            [this](const QString& url, qint64 timeOut, std::function<void(const TestSpeedResult&)> response) {
                speedUrls.append(url);
                speedTimeOuts.append(timeOut);
                speedResponse = std::move(response);
            });
    }
    void TearDown() override
    {
        // Empty runners are what SpeedTestManagerServiceTest installs to use the real probe
        // library.
        manager().setTaskRunner({});
        manager().setSpeedRunner({});
        setDetectionUrl(QString());
        clientVM().setClientConfig(m_savedConfig);
        // An invalid QVariant removes the override, so the built-in detection host applies again.
        platform::settings::setOverride(QStringLiteral("hosts/detection"), QVariant());
        status().userDefaults().removeObjectForKey(StatusViewModel::kTodayStatusDictKey);
        env.tearDown();
    }

    // The address is written into the client config under "automaticDetection"; setClietConfigToVM
    // then applies that config to the view model.
    static void setDetectionUrl(const QString& url)
    {
        QVariantMap config = clientVM().clientConfig();
        config.insert(QStringLiteral("automaticDetection"), url);
        clientVM().setClientConfig(config);
        clientVM().setClietConfigToVM();
    }
    // Until every event handed to the main thread so far has been recorded.
    QList<QJsonObject> recorded(const QString& name, qsizetype atLeast)
    {
        QList<QJsonObject> out;
        // out is assigned inside the predicate so that a timeout reports the last count seen.
        EXPECT_TRUE(testsupport::waitUntil([&] { return (out = env.events(name)).size() >= atLeast; }))
            << name.toStdString() << ' ' << out.size();
        testsupport::spin(50ms);
        return env.events(name);
    }

    ConnectionEnvironment env;
    QVariantList handedTasks;
    std::function<void(const TaskTestResult&)> taskResponse;
    QStringList speedUrls;
    QList<qint64> speedTimeOuts;
    std::function<void(const TestSpeedResult&)> speedResponse;

private:
    // Restored in TearDown because tests change the shared client config's detection address.
    QVariantMap m_savedConfig;
};

// Only QString texts are parsed. "1.25 MB" gives 1.25 × 1024 = 1280 and "0.5 GB" gives 0.5 × 1024
// × 1024 = 524288. Any number, an invalid QVariant or a QByteArray gives 0.
TEST(SpeedTestManagerFormatTraffic, KilobytesOfTextsAndZeroForAnythingElse)
{
    const struct {
        QVariant value;
        double kilobytes;
    } cases[] = {
        {QStringLiteral("1.25 MB"), 1280.0},
        {QStringLiteral("0.5 GB"), 524288.0},
        {QStringLiteral("800.00 KB"), 800.0},
        {QStringLiteral("512.00 KB"), 512.0},
        {QStringLiteral("2 GB"), 2097152.0},
        {QStringLiteral("7 B"), 7.0},
        {QStringLiteral("488.28 KB"), 488.28},  // unrounded below a megabyte
        {QVariant(0), 0},                        // the rates of a failed test
        {QVariant(3.5), 0},
        {QVariant(), 0},
        {QVariant(QByteArray("1 MB")), 0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(SpeedTestManager::formatTraffic(c.value), c.kilobytes) << c.value.toString().toStdString();
}

TEST(SpeedTestManagerProperties, EachResultKindHasItsOwnPropertiesAndDeviceInformationNone)
{
    // A device information result has no properties at all, so the manager records no event for
    // it.
    EXPECT_FALSE(SpeedTestManager::probeTaskProperties(result("deviceInfo")).has_value());

    // The time passes through single precision on its way in, as the runner's records carry it.
    for (const char* type : {"icmpPing", "tcpPing", "combPing"}) {
        // The three ping kinds share one property set: consum in milliseconds, plus the task's id,
        // type, address as "domain", and name.
        EXPECT_EQ(json(*SpeedTestManager::probeTaskProperties(ping(type, true, 0.0425))),
                  (QJsonObject{{"consum", 42}, {"task_id", 7}, {"task_type", type}, {"domain", "127.0.0.1"},
                               {"name", "探测"}}))
            << type;
        EXPECT_EQ(SpeedTestManager::probeTaskProperties(ping(type, false, 5.0))->value("consum"), -1) << type;
    }

    // The trace text is passed through unchanged as "trace_route".
    TaskTestResult trace = result("trace", "127.0.0.2");
    trace.traceRouteTestResult = TraceRouteTestResult{QStringLiteral("1  127.0.0.2  0.081 ms\n")};
    EXPECT_EQ(json(*SpeedTestManager::probeTaskProperties(trace)),
              (QJsonObject{{"trace_route", "1  127.0.0.2  0.081 ms\n"}, {"task_id", 7}, {"task_type", "trace"},
                           {"domain", "127.0.0.2"}, {"name", "探测"}}));

    // One "domain": the lookup's own, which names the sub-task's domain.
    TaskTestResult lookup = result("nslookup", "localhost");
    // The fields map positionally to domain, ip, dns, local_ip and consum, as the expected object
    // shows.
    lookup.lookUpTestResult = NSLookUpResult{"localhost", "127.0.0.1", "", "10.0.0.5", 3};
    EXPECT_EQ(json(*SpeedTestManager::probeTaskProperties(lookup)),
              (QJsonObject{{"dns", ""}, {"ip", "127.0.0.1"}, {"domain", "localhost"}, {"local_ip", "10.0.0.5"},
                           {"consum", 3}, {"task_id", 7}, {"task_type", "nslookup"}, {"name", "探测"}}));

    // Size "488.28 KB" becomes 488.28, high "1.25 MB" becomes 1280, speed "800.00 KB" becomes 800,
    // and low "7 B" becomes 7. The numbers map to connect 2, dns 1, first package 4, receive 30
    // and send 5 ms.
    TaskTestResult download = result("download", "http://127.0.0.1:1/download/500k");
    download.testSpeedResult = TestSpeedResult{QStringLiteral("488.28 KB"), QStringLiteral("1.25 MB"),
                                               QStringLiteral("800.00 KB"), QStringLiteral("7 B"), 2, 1, 4, 30, 5,
                                               QString(), QString()};
    EXPECT_EQ(json(*SpeedTestManager::probeTaskProperties(download)),
              (QJsonObject{{"dns_delay", 1}, {"connect_delay", 2}, {"send_request_delay", 5},
                           {"receive_response_delay", 30}, {"first_package_delay", 4}, {"download_speed", 800.0},
                           {"download_size", 488.28}, {"download_url", "http://127.0.0.1:1/download/500k"},
                           {"download_speed_hight", 1280.0}, {"download_speed_low", 7.0}, {"task_id", 7},
                           {"task_type", "download"}, {"name", "探测"}}));

    TaskTestResult web = result("web", "http://127.0.0.1:1/pages/probe.html");
    // Here 70 is first_screen_delay and 60 is page_open_delay; the rest follow the download order.
    // The task address is reported as "url".
    web.webTestResult = WebTestResult{70, 60, 2, 1, 4, 30, 5, QString(), QString()};
    EXPECT_EQ(json(*SpeedTestManager::probeTaskProperties(web)),
              (QJsonObject{{"connect_delay", 2}, {"dns_delay", 1}, {"first_package_delay", 4},
                           {"receive_response_delay", 30}, {"send_request_delay", 5}, {"page_open_delay", 60},
                           {"first_screen_delay", 70}, {"task_id", 7}, {"task_type", "web"},
                           {"url", "http://127.0.0.1:1/pages/probe.html"}, {"name", "探测"}}));

    // The stall figures are not reported; a failed test's number 0 rates give 0.
    TaskTestResult video = result("video", "http://127.0.0.1:1/video/probe.mp4");
    // The leading 2, 500 and 900 are the stall figures that do not appear in the expected
    // properties.
    video.videoTestResult = VideoTestResult{2, 500, 900, QStringLiteral("1.25 MB"), QVariant(0),
                                            QStringLiteral("7 B"), QStringLiteral("244.14 KB"), 2, 1, 4, 30, 5,
                                            QString(), QString()};
    EXPECT_EQ(json(*SpeedTestManager::probeTaskProperties(video)),
              (QJsonObject{{"download_size", 244.14}, {"connect_delay", 2}, {"dns_delay", 1},
                           {"first_package_delay", 4}, {"receive_response_delay", 30}, {"send_request_delay", 5},
                           {"download_speed_hight", 1280.0}, {"download_speed", 0}, {"download_speed_low", 7.0},
                           {"task_id", 7}, {"task_type", "video"}, {"url", "http://127.0.0.1:1/video/probe.mp4"},
                           {"name", "探测"}}));
}

// Only a stored configuration with a "task" key hands anything to the runner. A missing
// configuration, an empty one, or one without the key hands nothing.
TEST_F(SpeedTestManagerTest, OnlyAStoredTaskListReachesTheProbeLibrary)
{
    const QVariantList tasks{QVariantMap{{"id", 1}, {"detail", QVariantList{}}}};
    const struct {
        const char* what;
        std::optional<QVariantMap> stored;
        bool handed;
    } cases[] = {
        {"nothing stored", std::nullopt, false},
        {"an empty configuration", QVariantMap(), false},
        {"no task list", QVariantMap{{"other", 1}}, false},
        {"a task list", QVariantMap{{"task", tasks}}, true},
    };
    for (const auto& c : cases) {
        handedTasks.clear();
        // The cache's stored probe configuration is replaced on each pass, so earlier cases do not
        // leak into later ones.
        cache().setProbeWithDict(c.stored);
        manager().dialTestTasks();
        ASSERT_EQ(handedTasks.size(), c.handed ? 1 : 0) << c.what;
        if (c.handed) {
            // The task list is handed over exactly as stored.
            EXPECT_EQ(handedTasks.first().toList(), tasks);
        }
    }
}

TEST_F(SpeedTestManagerTest, ResultsFromTheLibrarysThreadsAreRecordedWithTheLineInUseExceptDeviceInformation)
{
    // The line, mode and VPN state set here are what each recorded event must carry as its common
    // properties.
    auto line = std::make_shared<WISDServerLineInfo>();
    line->host = QStringLiteral("127.0.0.9");
    line->port = 8388;
    line->cnName = QStringLiteral("香港 1");
    LineViewModel::sharedBaseViewModel().setCurrentLine(line);
    status().setIsSmart(StatusViewModel::kModeApp);
    status().setVpnOpened(true);

    cache().setProbeWithDict(QVariantMap{{"task", QVariantList{QVariantMap{{"id", 7}}}}});
    manager().dialTestTasks();
    ASSERT_TRUE(taskResponse);
    // Results arrive on a thread other than the main one, as from the library's own threads.
    // Recording still happens, and the order is kept.
    std::thread worker([&] {
        taskResponse(result("deviceInfo"));
        taskResponse(ping("icmpPing", true, 0.0425));
        taskResponse(ping("tcpPing", false, 5.0));
    });
    worker.join();

    // Three results go in but only two events come out, because device information is dropped.
    const QList<QJsonObject> events = recorded(SpeedTestManager::kNetworkProbeTask, 2);
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0].value("consum").toInt(), 42);
    EXPECT_EQ(events[1].value("consum").toInt(), -1);
    for (const QJsonObject& e : events) {
        EXPECT_EQ(e.value("smart_mode").toInt(), StatusViewModel::kModeApp);
        EXPECT_EQ(e.value("line").toString(), "127.0.0.9");
        EXPECT_EQ(e.value("port").toInt(), 8388);
        EXPECT_TRUE(e.value("vpn").toBool());
        EXPECT_EQ(e.value("line_name").toString(), "香港 1");
        // Probe task events carry no "is_auto"; only detection events have it.
        EXPECT_FALSE(e.contains("is_auto"));
        EXPECT_NE(e.value("task_type").toString(), "deviceInfo");
    }
}

TEST_F(SpeedTestManagerTest, EachKindOfDailyCheckTestsOnceADay)
{
    // The fake clock drives the day boundary of the once-a-day rule.
    platform::FakeClock clock;
    testsupport::MessageCapture log;
    const QString url = env.service.baseUrl() + QStringLiteral("/download/500k");
    setDetectionUrl(url);

    // The second start-app call on the same day starts no test, so one address is captured.
    manager().recordSpeedVideoRecord(SpeedTestManager::kTypeStartApp, nullptr);
    manager().recordSpeedVideoRecord(SpeedTestManager::kTypeStartApp, nullptr);
    EXPECT_EQ(speedUrls, QStringList{url});
    EXPECT_EQ(log.count(kStartAppLog), 1);

    // The other kind counts on its own.
    manager().recordSpeedVideoRecord(SpeedTestManager::kTypeDirectLine, nullptr);
    EXPECT_EQ(speedUrls.size(), 2);
    manager().recordSpeedVideoRecord(SpeedTestManager::kTypeDirectLine, nullptr);
    EXPECT_EQ(speedUrls.size(), 2);
    EXPECT_EQ(log.count(kDirectLineLog), 1);
    // Each detection test is started with a 5000 timeout.
    EXPECT_EQ(speedTimeOuts, (QList<qint64>{5000, 5000}));

    // Advancing 24 hours moves to a new day, so the start-app kind tests again.
    clock.advance(24h);
    manager().recordSpeedVideoRecord(SpeedTestManager::kTypeStartApp, nullptr);
    EXPECT_EQ(speedUrls.size(), 3) << "a new day tests again";
}

TEST_F(SpeedTestManagerTest, AnEmptyDetectionAddressUsesTheBuiltInFileOnTheDetectionHost)
{
    // A non-empty address is tested as given. An empty or blank one uses the built-in file name,
    // appended to the hosts/detection override or to the built-in host.
    const struct {
        QString configured;
        QVariant host;  // hosts/detection; null: the built-in value
        QString tested;
    } cases[] = {
        {QStringLiteral("http://127.0.0.1:1/x.bin"), QVariant(), QStringLiteral("http://127.0.0.1:1/x.bin")},
        {QString(), QVariant(), QStringLiteral("https://oss.velmo.example/2.3M.webp")},
        {QStringLiteral("  "), QStringLiteral("https://files.example/"),
         QStringLiteral("https://files.example/2.3M.webp")},
    };
    for (const auto& c : cases) {
        platform::settings::setOverride(QStringLiteral("hosts/detection"), c.host);
        setDetectionUrl(c.configured);
        // Without this reset, the once-a-day rule would skip every case after the first.
        status().userDefaults().removeObjectForKey(StatusViewModel::kTodayStatusDictKey);
        speedUrls.clear();
        manager().recordSpeedVideoRecord(SpeedTestManager::kTypeStartApp, nullptr);
        EXPECT_EQ(speedUrls, QStringList{c.tested}) << c.configured.toStdString();
    }
}

TEST_F(SpeedTestManagerTest, DetectionResultIsRecordedWithTheAutomaticFlagAndAnEmptyOneNot)
{
    // An empty result map records no event, which the size assertion below confirms.
    manager().recordDialTestData(QVariantMap(), QStringLiteral("http://127.0.0.1:1/x"));

    manager().startSpeed(QStringLiteral("http://127.0.0.1:1/x"));
    ASSERT_TRUE(speedResponse);
    // Size 488.28, high 1280, speed 244.14, and low "0.00 KB" gives 0.
    const TestSpeedResult speed{QStringLiteral("488.28 KB"), QStringLiteral("1.25 MB"), QStringLiteral("244.14 KB"),
                                QStringLiteral("0.00 KB"), 2, 1, 4, 30, 5, QString(), QString()};
    std::thread([&] { speedResponse(speed); }).join();

    const QList<QJsonObject> events = recorded(SpeedTestManager::kAutomaticDetectionNetwork, 1);
    ASSERT_EQ(events.size(), 1) << "the empty result recorded nothing";
    const QJsonObject& e = events.first();
    const QJsonObject expected{{"dns_delay", 1}, {"connect_delay", 2}, {"send_request_delay", 5},
                               {"receive_response_delay", 30}, {"first_package_delay", 4},
                               {"download_speed", 244.14}, {"download_size", 488.28},
                               {"download_url", "http://127.0.0.1:1/x"}, {"download_speed_hight", 1280.0},
                               {"download_speed_low", 0.0}};
    // Only the listed keys are compared by value; the common keys and "is_auto" are then checked
    // for presence alone.
    for (auto it = expected.begin(); it != expected.end(); ++it)
        EXPECT_EQ(e.value(it.key()), it.value()) << it.key().toStdString();
    for (const QString& key : kCommonProbeKeys + QStringList{"is_auto"})
        EXPECT_TRUE(e.contains(key)) << key.toStdString();
}

// The real probe library against the stand-in service, reported to its collector.
class SpeedTestManagerServiceTest : public SpeedTestManagerTest {
protected:
    void SetUp() override
    {
        // The base SetUp runs first, so the empty runners set next replace its capturing ones and
        // the real library runs.
        SpeedTestManagerTest::SetUp();
        manager().setTaskRunner({});
        manager().setSpeedRunner({});
        DailTestSqlite::destroyInstance();  // a probe store of this home, without finish records
        env.analytics.emplace(env.service.baseUrl() + QStringLiteral("/za?project=velmo"));
    }
    void TearDown() override
    {
        SpeedTestManagerTest::TearDown();
        // The store is dropped after the base teardown, so the next test opens a fresh one.
        DailTestSqlite::destroyInstance();
    }

    // Every record of the event the collector took.
    QList<QJsonObject> collected(const QString& name) const
    {
        QList<QJsonObject> out;
        QFile file(QDir(env.data.path()).filePath(QStringLiteral("analytics.jsonl")));
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray& line : file.readAll().split('\n'))
                if (const QJsonObject record = QJsonDocument::fromJson(line).object();
                    record.value("event").toString() == name)
                    out.append(record.value("properties").toObject());
        return out;
    }
    // Once the queue holds count records of the event, sends them to the collector.
    QList<QJsonObject> upload(const QString& name, qsizetype count)
    {
        EXPECT_TRUE(testsupport::waitUntil([&] { return env.events(name).size() >= count; }, 120s))
            << name.toStdString();
        ZAReachability::overrideStatusForTesting(ZAReachableDirectly);
        env.analytics->sdk->flush();
        EXPECT_TRUE(testsupport::waitUntil([&] { return collected(name).size() >= count; }, 60s));
        ZAReachability::overrideStatusForTesting(ZANotReachable);
        return collected(name);
    }

    testsupport::ScopedHome home;
};

TEST_F(SpeedTestManagerServiceTest, ServiceTaskListAndDetectionTestReachTheCollector)
{
    Outcome fetched;
    clientVM().getProbeWithCompletion(fetched.completion());
    ASSERT_TRUE(fetched.wait());
    ASSERT_EQ(fetched.status, 1) << fetched.msg.toStdString();
    const QVariantList tasks = cache().getProbeInfo().value_or(QVariantMap()).value("task").toList();
    ASSERT_FALSE(tasks.isEmpty());
    QStringList types;  // of the task this platform runs
    for (const QVariant& sub : tasks.first().toMap().value("detail").toList())
        types.append(sub.toMap().value("type").toString());
    ASSERT_EQ(types.size(), 8);

    // The cached task list now goes to the real probe library.
    manager().dialTestTasks();

    const QHash<QString, QStringList> ownKeys{
        {"icmpPing", {"consum", "domain"}},
        {"tcpPing", {"consum", "domain"}},
        {"combPing", {"consum", "domain"}},
        {"trace", {"trace_route", "domain"}},
        {"nslookup", {"dns", "ip", "domain", "local_ip", "consum"}},
        {"download",
         {"dns_delay", "connect_delay", "send_request_delay", "receive_response_delay", "first_package_delay",
          "download_speed", "download_size", "download_url", "download_speed_hight", "download_speed_low"}},
        {"web",
         {"connect_delay", "dns_delay", "first_package_delay", "receive_response_delay", "send_request_delay",
          "page_open_delay", "first_screen_delay", "url"}},
        {"video",
         {"download_size", "connect_delay", "dns_delay", "first_package_delay", "receive_response_delay",
          "send_request_delay", "download_speed_hight", "download_speed", "download_speed_low", "url"}},
    };
    const QList<QJsonObject> probes = upload(SpeedTestManager::kNetworkProbeTask, 8);
    QStringList reported;
    for (const QJsonObject& p : probes) {
        const QString type = p.value("task_type").toString();
        reported.append(type);
        // The task id comes from the service's task list, so it is 1 here rather than the 7 used
        // in the unit cases.
        EXPECT_EQ(p.value("task_id").toInt(), 1) << type.toStdString();
        EXPECT_FALSE(p.value("name").toString().isEmpty()) << type.toStdString();
        for (const QString& key : ownKeys.value(type) + kCommonProbeKeys)
            EXPECT_TRUE(p.contains(key)) << type.toStdString() << ' ' << key.toStdString();
        if (type == "tcpPing" || type == "combPing") {
            EXPECT_GE(p.value("consum").toInt(), 0) << type.toStdString() << ": the service answers";
        }
        if (type == "download" || type == "video") {
            EXPECT_GT(p.value("download_size").toDouble(), 0) << type.toStdString();
        }
    }
    // Reported types must equal the sub-task types in order, one event each.
    EXPECT_EQ(reported, types) << "one event per result but the device information's";

    const QString url = env.service.baseUrl() + QStringLiteral("/download/500k");
    setDetectionUrl(url);
    manager().recordSpeedVideoRecord(SpeedTestManager::kTypeStartApp, nullptr);
    const QList<QJsonObject> detections = upload(SpeedTestManager::kAutomaticDetectionNetwork, 1);
    ASSERT_EQ(detections.size(), 1);
    // 500000 bytes over 1024 is 488.28 KB.
    EXPECT_DOUBLE_EQ(detections.first().value("download_size").toDouble(), 488.28);
    EXPECT_EQ(detections.first().value("download_url").toString(), url);
    EXPECT_GT(detections.first().value("download_speed").toDouble(), 0);
    EXPECT_TRUE(detections.first().contains("is_auto"));
}

}  // namespace
