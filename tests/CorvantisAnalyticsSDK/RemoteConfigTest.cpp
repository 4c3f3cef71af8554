/*
 * Tests how the analytics library fetches its remote configuration document from a local
 * development service and what it does with each kind of answer. Each test gets a RemoteConfig
 * fixture that starts the service in a collector directory under the test home and marks the
 * network online. Its helpers publish a document file, count the requests the service logged for
 * /config/iOS.conf, and read back the configuration kept in user defaults under ZASDKConfig.
 * fetchOnce runs a single fetch through the library's own completion block, so storage ends up as
 * a normal fetch would leave it.
 */
#include "AnalyticsFixture.h"
#include "devservice/DevService.h"
#include "platform/UserDefaults.h"
#include "support/HostileHttpServer.h"
#include "support/ProcessMemory.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

// Builds on AnalyticsFixture, whose make, setOnline, settle and queued helpers the tests call.
class RemoteConfig : public AnalyticsFixture {
protected:
    void SetUp() override
    {
        // Every helper below reads dataDir or baseUrl from this service, so a failed start ends
        // the test before any fetch.
        ASSERT_TRUE(service.start(0, home.path() + QStringLiteral("/collector")));
        // Fetches depend on this: the offline part of the retry test shows that no request leaves
        // while offline.
        setOnline(true);
    }
    // The library derives the document address by replacing the final "za" segment with
    // config/iOS.conf, so requests land on the same service.
    QString collectorUrl() const { return service.baseUrl() + QStringLiteral("/za?project=velmo"); }

    // Truncate replaces any earlier document, so each publish serves exactly the given bytes,
    // including an empty body; with nothing published the service answers 404.
    void publish(const QByteArray& document)
    {
        QFile f(QDir(service.dataDir()).filePath(QStringLiteral("analytics-config.json")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(document);
    }
    // Counts lines in the service's request log that name the document path. For example, three
    // logged config requests give 3. A missing log means no request yet and gives 0.
    int documentRequests() const
    {
        QFile f(QDir(service.dataDir()).filePath(QStringLiteral("requests.jsonl")));
        if (!f.open(QIODevice::ReadOnly))
            return 0;
        return int(f.readAll().count("\"path\":\"/config/iOS.conf\""));
    }
    // An empty map means nothing has been stored yet.
    static QVariantMap stored()
    {
        return platform::UserDefaults::standard().objectForKey(QStringLiteral("ZASDKConfig")).toMap();
    }
    // One fetch whose answer goes through the library's own completion; attempt 2 is the last,
    // so a failure schedules nothing.
    static void fetchOnce(CorvantisAnalyticsSDK& sdk)
    {
        // The one-hour delay keeps this scheduled fetch from firing during the test. It is made
        // only so that the library installs reqConfigBlock, which the wait below watches for.
        sdk.requestFunctionalManagermentConfigDelay(3600, 2);
        ASSERT_TRUE(testsupport::waitUntil([&] { return bool(sdk.reqConfigBlock()); }));
        bool done = false;
        // Fetches now and forwards the answer to the library's own block, so store-or-retry logic
        // runs just as for a scheduled fetch.
        sdk.requestFunctionalManagermentConfigWithCompletion([&](bool ok, const QVariant& doc) {
            sdk.reqConfigBlock()(ok, doc);
            done = true;
        });
        ASSERT_TRUE(testsupport::waitUntil([&] { return done; }));
        // Drops the pending hour-long fetch. The short spin lets the cancellation settle before
        // the test goes on.
        sdk.cancelRequestFunctionalManagermentConfig();
        testsupport::spin(std::chrono::milliseconds(5));
    }

    devservice::DevService service;
};

// Builds the "configs" member with the three keys the record reads.
QVariantMap configs(bool disableSDK, bool disableDebugMode, qint64 mode)
{
    return {{"disableSDK", disableSDK}, {"disableDebugMode", disableDebugMode}, {"autoTrackMode", mode}};
}

}  // namespace

TEST_F(RemoteConfig, DocumentUrlStaysWithTheCollector)
{
    auto sdk = make();
    // Absolute http and https addresses keep host and leading path and lose query and fragment; a
    // bare host, with or without a slash, gets /config/iOS.conf. Empty, relative, scheme-less, ftp
    // and file addresses give a null string.
    const std::pair<const char*, const char*> cases[] = {
        {"http://127.0.0.1:8080/za?project=p", "http://127.0.0.1:8080/config/iOS.conf"},
        {"https://c.example.com/a/b/za?project=p#f", "https://c.example.com/a/b/config/iOS.conf"},
        {"https://c.example.com", "https://c.example.com/config/iOS.conf"},
        {"https://c.example.com/", "https://c.example.com/config/iOS.conf"},
        {"", nullptr},
        {"/za?project=p", nullptr},
        {"c.example.com/za", nullptr},
        {"ftp://c.example.com/za", nullptr},
        {"file:///etc/za", nullptr},
    };
    for (const auto& [url, expected] : cases) {
        const QString got = sdk->getSDKContollerUrl(QString::fromLatin1(url));
        if (expected)
            EXPECT_EQ(got, QString::fromLatin1(expected)) << url;
        else
            EXPECT_TRUE(got.isNull()) << url << " gave " << got.toStdString();
    }
    // Once a record carries a version, it is appended percent-encoded: "7 a" becomes v=7%20a.
    sdk->setRemoteConfig(ZASDKRemoteConfig::configWithDict({{"v", "7 a"}, {"configs", QVariantMap()}}));
    EXPECT_EQ(sdk->getSDKContollerUrl(QStringLiteral("http://127.0.0.1:8080/za?project=p")),
              QStringLiteral("http://127.0.0.1:8080/config/iOS.conf?v=7%20a"));
}

TEST_F(RemoteConfig, RecordReadsItsMembersAndRefusesOutOfRangeModes)
{
    struct Case {
        QVariantMap dict;
        bool disableSDK, disableDebugMode;
        qint64 mode;
    };
    // An empty dict gives the defaults false, false, -1. Mode 15 and 0 are kept, while 16 and -2
    // fall back to -1. The string "1" reads as true and an empty list as false.
    const Case cases[] = {
        {{}, false, false, -1},
        {{{"configs", configs(true, true, 15)}}, true, true, 15},
        {{{"configs", QVariantMap{{"autoTrackMode", 16}}}}, false, false, -1},
        {{{"configs", QVariantMap{{"autoTrackMode", -2}}}}, false, false, -1},
        {{{"configs", QVariantMap{{"autoTrackMode", 0}, {"disableSDK", "1"}, {"disableDebugMode", QVariantList{}}}}},
         true, false, 0},
    };
    for (const Case& c : cases) {
        const ZASDKRemoteConfig config(c.dict);
        EXPECT_EQ(config.disableSDK, c.disableSDK);
        EXPECT_EQ(config.disableDebugMode, c.disableDebugMode);
        EXPECT_EQ(config.autoTrackMode, c.mode);
    }
    // The description ends with the version and the three members, with booleans written as 0 or
    // 1.
    EXPECT_TRUE(ZASDKRemoteConfig(QVariantMap{{"v", "3"}}).description().endsWith(",v=3,disableSDK=0,disableDebugMode=0,autoTrackMode=-1"));
}

TEST_F(RemoteConfig, FetchedDocumentIsStoredAndAppliedAtTheNextStart)
{
    // Mode 16 is out of range, so the test can tell storing, which keeps it, from applying, which
    // refuses it.
    publish(R"({"v":"3","configs":{"disableSDK":false,"disableDebugMode":true,"autoTrackMode":16}})");
    {
        auto sdk = make(collectorUrl(), CorvantisAnalyticsDebugAndTrack);
        // A debug mode switches logging on, so it is silenced again after make.
        ZALogger::enableLog(false);
        fetchOnce(*sdk);
        // The stored copy is the document as fetched, 16 included.
        EXPECT_EQ(stored(), (QVariantMap{{"v", "3"}, {"configs", configs(false, true, 16)}}));
        EXPECT_TRUE(sdk->remoteConfig()->v.isEmpty()) << "not applied before the next start";
        EXPECT_EQ(sdk->debugMode(), CorvantisAnalyticsDebugAndTrack);
    }
    // A second instance reads the stored record at construction. disableDebugMode=true then forces
    // debug off, and the server URL goes back to the plain collector URL instead of a debug one.
    auto sdk = make(collectorUrl(), CorvantisAnalyticsDebugAndTrack);
    EXPECT_EQ(sdk->remoteConfig()->v, QStringLiteral("3"));
    EXPECT_EQ(sdk->remoteConfig()->autoTrackMode, -1) << "16 is stored but applies as -1";
    EXPECT_EQ(sdk->debugMode(), CorvantisAnalyticsDebugOff);
    EXPECT_EQ(sdk->serverURL(), collectorUrl());

    // The same version answers 304: nothing changes.
    platform::UserDefaults::standard().setObject(QStringLiteral("ZASDKConfig"), QVariantMap{{"v", "3"}, {"configs", configs(true, false, 0)}});
    // The stored version matches the published "3", so the hand-planted record, with disableSDK
    // true, must survive the fetch.
    fetchOnce(*sdk);
    EXPECT_EQ(stored().value("configs").toMap().value("disableSDK").toBool(), true);
}

TEST_F(RemoteConfig, DocumentsThatDoNotParseChangeNothing)
{
    auto sdk = make(collectorUrl());
    const QVariantMap before{{"v", "1"}, {"configs", configs(true, false, 4)}};
    // The bodies are empty, non-JSON, an array, a non-map configs, a body without configs, and a
    // cut-off object. Each is published over a freshly restored record.
    for (const char* body : {"", "not json", "[1,2]", "{\"configs\":5}", "{\"v\":\"9\"}", "{\"configs\":{\"disableSDK\""}) {
        platform::UserDefaults::standard().setObject(QStringLiteral("ZASDKConfig"), before);
        publish(body);
        fetchOnce(*sdk);
        EXPECT_EQ(stored(), before) << body;
    }
    // A refused document also records no event.
    EXPECT_TRUE(queued(*sdk).isEmpty());
}

TEST_F(RemoteConfig, FailuresRetryUpToThreeAttemptsAndSuccessEndsTheChain)
{
    auto sdk = make(collectorUrl());
    // A short interval lets the whole retry chain finish within the waits.
    sdk->setPullSDKConfigurationRetryInterval(0.05);
    sdk->requestFunctionalManagermentConfig();  // nothing published: 404
    // With nothing published, every attempt gets a 404. The chain ends at three requests, and the
    // 300 ms spin shows that no fourth follows.
    ASSERT_TRUE(testsupport::waitUntil([&] { return documentRequests() == 3; }));
    testsupport::spin(std::chrono::milliseconds(300));
    EXPECT_EQ(documentRequests(), 3);
    EXPECT_TRUE(stored().isEmpty());

    sdk->setPullSDKConfigurationRetryInterval(0.5);
    // This chain's first request is the fourth overall. Publishing after it makes a later retry
    // succeed.
    sdk->requestFunctionalManagermentConfig();
    ASSERT_TRUE(testsupport::waitUntil([&] { return documentRequests() == 4; }));
    publish(R"({"configs":{"autoTrackMode":3}})");
    ASSERT_TRUE(testsupport::waitUntil([&] { return !stored().isEmpty(); }));
    // The retry after the publication is the fifth request, or the sixth on a machine slow enough
    // to publish only after it; either way nothing follows a success.
    const int chainEnd = documentRequests();
    EXPECT_TRUE(chainEnd == 5 || chainEnd == 6) << chainEnd;
    testsupport::spin(std::chrono::milliseconds(800));
    EXPECT_EQ(documentRequests(), chainEnd);
    // The published document had no version, so the stored record has none either.
    EXPECT_FALSE(stored().contains("v"));

    // Offline, or a cancelled chain: no request at all.
    setOnline(false);
    sdk->setPullSDKConfigurationRetryInterval(0.05);
    sdk->requestFunctionalManagermentConfig();
    testsupport::spin(std::chrono::milliseconds(300));
    setOnline(true);
    // A delayed request cancelled before its 0.2 delay runs out must send nothing.
    sdk->requestFunctionalManagermentConfigDelay(0.2, 0);
    sdk->cancelRequestFunctionalManagermentConfig();
    testsupport::spin(std::chrono::milliseconds(400));
    EXPECT_EQ(documentRequests(), chainEnd);
}

TEST_F(RemoteConfig, RedirectsAreNotFollowed)
{
    publish(R"({"configs":{"disableSDK":true}})");
    // A bare socket server that answers every request with a 302 pointing at the real document on
    // the service.
    QTcpServer redirector;
    ASSERT_TRUE(redirector.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&redirector, &QTcpServer::newConnection, [&] {
        QTcpSocket* socket = redirector.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            // The request is read and discarded; only the redirect matters.
            socket->readAll();
            socket->write("HTTP/1.1 302 Found\r\nLocation: " + service.baseUrl().toLatin1() +
                          "/config/iOS.conf\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
        });
    });
    auto sdk = make(QStringLiteral("http://127.0.0.1:%1/za?project=velmo").arg(redirector.serverPort()));
    bool done = false, success = true;
    sdk->requestFunctionalManagermentConfigWithCompletion([&](bool ok, const QVariant&) {
        success = ok;
        done = true;
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return done; }));
    EXPECT_FALSE(success);
    // The fetch reports failure, and the service logs no request, so the redirect was not
    // followed.
    EXPECT_EQ(documentRequests(), 0);
}

TEST_F(RemoteConfig, SwitchingOffIsReportedOnceAndSilencesTheLibrary)
{
    publish(R"({"v":"off","configs":{"disableSDK":true}})");
    auto sdk = make(collectorUrl());
    // The fetch stores the disabling document and sends one report. The instance itself stays
    // enabled until the record is applied.
    fetchOnce(*sdk);
    settle(*sdk);
    settle(*sdk);  // the report is flushed at once
    QFile collected(QDir(service.dataDir()).filePath(QStringLiteral("analytics.jsonl")));
    ASSERT_TRUE(collected.open(QIODevice::ReadOnly));
    // The report's event name appears exactly once among the collected records.
    EXPECT_EQ(collected.readAll().count(CorvantisAnalyticsSDK::remoteDisableEventName().toUtf8()), 1);
    EXPECT_FALSE(sdk->isDisabledRemotely());

    // Applies the stored record directly, as a restart would.
    sdk->setSDKWithRemoteConfigDict(stored());
    EXPECT_TRUE(sdk->isDisabledRemotely());
    // A fetch while disabled is still allowed to run; what follows checks that nothing is
    // recorded.
    fetchOnce(*sdk);
    sdk->track(QStringLiteral("ignored"));
    sdk->people()->set({{"a", 1}});
    EXPECT_TRUE(queued(*sdk).isEmpty());
    EXPECT_FALSE(sdk->isAutoTrackEnabled());
    EXPECT_TRUE(sdk->isAutoTrackEventTypeIgnored(CorvantisAnalyticsEventTypeAppClick));

    // A start with the stored document: disabled from the outset.
    sdk.reset();
    // A new instance reads the stored record at construction and starts disabled.
    auto again = make(collectorUrl());
    EXPECT_TRUE(again->isDisabledRemotely());
}

// Documents that never end or announce a gigabyte: each attempt fails at once without holding
// the document in memory, the chain retries as after any failure, and the stored document stays.
TEST_F(RemoteConfig, OversizedDocumentsFailAndAreRetried)
{
    using Reply = testsupport::HostileHttpServer::Reply;
    // The three hostile replies: a huge announced length, an endless chunked body, and an endless
    // body with no length.
    const std::pair<Reply, const char*> cases[] = {
        {Reply::HugeLength, "1 GiB announced"},
        {Reply::EndlessChunked, "endless chunked body"},
        {Reply::EndlessUnsized, "endless body without a length"},
    };
    // 1 MiB. Peak memory growth during one fetch must stay below this plus 16 MiB of slack.
    const qint64 cap = 1024 * 1024;
    const QVariantMap before{{"v", "1"}, {"configs", configs(false, false, 4)}};
    for (const auto& [reply, name] : cases) {
        SCOPED_TRACE(name);
        testsupport::HostileHttpServer host(reply);
        ASSERT_TRUE(host.isListening());
        platform::UserDefaults::standard().setObject(QStringLiteral("ZASDKConfig"), before);
        auto sdk = make(host.url(QStringLiteral("/za?project=velmo")));

        // Resident memory before the fetch. The reset that follows makes the later high-water mark
        // cover only this fetch.
        const qint64 rss = testsupport::processStatusBytes("VmRSS");
        ASSERT_TRUE(testsupport::resetPeakResidentMemory());
        bool done = false, success = true;
        sdk->requestFunctionalManagermentConfigWithCompletion([&](bool ok, const QVariant&) {
            success = ok;
            done = true;
        });
        ASSERT_TRUE(testsupport::waitUntil([&] { return done; }));
        const qint64 peak = testsupport::processStatusBytes("VmHWM");
        EXPECT_FALSE(success);
        EXPECT_LT(peak - rss, cap + 16 * 1024 * 1024) << "peak " << peak << " from " << rss;
        EXPECT_TRUE(testsupport::waitUntil([&] { return host.openConnections() == 0; }))
            << "the connection is dropped at once";

        sdk->setPullSDKConfigurationRetryInterval(0.05);
        sdk->requestFunctionalManagermentConfig();
        // One request from the first fetch plus three attempts of the chain make four.
        ASSERT_TRUE(testsupport::waitUntil([&] { return host.requests() == 4; })) << "three attempts after the first";
        EXPECT_TRUE(testsupport::waitUntil([&] { return host.openConnections() == 0; }));
        EXPECT_EQ(stored(), before);
        // Ends the chain before the host is destroyed at the end of the iteration.
        sdk->cancelRequestFunctionalManagermentConfig();
    }
}
