/*
 * Unit tests for the library's standalone helpers: the logger's switch and line form, truncating
 * text by UTF-8 bytes, running a block on the main thread, reachability, the location manager,
 * collector URL parsing and the JSON encoder. Each test calls a helper directly and compares with
 * fixed expected values. The logging tests read written lines through LogCapture, whose argument
 * is the switch state.
 */
#include "CorvantisAnalyticsSDK/ZACommonUtility.h"
#include "CorvantisAnalyticsSDK/ZAJSONUtil.h"
#include "CorvantisAnalyticsSDK/ZALocationManager.h"
#include "CorvantisAnalyticsSDK/ZALogger.h"
#include "CorvantisAnalyticsSDK/ZAReachability.h"
#include "CorvantisAnalyticsSDK/ZAServerUrl.h"
#include "LogCapture.h"
#include "platform/Dispatch.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QSet>
#include <QTimeZone>
#include <algorithm>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

TEST(ZALogger, WritesOnlyWhileSwitchedOnInTheLibraryLineForm)
{
    {
        LogCapture off(false);
        // Level 7 is outside the named levels and must stay quiet as well.
        for (qint64 level : {1, 2, 3, 7})
            ZALogger::log(true, level, __FILE__, "someFunction", 12, QStringLiteral("quiet"));
        ZALog(QStringLiteral("quiet too"));
        EXPECT_TRUE(off.all().isEmpty());
    }
    LogCapture on(true);
    ZALogger::log(false, 7, __FILE__, "someFunction", 42, QStringLiteral("hello"));
    ZALogger::log(false, 2, __FILE__, "other", 1, QStringLiteral("warned"));
    const QStringList lines = on.all();
    ASSERT_EQ(lines.size(), 2);
    // The line carries the level name, the function and the line number, but not the file path.
    EXPECT_EQ(lines[0], QStringLiteral("[ZALog][UNKNOW]  someFunction [line 42]     hello"));
    EXPECT_EQ(lines[1], QStringLiteral("[ZALog][WARN]  other [line 1]     warned"));

    // A switch holds for the very next line, every time.
    for (int i = 0; i < 200; ++i) {
        ZALogger::enableLog(false);
        ZALog(QStringLiteral("right after off"));
        ZALogger::enableLog(true);
        ZALog(QStringLiteral("right after on"));
    }
    const QStringList written = on.all();
    // The leading space in the suffix ensures only whole "right after on" messages are counted.
    EXPECT_EQ(std::count_if(written.cbegin(), written.cend(),
                            [](const QString& line) { return line.endsWith(QStringLiteral(" right after on")); }),
              200);
    EXPECT_FALSE(on.contains(QStringLiteral("right after off")));
}

TEST(ZALogger, LevelNames)
{
    // Levels 0 and 7 both fall outside 1 to 3 and get the same name.
    const std::pair<qint64, const char*> cases[] = {{1, "INFO"}, {2, "WARN"}, {3, "ERROR"}, {0, "UNKNOW"}, {7, "UNKNOW"}};
    for (const auto& [level, name] : cases)
        EXPECT_EQ(ZALogger::descriptionForLevel(level), QString::fromLatin1(name)) << level;
}

TEST(ZACommonUtility, SubByteStringCutsBackToAWholeCharacter)
{
    struct Case {
        QString text;
        qint64 bytes;
        QString expected;
    };
    const QString cjk = QString::fromUtf8("中文");  // 3 bytes each
    // A cut inside a character drops that character: two bytes of "aé" keep "a" and five bytes of
    // the CJK pair keep the first. When no whole character fits, as with 2 bytes of the pair or 3
    // of the emoji, the text comes back unchanged rather than empty.
    const Case cases[] = {
        {QString::fromUtf8("aé"), 2, QStringLiteral("a")},           // é is two bytes
        {QStringLiteral("abcdef"), 4, QStringLiteral("abcd")},
        {cjk, 5, QString::fromUtf8("中")},
        {cjk, 3, QString::fromUtf8("中")},
        {cjk, 2, cjk},                                               // nothing decodes: unchanged
        {QString::fromUtf8("a😀"), 4, QStringLiteral("a")},           // four-byte character cut after 3 bytes
        {QString::fromUtf8("😀"), 3, QString::fromUtf8("😀")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZACommonUtility::subByteString(c.text, c.bytes), c.expected) << c.text.toStdString() << " " << c.bytes;
}

TEST(ZACommonUtility, RunsOnTheMainThreadAndWaits)
{
    bool inline_ = false;
    // Called on the main thread, the block runs inline before the call returns.
    safelyRunOnMainThreadSync([&] { inline_ = platform::isMainThread(); });
    EXPECT_TRUE(inline_);

    std::atomic<bool> onMain{false}, returned{false};
    platform::dispatchBackground([&] {
        safelyRunOnMainThreadSync([&] { onMain = platform::isMainThread(); });
        // Seeing returned and onMain both true shows that the background thread waited for the
        // main thread to run the block.
        returned = true;  // only after the block ran
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return returned.load(); }));
    EXPECT_TRUE(onMain);
}

TEST(ZAReachability, StatusFromFlags)
{
    // networkStatusForFlags is an instance method, so any reachability object serves.
    auto r = ZAReachability::reachabilityForInternetConnection();
    ASSERT_TRUE(r);
    const std::pair<quint32, qint64> cases[] = {
        {0, ZANotReachable},
        {4, ZANotReachable},       // connection required but not reachable
        {2, ZAReachableDirectly},
        {2 | 4, ZAReachableAfterConnecting},
        {2 | 1 | 8, ZAReachableDirectly},
    };
    for (const auto& [flags, status] : cases)
        EXPECT_EQ(r->networkStatusForFlags(flags), status) << flags;
}

TEST(ZAReachability, TargetsAndTheMachineItself)
{
    // An empty host name, a null address or an AF_UNIX address gives no object.
    EXPECT_FALSE(ZAReachability::reachabilityWithHostName(QString()));
    EXPECT_FALSE(ZAReachability::reachabilityWithAddress(nullptr));
    sockaddr unsupported{};
    unsupported.sa_family = AF_UNIX;
    EXPECT_FALSE(ZAReachability::reachabilityWithAddress(&unsupported));

    sockaddr_in loopback{};
    loopback.sin_family = AF_INET;
    // htonl puts the loopback address in network byte order, as sockaddr_in requires.
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto local = ZAReachability::reachabilityWithAddress(reinterpret_cast<sockaddr*>(&loopback));
    ASSERT_TRUE(local);
    EXPECT_EQ(local->currentReachabilityStatus(), ZAReachableDirectly);
    auto byName = ZAReachability::reachabilityWithHostName(QStringLiteral("localhost"));
    ASSERT_TRUE(byName);
    EXPECT_EQ(byName->currentReachabilityStatus(), ZAReachableDirectly);

    // Whatever this machine's network, the answer is one of the defined statuses.
    const qint64 internet = ZAReachability::reachabilityForInternetConnection()->currentReachabilityStatus();
    EXPECT_TRUE(internet == ZANotReachable || internet == ZAReachableDirectly);
}

TEST(ZALocationManager, LocationServicesOffLeavesTrackerIdle)
{
    LogCapture log(true);
    ZALocationManager manager;
    // Location services are off in this environment, so updating never starts and the library logs
    // its notice.
    manager.startUpdatingLocation();
    EXPECT_FALSE(manager.isUpdatingLocation());
    EXPECT_TRUE(log.contains(QString::fromUtf8("设备尚未打开定位服务")));

    std::optional<ZALocationCoordinate> got;
    QString error;
    manager.setUpdateLocationBlock([&](const std::optional<ZALocationCoordinate>& l, const QString& e) {
        got = l;
        error = e;
    });
    // Given several coordinates, the block receives the last one, with a null error.
    manager.locationManager(QList<ZALocationCoordinate>{{1, 2}, {30.5, 120.25}});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->latitude, 30.5);
    EXPECT_TRUE(error.isNull());
    // An error clears the coordinate and passes the message through.
    manager.locationManager(QStringLiteral("denied"));
    EXPECT_FALSE(got);
    EXPECT_EQ(error, QStringLiteral("denied"));

    // A default config has no valid coordinate and GPS location switched off.
    EXPECT_FALSE(ZAGPSLocationConfig().coordinate().isValid());
    EXPECT_FALSE(ZAGPSLocationConfig().enableGPSLocation());
}

TEST(ZAServerUrl, ParsesHostProjectAndToken)
{
    struct Case {
        const char* url;
        const char* host;
        const char* project;
        const char* token;
    };
    // A missing project becomes "default", but an empty one stays empty; percent escapes are
    // decoded, and an empty URL still gets the default project.
    const Case cases[] = {
        {"https://collect.example.com/za", "collect.example.com", "default", ""},
        {"https://collect.example.com/za?project=vel&token=t1", "collect.example.com", "vel", "t1"},
        {"https://c.example.com/za?project=a&project=b", "c.example.com", "b", ""},  // later wins
        {"https://c.example.com/za?other=1", "c.example.com", "default", ""},
        {"https://c.example.com/za?project=", "c.example.com", "", ""},
        {"https://c.example.com/za?project=x%20y", "c.example.com", "x y", ""},
        {"", "", "default", ""},
    };
    for (const Case& c : cases) {
        const ZAServerUrl url(QString::fromLatin1(c.url));
        EXPECT_EQ(url.url, QString::fromLatin1(c.url));
        EXPECT_EQ(url.host, QString::fromLatin1(c.host)) << c.url;
        EXPECT_EQ(url.project, QString::fromLatin1(c.project)) << c.url;
        EXPECT_EQ(url.token, QString::fromLatin1(c.token)) << c.url;
    }
    const ZAServerUrl a(QStringLiteral("https://h.example/za?project=p&token=1"));
    // check compares host and project only, so scheme, path and token differences pass.
    EXPECT_TRUE(a.check(ZAServerUrl(QStringLiteral("http://h.example/other?project=p&token=2"))));
    EXPECT_FALSE(a.check(ZAServerUrl(QStringLiteral("https://h.example/za?project=q"))));
    EXPECT_FALSE(a.check(ZAServerUrl(QStringLiteral("https://g.example/za?project=p"))));
}

TEST(ZAJSONUtil, EncodesRecordValuesCompactly)
{
    ZAJSONUtil json;
    const QDateTime date(QDate(2024, 5, 1), QTime(5, 4, 5, 123), QTimeZone::utc());
    struct Case {
        QVariant value;
        const char* expected;
    };
    // Whole doubles lose their ".0", small values are written without an exponent,
    // 12345678901234567.5 becomes the nearest double 12345678901234568, and the largest quint64
    // stays exact.
    const Case cases[] = {
        {QVariant(1.5), "1.5"},
        {QVariant(qint64(42)), "42"},
        {QVariant(42.0), "42"},
        {QVariant(0.1), "0.1"},
        {QVariant(1.5e-7), "0.00000015"},
        {QVariant(12345678901234567.5), "12345678901234568"},
        {QVariant(quint64(18446744073709551615ull)), "18446744073709551615"},
        {QVariant(true), "true"},
        {QVariant(QStringLiteral("a\"b\\c\n中")), "\"a\\\"b\\\\c\\n中\""},
        {QVariant::fromValue(QSet<QString>{QStringLiteral("only")}), "[\"only\"]"},
        {QVariant(QStringList{QStringLiteral("x"), QStringLiteral("y")}), "[\"x\",\"y\"]"},
        {QVariant(date), "\"2024-05-01 13:04:05.123\""},  // written at UTC+08:00
        {QVariant(), "\"<null>\""},
        {QVariant(QVariantMap{{QStringLiteral("k"), QVariantList{1, QStringLiteral("v")}}}), "{\"k\":[1,\"v\"]}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(json.JSONSerializeObject(c.value), QByteArray(c.expected)) << c.expected;

    // A value JSON cannot hold gives nothing rather than broken text.
    EXPECT_TRUE(json.JSONSerializeObject(QVariantMap{{QStringLiteral("n"), std::nan("")}}).isNull());

    // Whatever it writes parses back.
    const QByteArray record = json.JSONSerializeObject(QVariantMap{
        {QStringLiteral("event"), QStringLiteral("e")},
        {QStringLiteral("properties"), QVariantMap{{QStringLiteral("$ctrl"), QStringLiteral("\x01")}}},
    });
    // The control character must come out escaped for the parse to succeed.
    QJsonParseError error{};
    QJsonDocument::fromJson(record, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << record.constData();
}
