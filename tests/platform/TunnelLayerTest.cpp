/*
 * Exercises saved tunnel configurations and the connection each of them shares, driven against a
 * scripted double process. A test saves a configuration through the fixture, attaches a
 * StatusRecorder to its connection, starts it with sampleOptions and waits for VpnStatus changes.
 * The JSON passed to writeScript decides what the double does, and files read back through
 * recorded() show what it received and did. Settings overrides set the stop grace and the liveness
 * interval and time-out. A FakeClock steps the liveness timers, and the app-group file shows what
 * the double wrote.
 */
#include "TunnelTestSupport.h"

#include "platform/netext/AppGroupDefaults.h"
#include "platform/netext/ExtensionChannel.h"
#include "platform/Timer.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QThread>
#include <csignal>

using namespace tunneltest;
using namespace std::chrono_literals;
using platform::netext::VpnStatus;
using testsupport::waitUntil;

namespace {

// Nothing in this file listens on MessageServerPort. The key and token text sit in both Letter and
// ManualRemoteServerConfig, so the round-trip test can search the process command line for them.
QVariantMap sampleOptions()
{
    // The secret parts stand for the line key and the credential text.
    return QVariantMap{
        {"key", "warmup"},
        {"Letter", "[Proxy]\n0=ine,127.0.0.1,12000,s3cret-line-key,aes-256-cfb\n"},
        {"ManualRemoteServerConfig", "TOBREL 127.0.0.1 12000 s3cret-line-key aes-256-cfb |tok-9f2|pkg|ord|7|MAC|1.0.46 8.8.8.8 0 udp"},
        {"MessageServerPort", 6666},
        {"closeCodes", QVariantList{101, 102}},
        {"tunnelId", "cc.holvane.major.tunnel2"},
        {"groupId", "group.test.tunnel"},
        {"EnableLog", "0"},
    };
}

}  // namespace

// Adds nothing to TunnelFixture; each test saves its own configuration.
class TunnelLayer : public TunnelFixture {};

TEST_F(TunnelLayer, ConfigurationsAreSavedRenamedEnabledAndRemovedInTheirFile)
{
    auto unsaved = TunnelConfiguration::create();
    // An unsaved configuration reads Invalid, and a saved one reads Disconnected.
    EXPECT_EQ(unsaved->connection()->status(), VpnStatus::Invalid) << "an unsaved configuration has no tunnel yet";

    auto first = savedConfiguration("Velmo");
    auto second = savedConfiguration("Other", false);
    EXPECT_EQ(first->connection()->status(), VpnStatus::Disconnected);

    // The configuration saved first is listed first. A configuration loaded anew has the same
    // connection object as the one that saved it.
    auto list = loadAll();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0]->identifier(), first->identifier());
    EXPECT_EQ(list[0]->localizedDescription(), "Velmo");
    EXPECT_EQ(list[0]->serverAddress(), "Vpn Server");
    EXPECT_TRUE(list[0]->isEnabled());
    EXPECT_FALSE(list[1]->isEnabled());
    EXPECT_EQ(list[0]->connection(), first->connection()) << "one connection per configuration, whoever loaded it";

    // Changes saved through the loaded copy reach the other object only after it loads from
    // preferences. wait() returns the callback's error text, which is empty on success.
    list[1]->setLocalizedDescription("Renamed");
    list[1]->setEnabled(true);
    list[1]->setOnDemandEnabled(true);
    EXPECT_EQ(wait([&](auto done) { list[1]->saveToPreferences(done); }), QString());
    EXPECT_EQ(wait([&](auto done) { second->loadFromPreferences(done); }), QString());
    EXPECT_EQ(second->localizedDescription(), "Renamed");
    EXPECT_TRUE(second->isEnabled());
    EXPECT_TRUE(second->isOnDemandEnabled());

    const QFileInfo file(TunnelConfiguration::storePath());
    EXPECT_TRUE(file.exists());
    // The store file must have no group or other read or write bits.
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                                    QFileDevice::WriteOther),
              QFileDevice::Permissions())
        << "only the owner reads the configurations";

    // Removing sets the connection to Invalid without blocking, hence the wait. Removing again and
    // loading an unsaved configuration both report an error.
    EXPECT_EQ(wait([&](auto done) { first->removeFromPreferences(done); }), QString());
    EXPECT_TRUE(waitUntil([&] { return first->connection()->status() == VpnStatus::Invalid; }));
    list = loadAll();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0]->identifier(), second->identifier());
    EXPECT_FALSE(wait([&](auto done) { first->removeFromPreferences(done); }).isEmpty());
    EXPECT_FALSE(wait([&](auto done) { unsaved->loadFromPreferences(done); }).isEmpty());
}

TEST_F(TunnelLayer, DamagedFileGivesNoListAndNoSave)
{
    QFile f(TunnelConfiguration::storePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The file is not valid JSON. Loading gives no list and an error, and a save refuses rather
    // than write over the file, whose bytes stay as they were.
    f.write("{not json");
    f.close();
    bool done = false;
    bool gotList = true;
    QString error;
    TunnelConfiguration::loadAllFromPreferences([&](auto list, const QString& e) {
        gotList = list.has_value();
        error = e;
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(gotList);
    EXPECT_FALSE(error.isEmpty());
    auto c = TunnelConfiguration::create();
    EXPECT_FALSE(wait([&](auto d) { c->saveToPreferences(d); }).isEmpty()) << "a damaged file is not overwritten";
    f.open(QIODevice::ReadOnly);
    EXPECT_EQ(f.readAll(), "{not json");
}

TEST_F(TunnelLayer, StartIsRefusedWithAReason)
{
    struct Case {
        const char* name;
        // make builds the configuration that each case tries to start, and it receives the
        // fixture.
        std::function<TunnelConfiguration::Ptr(TunnelFixture&)> make;
    };
    const std::vector<Case> cases = {
        {"unsaved", [](TunnelFixture&) {
             auto c = TunnelConfiguration::create();
             c->setEnabled(true);
             return c;
         }},
        {"disabled", [](TunnelFixture&) { return savedConfiguration("Velmo", false); }},
        {"missing extension", [](TunnelFixture&) {
             // Points the extension path at a file that does not exist. It is reset after each
             // case below.
             platform::settings::setOverride("tunnel/extensionPath", QStringLiteral("/nonexistent/velmo-tunnel-extension"));
             return savedConfiguration();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto configuration = c.make(*this);
        // A refused start leaves the status as it was and fills in the error text.
        const VpnStatus before = configuration->connection()->status();
        QString error;
        EXPECT_FALSE(configuration->connection()->startTunnel(sampleOptions(), &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(configuration->connection()->status(), before);
        // Restores the double after every case, so the nonexistent path does not carry over to the
        // next case.
        platform::settings::setOverride("tunnel/extensionPath", QStringLiteral(VELMO_TUNNEL_DOUBLE));
    }
}

TEST_F(TunnelLayer, RoundTripHandsTheOptionsOverStandardInputOnly)
{
    // The double must end by itself after the stop line, not be terminated first on a loaded machine.
    platform::settings::setOverride("tunnel/stopGraceMs", 30000);
    // The double's script has a single step: report connected.
    writeScript(QJsonObject{{"steps", QJsonArray{QJsonObject{{"do", "connected"}}}}});
    auto configuration = savedConfiguration();
    TunnelConnection* connection = configuration->connection();
    StatusRecorder recorder(connection);

    const QVariantMap options = sampleOptions();
    QString error;
    ASSERT_TRUE(connection->startTunnel(options, &error)) << error.toStdString();
    QString second;
    // A second start while the first run is live is refused.
    EXPECT_FALSE(connection->startTunnel(options, &second)) << "one run at a time";
    ASSERT_TRUE(recorder.waitFor(VpnStatus::Connected));
    EXPECT_EQ(recorder.statuses, (std::vector{VpnStatus::Connecting, VpnStatus::Connected}));

    // What reached the process is exactly the options, and none of it is on its command line.
    const qint64 pid = connection->processId();
    ASSERT_GT(pid, 0);
    // options.json holds what the double read. Comparing the two as variant maps ignores key
    // order.
    EXPECT_EQ(QJsonDocument::fromJson(recorded("options.json").toUtf8()).object().toVariantMap(),
              QJsonDocument::fromVariant(options).object().toVariantMap());
    // The live process's /proc cmdline must hold neither the key text nor the token text. An
    // argv.json of one element means argv held only the program name.
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
    const QByteArray argv = cmdline.readAll();
    EXPECT_FALSE(argv.contains("s3cret-line-key"));
    EXPECT_FALSE(argv.contains("tok-9f2"));
    EXPECT_EQ(QJsonDocument::fromJson(recorded("argv.json").toUtf8()).array().size(), 1) << "no arguments at all";

    connection->stopTunnel();
    ASSERT_TRUE(recorder.waitFor(VpnStatus::Disconnected));
    EXPECT_EQ(recorder.statuses, (std::vector{VpnStatus::Connecting, VpnStatus::Connected, VpnStatus::Disconnecting,
                                              VpnStatus::Disconnected}));
    EXPECT_EQ(connection->lastDisconnectError(), QString()) << "a requested stop is no error";
    EXPECT_EQ(recorder.errors.back(), QString());
    EXPECT_EQ(connection->processId(), 0);
    // events.log shows that the double read the stop line and then exited with status 0.
    EXPECT_TRUE(recorded("events.log").contains("stop\nexit 0\n"));

    // The connection can run again.
    ASSERT_TRUE(connection->startTunnel(options, &error)) << error.toStdString();
    ASSERT_TRUE(recorder.waitFor(VpnStatus::Connected));
    connection->stopTunnel();
    ASSERT_TRUE(recorder.waitFor(VpnStatus::Disconnected));
}

TEST_F(TunnelLayer, ATunnelThatEndsByItselfLeavesAnError)
{
    struct Case {
        const char* name;
        QJsonObject script;
        bool killFromOutside;
        std::vector<VpnStatus> statuses;
        QString errorPart;
    };
    // Creating this file releases the double's waitFor step. It is removed before each case so
    // that the step blocks.
    const QString trigger = home.path() + "/drop-now";
    // No list contains Disconnecting, since no stop was asked. Cases with three statuses reach
    // Connected and are then either killed or released to drop.
    const std::vector<Case> cases = {
        {"drops with a reason",
         QJsonObject{{"steps", QJsonArray{QJsonObject{{"do", "connected"}}, QJsonObject{{"do", "waitFor"}, {"path", trigger}},
                                          QJsonObject{{"do", "drop"}, {"message", "server gone"}}}}},
         false, {VpnStatus::Connecting, VpnStatus::Connected, VpnStatus::Disconnected}, "server gone"},
        {"is killed", QJsonObject{}, true, {VpnStatus::Connecting, VpnStatus::Connected, VpnStatus::Disconnected}, "crashed"},
        {"refuses to start", QJsonObject{{"refuse", "no route to the line"}}, false,
         {VpnStatus::Connecting, VpnStatus::Disconnected}, "did not start: no route to the line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(trigger);
        writeScript(c.script);
        auto configuration = savedConfiguration();
        TunnelConnection* connection = configuration->connection();
        StatusRecorder recorder(connection);
        ASSERT_TRUE(connection->startTunnel(sampleOptions()));
        if (c.statuses.size() == 3) {
            ASSERT_TRUE(recorder.waitFor(VpnStatus::Connected));
            // A SIGKILL from outside shows up as a crash. Otherwise, opening the temporary QFile
            // for writing creates the trigger, and the script drops with its message.
            if (c.killFromOutside)
                ::kill(pid_t(connection->processId()), SIGKILL);
            else
                QFile(trigger).open(QIODevice::WriteOnly);
        }
        ASSERT_TRUE(recorder.waitFor(VpnStatus::Disconnected));
        EXPECT_EQ(recorder.statuses, c.statuses);
        EXPECT_TRUE(connection->lastDisconnectError().contains(c.errorPart)) << connection->lastDisconnectError().toStdString();
        EXPECT_EQ(recorder.errors.back(), connection->lastDisconnectError()) << "the notification carries the error";
    }
}

TEST_F(TunnelLayer, AConnectedExtensionThatStopsAnsweringIsEndedAsADrop)
{
    // The connection asks every second, and the fake clock below decides when those seconds pass.
    platform::settings::setOverride("tunnel/aliveIntervalMs", 1000);
    const auto count = [&](const char* what) { return recorded("alive.log").count(QLatin1String(what)); };
    // These count the words in the double's alive.log. Equal counts of "asked" and "answered" mean
    // every ask got an answer.
    const auto allAnswered = [&] { return count("answered") == count("asked"); };
    struct Case {
        const char* name;
        QJsonObject script;
        bool stop;  // the process is stopped (SIGSTOP) once connected
        bool busy;  // the client's thread is held while the answer comes, and runs late
        bool dropped;
        int timeoutMs = 5000;
    };
    // The silent and SIGSTOP-frozen doubles must be dropped. The rest must stay up, including
    // while the client is busy.
    const Case cases[] = {
        {"answers", QJsonObject{}, false, false, false},
        {"answers while the client is busy", QJsonObject{}, false, true, false},
        {"never answers", QJsonObject{{"alive", "silent"}}, false, false, true},
        {"is stopped", QJsonObject{}, true, false, true},
        // Not a bound: the built-in one holds, rather than no wait at all.
        {"answers, its time-out set to zero", QJsonObject{}, false, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::settings::setOverride("tunnel/aliveTimeoutMs", c.timeoutMs);
        platform::FakeClock clock;  // the liveness timers start on it once connected
        // Removed so that the counts start at zero for this case.
        QFile::remove(recordDir + "/alive.log");
        writeScript(c.script);
        auto configuration = savedConfiguration();
        TunnelConnection* connection = configuration->connection();
        StatusRecorder recorder(connection);
        ASSERT_TRUE(connection->startTunnel(sampleOptions()));
        ASSERT_TRUE(recorder.waitFor(VpnStatus::Connected));
        // A shared_ptr holding null still calls its deleter when it is destroyed. The cleanup
        // below therefore runs even when an ASSERT leaves the loop early.
        const qint64 pid = connection->processId();
        // Whatever happens below, a stopped process runs again and the tunnel ends.
        const std::shared_ptr<void> cleanup(nullptr, [&](void*) {
            ::kill(pid_t(pid), SIGCONT);
            connection->stopTunnel();
            testsupport::waitUntil([&] { return connection->status() == VpnStatus::Disconnected; }, 10s);
        });
        if (c.stop)
            ::kill(pid_t(pid), SIGSTOP);

        // Three time-outs' worth of intervals. Between two, real time passes for the extension to
        // read what was asked and answer it: with the client's event loop running, or, when the
        // client is busy, without it, so that the answers wait unread in the pipe.
        for (int step = 0; step < 18 && connection->status() == VpnStatus::Connected; ++step) {
            // When busy, the thread sleeps without running the event loop, so answers wait unread.
            // The double gets up to 1000 × 10 ms to answer all it was asked.
            if (c.busy) {
                QThread::msleep(150);
                for (int i = 0; i < 1000 && !allAnswered(); ++i)
                    QThread::msleep(10);
                ASSERT_TRUE(allAnswered());
            } else {
                // Otherwise the event loop runs for 150 ms. A live double must have answered every
                // ask before time moves on.
                testsupport::spin(150ms);
                if (!c.dropped) {
                    ASSERT_TRUE(waitUntil(allAnswered, 10s));
                }
            }
            // One interval of fake time passes here, so the liveness timers started on this clock
            // fire now rather than by real time.
            clock.advance(1000ms);
        }
        // A healthy double is asked at least three times, while a stopped or silent one may record
        // nothing.
        EXPECT_GE(count("asked"), c.dropped ? 0 : 3);
        // A drop must come within 10 s of real time, and a healthy run must still be up after 300
        // ms.
        const bool ended = waitUntil([&] { return connection->status() == VpnStatus::Disconnected; },
                                     c.dropped ? 10s : 300ms);
        EXPECT_EQ(ended, c.dropped);
        if (c.dropped) {
            EXPECT_EQ(recorder.statuses, (std::vector{VpnStatus::Connecting, VpnStatus::Connected, VpnStatus::Disconnected}));
            EXPECT_TRUE(connection->lastDisconnectError().contains("stopped answering"))
                << connection->lastDisconnectError().toStdString();
            EXPECT_NE(::kill(pid_t(pid), 0), 0) << "the process is gone";
        } else {
            EXPECT_EQ(connection->status(), VpnStatus::Connected);
        }
    }
    // Cleared after the loop, so later tests use the defaults.
    platform::settings::setOverride("tunnel/aliveIntervalMs", QVariant());
    platform::settings::setOverride("tunnel/aliveTimeoutMs", QVariant());
}

TEST_F(TunnelLayer, AHangingExtensionIsEndedOnStop)
{
    // The double hangs when asked to stop. The connection must end it by itself, still without an
    // error, since the stop was requested.
    writeScript(QJsonObject{{"onStop", "hang"}});
    auto configuration = savedConfiguration();
    TunnelConnection* connection = configuration->connection();
    StatusRecorder recorder(connection);
    ASSERT_TRUE(connection->startTunnel(sampleOptions()));
    ASSERT_TRUE(recorder.waitFor(VpnStatus::Connected));
    const qint64 pid = connection->processId();
    connection->stopTunnel();
    ASSERT_TRUE(recorder.waitFor(VpnStatus::Disconnected));
    EXPECT_EQ(recorder.statuses, (std::vector{VpnStatus::Connecting, VpnStatus::Connected, VpnStatus::Disconnecting,
                                              VpnStatus::Disconnected}));
    EXPECT_EQ(connection->lastDisconnectError(), QString());
    EXPECT_TRUE(recorded("events.log").contains("stop")) << "it was asked before it was ended";
    EXPECT_NE(::kill(pid_t(pid), 0), 0) << "the process is gone";
}

TEST_F(TunnelLayer, ReassertingReturnsToConnected)
{
    // This file releases the double from its wait between reasserting and connected.
    const QString trigger = home.path() + "/back";
    writeScript(QJsonObject{{"steps", QJsonArray{QJsonObject{{"do", "connected"}}, QJsonObject{{"do", "reasserting"}},
                                                 QJsonObject{{"do", "waitFor"}, {"path", trigger}},
                                                 QJsonObject{{"do", "connected"}}}}});
    auto configuration = savedConfiguration();
    TunnelConnection* connection = configuration->connection();
    StatusRecorder recorder(connection);
    ASSERT_TRUE(connection->startTunnel(sampleOptions()));
    // The status stays Reasserting while the double waits on the trigger; creating the file brings
    // Connected back.
    ASSERT_TRUE(recorder.waitFor(VpnStatus::Reasserting));
    QFile(trigger).open(QIODevice::WriteOnly);
    ASSERT_TRUE(recorder.waitFor(VpnStatus::Connected));
    connection->stopTunnel();
    ASSERT_TRUE(recorder.waitFor(VpnStatus::Disconnected));
    EXPECT_EQ(recorder.statuses, (std::vector{VpnStatus::Connecting, VpnStatus::Connected, VpnStatus::Reasserting,
                                              VpnStatus::Connected, VpnStatus::Disconnecting, VpnStatus::Disconnected}));
}

TEST_F(TunnelLayer, StartAndStopFromAnotherThread)
{
    auto configuration = savedConfiguration();
    TunnelConnection* connection = configuration->connection();
    StatusRecorder recorder(connection);
    bool started = false;
    // The thread is joined before started is read, so a plain bool is enough.
    std::thread([&] { started = connection->startTunnel(sampleOptions()); }).join();
    ASSERT_TRUE(started);
    ASSERT_TRUE(recorder.waitFor(VpnStatus::Connected));
    std::thread([&] { connection->stopTunnel(); }).join();
    ASSERT_TRUE(recorder.waitFor(VpnStatus::Disconnected));
    // The four statuses are Connecting, Connected, Disconnecting and Disconnected, the same as for
    // a stop from the main thread.
    EXPECT_EQ(recorder.statuses.size(), 4u);
}

TEST_F(TunnelLayer, StopBeforeTheProcessRunsLaunchesNothing)
{
    // Everything happens in one main-loop turn, before the queued launch runs.
    struct Case {
        const char* name;
        bool stop;
        bool remove;
        std::vector<VpnStatus> statuses;
    };
    // A stop ends in Disconnected, and a removal, with or without a stop first, ends in Invalid.
    // Every case passes through Disconnecting.
    const std::vector<Case> cases = {
        {"stopped", true, false, {VpnStatus::Connecting, VpnStatus::Disconnecting, VpnStatus::Disconnected}},
        {"removed", false, true, {VpnStatus::Connecting, VpnStatus::Disconnecting, VpnStatus::Invalid}},
        {"stopped, then removed", true, true, {VpnStatus::Connecting, VpnStatus::Disconnecting, VpnStatus::Invalid}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto configuration = savedConfiguration();
        TunnelConnection* connection = configuration->connection();
        StatusRecorder recorder(connection);
        ASSERT_TRUE(connection->startTunnel(sampleOptions()));
        if (c.stop)
            connection->stopTunnel();
        // This is a non-empty sentinel, so removeError becomes empty only if the callback runs
        // with no error.
        QString removeError = QStringLiteral("not answered");
        if (c.remove)
            configuration->removeFromPreferences([&](const QString& e) { removeError = e; });
        ASSERT_TRUE(recorder.waitFor(c.statuses.back()));
        EXPECT_EQ(recorder.statuses, c.statuses);
        if (c.remove) {
            EXPECT_TRUE(waitUntil([&] { return removeError.isEmpty(); }));
        }
        // The launch ran before the last status was heard: a process it started would be a child by now.
        EXPECT_TRUE(connection->findChildren<QProcess*>().isEmpty()) << "no process was started";
        EXPECT_EQ(connection->processId(), 0);
        // With no process started, the double never wrote its events.log.
        EXPECT_EQ(recorded("events.log"), QString()) << "no process was started";
        EXPECT_EQ(connection->status(), c.statuses.back());
    }
}

TEST_F(TunnelLayer, RemovingARunningConfigurationStopsItAndInvalidatesIt)
{
    auto configuration = savedConfiguration();
    TunnelConnection* connection = configuration->connection();
    StatusRecorder recorder(connection);
    ASSERT_TRUE(connection->startTunnel(sampleOptions()));
    ASSERT_TRUE(recorder.waitFor(VpnStatus::Connected));
    // Removal succeeds while the tunnel is running. The status then goes to Invalid with no
    // process left, and the connection refuses further starts.
    EXPECT_EQ(wait([&](auto done) { configuration->removeFromPreferences(done); }), QString());
    ASSERT_TRUE(recorder.waitFor(VpnStatus::Invalid));
    EXPECT_EQ(connection->processId(), 0);
    EXPECT_FALSE(connection->startTunnel(sampleOptions()));
}

TEST_F(TunnelLayer, TheDoubleLeavesResultsCountersAndHistoryInTheAppGroup)
{
    const QString trigger = home.path() + "/written";
    writeScript(QJsonObject{
        {"steps", QJsonArray{
                      QJsonObject{{"do", "connected"}},
                      QJsonObject{{"do", "result"}, {"key", "remote_result"}, {"code", "101"}},
                      QJsonObject{{"do", "set"}, {"key", "total_flow"}, {"value", "1,2,300,400"}},
                      QJsonObject{{"do", "set"}, {"key", "ip_flow"}, {"value", QJsonArray{"tcp 1.2.3.4:443 1 2 3 4"}}},
                      QJsonObject{{"do", "history"}, {"lines", QJsonArray{"tcp 0 20240101120000 1.2.3.4:443 12"}}},
                      QJsonObject{{"do", "setDate"}, {"key", "stamp"}, {"value", QJsonObject{{"a", "b"}}}, {"path", QJsonArray{"tick"}}},
                      QJsonObject{{"do", "set"}, {"key", "done"}, {"value", true}},
                  }}});
    auto configuration = savedConfiguration();
    TunnelConnection* connection = configuration->connection();
    StatusRecorder recorder(connection);
    ASSERT_TRUE(connection->startTunnel(sampleOptions()));
    platform::AppGroupDefaults group("group.test.tunnel");
    // done is the script's last step, so once it reads true the earlier writes are already in the
    // file.
    ASSERT_TRUE(waitUntil([&] { return group.objectForKey("done").toBool(); }));
    const QVariantMap result = group.dictionaryForKey("remote_result");
    // The result step gave only a key and a code. The tunnel id from the options and a non-empty
    // tick are expected alongside them.
    EXPECT_EQ(result.value("code"), "101");
    EXPECT_EQ(result.value("tunnel"), "cc.holvane.major.tunnel2");
    EXPECT_FALSE(result.value("tick").toString().isEmpty());
    EXPECT_EQ(group.stringForKey("total_flow"), "1,2,300,400");
    EXPECT_EQ(group.arrayForKey("ip_flow"), QVariantList{"tcp 1.2.3.4:443 1 2 3 4"});
    EXPECT_EQ(platform::netext::history::decode(group.dataForKey("session_png")),
              QStringList{"tcp 0 20240101120000 1.2.3.4:443 12"});
    // setDate stored the value at path tick as a QDateTime, not as a string.
    EXPECT_EQ(group.dictionaryForKey("stamp").value("tick").metaType().id(), QMetaType::QDateTime);
    connection->stopTunnel();
    ASSERT_TRUE(recorder.waitFor(VpnStatus::Disconnected));
}
