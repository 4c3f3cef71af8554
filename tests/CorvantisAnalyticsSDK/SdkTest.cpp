/*
 * Tests the core analytics object directly: defaults and setter limits, server URL derivation by
 * debug mode, names and platform queries, identifiers and their persistence, login and identify
 * rules, super properties, damaged archives, the message queue, location and the shared instance.
 * The Sdk fixture forces reachability to "not reachable" for each test and restores it afterwards.
 * It also gives each test its own ScopedHome, so state files start fresh. make builds an instance
 * with logging off. settle drains the serial queue so that queued identity and property writes are
 * finished before a check. archived reads a state file back through the object's own unarchiving.
 */
#include "CorvantisAnalyticsSDK/CorvantisAnalyticsSDK.h"
#include "CorvantisAnalyticsSDK/ZAKeyChainItemWrapper.h"
#include "CorvantisAnalyticsSDK/ZAReachability.h"
#include "CorvantisAnalyticsSDK/ZAServerUrl.h"
#include "LogCapture.h"
#include "platform/Dispatch.h"
#include "platform/Paths.h"
#include "support/TestSupport.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <atomic>
#include <gtest/gtest.h>
#include <sys/stat.h>

using testsupport::waitUntil;

namespace {

// Default collector URL; its query names the project velmo.
const QString kUrl = QStringLiteral("https://collect.example.com/za?project=velmo");

class Sdk : public ::testing::Test {
protected:
    // Sign-ups flush at once; offline, nothing leaves for the collector's address.
    Sdk() { ZAReachability::overrideStatusForTesting(ZANotReachable); }
    // Lifts the override so later tests see the real reachability.
    ~Sdk() override { ZAReachability::overrideStatusForTesting(std::nullopt); }

    std::unique_ptr<CorvantisAnalyticsSDK> make(qint64 debugMode = CorvantisAnalyticsDebugOff, const QString& url = kUrl)
    {
        // Passes an empty launch-options map; only the URL and debug mode vary between tests.
        auto sdk = std::make_unique<CorvantisAnalyticsSDK>(url, QVariantMap(), debugMode);
        ZALogger::enableLog(false);  // debug modes switch it on
        return sdk;
    }
    // Lets queued identity and property work finish.
    static void settle(CorvantisAnalyticsSDK& sdk) { sdk.serialQueue().drain(); }

    // Reads the same file the object writes, for example corvantisAnalytics-distinct_id.plist in
    // the library directory.
    QVariant archived(CorvantisAnalyticsSDK& sdk, const char* name)
    {
        return sdk.unarchiveFromFile(sdk.filePathForData(QString::fromLatin1(name)));
    }

    // Gives each test a fresh home, so files left by an earlier test are not read.
    testsupport::ScopedHome home;
};

// Accepts only upper-case hex UUIDs in 8-4-4-4-12 groups.
bool isUuid(const QString& s)
{
    static const QRegularExpression re(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    return re.match(s).hasMatch();
}

}  // namespace

TEST_F(Sdk, DefaultsAndSetUpRules)
{
    auto sdk = make();
    EXPECT_EQ(sdk->flushBulkSize(), 100u);
    EXPECT_EQ(sdk->flushInterval(), 15000u);
    EXPECT_EQ(sdk->getMaxCacheSize(), 10000u);
    EXPECT_EQ(sdk->networkTypePolicy(), 8);
    EXPECT_EQ(sdk->pullSDKConfigurationRetryMaxCount(), 3u);
    EXPECT_TRUE(sdk->flushBeforeEnterBackground());
    EXPECT_TRUE(sdk->showDebugAlertView());
    EXPECT_FALSE(sdk->autoTrack());

    enum Setting { Bulk, Interval, Cache };
    struct Case {
        Setting setting;
        quint64 start, value, expected;
    };
    // Bulk size has a floor of 50: 30 and 0 both become 50. Interval has a floor of 5000: 1000
    // becomes 5000. For cache size, 0 leaves the value unchanged (20000 stays 20000), while 500 is
    // raised to 10000.
    const Case cases[] = {
        {Bulk, 100, 30, 50},         {Bulk, 100, 50, 50},          {Bulk, 50, 100, 100},
        {Bulk, 100, 0, 50},          {Interval, 15000, 1000, 5000}, {Interval, 15000, 5000, 5000},
        {Interval, 15000, 60000, 60000}, {Cache, 20000, 500, 10000}, {Cache, 20000, 0, 20000},
        {Cache, 10000, 0, 10000},    {Cache, 10000, 25000, 25000},
    };
    for (const Case& c : cases) {
        auto set = [&](quint64 v) {
            switch (c.setting) {
            case Bulk: sdk->setFlushBulkSize(v); break;
            case Interval: sdk->setFlushInterval(v); break;
            case Cache: sdk->setMaxCacheSize(v); break;
            }
        };
        auto get = [&] {
            switch (c.setting) {
            case Bulk: return sdk->flushBulkSize();
            case Interval: return sdk->flushInterval();
            case Cache: return sdk->getMaxCacheSize();
            }
            // Reached only if the switch falls through; it keeps every path returning a value.
            return quint64(0);
        };
        set(c.start);
        ASSERT_EQ(get(), c.start);
        set(c.value);
        EXPECT_EQ(get(), c.expected) << "setting " << c.setting << " to " << c.value;
    }

    // The project comes from the collector URL's query, "default" without one.
    EXPECT_EQ(ZAServerUrl(make(0, QStringLiteral("https://c.example.com/za"))->serverURL()).project,
              QStringLiteral("default"));
    EXPECT_EQ(ZAServerUrl(sdk->serverURL()).project, QStringLiteral("velmo"));
}

TEST_F(Sdk, ServerUrlFollowsTheDebugMode)
{
    struct Case {
        const char* url;
        qint64 mode;
        const char* expected;
    };
    // Modes 1 and 2 replace the last path segment with "debug" and keep the query. A trailing
    // slash drops its empty segment too, so /a/b/ becomes /a/debug. A bare host gets /debug, and
    // an empty URL stays empty.
    const Case cases[] = {
        {"https://c.example.com/za?project=p", 0, "https://c.example.com/za?project=p"},
        {"https://c.example.com/za?project=p", 1, "https://c.example.com/debug?project=p"},
        {"https://c.example.com/za?project=p", 2, "https://c.example.com/debug?project=p"},
        {"https://c.example.com/a/b/", 1, "https://c.example.com/a/debug"},
        {"https://c.example.com", 1, "https://c.example.com/debug"},
        {"", 1, ""},
    };
    for (const Case& c : cases) {
        auto sdk = make(c.mode, QString::fromLatin1(c.url));
        EXPECT_EQ(sdk->serverURL(), QString::fromLatin1(c.expected)) << c.url << " mode " << c.mode;
        EXPECT_EQ(sdk->originServerUrl(), QString::fromLatin1(c.url));
        EXPECT_EQ(sdk->debugMode(), c.mode);
    }

    auto sdk = make(CorvantisAnalyticsDebugOnly);
    // Logging is switched on first, so the check below shows that disableDebugMode turns it off.
    ZALogger::enableLog(true);
    sdk->disableDebugMode();
    EXPECT_EQ(sdk->debugMode(), CorvantisAnalyticsDebugOff);
    EXPECT_EQ(sdk->serverURL(), kUrl);
    EXPECT_FALSE(ZALogger::isLoggerEnabled());
    // configDebugModeServerUrl derives the URL again from the original collector URL. With debug
    // off, that replaces the hand-set address with kUrl.
    sdk->setServerURL(QStringLiteral("https://elsewhere.example/x"));
    sdk->configDebugModeServerUrl();
    EXPECT_EQ(sdk->serverURL(), kUrl);

    LogCapture log(true);
    // Built directly rather than through make, so the warning about an underscore in the host is
    // logged in debug mode.
    auto underscore = std::make_unique<CorvantisAnalyticsSDK>(QStringLiteral("https://c_x.example.com/za"), QVariantMap(),
                                                               CorvantisAnalyticsDebugOnly);
    EXPECT_TRUE(log.contains(QStringLiteral("contains '_'  is not recommend")));
}

TEST_F(Sdk, NamesTextsAndPlatformQueries)
{
    auto sdk = make();
    // Any value outside 0 to 2, here 3, names "Unknown".
    const std::pair<qint64, const char*> modes[] = {{0, "DebugOff"}, {1, "DebugOnly"}, {2, "DebugAndTrack"}, {3, "Unknown"}};
    for (const auto& [mode, name] : modes)
        EXPECT_EQ(sdk->debugModeToString(mode), QString::fromLatin1(name));
    // Only "WIFI" maps to a network type, 8. Every other text shown, including "4G", gives 0.
    const std::pair<const char*, qint64> types[] = {{"WIFI", 8}, {"NULL", 0}, {"UNKNOWN", 0}, {"4G", 0}};
    for (const auto& [text, type] : types)
        EXPECT_EQ(sdk->toNetworkType(QString::fromLatin1(text)), type);
    const QString state = CorvantisAnalyticsSDK::getNetWorkStates();
    EXPECT_TRUE(state == QLatin1String("WIFI") || state == QLatin1String("NULL"));

    EXPECT_EQ(sdk->libVersion(), QStringLiteral("1.0.4"));
    EXPECT_FALSE(sdk->deviceModel().isEmpty());
    EXPECT_FALSE(CorvantisAnalyticsSDK::getUserAgent().isEmpty());
    // Two calls in a row must differ, since each one draws a new UUID.
    const QString a = CorvantisAnalyticsSDK::getUniqueHardwareId(), b = CorvantisAnalyticsSDK::getUniqueHardwareId();
    EXPECT_TRUE(isUuid(a)) << a.toStdString();
    EXPECT_NE(a, b) << "without an advertising identifier each call draws a new id";

    const quint64 now = CorvantisAnalyticsSDK::getCurrentTime();
    // Current time in milliseconds, within one second of Qt's clock.
    EXPECT_NEAR(double(now), double(QDateTime::currentMSecsSinceEpoch()), 1000.0);
    const quint64 up1 = CorvantisAnalyticsSDK::getSystemUpTime();
    EXPECT_GT(up1, 0u);
    EXPECT_GE(CorvantisAnalyticsSDK::getSystemUpTime(), up1);

    // State files are named corvantisAnalytics-<name>.plist in the library directory.
    EXPECT_EQ(sdk->filePathForData(QStringLiteral("message-v2")),
              platform::paths::library() + QStringLiteral("/corvantisAnalytics-message-v2.plist"));

    // With encoding on, the cookie is kept percent-encoded, with non-ASCII text as UTF-8 bytes.
    // getCookieWithDecode(false) returns that stored form, and true decodes it back.
    sdk->setCookie(QStringLiteral("a=b; c/d+e?中"), true);
    EXPECT_EQ(sdk->getCookieWithDecode(false), QStringLiteral("a%3Db%3B%20c%2Fd%2Be%3F%E4%B8%AD"));
    EXPECT_EQ(sdk->getCookieWithDecode(true), QStringLiteral("a=b; c/d+e?中"));
    // With encoding off, the text is kept as given.
    sdk->setCookie(QStringLiteral("plain=1"), false);
    EXPECT_EQ(sdk->getCookieWithDecode(false), QStringLiteral("plain=1"));
}

TEST_F(Sdk, DebugWarningsCountUpToThree)
{
    auto off = make();
    // With debug off, no warning is counted.
    off->showDebugModeWarning(QStringLiteral("x"), true);
    testsupport::spin(std::chrono::milliseconds(20));
    EXPECT_EQ(off->debugAlertViewHasShownNumber(), 0);

    auto sdk = make(CorvantisAnalyticsDebugAndTrack);  // construction raises the first one
    ASSERT_TRUE(waitUntil([&] { return sdk->debugAlertViewHasShownNumber() == 1; }));
    // Five more warnings, but the count stops at three.
    for (int i = 0; i < 5; ++i)
        sdk->showDebugModeWarning(QStringLiteral("x"), false);
    // The counts are taken on the main thread, in order: a marker queued after them comes last.
    std::atomic<bool> counted{false};
    platform::dispatchMain([&counted] { counted = true; });
    ASSERT_TRUE(waitUntil([&] { return counted.load(); }));
    EXPECT_EQ(sdk->debugAlertViewHasShownNumber(), 3);
    // alertView(0) lowers the count from 3 to 2.
    sdk->alertView(0);
    EXPECT_EQ(sdk->debugAlertViewHasShownNumber(), 2);
    // alertView(1) switches the warnings off, so the next one leaves the count at 2.
    sdk->alertView(1);
    EXPECT_FALSE(sdk->showDebugAlertView());
    sdk->showDebugModeWarning(QStringLiteral("x"), false);
    testsupport::spin(std::chrono::milliseconds(20));
    EXPECT_EQ(sdk->debugAlertViewHasShownNumber(), 2);
}

TEST_F(Sdk, DebugCallbackPostsTheBestIdToTheDebugUrl)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QByteArray request;
    // A minimal server that collects the request until the headers and the announced body length
    // have arrived, then answers 200 and closes.
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket* socket = server.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, [&, socket] {
            request += socket->readAll();
            const qsizetype headerEnd = request.indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            const QRegularExpression lengthRe(QStringLiteral("Content-Length: (\\d+)"),
                                              QRegularExpression::CaseInsensitiveOption);
            const auto m = lengthRe.match(QString::fromLatin1(request.left(headerEnd)));
            // Body bytes so far are the size minus the headers and the blank line; fewer than
            // announced means wait for more.
            if (m.hasMatch() && request.size() - headerEnd - 4 < m.captured(1).toInt())
                return;
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
        });
    });

    const QString url = QStringLiteral("http://127.0.0.1:%1/za?project=p").arg(server.serverPort());
    auto sdk = std::make_unique<CorvantisAnalyticsSDK>(url, QVariantMap(), CorvantisAnalyticsDebugOnly);
    LogCapture log(true);
    // After login, the best id is the login id, and that is what the callback must post.
    sdk->login(QStringLiteral("user-7"));
    // Extra parameters go into the debug URL's query, percent-encoded: "a b" becomes a%20b.
    sdk->debugModeCallBackWithParams({{QStringLiteral("device"), QStringLiteral("a b")}});
    ASSERT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("config debugMode CallBack success")); }))
        << request.constData();
    EXPECT_TRUE(request.startsWith("POST /debug?project=p&device=a%20b HTTP/1.1")) << request.constData();
    const QByteArray body = request.mid(request.indexOf("\r\n\r\n") + 4);
    EXPECT_EQ(QJsonDocument::fromJson(body).object().value("distinct_id").toString(), QStringLiteral("user-7"));
}

TEST_F(Sdk, FirstStartMakesAnIdAndKeepsItInBothPlaces)
{
    auto sdk = make();
    // With no stored id, the first start makes a UUID and writes it to both the keychain and the
    // distinct_id archive.
    const QString id = sdk->distinctId();
    EXPECT_TRUE(isUuid(id));
    EXPECT_EQ(ZAKeyChainItemWrapper::storedUdid(), id);
    EXPECT_EQ(archived(*sdk, "distinct_id").toString(), id);
    EXPECT_EQ(sdk->anonymousId(), id);
    EXPECT_EQ(sdk->getBestId(), id);
    // The first day is today's date as yyyy-MM-dd, so this first start is also the first day.
    EXPECT_EQ(sdk->firstDay(), QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
    EXPECT_TRUE(sdk->isFirstDay());
    EXPECT_TRUE(sdk->loginId().isNull());

    sdk.reset();
    // The restart reads the stored id instead of drawing a new one.
    EXPECT_EQ(make()->distinctId(), id) << "the same id after a restart";
}

TEST_F(Sdk, KeychainIdWinsOverTheArchiveAndRewritesIt)
{
    {
        auto sdk = make();
        sdk->identify(QStringLiteral("B"));
        settle(*sdk);
        EXPECT_EQ(sdk->distinctId(), QStringLiteral("B"));
        EXPECT_EQ(archived(*sdk, "distinct_id").toString(), QStringLiteral("B"));
    }
    // Put a different id into the keychain only, leaving "B" in the archive.
    ASSERT_EQ(ZAKeyChainItemWrapper::saveUdid(QStringLiteral("A")), QStringLiteral("A"));
    auto sdk = make();
    // At start the keychain's "A" wins and is written over the archive.
    EXPECT_EQ(sdk->distinctId(), QStringLiteral("A"));
    EXPECT_EQ(archived(*sdk, "distinct_id").toString(), QStringLiteral("A"));
}

TEST_F(Sdk, ArchivedIdIsCopiedBackToAnEmptyKeychain)
{
    {
        auto sdk = make();
        sdk->identify(QStringLiteral("kept"));
        settle(*sdk);
    }
    // Empty the keychain, leaving "kept" only in the archive.
    ASSERT_TRUE(ZAKeyChainItemWrapper::deletePasswordWithAccount(ZAKeyChainItemWrapper::udidAccount(),
                                                                 ZAKeyChainItemWrapper::udidService()));
    auto sdk = make();
    EXPECT_EQ(sdk->distinctId(), QStringLiteral("kept"));
    // The archived id is written back into the keychain.
    EXPECT_EQ(ZAKeyChainItemWrapper::storedUdid(), QStringLiteral("kept"));
}

TEST_F(Sdk, StateFilesAreOwnerOnlyWhateverTheUmaskAndAnEarlierMode)
{
    // Sets umask 022, under which new files would normally be readable by group and others, and
    // puts back the earlier mask when the test ends.
    struct Umask {
        mode_t previous = ::umask(022);
        ~Umask() { ::umask(previous); }
    } wide;
    {
        auto sdk = make();
        sdk->login(QStringLiteral("someone"));
        settle(*sdk);
        // A file an earlier run left readable to others is tightened by its next rewrite.
        QFile::setPermissions(sdk->filePathForData(QStringLiteral("distinct_id")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        // Rewrites distinct_id, which must bring it back to 0600.
        sdk->identify(QStringLiteral("other"));
        settle(*sdk);
    }
    const QDir library(platform::paths::library());
    // Every state file is checked, not only the three named ones below.
    const QStringList names = library.entryList({QStringLiteral("corvantisAnalytics-*")}, QDir::Files);
    for (const char* name : {"distinct_id", "login_id", "first_day"})
        EXPECT_TRUE(names.contains(QStringLiteral("corvantisAnalytics-%1.plist").arg(QLatin1String(name)))) << name;
    for (const QString& name : names) {
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(library.filePath(name)).constData(), &info), 0) << name.toStdString();
        // Only the permission bits matter; each file must be owner read and write.
        EXPECT_EQ(info.st_mode & 0777, 0600u) << name.toStdString();
    }
}

TEST_F(Sdk, LoginRules)
{
    auto sdk = make();
    const QString anonymous = sdk->distinctId();
    LogCapture log(true);

    // A blank login id is refused, leaves no login id, and logs why.
    sdk->login(QString());
    EXPECT_TRUE(sdk->loginId().isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("cannot login blank login_id")));
    // 256 characters is one over the limit and is refused; 255 is accepted below.
    sdk->login(QString(256, u'x'));
    EXPECT_TRUE(sdk->loginId().isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("max length of login_id is 255")));

    const QString longest(255, u'y');
    sdk->login(longest);
    EXPECT_EQ(sdk->loginId(), longest);
    // Login keeps the anonymous id as the original id and makes the login id the best id.
    EXPECT_EQ(sdk->originalId(), anonymous);
    EXPECT_EQ(sdk->getBestId(), longest);

    sdk->logout();
    EXPECT_TRUE(sdk->loginId().isEmpty());
    EXPECT_EQ(sdk->getBestId(), anonymous);

    // An id equal to the anonymous id is taken without a sign-up.
    sdk->setOriginalId(QStringLiteral("untouched"));
    sdk->login(anonymous);
    EXPECT_EQ(sdk->loginId(), anonymous);
    EXPECT_EQ(sdk->originalId(), QStringLiteral("untouched"));

    // Login and logout are both persisted, so each survives a restart.
    sdk->login(QStringLiteral("42"));
    sdk.reset();
    auto again = make();
    EXPECT_EQ(again->loginId(), QStringLiteral("42")) << "the login id survives a restart";
    again->logout();
    again.reset();
    EXPECT_TRUE(make()->loginId().isEmpty()) << "and so does the logout";
}

TEST_F(Sdk, IdentifyAndResetAnonymousId)
{
    auto sdk = make();
    const QString first = sdk->distinctId();
    LogCapture log(true);
    // A blank id is refused; the distinct id stays the same.
    sdk->identify(QString());
    settle(*sdk);
    EXPECT_EQ(sdk->distinctId(), first);
    EXPECT_TRUE(log.contains(QStringLiteral("cannot identify blank distinct id")));

    const QString longId(300, u'z');
    // Ids over 255 characters get a warning but are still used, and the previous id becomes the
    // original id.
    sdk->identify(longId);
    settle(*sdk);
    EXPECT_EQ(sdk->distinctId(), longId) << "an over-long id is logged and still used";
    EXPECT_EQ(sdk->originalId(), first);
    EXPECT_TRUE(log.contains(QStringLiteral("max length of distinct_id is 255")));
    // Identify also updates the keychain copy.
    EXPECT_EQ(ZAKeyChainItemWrapper::storedUdid(), longId);

    // A new anonymous UUID replaces the id and is archived.
    sdk->resetAnonymousId();
    EXPECT_TRUE(isUuid(sdk->distinctId()));
    EXPECT_EQ(archived(*sdk, "distinct_id").toString(), sdk->distinctId());

    // With the distinct id cleared, getBestId makes and stores a new anonymous id.
    sdk->setDistinctId(QString());
    const QString best = sdk->getBestId();
    EXPECT_TRUE(isUuid(best)) << "with no id at all a new anonymous id is made";
    EXPECT_EQ(sdk->distinctId(), best);
}

TEST_F(Sdk, SuperPropertiesReplaceSameLetteredKeysAndSurviveARestart)
{
    // A fixed instant with milliseconds, to show that the time survives the archive round trip in
    // full.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1714539845123);
    {
        auto sdk = make();
        sdk->registerSuperProperties({{QStringLiteral("Level"), 1}, {QStringLiteral("keep"), QStringLiteral("k")}});
        // Keys match regardless of case: "level" replaces "Level" and takes its value, 2.
        sdk->registerSuperProperties({{QStringLiteral("level"), 2}});
        settle(*sdk);
        EXPECT_EQ(sdk->currentSuperProperties(),
                  (QVariantMap{{QStringLiteral("level"), 2}, {QStringLiteral("keep"), QStringLiteral("k")}}));

        sdk->registerSuperProperties({{QStringLiteral("when"), when},
                                      {QStringLiteral("tags"), QVariant::fromValue(QSet<QString>{QStringLiteral("t")})},
                                      {QStringLiteral("list"), QStringList{QStringLiteral("a"), QStringLiteral("b")}},
                                      {QStringLiteral("gone"), 1.5}});
        sdk->unregisterSuperProperty(QStringLiteral("gone"));
        // Removes "keep" through its upper-case spelling "KEEP"; the value given is ignored.
        sdk->unregisterSameLetterSuperProperties({{QStringLiteral("KEEP"), 0}});
        settle(*sdk);
    }
    auto sdk = make();
    const QVariantMap props = sdk->currentSuperProperties();
    // QVariantMap keeps its keys sorted, so this also shows that only these four survived the
    // restart.
    EXPECT_EQ(props.keys(), (QStringList{QStringLiteral("level"), QStringLiteral("list"), QStringLiteral("tags"),
                                         QStringLiteral("when")}));
    // Date-time, string set and string list each come back from the archive with their own type.
    EXPECT_EQ(props.value("when").toDateTime(), when);
    EXPECT_EQ(props.value("tags").value<QSet<QString>>(), QSet<QString>{QStringLiteral("t")});
    EXPECT_EQ(props.value("list").toStringList(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));

    sdk->unregisterSuperPropertys({QStringLiteral("list"), QStringLiteral("tags")});
    settle(*sdk);
    EXPECT_EQ(sdk->currentSuperProperties().keys(), (QStringList{QStringLiteral("level"), QStringLiteral("when")}));
    sdk->clearSuperProperties();
    settle(*sdk);
    EXPECT_TRUE(sdk->currentSuperProperties().isEmpty());
    sdk.reset();
    EXPECT_TRUE(make()->currentSuperProperties().isEmpty());

    auto dynamic = make();
    // The block is stored rather than called; the check below calls it.
    dynamic->registerDynamicSuperProperties([] { return QVariant(QVariantMap{{QStringLiteral("d"), 1}}); });
    settle(*dynamic);
    ASSERT_TRUE(dynamic->dynamicSuperProperties());
    EXPECT_EQ(dynamic->dynamicSuperProperties()().toMap().value("d"), 1);
}

TEST_F(Sdk, DamagedArchivesReadAsNothing)
{
    {
        auto sdk = make();
        sdk->login(QStringLiteral("7"));
        sdk->registerSuperProperties({{QStringLiteral("a"), 1}});
        settle(*sdk);
    }
    auto probe = make();
    // Overwrite three archives with text that cannot be unarchived.
    for (const char* name : {"login_id", "super_properties", "first_day"}) {
        QFile f(probe->filePathForData(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("garbage that is no archive");
    }
    probe.reset();
    auto sdk = make();
    EXPECT_TRUE(sdk->loginId().isEmpty());
    EXPECT_TRUE(sdk->currentSuperProperties().isEmpty());
    // A damaged first_day is replaced by today's date.
    EXPECT_EQ(sdk->firstDay(), QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))) << "a new first day";
}

TEST_F(Sdk, QueuedRecordsSurviveARestartAndADamagedQueueIsReplaced)
{
    {
        auto sdk = make();
        ASSERT_TRUE(sdk->messageQueue());
        for (int i = 0; i < 4; ++i) {
            // Records are added on the serial queue, as the object itself does, and settle waits
            // for them.
            sdk->serialQueue().async([&sdk, i] {
                sdk->messageQueue()->addObejct({{QStringLiteral("n"), i}}, QStringLiteral("Post"));
            });
        }
        settle(*sdk);
    }
    {
        auto sdk = make();
        ASSERT_TRUE(sdk->messageQueue());
        // The four records were written to disk and are read back by the new instance.
        EXPECT_EQ(sdk->messageQueue()->count(), 4);
        const QString path = sdk->filePathForData(QStringLiteral("message-v2"));
        sdk.reset();
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // 2048 filler bytes, so the file is no longer a readable queue.
        f.write(QByteArray(2048, '\x5a'));
    }
    auto sdk = make();
    ASSERT_TRUE(sdk->messageQueue());
    // The damaged queue is replaced by an empty one that still takes records.
    EXPECT_EQ(sdk->messageQueue()->count(), 0);
    sdk->messageQueue()->addObejct({{QStringLiteral("n"), 1}}, QStringLiteral("Post"));
    EXPECT_EQ(sdk->messageQueue()->sqliteCount(), 1);
}

TEST_F(Sdk, QueueFollowsItsOwnersCacheSize)
{
    auto sdk = make();
    // Raised above the default 10000, so a limit read from the queue's own default would drop
    // rows.
    sdk->setMaxCacheSize(20000);
    auto* q = sdk->messageQueue();
    ASSERT_TRUE(q);
    // Ten thousand rows through the queue are below the owner's raised limit: nothing is dropped.
    for (int i = 0; i < 10001; ++i)
        q->addObejct({{QStringLiteral("n"), i}}, QStringLiteral("Post"));
    EXPECT_EQ(q->count(), 10001);
}

TEST_F(Sdk, LocationTrackingStaysOffWithoutLocationServices)
{
    auto sdk = make();
    sdk->enableTrackGPSLocation(true);
    EXPECT_TRUE(sdk->locationConfig().enableGPSLocation());
    ASSERT_TRUE(sdk->locationManager());
    // The setting is on, yet no updates start, because location services are unavailable.
    EXPECT_FALSE(sdk->locationManager()->isUpdatingLocation());
    EXPECT_FALSE(sdk->locationConfig().coordinate().isValid());

    // A coordinate that arrives is kept for events.
    sdk->locationManager()->locationManager(QList<ZALocationCoordinate>{{31.2, 121.5}});
    EXPECT_DOUBLE_EQ(sdk->locationConfig().coordinate().latitude, 31.2);

    std::atomic<bool> done{false};
    platform::dispatchBackground([&] {
        // The setting changes asynchronously, so the wait below covers both the call and its
        // effect.
        sdk->enableTrackGPSLocation(false);  // from another thread: applied on the main thread
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done && !sdk->locationConfig().enableGPSLocation(); }));
}

TEST(SdkShared, OneInstanceWhicheverEntryComesFirst)
{
    testsupport::ScopedHome home;
    // With a fresh home, no shared instance exists yet.
    EXPECT_EQ(CorvantisAnalyticsSDK::sharedInstance(), nullptr);
    auto* first = CorvantisAnalyticsSDK::sharedInstanceWithServerURLAndDebugMode(kUrl, CorvantisAnalyticsDebugOff);
    ASSERT_TRUE(first);
    // Gone with the test, and with the home it was made in: later tests that import helper events
    // would otherwise record them into this object instead of their own.
    const std::unique_ptr<CorvantisAnalyticsSDK> release(first);
    EXPECT_EQ(CorvantisAnalyticsSDK::sharedInstance(), first);
    // Once the instance exists, a later entry with another URL gets the same object, and its URL
    // is not changed.
    EXPECT_EQ(CorvantisAnalyticsSDK::sharedInstanceWithServerURL(QStringLiteral("https://other.example/za"), {}), first);
    EXPECT_EQ(first->serverURL(), kUrl);
    const QString agent = CorvantisAnalyticsSDK::getUserAgent();
    EXPECT_FALSE(agent.isEmpty());
    EXPECT_EQ(first->userAgent(), agent) << "cached on the shared instance";

    // While the remote configuration disables the library, the accessor answers none.
    const auto previous = first->remoteConfig();
    // A record with disableSDK set makes the accessor answer null while the instance still exists.
    first->setRemoteConfig(ZASDKRemoteConfig::configWithDict({{"configs", QVariantMap{{"disableSDK", true}}}}));
    EXPECT_EQ(CorvantisAnalyticsSDK::sharedInstance(), nullptr);
    // Putting back the earlier record makes the accessor answer the instance again.
    first->setRemoteConfig(previous);
    EXPECT_EQ(CorvantisAnalyticsSDK::sharedInstance(), first);
}
