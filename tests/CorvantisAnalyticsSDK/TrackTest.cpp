/*
 * Checks the JSON records that the analytics object queues for track, timer, login, super-property
 * and installation calls. Each test gets a fresh object from the fixture's make(), drives it, and
 * reads the queued records back in order with queued(). Timer durations follow the fixture's
 * upTime counter, which tests advance by hand instead of waiting. settle() is called between steps
 * the test wants finished before the next one. holdQueue keeps the serial queue busy so that
 * several calls pile up before any of them runs.
 */
#include "AnalyticsFixture.h"
#include "CorvantisAnalyticsSDK/ZAKeyChainItemWrapper.h"
#include "LogCapture.h"
#include "platform/UserDefaults.h"

#include <QDateTime>
#include <QJsonArray>
#include <QSet>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace {

class Track : public AnalyticsFixture {
protected:
    // Keeps the library's queue busy with earlier work until the returned switch is set.
    static std::shared_ptr<std::atomic<bool>> holdQueue(CorvantisAnalyticsSDK& sdk)
    {
        // The flag is shared, so the queued task and the caller own it together. The task spins
        // until the flag is set, so everything queued after it waits; the caller must set the flag
        // or the queue stays blocked.
        auto release = std::make_shared<std::atomic<bool>>(false);
        sdk.serialQueue().async([release] {
            while (!release->load())
                std::this_thread::yield();
        });
        return release;
    }
};

// The cut limits count UTF-8 bytes: repeat("é", 2) is two characters but four bytes.
QString repeat(const char* unit, int times) { return QString::fromUtf8(unit).repeated(times); }

// A record without "properties" yields an empty object.
QJsonObject props(const QJsonObject& record) { return record.value("properties").toObject(); }

}  // namespace

// Checks on properties: what is cut, moved, dropped or refused, one case per row.
TEST_F(Track, PropertyChecksTable)
{
    // A fixed local date and time, so the expected text can be written out in full.
    const QDateTime when(QDate(2024, 5, 1), QTime(13, 4, 5, 123));
    struct Case {
        const char* what;
        QVariantMap properties;
        bool recorded;
        std::function<void(const QJsonObject& record)> check;
    };
    // This is refreshed from each row's new object before the call, and the last row's check reads
    // it by reference.
    QString automaticDeviceId;  // of the object under test
    // Worked cuts: 9000 'a' give 8190 plus "$"; 5000 "é" are 10000 bytes and keep 4095 characters,
    // 8190 bytes, plus "$"; a crash reason of 17000 keeps 16381 plus "$". Rows with recorded false
    // carry no check, and it is never called.
    const Case cases[] = {
        {"a text over 8191 bytes keeps 8190 and gains $", {{"note", repeat("a", 9000)}}, true,
         [](const QJsonObject& r) { EXPECT_EQ(props(r).value("note").toString(), repeat("a", 8190) + "$"); }},
        {"a text of exactly 8191 bytes is kept", {{"note", repeat("a", 8191)}}, true,
         [](const QJsonObject& r) { EXPECT_EQ(props(r).value("note").toString().size(), 8191); }},
        {"cutting keeps whole characters", {{"note", repeat("é", 5000)}}, true,
         [](const QJsonObject& r) { EXPECT_EQ(props(r).value("note").toString(), repeat("é", 4095) + "$"); }},
        {"a crash reason may hold 16382 bytes", {{"app_crashed_reason", repeat("b", 9000)}}, true,
         [](const QJsonObject& r) { EXPECT_EQ(props(r).value("app_crashed_reason").toString().size(), 9000); }},
        {"a longer crash reason keeps 16381 bytes", {{"app_crashed_reason", repeat("b", 17000)}}, true,
         [](const QJsonObject& r) {
             EXPECT_EQ(props(r).value("app_crashed_reason").toString(), repeat("b", 16381) + "$");
         }},
        {"a long element of an array is cut", {{"tags", QStringList{repeat("c", 9000)}}}, true,
         [](const QJsonObject& r) {
             // The cut applies to each element of an array separately.
             EXPECT_EQ(props(r).value("tags").toArray(), QJsonArray{repeat("c", 8190) + "$"});
         }},
        {"a reserved name rejects the event", {{"time", 1}}, false, {}},
        {"reserved names ignore letter case", {{"Event", 1}}, false, {}},
        {"a name must not start with a digit", {{"1st", 1}}, false, {}},
        {"a name of 101 characters is refused", {{repeat("n", 101), 1}}, false, {}},
        {"a dictionary is no property value", {{"obj", QVariantMap{{"a", 1}}}}, false, {}},
        {"arrays hold texts only", {{"list", QVariantList{1, 2}}}, false, {}},
        {"a null value is dropped", {{"gone", QVariant()}, {"kept", 1}}, true,
         [](const QJsonObject& r) {
             EXPECT_FALSE(props(r).contains("gone"));
             EXPECT_EQ(props(r).value("kept").toInt(), 1);
         }},
        {"$project and $token move to the top level", {{"$project", "other"}, {"$token", "tk"}, {"a", 1}}, true,
         [](const QJsonObject& r) {
             EXPECT_EQ(r.value("project").toString(), "other");
             EXPECT_EQ(r.value("token").toString(), "tk");
             EXPECT_FALSE(props(r).contains("$project"));
             EXPECT_FALSE(props(r).contains("$token"));
         }},
        {"a date becomes local text", {{"when", when}}, true,
         [](const QJsonObject& r) { EXPECT_EQ(props(r).value("when").toString(), "2024-05-01 13:04:05.123"); }},
        {"the library's device id wins", {{"$device_id", "mine"}}, true,
         [&](const QJsonObject& r) { EXPECT_EQ(props(r).value("$device_id").toString(), automaticDeviceId); }},
    };
    // Each row gets its own object, and deleteAll() empties the queue before the next row.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto sdk = make();
        automaticDeviceId = sdk->automaticProperties().value("$device_id").toString();
        sdk->trackWithProperties(QStringLiteral("probe"), c.properties);
        const QList<QJsonObject> records = queued(*sdk);
        // An ASSERT failure stops the whole test at the first bad row, and SCOPED_TRACE names that
        // row.
        ASSERT_EQ(records.size(), c.recorded ? 1 : 0);
        if (c.recorded)
            c.check(records.first());
        sdk->deleteAll();
    }
}

TEST_F(Track, RecordFieldsLayersAndNames)
{
    auto sdk = make();
    // "$app_version" is meant for the lib block, and "Level" is later removed by the dynamic
    // "level".
    sdk->registerSuperProperties({{"edition", "MINOR"}, {"$app_version", "9.9"}, {"Level", 1}});
    sdk->registerDynamicSuperProperties([] { return QVariant(QVariantMap{{"level", 2}, {"edition", "DYN"}}); });
    // The registrations finish before the clock is read and the events are sent.
    settle(*sdk);
    // The record's time must be at or after this reading.
    const quint64 before = CorvantisAnalyticsSDK::getCurrentTime();
    sdk->trackWithProperties(QStringLiteral("connect"), {{"edition", "CALLER"}});
    sdk->track(QStringLiteral("$AppStart"));

    const QList<QJsonObject> records = queued(*sdk);
    ASSERT_EQ(records.size(), 2);
    const QJsonObject r = records[0];
    EXPECT_EQ(r.value("event").toString(), "connect");
    EXPECT_EQ(r.value("type").toString(), "track");
    EXPECT_EQ(r.value("distinct_id").toString(), sdk->distinctId());
    EXPECT_GE(quint64(r.value("time").toDouble()), before);
    EXPECT_TRUE(r.contains("_track_id"));
    EXPECT_TRUE(r.contains("_flush_time"));
    const QJsonObject lib = r.value("lib").toObject();
    EXPECT_EQ(lib.value("$lib_method").toString(), "code");
    EXPECT_EQ(lib.value("$lib").toString(), "Mac");
    EXPECT_EQ(lib.value("$lib_version").toString(), "1.0.4");
    EXPECT_EQ(lib.value("$app_version").toString(), "9.9") << "a registered app version replaces the library's";
    const QJsonObject p = props(r);
    EXPECT_EQ(p.value("edition").toString(), "CALLER") << "caller over dynamic over super properties";
    EXPECT_EQ(p.value("level").toInt(), 2);
    EXPECT_FALSE(p.contains("Level")) << "dynamic keys remove same-lettered super properties";
    EXPECT_FALSE(sdk->currentSuperProperties().contains("Level"));
    // These automatic properties appear in every track record that is checked here.
    for (const char* key : {"$os", "$os_version", "$model", "$manufacturer", "$screen_width", "$network_type", "$wifi",
                            "$is_first_day", "$device_id"})
        EXPECT_TRUE(p.contains(key)) << key;
    EXPECT_EQ(p.value("$network_type").toString(), "NULL");
    EXPECT_FALSE(p.value("$wifi").toBool());
    EXPECT_TRUE(p.value("$is_first_day").toBool());

    // A preset name from the application's code is still recorded.
    EXPECT_EQ(records[1].value("event").toString(), "$AppStart");
    EXPECT_EQ(records[1].value("lib").toObject().value("$lib_method").toString(), "code");

    // Captures the log messages produced by the three invalid calls below.
    LogCapture log(true);
    sdk->track(QString());
    sdk->track(QStringLiteral("bad name"));
    sdk->track(QStringLiteral("$AppEnd"));
    ASSERT_EQ(queued(*sdk).size(), 3);
    EXPECT_TRUE(log.contains("CorvantisAnalytics track called with empty event parameter"));
    EXPECT_TRUE(log.contains("Event name[bad name] not valid"));
    EXPECT_TRUE(log.contains("$AppEnd is a preset event name of us"));
}

TEST_F(Track, PropertiesRegisteredJustBeforeARecordAreInIt)
{
    auto sdk = make();
    // With the queue held, both registrations and the track wait behind the blocking task, and the
    // record still carries both properties.
    const auto release = holdQueue(*sdk);
    sdk->registerSuperProperties({{"plain", 1}});
    sdk->registerDynamicSuperProperties([] { return QVariant(QVariantMap{{"dyn", 2}}); });
    sdk->track(QStringLiteral("rightAfter"));
    *release = true;
    const QList<QJsonObject> records = queued(*sdk);
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(props(records[0]).value("plain").toInt(), 1);
    EXPECT_EQ(props(records[0]).value("dyn").toInt(), 2);
}

// The queue may get to a record long after it was asked for: its time, its duration and its ids
// are those of the call.
TEST_F(Track, RecordsStateTheMomentTheyWereAskedFor)
{
    auto sdk = make();
    const QString anonymous = sdk->distinctId();
    // The queue is held so that every call below is only carried out after the wall clock has
    // moved on.
    const auto release = holdQueue(*sdk);
    sdk->trackTimer(QStringLiteral("watch"));
    // 1000 ms of upTime comes out as event_duration 1000.0, so trackTimer measures in milliseconds
    // here.
    upTime += 1000;
    // before and after bracket the end call, and the record's time must fall between them even
    // though the record is built later.
    const quint64 before = CorvantisAnalyticsSDK::getCurrentTime();
    sdk->trackTimerEnd(QStringLiteral("watch"));
    const quint64 after = CorvantisAnalyticsSDK::getCurrentTime();
    // This later minute must not show up in the duration already asked for.
    upTime += 60000;
    sdk->login(QStringLiteral("U1"));
    sdk->track(QStringLiteral("loggedIn"));
    sdk->logout();
    sdk->identify(QStringLiteral("A2"));
    EXPECT_EQ(sdk->distinctId(), QStringLiteral("A2")) << "in force at once, like login and logout";
    EXPECT_EQ(sdk->originalId(), anonymous);
    sdk->track(QStringLiteral("identified"));
    // The wall clock moves on before the queue gets to the records.
    ASSERT_TRUE(testsupport::waitUntil([&] { return CorvantisAnalyticsSDK::getCurrentTime() > after; }));
    *release = true;

    const QList<QJsonObject> records = queued(*sdk);
    // There are four records: the timer end, the sign-up from login, loggedIn and identified.
    // logout and identify add none.
    ASSERT_EQ(records.size(), 4);
    EXPECT_DOUBLE_EQ(props(records[0]).value("event_duration").toDouble(), 1000.0);
    const quint64 time = quint64(records[0].value("time").toDouble());
    EXPECT_GE(time, before);
    EXPECT_LE(time, after);
    EXPECT_EQ(records[1].value("type").toString(), "track_signup");
    EXPECT_EQ(records[1].value("distinct_id").toString(), "U1");
    EXPECT_EQ(records[1].value("original_id").toString(), anonymous);
    EXPECT_EQ(records[2].value("event").toString(), "loggedIn");
    EXPECT_EQ(records[2].value("distinct_id").toString(), "U1") << "asked for before the logout";
    EXPECT_EQ(records[3].value("event").toString(), "identified");
    EXPECT_EQ(records[3].value("distinct_id").toString(), "A2");
}

TEST_F(Track, TimersMeasureWithTheLibraryClock)
{
    auto sdk = make();
    struct Case {
        const char* what;
        int unit;
        quint64 elapsed;
        double expected;  // < 0: no duration
    };
    // Worked cases: 2500 ms in seconds is 2.5, 90000 ms in minutes is 1.5, and 5400000 ms in hours
    // is 1.5. 1 ms in seconds is 0.001. 86400000 ms, one day, and 0 ms both give no duration.
    const Case cases[] = {
        {"seconds", CorvantisAnalyticsTimeUnitSeconds, 2500, 2.5},
        {"milliseconds", CorvantisAnalyticsTimeUnitMilliseconds, 1234, 1234},
        {"minutes", CorvantisAnalyticsTimeUnitMinutes, 90000, 1.5},
        {"hours", CorvantisAnalyticsTimeUnitHours, 5400000, 1.5},
        {"three decimals at most", CorvantisAnalyticsTimeUnitSeconds, 1, 0.001},
        {"a day or more has no duration", CorvantisAnalyticsTimeUnitSeconds, 86400000, -1},
        {"no time has no duration", CorvantisAnalyticsTimeUnitSeconds, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same object is reused across rows; settle() lets the start land before upTime moves.
        sdk->trackTimerWithTimeUnit(QStringLiteral("watch"), c.unit);
        settle(*sdk);
        upTime += c.elapsed;
        sdk->trackTimerEndWithProperties(QStringLiteral("watch"), {{"k", 1}});
        // The first end removed the timer, so this record has no duration, as checked below.
        sdk->trackTimerEnd(QStringLiteral("watch"));  // the timer is gone either way
        const QList<QJsonObject> records = queued(*sdk);
        ASSERT_EQ(records.size(), 2);
        const QJsonObject p = props(records[0]);
        if (c.expected < 0)
            EXPECT_FALSE(p.contains("event_duration"));
        else
            EXPECT_DOUBLE_EQ(p.value("event_duration").toDouble(), c.expected);
        // A timer-end record is tagged autoTrack rather than code.
        EXPECT_EQ(records[0].value("lib").toObject().value("$lib_method").toString(), "autoTrack");
        EXPECT_FALSE(props(records[1]).contains("event_duration"));
        sdk->deleteAll();
    }

    // A restarted timer measures from its restart; a cleared one measures nothing.
    sdk->trackTimerStart(QStringLiteral("a"));
    settle(*sdk);
    upTime += 5000;
    // The 5000 ms before the restart are dropped, so the duration is 1000 ms, which is 1.0 here
    // because trackTimerStart reports it in seconds.
    sdk->trackTimerStart(QStringLiteral("a"));
    settle(*sdk);
    upTime += 1000;
    sdk->trackTimerEnd(QStringLiteral("a"));  // the end reads the clock when its record is built
    settle(*sdk);
    sdk->trackTimerStart(QStringLiteral("b"));
    // Clearing drops timer "b", so its end records an event without a duration.
    sdk->clearTrackTimer();
    upTime += 1000;
    sdk->trackTimerEnd(QStringLiteral("b"));
    const QList<QJsonObject> records = queued(*sdk);
    ASSERT_EQ(records.size(), 2);
    EXPECT_DOUBLE_EQ(props(records[0]).value("event_duration").toDouble(), 1.0);
    EXPECT_FALSE(props(records[1]).contains("event_duration"));
}

TEST_F(Track, SignUpAndLoginRecords)
{
    auto sdk = make();
    const QString anonymous = sdk->distinctId();
    // A first login with a new id records a track_signup carrying the caller's properties.
    sdk->loginWithProperties(QStringLiteral("10086"), {{"channel", "mail"}});
    sdk->login(QStringLiteral("10086"));  // the same id again records nothing
    sdk->logout();
    sdk->login(anonymous);                // equal to the anonymous id: no sign-up
    // The record's original_id is still the anonymous id, and the distinct id becomes "new-id".
    sdk->trackSignUp(QStringLiteral("new-id"));

    const QList<QJsonObject> records = queued(*sdk);
    // Only the login with properties and trackSignUp produced records.
    ASSERT_EQ(records.size(), 2);
    const QJsonObject first = records[0];
    EXPECT_EQ(first.value("type").toString(), "track_signup");
    EXPECT_EQ(first.value("event").toString(), "$SignUp");
    EXPECT_EQ(first.value("distinct_id").toString(), "10086");
    EXPECT_EQ(first.value("original_id").toString(), anonymous);
    EXPECT_EQ(props(first).value("channel").toString(), "mail");
    EXPECT_FALSE(props(first).contains("$is_first_day"));
    EXPECT_EQ(first.value("lib").toObject().value("$lib_method").toString(), "autoTrack");
    EXPECT_EQ(records[1].value("original_id").toString(), anonymous);
    EXPECT_EQ(sdk->distinctId(), QStringLiteral("new-id"));
}

TEST_F(Track, SuperPropertiesAreCheckedBeforeRegistering)
{
    auto sdk = make();
    LogCapture log(true);
    // The reserved name "distinct_id" rejects the whole map, so "ok" is not registered either.
    sdk->registerSuperProperties({{"ok", 1}, {"distinct_id", "x"}});
    // 9000 characters are cut to 8190 plus "$", giving 8191.
    sdk->registerSuperProperties({{"long", repeat("z", 9000)}});
    settle(*sdk);
    EXPECT_TRUE(log.contains("failed to register super properties."));
    EXPECT_EQ(sdk->currentSuperProperties().keys(), QStringList{"long"});
    EXPECT_EQ(sdk->currentSuperProperties().value("long").toString().size(), 8191);
}

TEST_F(Track, InstallationIsRecordedOncePerDevice)
{
    auto sdk = make();
    // The first call records the event plus a profile_set_once; the second records nothing, so
    // there are two records in all.
    sdk->trackInstallationWithProperties(QStringLiteral("$AppInstall"), {{"source", "site"}});
    sdk->trackInstallation(QStringLiteral("$AppInstall"));
    QList<QJsonObject> records = queued(*sdk);
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].value("event").toString(), "$AppInstall");
    EXPECT_EQ(props(records[0]).value("$ios_install_source").toString(), "");
    EXPECT_FALSE(props(records[0]).value("$user_agent").toString().isEmpty());
    EXPECT_EQ(props(records[0]).value("source").toString(), "site");
    EXPECT_EQ(records[1].value("type").toString(), "profile_set_once");
    EXPECT_FALSE(records[1].contains("event"));
    EXPECT_TRUE(QDateTime::fromString(props(records[1]).value("$first_visit_time").toString(),
                                      "yyyy-MM-dd HH:mm:ss.zzz")
                    .isValid());
    EXPECT_TRUE(ZAKeyChainItemWrapper::hasTrackInstallation());

    // The keychain flag gone but the defaults flag kept: nothing recorded, the flag restored.
    sdk->deleteAll();
    sdk->clearKeychainData();
    EXPECT_FALSE(ZAKeyChainItemWrapper::hasTrackInstallation());
    EXPECT_TRUE(ZAKeyChainItemWrapper::storedUdid().isEmpty());
    // The queue staying empty shows that the flag in user defaults alone prevents recording again.
    sdk->trackInstallation(QStringLiteral("$AppInstall"));
    EXPECT_TRUE(queued(*sdk).isEmpty());
    EXPECT_TRUE(ZAKeyChainItemWrapper::hasTrackInstallation());

    // The variant without callback is a separate flag.
    sdk->trackInstallationWithPropertiesDisableCallback(QStringLiteral("$AppInstall"), {}, true);
    records = queued(*sdk);
    ASSERT_EQ(records.size(), 2);
    EXPECT_TRUE(props(records[0]).value("$ios_install_disable_callback").toBool());
}

TEST_F(Track, PresetPropertiesAndAutomaticProperties)
{
    auto sdk = make();
    const QVariantMap automatic = sdk->automaticProperties();
    EXPECT_EQ(automatic.value("$lib").toString(), "Mac");
    EXPECT_EQ(automatic.value("$os").toString(), "Mac");
    EXPECT_EQ(automatic.value("$os_version").toString(), sdk->osVersion());
    EXPECT_EQ(automatic.value("$screen_width").toLongLong(), 0) << "no screen without a GUI application";
    const QVariantMap preset = sdk->getPresetProperties();
    // Preset and automatic properties report the same device id.
    EXPECT_EQ(preset.value("$device_id"), automatic.value("$device_id"));
    EXPECT_FALSE(preset.contains("$carrier"));
    EXPECT_EQ(preset.value("$network_type").toString(), "NULL");
    // The IDFA comes back empty in these tests.
    EXPECT_TRUE(sdk->getIDFA().isEmpty());
}
