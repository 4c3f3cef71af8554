/*
 * Checks how queued analytics records leave for a collector: the gzip and hash helpers, the
 * request body format, batching and ordering, behaviour offline or on refusal, flush triggers, the
 * flush timer, and answers that hang or are too large. The Upload fixture starts a local
 * dev-service collector for each test. It reads what the collector logged from JSON-lines files in
 * the collector's data directory, and planStatuses writes the statuses the collector should answer
 * with. Tests queue records while offline, switch back online, then flush and settle so the queued
 * work has run before the files are read.
 */
#include "AnalyticsFixture.h"
#include "LogCapture.h"
#include "CorvantisAnalyticsSDK/ZAAppExtensionDataManager.h"
#include "CorvantisAnalyticsSDK/ZAGzipUtility.h"
#include "devservice/AnalyticsRoutes.h"
#include "devservice/DevService.h"
#include "platform/NotificationCenter.h"
#include "support/HostileHttpServer.h"
#include "support/ProcessMemory.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <future>

namespace {

// 31 * h + c over the text, in 64 bits and then cut to the low 32: the same as wrapping each step.
qint32 javaHash(const QByteArray& ascii)
{
    quint64 h = 0;
    for (char c : ascii)
        h = (31 * h + static_cast<unsigned char>(c)) & 0xffffffffu;
    // Going through quint32 first means a result of 2^31 or more comes back as a negative qint32,
    // which is how the checksum is compared.
    return static_cast<qint32>(static_cast<quint32>(h));
}

// Each test gets a fresh collector and starts online; the SDK objects come from the base fixture's
// make and are driven through settle and setOnline.
class Upload : public AnalyticsFixture {
protected:
    void SetUp() override
    {
        // If the collector cannot start, the test stops here before its body runs; its files go
        // under the fixture's home path.
        ASSERT_TRUE(service.start(0, home.path() + QStringLiteral("/collector")));
        setOnline(true);
    }
    // The project query value is what the collector reports as each batch's "project".
    QString collectorUrl() const { return service.baseUrl() + QStringLiteral("/za?project=velmo"); }
    QString dataFile(const char* name) const { return QDir(service.dataDir()).filePath(QString::fromLatin1(name)); }

    // Returns an empty list when the file does not exist yet. Blank lines, including the one after
    // a trailing newline, are skipped, and a line that is not a JSON object gives an empty object.
    QList<QJsonObject> lines(const char* name) const
    {
        QList<QJsonObject> out;
        QFile f(dataFile(name));
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray& line : f.readAll().split('\n'))
                if (!line.isEmpty())
                    out.append(QJsonDocument::fromJson(line).object());
        return out;
    }
    // One entry per batch the collector logged, in arrival order, holding the number of records
    // that batch carried.
    QList<int> batchSizes() const
    {
        QList<int> sizes;
        for (const QJsonObject& b : lines("analytics-batches.jsonl"))
            sizes.append(b.value("count").toInt());
        return sizes;
    }
    // Event names in the order the collector stored them, so order, loss and duplicates all show
    // in one comparison.
    QStringList collectedEvents() const
    {
        QStringList events;
        for (const QJsonObject& r : lines("analytics.jsonl"))
            events.append(r.value("event").toString());
        return events;
    }
    // Write-only opening truncates any earlier plan; the tests rely on the collector answering
    // successive requests with these statuses in turn.
    void planStatuses(const QByteArray& statuses)
    {
        QFile f(dataFile("analytics-statuses"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(statuses);
    }
    // Queues the events while offline, so that no flush starts before the test asks for one.
    void queueEvents(CorvantisAnalyticsSDK& sdk, int count)
    {
        // Tracked records are named e0 to e(count-1), matching names().
        setOnline(false);
        for (int i = 0; i < count; ++i)
            sdk.track(QStringLiteral("e%1").arg(i));
        // A full queue asks for a flush from inside the queued work, behind the first marker;
        // the second marker waits for that flush to find itself offline.
        settle(sdk);
        settle(sdk);
        // Back online so the explicit flush that follows can send.
        setOnline(true);
    }
    void flushAndWait(CorvantisAnalyticsSDK& sdk)
    {
        // settle waits until the flush's queued work has run, so the collector files are complete
        // when the test reads them.
        sdk.flush();
        settle(sdk);
    }
    // Half-open range: names(0, 3) gives e0, e1, e2.
    static QStringList names(int from, int to)
    {
        QStringList out;
        for (int i = from; i < to; ++i)
            out.append(QStringLiteral("e%1").arg(i));
        return out;
    }

    devservice::DevService service;
};

}  // namespace

TEST(Gzip, HashAndCompressionOfAnySize)
{
    // Traced in javaHash: (97 * 31 + 98) * 31 + 99 = 96354.
    EXPECT_EQ(za_hashCode(QStringLiteral("abc")), 96354);
    EXPECT_EQ(za_hashCode(QString()), 0);
    // Forty characters overflow 32 bits many times over, so this only passes if the library wraps
    // the same way.
    EXPECT_EQ(za_hashCode(QString(40, u'z')), javaHash(QByteArray(40, 'z'))) << "wraps in 32 bits";

    // Empty input gives no result rather than an empty gzip stream.
    EXPECT_FALSE(ZAGzipUtility::gzipData(QByteArray()));
    QByteArray random(200000, Qt::Uninitialized);
    // A fixed seed makes the incompressible input the same on every run.
    QRandomGenerator gen(7);
    // 200000 bytes are filled as 50000 32-bit words.
    gen.fillRange(reinterpret_cast<quint32*>(random.data()), random.size() / 4);
    // Tiny and incompressible inputs grow under gzip; each must still come out whole.
    for (const QByteArray& input : {QByteArray("["), QByteArray("[{}]"), QByteArray(30, 'x'), random}) {
        const auto zipped = ZAGzipUtility::gzipData(input);
        ASSERT_TRUE(zipped) << input.size();
        // Every gzip stream opens with the magic bytes 1f 8b followed by compression method 8
        // (deflate).
        EXPECT_TRUE(zipped->startsWith("\x1f\x8b\x08"));
        // value_or turns a failed gunzip into an empty array, so the comparison fails instead of
        // throwing.
        EXPECT_EQ(devservice::gunzip(*zipped).value_or(QByteArray()), input);
    }
}

TEST_F(Upload, BatchDecodesOutsideTheLibraryWithItsChecksum)
{
    auto sdk = make(collectorUrl());
    sdk->setCookie(QStringLiteral("sid=1"), false);
    queueEvents(*sdk, 3);
    flushAndWait(*sdk);
    // The collector took the batch, so no row stays queued.
    EXPECT_EQ(sdk->messageQueue()->count(), 0);

    const QList<QJsonObject> batches = lines("analytics-batches.jsonl");
    ASSERT_EQ(batches.size(), 1);
    EXPECT_EQ(batches[0].value("project").toString(), "velmo");
    EXPECT_EQ(batches[0].value("user_agent").toString(), "CorvantisAnalytics iOS SDK");
    EXPECT_FALSE(batches[0].value("dry_run").toBool());
    const QByteArray body = batches[0].value("body").toString().toLatin1();
    // The body has the form crc=<hash>&gzip=1&data_list=<escaped base64>, checked field by field
    // below.
    ASSERT_TRUE(body.startsWith("crc=")) << body.constData();
    const QList<QByteArray> fields = body.split('&');
    ASSERT_EQ(fields.size(), 3);
    ASSERT_TRUE(fields[1] == "gzip=1");
    ASSERT_TRUE(fields[2].startsWith("data_list="));
    // Skips the ten characters of "data_list=".
    const QByteArray escaped = fields[2].mid(10);
    // Base64 uses '+', '/' and '=', so these must arrive percent-escaped for the form body to
    // survive.
    for (char c : escaped)
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '%') << "unescaped " << c;
    const QByteArray base64 = QByteArray::fromPercentEncoding(escaped);
    // The checksum covers the base64 text after unescaping; mid(4) drops "crc=".
    EXPECT_EQ(fields[0].mid(4).toInt(), javaHash(base64));
    // Aborting on decoding errors makes a damaged body fail here rather than decode partly.
    const auto zipped = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    ASSERT_TRUE(zipped);
    const QJsonDocument doc = QJsonDocument::fromJson(devservice::gunzip(*zipped).value_or(QByteArray()));
    ASSERT_TRUE(doc.isArray());
    const QJsonArray records = doc.array();
    ASSERT_EQ(records.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QJsonObject r = records[i].toObject();
        EXPECT_EQ(r.value("event").toString(), QStringLiteral("e%1").arg(i));
        // The flush stamp may not be earlier than the record's own time by a full unit.
        EXPECT_GT(r.value("_flush_time").toDouble(), r.value("time").toDouble() - 1);
    }
    EXPECT_EQ(batches[0].value("cookie").toString(), "sid=1");
}

TEST_F(Upload, BatchesOfFiftyOldestFirstAndAFailedBatchStaysFirstInLine)
{
    auto sdk = make(collectorUrl());
    queueEvents(*sdk, 120);
    flushAndWait(*sdk);
    // 120 records give 50 + 50 + 20, sent oldest first.
    EXPECT_EQ(batchSizes(), (QList<int>{50, 50, 20}));
    EXPECT_EQ(collectedEvents(), names(0, 120));
    EXPECT_EQ(sdk->messageQueue()->count(), 0);

    // The collector appends to these files, so they are removed to count the second round from
    // empty.
    QFile::remove(dataFile("analytics.jsonl"));
    QFile::remove(dataFile("analytics-batches.jsonl"));
    // The first request is answered 200 and the second 500.
    planStatuses("200\n500\n");
    queueEvents(*sdk, 120);
    flushAndWait(*sdk);
    // The 500 ends this flush: only the accepted batch is logged, and 120 - 50 = 70 rows stay.
    EXPECT_EQ(batchSizes(), QList<int>{50});
    EXPECT_EQ(sdk->messageQueue()->count(), 70);

    // Records tracked meanwhile wait behind the failed ones; nothing is lost or sent twice.
    setOnline(false);
    sdk->track(QStringLiteral("later"));
    settle(*sdk);
    setOnline(true);
    flushAndWait(*sdk);
    // The 50 rows of the refused batch go first, then 20 + 1 = 21 with "later" last.
    EXPECT_EQ(batchSizes(), (QList<int>{50, 50, 21}));
    EXPECT_EQ(collectedEvents(), names(0, 120) << QStringLiteral("later"));
    EXPECT_EQ(sdk->messageQueue()->count(), 0);
}

TEST_F(Upload, NothingLeavesOfflineWithoutACollectorOrWhenUnreachable)
{
    {
        auto sdk = make(collectorUrl());
        queueEvents(*sdk, 2);
        // queueEvents leaves the network online, so it is switched off again before flushing.
        setOnline(false);
        flushAndWait(*sdk);
        EXPECT_EQ(sdk->messageQueue()->count(), 2);
    }
    {
        auto sdk = make(QString());
        // Clears rows left by the earlier block, so the count below sees only this block's record.
        sdk->deleteAll();
        queueEvents(*sdk, 1);
        flushAndWait(*sdk);
        EXPECT_EQ(sdk->messageQueue()->count(), 1);
    }
    {
        // A port stays ours while listened on; every connection is cut before any reply.
        QTcpServer cutter;
        ASSERT_TRUE(cutter.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&cutter, &QTcpServer::newConnection, &cutter, [&cutter] {
            while (QTcpSocket* socket = cutter.nextPendingConnection()) {
                socket->abort();
                socket->deleteLater();
            }
        });
        const quint16 port = cutter.serverPort();
        auto sdk = make(QStringLiteral("http://127.0.0.1:%1/za?project=velmo").arg(port));
        // Cleared for the same reason as above, so the count below holds only this block's two
        // rows.
        sdk->deleteAll();
        queueEvents(*sdk, 2);
        flushAndWait(*sdk);
        EXPECT_EQ(sdk->messageQueue()->count(), 2) << "a transport failure keeps the batch";
    }
    // None of the three blocks reached the dev collector.
    EXPECT_TRUE(batchSizes().isEmpty());
}

TEST_F(Upload, BulkSizeAndSignUpRequestAFlush)
{
    auto sdk = make(collectorUrl());
    sdk->setFlushBulkSize(50);
    for (int i = 0; i < 49; ++i)
        sdk->track(QStringLiteral("e%1").arg(i));
    // Two settles, as in queueEvents: the flush that a full queue asks for waits behind the first
    // one.
    settle(*sdk);
    settle(*sdk);
    // 49 records are still below the bulk size of 50.
    EXPECT_TRUE(batchSizes().isEmpty());
    sdk->track(QStringLiteral("e49"));
    settle(*sdk);
    settle(*sdk);
    EXPECT_EQ(batchSizes(), QList<int>{50});

    sdk->login(QStringLiteral("10086"));
    settle(*sdk);
    settle(*sdk);
    // Signing up sends its one record at once, without waiting for 50.
    EXPECT_EQ(batchSizes(), (QList<int>{50, 1}));
    EXPECT_EQ(lines("analytics.jsonl").last().value("type").toString(), "track_signup");
}

TEST_F(Upload, DebugModeSendsEachRecordAloneAndDropsRefusedOnes)
{
    auto sdk = make(collectorUrl(), CorvantisAnalyticsDebugOnly);
    ZALogger::enableLog(false);
    // Only the first request is answered 500.
    planStatuses("500\n");
    queueEvents(*sdk, 2);
    flushAndWait(*sdk);
    // e0 was refused and dropped; e1 was accepted. Each request carried one record and is marked
    // as a dry run.
    EXPECT_EQ(sdk->messageQueue()->count(), 0) << "in a debug mode a refused record counts as sent";
    const QList<QJsonObject> batches = lines("analytics-batches.jsonl");
    ASSERT_EQ(batches.size(), 1);
    EXPECT_EQ(batches[0].value("count").toInt(), 1);
    EXPECT_TRUE(batches[0].value("dry_run").toBool());
    EXPECT_EQ(collectedEvents(), QStringList{"e1"});
}

TEST_F(Upload, FlushTimerFollowsTheInterval)
{
    auto sdk = make(collectorUrl());
    sdk->setFlushInterval(60000);
    // The timer is set up asynchronously, so the test waits for it to appear.
    ASSERT_TRUE(testsupport::waitUntil([&] { return sdk->timer() != nullptr; }));
    EXPECT_EQ(sdk->timer()->interval(), 60000);
    EXPECT_TRUE(sdk->timer()->isActive());
    sdk->setFlushInterval(1000);
    // The 1000 ms asked for comes out as a 5000 ms timer.
    ASSERT_TRUE(testsupport::waitUntil([&] { return sdk->timer() && sdk->timer()->interval() == 5000; }));
    sdk->stopFlushTimer();
    ASSERT_TRUE(testsupport::waitUntil([&] { return sdk->timer() == nullptr; }));

    // Remotely disabled: no timer, also when that happens after the call but before the main
    // thread sets the timer up.
    const auto disabled = ZASDKRemoteConfig::configWithDict({{"configs", QVariantMap{{"disableSDK", true}}}});
    sdk->setRemoteConfig(disabled);
    sdk->startFlushTimer();
    // Gives a pending timer setup time to run, so a timer started despite the remote switch would
    // show up.
    testsupport::spin(std::chrono::milliseconds(50));
    EXPECT_EQ(sdk->timer(), nullptr);
    sdk->setRemoteConfig(nullptr);
    sdk->startFlushTimer();
    // Disabled after the call but before the main thread could set the timer up.
    sdk->setRemoteConfig(disabled);
    std::atomic<bool> setUp{false};
    // Main-thread work runs in order, so once this marker has run, the setup that startFlushTimer
    // queued has run too.
    platform::dispatchMain([&setUp] { setUp = true; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return setUp.load(); }));
    EXPECT_EQ(sdk->timer(), nullptr);
}

// The main thread waiting for the library's queue, or quitting, while a batch is out never hangs.
TEST_F(Upload, ImportAndQuitDoNotWaitForAnUpload)
{
    {
        // Each record is flushed at once in a debug mode: the import's wait meets that upload.
        auto sdk = make(collectorUrl(), CorvantisAnalyticsDebugOnly);
        ZALogger::enableLog(false);
        // The import records into the shared instance when one exists, so this test needs none.
        ASSERT_EQ(CorvantisAnalyticsSDK::sharedInstance(), nullptr) << "the import would record into the shared object";
        auto& store = ZAAppExtensionDataManager::sharedInstance();
        const QString group = QStringLiteral("group.upload.import");
        ASSERT_TRUE(store.writeEvent(QStringLiteral("Imported"), QVariant(), group));
        sdk->trackEventFromExtensionWithGroupIdentifier(group);
        // The import empties the group's store before it returns.
        EXPECT_EQ(store.fileDataCountForGroupIdentifier(group), 0);
        // The debug mode uploads the imported record by itself; the test waits until the collector
        // holds it.
        ASSERT_TRUE(testsupport::waitUntil([&] { return collectedEvents().contains(QStringLiteral("Imported")); }));
        settle(*sdk);
        EXPECT_EQ(sdk->messageQueue()->count(), 0) << "the record leaves once the collector took it";
    }
    {
        // Quitting with an upload asked for: it is given up and its record stays for the next start.
        auto sdk = make(collectorUrl());
        queueEvents(*sdk, 1);
        sdk->flush();
        // Called with an empty notification, right after the flush was asked for.
        sdk->applicationWillTerminateNotification({});
        EXPECT_EQ(sdk->messageQueue()->count(), 1);
        settle(*sdk);
        // Once the queue has settled, no upload is left pending after the quit.
        EXPECT_FALSE(sdk->uploadInFlight());
        EXPECT_FALSE(collectedEvents().contains(QStringLiteral("e0"))) << "a batch left behind is not sent as well";
    }
}

// The queue hands a batch over and goes on; the answer comes back to it. While one batch is out
// no other leaves, and flushes asked for meanwhile send what is left once it is answered.
TEST_F(Upload, QueueGoesOnWhileABatchIsOutAndSendsNothingTwice)
{
    // The Held reply keeps each request unanswered until release() is called.
    testsupport::HostileHttpServer collector(testsupport::HostileHttpServer::Reply::Held);
    ASSERT_TRUE(collector.isListening());
    auto sdk = make(collector.url(QStringLiteral("/za?project=velmo")));
    queueEvents(*sdk, 3);
    sdk->flush();
    ASSERT_TRUE(testsupport::waitUntil([&] { return collector.requests() == 1; }));
    EXPECT_TRUE(sdk->uploadInFlight());

    // Without a turn of the main loop the answer cannot arrive, and the queue still runs work.
    auto marker = std::make_shared<std::promise<void>>();
    std::future<void> ran = marker->get_future();
    sdk->serialQueue().async([marker] { marker->set_value(); });
    ASSERT_EQ(ran.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the serial queue waits for the main thread";

    // Tracked offline, so the record's own flush cannot send.
    setOnline(false);
    sdk->track(QStringLiteral("meanwhile"));
    drainQueue(*sdk);
    setOnline(true);
    for (int i = 0; i < 3; ++i)
        sdk->flush();
    drainQueue(*sdk);
    // Gives a second upload started by mistake time to reach the collector.
    testsupport::spin(std::chrono::milliseconds(50));
    EXPECT_EQ(collector.requests(), 1) << "a second batch left while the first was out";
    // The three records of the first batch plus "meanwhile" make 4.
    EXPECT_EQ(sdk->messageQueue()->count(), 4) << "rows leave only once the collector took them";

    collector.release();
    settle(*sdk);
    EXPECT_EQ(sdk->messageQueue()->count(), 0);
    // The second request carries only "meanwhile".
    EXPECT_EQ(collector.requests(), 2) << "the first batch, then the record queued while it was out";
}

// Collector answers that never end or announce a gigabyte: the upload fails as a transport
// failure, at once, without holding the answer in memory, and the batch stays queued.
TEST_F(Upload, OversizedAnswersFailAndKeepTheBatch)
{
    using Reply = testsupport::HostileHttpServer::Reply;
    const std::pair<Reply, const char*> cases[] = {
        {Reply::HugeLength, "1 GiB announced"},
        {Reply::EndlessChunked, "endless chunked body"},
        {Reply::EndlessUnsized, "endless body without a length"},
    };
    // 1 MiB, plus 16 MiB of slack below, bounds how far resident memory may grow during one flush.
    const qint64 cap = 1024 * 1024;
    for (const auto& [reply, name] : cases) {
        SCOPED_TRACE(name);
        testsupport::HostileHttpServer collector(reply);
        ASSERT_TRUE(collector.isListening());
        auto sdk = make(collector.url(QStringLiteral("/za?project=velmo")));
        // Each iteration builds a new SDK object; this clears rows left by the previous one, so
        // the count of 2 is this iteration's own.
        sdk->deleteAll();
        queueEvents(*sdk, 2);
        const qint64 before = testsupport::processStatusBytes("VmRSS");
        // Resetting the high-water mark makes VmHWM measure this flush alone.
        ASSERT_TRUE(testsupport::resetPeakResidentMemory());
        sdk->flush();
        settle(*sdk);
        const qint64 peak = testsupport::processStatusBytes("VmHWM");
        EXPECT_EQ(collector.requests(), 1);
        EXPECT_EQ(sdk->messageQueue()->count(), 2) << "the batch stays queued";
        // Holding a 1 GiB answer, or an endless one, in memory would push the peak far past this
        // bound.
        EXPECT_LT(peak - before, cap + 16 * 1024 * 1024) << "peak " << peak << " from " << before;
        // The collector must see the connection closed, not merely left idle.
        EXPECT_TRUE(testsupport::waitUntil([&] { return collector.openConnections() == 0; }))
            << "the connection is dropped at once";
    }
}

// Nothing that names the user reaches a log line: not the login id, not the anonymous id, not
// the device id, in the records written to the log or in the batches sent.
TEST_F(Upload, IdentifiersStayOutOfTheLog)
{
    auto sdk = make(collectorUrl());
    const QString anonymous = sdk->distinctId();
    const QString device = sdk->automaticProperties().value(QStringLiteral("$device_id")).toString();
    const QString login = QStringLiteral("login-8675309");
    LogCapture log(true);
    sdk->login(login);
    sdk->track(QStringLiteral("afterLogin"));
    // Over-long ids, whether accepted or refused, must not show up even in the messages that turn
    // them away.
    sdk->identify(QString(300, u'q'));
    sdk->login(QString(256, u'w'));
    sdk->flush();
    settle(*sdk);
    settle(*sdk);
    ASSERT_TRUE(collectedEvents().contains(QStringLiteral("afterLogin")));
    // These two lines prove the log really captured the records, so the check below cannot pass on
    // an empty log.
    ASSERT_TRUE(log.contains(QStringLiteral("【track event】")));
    ASSERT_TRUE(log.contains(QStringLiteral("【valid message】")));
    QStringList secrets{login, anonymous, QString(300, u'q'), QString(256, u'w')};
    // An empty device id would match every line, so it is only checked when present.
    if (!device.isEmpty())
        secrets << device;
    for (const QString& line : log.all())
        for (const QString& secret : secrets)
            EXPECT_FALSE(line.contains(secret)) << line.toStdString();
}
