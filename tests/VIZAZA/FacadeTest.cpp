// The facade end to end: the controller drives the scripted extension double through the tunnel
// layer, and the test reads what the delegate heard and what the double recorded.
#include "VIZAZA/INELibrarySettings.h"
#include "VIZAZA/INEPreference.h"
#include "VIZAZA/INEStringUtil.h"
#include "VIZAZA/VIZAZA.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "platform/Settings.h"
#include "platform/netext/AppGroupDefaults.h"
#include "platform/netext/ConfigText.h"
#include "platform/netext/ControlChannel.h"
#include "platform/netext/ExtensionChannel.h"
#include "support/TestSupport.h"
#include "support/TunnelDoubleFixture.h"
#include "support/TunnelLines.h"

#include "QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThreadPool>
#include <gtest/gtest.h>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>

using platform::netext::TunnelConnection;
using platform::netext::VpnStatus;
using testsupport::spin;
using testsupport::waitUntil;
using namespace std::chrono_literals;

namespace {

const QString kGroup = QStringLiteral("group.cc.holvane.major.targetvpn");
const QString kTunnelId = QStringLiteral("cc.holvane.major.tunnel2");

// Names which delegate callback a Report came from; PrintTo indexes its names array in this order,
// so a new value needs a matching name there.
enum class Channel { Status, StartError, Proxy };

// One delegate callback as recorded; defaulted equality lets a whole expected sequence be compared
// with EXPECT_EQ.
struct Report {
    Channel channel;
    qint32 code;
    QString message;
    bool operator==(const Report&) const = default;
};

// gtest finds this overload by argument lookup and uses it to print Reports, and vectors of them,
// in failure messages.
void PrintTo(const Report& r, std::ostream* os)
{
    static const char* names[] = {"status", "start error", "proxy"};
    *os << names[int(r.channel)] << ' ' << r.code << ' ' << r.message.toStdString();
}

// Records every delegate callback under one mutex, because reports arrive on other threads while
// the test thread reads them; reports() and rates() return copies, so callers never hold the lock
// while they inspect.
class RecordingDelegate : public INEDelegate {
public:
    void ineVpnStatusChanged(qint32 code, const QString& message) override { add({Channel::Status, code, message}); }
    void ineVpnStartError(qint32 code, const QString& message) override { add({Channel::StartError, code, message}); }
    void ineProxyServerStatusChanged(qint32 code, const QString& message) override
    {
        add({Channel::Proxy, code, message});
    }
    void ineVpnCurrentRateSendRate(const QString& send, const QString& receive) override
    {
        std::lock_guard lock(m_mutex);
        m_rates.append({send, receive});
    }

    std::vector<Report> reports() const
    {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }
    QList<std::pair<QString, QString>> rates() const
    {
        std::lock_guard lock(m_mutex);
        return m_rates;
    }
    // Counts matches on a snapshot taken under the lock, so a report that arrives during the count
    // is simply seen on the next poll.
    int count(Channel channel, qint32 code) const
    {
        const auto all = reports();
        return int(std::count_if(all.begin(), all.end(), [&](const Report& r) { return r.channel == channel && r.code == code; }));
    }
    // Counts a code on any channel, used to prove a code such as 3030 or 999 never arrived at all.
    int countCode(qint32 code) const
    {
        const auto all = reports();
        return int(std::count_if(all.begin(), all.end(), [&](const Report& r) { return r.code == code; }));
    }
    // Polls count until at least `times` matches exist or 20 seconds pass; counts include earlier
    // reports in the same test, so waitFor(Status, 3022, 2) means a second start was reported.
    bool waitFor(Channel channel, qint32 code, int times = 1) const
    {
        return waitUntil([&] { return count(channel, code) >= times; }, std::chrono::seconds(20));
    }

private:
    void add(const Report& r)
    {
        std::lock_guard lock(m_mutex);
        m_reports.push_back(r);
    }
    mutable std::mutex m_mutex;
    std::vector<Report> m_reports;
    QList<std::pair<QString, QString>> m_rates;
};

// A distinct class, so the takeover test shows the facade accepts a delegate of another type after
// the first one is destroyed.
class OtherDelegate : public RecordingDelegate {};

// Stands in for the facade as the controller's receiver while a test looks at the relay itself.
class RelayRecorder : public mapout_WIIneDelegate_outmap {
public:
    void mapout_vpnStatusChanged_outmap(qint32 code, const QString& text) override { statuses.append({code, text}); }
    void mapout_proxyServerStatusChanged_outmap(qint32 code, const QString& text) override
    {
        results.append({code, text});
    }
    // statuses holds what the controller reports as its own status and results what it relays from
    // the extension's mailbox, each as a code and a text.
    QList<std::pair<qint32, QString>> statuses;
    QList<std::pair<qint32, QString>> results;
};

class FacadeTest : public testsupport::TunnelDoubleFixture {
protected:
    void SetUp() override
    {
        TunnelDoubleFixture::SetUp();
        INEKeyValueDao().createTable();
        // First-run defaults put the shared INEPreference in a known state before setVPNName names
        // the group that the fixture's app-group store below reads.
        INEPreference::sharedINEPreference().applyFirstRunDefaults();
        // As the application sets it up when its main window opens.
        facade.setVPNName("Velmo", kTunnelId, true, kGroup);
        facade.setLog(false);
        facade.enableSDKLog(false);
        // The facade is a process-wide singleton, so each test points it at its own fresh
        // delegate; TearDown detaches it again before that delegate is destroyed.
        facade.setIneDelegate(&delegate);
        // group reads and writes the same app-group store the controller polls, so a test can play
        // the extension's side by setting keys directly.
        group = std::make_unique<platform::AppGroupDefaults>(kGroup);
    }

    void TearDown() override
    {
        // Leave no tunnel running for the next test.
        if (auto manager = controller().targetManager()) {
            TunnelConnection* c = manager->connection();
            // Only a tunnel still up is killed; SIGKILL skips any scripted stop behaviour such as
            // a hang, and the wait lets the connection reach Disconnected before the next test
            // starts.
            if (c->status() != VpnStatus::Disconnected && c->status() != VpnStatus::Invalid) {
                if (const qint64 pid = c->processId())
                    ::kill(pid_t(pid), SIGKILL);
                waitUntil([&] { return c->status() == VpnStatus::Disconnected; });
            }
        }
        // The short spin lets reports already queued reach this test's delegate before it is
        // detached and destroyed.
        spin(std::chrono::milliseconds(50));
        facade.setIneDelegate(nullptr);
        // Tests that point the controller at a local RelayRecorder would otherwise leave it aimed
        // at a destroyed object, so the controller is handed back to the facade.
        controller().setIneDelegate(&facade);
        // An empty source undoes the clock the traffic-rate test installs; the two overrides
        // cleared below are ones tests set without resetting themselves.
        platform::clock::setSource({});
        for (const char* key : {"tunnel/refuseSave", "VIZAZA/stopWaitMs"})
            platform::settings::setOverride(key, QVariant());
        TunnelDoubleFixture::TearDown();
    }

    // The controller belongs to the shared facade, so its state, delegate and timers carry over
    // from test to test unless TearDown resets them.
    static mapout_VpnController_outmap& controller() { return VIZAZA::sharedVIZAZA().vpn_controller(); }

    void touch(const QString& name)
    {
        QFile f(home.path() + '/' + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Reads the options the extension double records when it is started; a missing options.json
    // gives an empty object, meaning no extension got that far.
    QJsonObject recordedOptions() const
    {
        QFile f(recordDir + "/options.json");
        return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
    }

    // The default is one loopback line. Compared with the call in the first test, smart mode is
    // off with a zero expiry; the close codes 3031 and 3042 are the same.
    void connect(const QVariantList& lines = {testsupport::tobrelLine("127.0.0.1", 12000)})
    {
        facade.connectVpn(lines, "TOBREL", {3031, 3042}, "8.8.8.8", "udp", false, true, true, false, 0, nullptr);
    }
    void connectAndWaitStarted(int times = 1)
    {
        connect();
        // A failed wait ends the calling test through the fatal assertion here, since the helper
        // returns void.
        ASSERT_TRUE(delegate.waitFor(Channel::Status, 3022, times)) << "the tunnel did not report started";
    }
    // getVPNStatus answers through a callback that may run later; -1 means no answer yet, and if
    // no answer comes the EXPECT fails and -1 is returned.
    qint32 status()
    {
        qint32 value = -1;
        facade.getVPNStatus([&](qint32 s) { value = s; });
        EXPECT_TRUE(waitUntil([&] { return value != -1; }));
        return value;
    }
    // Null until a start, an authorization or a lookup has given the controller its target
    // manager.
    TunnelConnection* connection() const
    {
        auto manager = controller().targetManager();
        return manager ? manager->connection() : nullptr;
    }

    VIZAZA& facade = VIZAZA::sharedVIZAZA();
    RecordingDelegate delegate;
    std::unique_ptr<platform::AppGroupDefaults> group;
};

}  // namespace

TEST_F(FacadeTest, ConnectReportsStartingThenStartedAndHandsTheExtensionTheTwentyFourOptions)
{
    const QVariantList lines{testsupport::tobrelLine("127.0.0.1", 12000), testsupport::tobrelLine("127.0.0.2", 12001)};
    // Two lines with smart mode on and a 600 second expiry: only the first line fills
    // ManualRemoteServerConfig, while both go into Letter.
    facade.connectVpn(lines, "TOBREL", {3031, 3042}, "8.8.8.8", "udp", false, true, true, true, 600, nullptr);
    ASSERT_TRUE(delegate.waitFor(Channel::Status, 3022));
    EXPECT_EQ(delegate.reports(), (std::vector<Report>{{Channel::Status, 3021, "vpn正在启动"},
                                                       {Channel::Status, 3022, "vpn启动成功"}}));
    EXPECT_EQ(status(), 3022);

    auto manager = controller().targetManager();
    ASSERT_TRUE(manager);
    EXPECT_EQ(manager->localizedDescription(), "Velmo");
    EXPECT_EQ(manager->serverAddress(), "Vpn Server");

    const QJsonObject o = recordedOptions();
    // Letter is copied from the recorded object itself because its layout is checked piece by
    // piece below; every other key must match exactly, and closeCodes shows the 3031 and 3042
    // given to connectVpn reaching the extension as 101 and 120.
    const QJsonObject expected{
        {"key", "warmup"},
        {"dns", "8.8.8.8"},
        {"closeCodes", QJsonArray{101, 120}},
        {"MessageServerPort", controller().messageServerPort()},
        {"StopVpnOnLockConfig", "0"},
        {"StopVpnOnWifiConfig", "0"},
        {"StopVpnOnTrafficExceed", "0"},
        {"EnableIpv6", "1"},
        {"ManualRemoteServerConfig", "TOBREL 127.0.0.1 12000 k3y aes-256-cfb |tok|cc.pkg|ord-1|7|MAC|1.0.46 8.8.8.8 0 udp"},
        {"Letter", o.value("Letter")},
        {"EnableLog", "0"},
        {"EnablePingAn", "0"},
        {"EnableUdpFlowInHistory", "1"},
        {"EnableDirectFlowInHistory", "0"},
        {"EnableWifiDirect", "0"},
        {"FlowPackage", ""},
        {"udpOverTcp", "1"},
        {"dnsOverTcp", "1"},
        {"offlineLog", "0"},
        {"extraLoop", "0"},
        {"tunnelId", kTunnelId},
        {"groupId", kGroup},
        {"EnableSmartMode", "1"},
        {"SmartExpireSeconds", 600},
    };
    // The size check catches any extra key that the equality on the same-sized object would
    // otherwise be the only guard against.
    EXPECT_EQ(o.size(), 24);
    EXPECT_EQ(o, expected);
    EXPECT_GT(controller().messageServerPort(), 0);
    const QString letter = o.value("Letter").toString();
    // Either spacing around the equals sign is accepted; the first line is entry 0, and the select
    // group lists entries 0 and 1 for the two lines.
    EXPECT_TRUE(letter.contains("0 = ine,127.0.0.1,12000,k3y,aes-256-cfb") || letter.contains("0=ine,127.0.0.1,12000,k3y,aes-256-cfb"))
        << letter.toStdString();
    EXPECT_TRUE(letter.contains("ine,127.0.0.2,12001,k3y,aes-256-cfb")) << letter.toStdString();
    EXPECT_TRUE(letter.contains("select, 0,1")) << letter.toStdString();

    // Stopping here checks the stop report after a full start, instead of leaving TearDown to kill
    // the tunnel.
    facade.disconnect();
    EXPECT_TRUE(delegate.waitFor(Channel::Status, 3024));
}

TEST_F(FacadeTest, UserStopReports3024AndDisconnectWhileStoppedReports3026)
{
    // Nothing is running yet, so the facade refuses with 3026 on the start-error channel and sends
    // no status report.
    facade.disconnect();
    ASSERT_TRUE(delegate.waitFor(Channel::StartError, 3026));
    EXPECT_EQ(delegate.reports(), (std::vector<Report>{{Channel::StartError, 3026, "vpn尚未启动"}}));
    INEControlCallback control;
    EXPECT_NE(control.getValueForKey("disconnectType"), QVariant("stop")) << "a refused disconnect stores nothing";

    connectAndWaitStarted();
    // The flow timers run only while a tunnel is up: on after the start, off after the stop below.
    EXPECT_TRUE(controller().areFlowTimersRunning());
    facade.disconnect();
    ASSERT_TRUE(delegate.waitFor(Channel::Status, 3024));
    EXPECT_EQ(delegate.reports().back(), (Report{Channel::Status, 3024, "vpn断开成功"}));
    // A user stop must not also look like the tunnel dropping, which is reported as 3030.
    EXPECT_EQ(delegate.countCode(3030), 0);
    // The stop is also posted in the app group under cross_close, naming the tunnel it applies to.
    EXPECT_EQ(group->dictionaryForKey("cross_close"), (QVariantMap{{"toClose", "1"}, {"tunnel", kTunnelId}}));
    EXPECT_EQ(status(), 3024);
    EXPECT_FALSE(controller().areFlowTimersRunning());

    // Disconnecting while already stopped adds exactly one report, a second 3026; by now
    // disconnectType holds stop.
    const auto before = delegate.reports().size();
    facade.disconnect();
    ASSERT_TRUE(delegate.waitFor(Channel::StartError, 3026, 2));
    EXPECT_EQ(delegate.reports().size(), before + 1);
    EXPECT_EQ(control.getValueForKey("disconnectType"), QVariant("stop"));
}

TEST_F(FacadeTest, DisconnectReturnsWhileEveryBackgroundThreadIsBusy)
{
    connectAndWaitStarted();
    // Every pooled thread held until the fail-safe or the test lets go.
    struct Hold {
        std::mutex mutex;
        std::condition_variable changed;
        int running = 0;
        bool released = false;
    };
    // Shared ownership keeps Hold alive for pool tasks that are still blocked after the test body
    // has returned.
    auto hold = std::make_shared<Hold>();
    // One task per pool thread fills the global pool, so any work disconnect queued to the
    // background would have to wait behind them.
    const int threads = QThreadPool::globalInstance()->maxThreadCount();
    for (int i = 0; i < threads; ++i)
        platform::dispatchBackground([hold] {
            std::unique_lock lock(hold->mutex);
            ++hold->running;
            hold->changed.notify_all();
            hold->changed.wait(lock, [&] { return hold->released; });
        });
    // Returns true only for its first caller, which tells whether the test thread or the fail-safe
    // let the pool go.
    const auto release = [hold] {
        std::lock_guard lock(hold->mutex);
        const bool first = !hold->released;
        hold->released = true;
        hold->changed.notify_all();
        return first;
    };
    {
        std::unique_lock lock(hold->mutex);
        // Blocks until every task is running, which proves the pool is full before disconnect is
        // called.
        ASSERT_TRUE(hold->changed.wait_for(lock, std::chrono::seconds(20), [&] { return hold->running == threads; }));
    }
    std::atomic<bool> failSafeReleased = false;
    // If disconnect blocked on the pool, the test thread could never release it; after 5 seconds
    // the fail-safe releases the pool instead, and its flag then marks the failure.
    std::thread failSafe([&] {
        std::unique_lock lock(hold->mutex);
        if (!hold->changed.wait_for(lock, std::chrono::seconds(5), [&] { return hold->released; })) {
            lock.unlock();
            failSafeReleased = release();
        }
    });

    // Returning at all while the pool is held is the point; calling release right after it records
    // which side got there first.
    facade.disconnect();
    const bool returnedWhileBusy = release();
    failSafe.join();
    EXPECT_TRUE(returnedWhileBusy) << "disconnect waited for a background thread to be free";
    EXPECT_FALSE(failSafeReleased);
    EXPECT_TRUE(delegate.waitFor(Channel::Status, 3024)) << "the stop still happens once a thread is free";
}

TEST_F(FacadeTest, StopMadeBeforeTheStartReachesTheTunnelKeepsItDown)
{
    INEControlCallback control;
    // Starting from open, the facade case knows its stop has met the start once disconnectType
    // reads stop.
    control.setKey("disconnectType", "open");
    struct Case {
        const char* name;
        std::function<void()> startThenStop;
        std::function<bool()> stopMetTheStart;
    };
    const std::vector<Case> cases = {
        {"facade",
         [this] {
             connect();
             facade.disconnect();
         },
         [&] { return control.getValueForKey("disconnectType") == QVariant("stop"); }},
        {"controller",
         [] {
             // A direct start and an immediate stop on the controller, bypassing the facade and
             // its delegate.
             controller().mapout_startVpn_outmap(QStringLiteral("[General]\n"), false, false, {}, false, true, true,
                                                 false, nullptr);
             controller().mapout_stopVpn_outmap();
         },
         // The stop leaves it at "stopping"; the start it ends puts it back.
         [] { return controller().controlStatus() != 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.startThenStop();
        // Both the stop's mark and the end of the pending start are awaited, so the checks below
        // see the settled state and not a start still in flight.
        ASSERT_TRUE(waitUntil([&] { return c.stopMetTheStart() && !controller().isStartPending(); }));
        EXPECT_EQ(status(), 3024);
        // Status 3024 with controlStatus 2 is the stopped state seen after every stop in these
        // tests; a missing options.json shows the extension never ran.
        EXPECT_EQ(controller().controlStatus(), 2);
        EXPECT_FALSE(QFile::exists(recordDir + "/options.json")) << "no extension was started";
        EXPECT_EQ(delegate.reports(), std::vector<Report>()) << "neither 3026 nor a start is reported";
    }

    // Nothing of the abandoned starts is left over to disturb the next connect.
    connectAndWaitStarted();
    // Exactly the two start reports: no late 3026 or stop report from the abandoned starts leaks
    // into this connect.
    EXPECT_EQ(delegate.reports(), (std::vector<Report>{{Channel::Status, 3021, "vpn正在启动"},
                                                       {Channel::Status, 3022, "vpn启动成功"}}));
    facade.disconnect();
    ASSERT_TRUE(delegate.waitFor(Channel::Status, 3024));
    // Three reports in all: the two from the start and this stop's 3024.
    EXPECT_EQ(delegate.reports().size(), 3u);
}

TEST_F(FacadeTest, TunnelThatStopsByItselfReports3030OnTheProxyChannel)
{
    // The script connects, waits for a drop file, then drops on its own; the test touches that
    // file only after the start is reported, which fixes the order.
    writeScript(QJsonObject{{"steps", QJsonArray{QJsonObject{{"do", "connected"}},
                                                 QJsonObject{{"do", "waitFor"}, {"path", home.path() + "/drop"}},
                                                 QJsonObject{{"do", "drop"}, {"message", "lost the server"}}}}});
    connectAndWaitStarted();
    touch("drop");
    ASSERT_TRUE(delegate.waitFor(Channel::Proxy, 3030));
    EXPECT_EQ(delegate.reports().back(), (Report{Channel::Proxy, 3030, "vpn异常断开"}));
    // A tunnel that stops by itself is reported only on the proxy channel, never as a user stop.
    EXPECT_EQ(delegate.count(Channel::Status, 3024), 0) << "not on the status channel";
    EXPECT_EQ(delegate.count(Channel::Status, 3030), 0);
}

TEST_F(FacadeTest, KilledExtensionEndsDisconnectedWithoutTimersAndCanConnectAgain)
{
    connectAndWaitStarted();
    TunnelConnection* c = connection();
    ASSERT_TRUE(c);
    ASSERT_NE(c->processId(), 0);
    ASSERT_TRUE(controller().areFlowTimersRunning());

    ::kill(pid_t(c->processId()), SIGKILL);
    // A killed extension is an unrequested stop: it ends in 3030 on the proxy channel and no 3024
    // status report, even though the status query below answers 3024.
    ASSERT_TRUE(delegate.waitFor(Channel::Proxy, 3030));
    EXPECT_EQ(c->status(), VpnStatus::Disconnected);
    EXPECT_EQ(status(), 3024);
    EXPECT_EQ(controller().controlStatus(), 2);
    EXPECT_FALSE(controller().areFlowTimersRunning()) << "the flow timers stop with the tunnel";
    // The mailbox poll is separate from the flow timers and keeps running after the tunnel dies.
    EXPECT_TRUE(controller().isPolling()) << "the mailbox poll runs for the whole process";
    EXPECT_EQ(delegate.count(Channel::Status, 3024), 0);

    // waitFor counts across the whole test, so a second 3022 marks the reconnect.
    connectAndWaitStarted(2);
    EXPECT_TRUE(controller().areFlowTimersRunning());
    facade.disconnect();
    EXPECT_TRUE(delegate.waitFor(Channel::Status, 3024));
}

TEST_F(FacadeTest, TunnelCodesAreReportedOncePerTickAndOncePerConnect)
{
    // The same map is written twice with tick t1, so its second copy must not be reported again.
    const QVariantMap result{{"code", "101"}, {"tunnel", kTunnelId}, {"tick", "t1"}};
    const QJsonObject same = QJsonObject::fromVariantMap(result);
    // The first result waits for the start to be reported: the mailbox is read on a timer of its
    // own, which a busy machine may run before the start's report arrives.
    writeScript(QJsonObject{
        {"steps", QJsonArray{QJsonObject{{"do", "connected"}},
                             QJsonObject{{"do", "waitFor"}, {"path", home.path() + "/started"}},
                             QJsonObject{{"do", "set"}, {"key", "remote_result"}, {"value", same}},
                             QJsonObject{{"do", "waitFor"}, {"path", home.path() + "/again"}},
                             QJsonObject{{"do", "set"}, {"key", "remote_result"}, {"value", same}},
                             QJsonObject{{"do", "waitFor"}, {"path", home.path() + "/next"}},
                             QJsonObject{{"do", "result"}, {"key", "remote_result"}, {"code", "120"}},
                             QJsonObject{{"do", "result"}, {"key", "close_result"}, {"code", "999"}}}}});
    connectAndWaitStarted();
    touch("started");
    // Extension code 101 reaches the delegate as 3031 on the proxy channel, matching the pairing
    // seen in the first test's closeCodes.
    ASSERT_TRUE(delegate.waitFor(Channel::Proxy, 3031));
    EXPECT_EQ(delegate.reports().back(), (Report{Channel::Proxy, 3031, "Token不存在"}))
        << "all reports: " << testing::PrintToString(delegate.reports());
    touch("again");
    // The pause lets the mailbox poll see the repeated result before the next step replaces it.
    spin(std::chrono::milliseconds(1200));
    touch("next");
    ASSERT_TRUE(delegate.waitFor(Channel::Proxy, 3042));
    // Extra time lets any duplicate report arrive before the counts are checked.
    spin(std::chrono::milliseconds(700));
    EXPECT_EQ(delegate.count(Channel::Proxy, 3031), 1);
    EXPECT_EQ(delegate.count(Channel::Proxy, 3042), 1);
    // statesDict maps extension codes to the texts the delegate receives.
    EXPECT_EQ(facade.statesDict().value(101), "Token不存在");
    EXPECT_EQ(delegate.countCode(999), 0) << "a code the table lacks is dropped";
}

TEST_F(FacadeTest, ControllerTakesEachResultOnceByTickAndCode)
{
    RelayRecorder relay;
    controller().setIneDelegate(&relay);
    struct Step {
        const char* key;
        QVariantMap value;
        QList<std::pair<qint32, QString>> relayed;  // what this poll adds
    };
    const QString t = kTunnelId;
    // Read in order: code 0 on remote_result is not relayed; a repeated tick and code is dropped;
    // tick b relays 101 again, and 102 on that tick is new; a result without a tunnel field is not
    // relayed; close_result is tracked apart, so its tick a with code 0 is relayed.
    const std::vector<Step> steps = {
        {"remote_result", {{"code", "0"}, {"tunnel", t}, {"tick", "a"}}, {}},
        {"remote_result", {{"code", "0"}, {"tunnel", t}, {"tick", "a"}}, {}},
        {"remote_result", {{"code", "101"}, {"tunnel", t}, {"tick", "a"}}, {{101, t}}},
        {"remote_result", {{"code", "101"}, {"tunnel", t}, {"tick", "a"}}, {}},
        {"remote_result", {{"code", "101"}, {"tunnel", t}, {"tick", "b"}}, {{101, t}}},
        {"remote_result", {{"code", "102"}, {"tunnel", t}, {"tick", "b"}}, {{102, t}}},
        {"remote_result", {{"code", "103"}, {"tick", "c"}}, {}},
        {"close_result", {{"code", "0"}, {"tunnel", t}, {"tick", "a"}}, {{0, t}}},
        {"close_result", {{"code", "0"}, {"tunnel", t}, {"tick", "a"}}, {}},
    };
    QList<std::pair<qint32, QString>> expected;
    for (const auto& step : steps) {
        group->setObject(step.key, step.value);
        // Each step is one synchronous check, so results can be compared right after it without
        // waiting.
        controller().userDefaultsCheckRountine();
        expected += step.relayed;
        EXPECT_EQ(relay.results, expected) << step.key << ' ' << step.value.value("code").toString().toStdString()
                                           << ' ' << step.value.value("tick").toString().toStdString();
    }
}

TEST_F(FacadeTest, PingAnPausesAfterEachTakenResultOnATimerInsteadOfInsideTheCheck)
{
    RelayRecorder relay;
    controller().setIneDelegate(&relay);
    // PingAn mode changes how the check below paces the results it takes.
    controller().mapout_enablePingAnMode_outmap(true);
    // A running tunnel, so that a history clearing waits for the extension's answer.
    group->setObject("vpn_status", QVariantMap{{"status", "started"}});
    group->setObject("vpn_start_system_time", platform::netext::bootTime());
    controller().clearHistoryFlow("5", [&](const QStringList&, bool) { relay.results.append({-1, "history"}); });
    // The clearing request carries a tick that the answer below echoes; an answer with another
    // tick is not handed over, as the running-history test shows.
    const QVariant tick = group->dictionaryForKey("clear_history").value("tick");
    ASSERT_TRUE(tick.isValid());
    group->setObject("clear_history_result", QVariantMap{{"deletedContent", QVariantList()}, {"tick", tick}});
    group->setObject("remote_result", QVariantMap{{"code", "101"}, {"tunnel", kTunnelId}, {"tick", "p1"}});
    group->setObject("close_result", QVariantMap{{"code", "102"}, {"tunnel", kTunnelId}, {"tick", "p1"}});

    // One check sees three waiting items but takes only the first; the other two follow after
    // timed pauses, in the order the check would have taken them.
    controller().userDefaultsCheckRountine();
    using Relayed = QList<std::pair<qint32, QString>>;
    EXPECT_EQ(relay.results, (Relayed{{101, kTunnelId}})) << "the rest waits for the pause, not in the call";
    controller().userDefaultsCheckRountine();
    EXPECT_EQ(relay.results.size(), 1) << "a check during the pause takes nothing early";
    ASSERT_TRUE(waitUntil([&] { return relay.results.size() == 3; }));
    EXPECT_EQ(relay.results, (Relayed{{101, kTunnelId}, {102, kTunnelId}, {-1, "history"}})) << "same steps, same order";
}

TEST_F(FacadeTest, TrafficRatesKeepSixtyFourBitsAndSkipCountersThatGoBackwards)
{
    // Later than any reading an earlier test of this process left, and beyond 32 bits.
    static int run = 0;
    ++run;
    // 86,400,000 ms is one day per run, and base grows by 10^9 per run from 5×10^9, above 2^32
    // (about 4.29×10^9); repeated runs in one process therefore never read as counters going
    // backwards.
    qint64 nowMs = QDateTime::currentMSecsSinceEpoch() + run * 86'400'000LL;
    platform::clock::setSource([&] { return QDateTime::fromMSecsSinceEpoch(nowMs); });
    const qint64 base = 5'000'000'000 + run * 1'000'000'000LL;
    facade.setProvide("TOBREL");
    // The first reading only sets the counters; the rates below are measured from it.
    facade.mapout_tellAllRecord_outmap(1, 2, base, base);
    EXPECT_EQ(facade.trafficSend(), base);
    EXPECT_EQ(facade.trafficRecive(), base);

    struct Step {
        qint64 advanceMs;
        qint64 third;
        qint64 fourth;
        std::optional<std::pair<QString, QString>> rate;  // (send, receive)
    };
    // Traced: +4096 on the fourth counter and +2048 on the third in 1 s give 4KB/S and 2KB/S; then
    // 0 and +1536 give 0KB/S and 2KB/S; lower readings skip the report; finally +6144 and +3072
    // over the 3 s since the last report give 2KB/S and 1KB/S.
    const Step steps[] = {
        {1000, base + 2048, base + 4096, std::pair{QStringLiteral("4KB/S"), QStringLiteral("2KB/S")}},
        {1000, base + 2048 + 1536, base + 4096, std::pair{QStringLiteral("0KB/S"), QStringLiteral("2KB/S")}},  // 1.5 rounds to 2
        {1000, 100, 200, std::nullopt},                                                              // a new run
        {1000, 100, base + 8192, std::nullopt},                                                      // one still behind
        {1000, base + 2048 + 1536 + 3 * 1024, base + 4096 + 3 * 2048,
         std::pair{QStringLiteral("2KB/S"), QStringLiteral("1KB/S")}},  // over the 3 s since the last report
    };
    for (const auto& step : steps) {
        const auto before = delegate.rates().size();
        nowMs += step.advanceMs;
        facade.mapout_tellAllRecord_outmap(0, 0, step.third, step.fourth);
        // The counters are stored even when no rate is reported, including readings that went
        // backwards.
        EXPECT_EQ(facade.trafficSend(), step.third);
        const auto rates = delegate.rates();
        if (step.rate) {
            ASSERT_EQ(rates.size(), before + 1) << step.third;
            EXPECT_EQ(rates.back(), *step.rate);
        } else {
            EXPECT_EQ(rates.size(), before) << "no report for " << step.third;
        }
    }

    // Other providers keep the counters but report no rate.
    facade.setProvide("DX_21CN");
    const auto before = delegate.rates().size();
    nowMs += 1000;
    facade.mapout_tellAllRecord_outmap(0, 0, base * 3, base * 3);
    EXPECT_EQ(delegate.rates().size(), before);
    EXPECT_EQ(facade.trafficSend(), base * 3);

    // The counters reach the facade from the app group as the extension leaves them.
    group->setObject("total_flow", QStringLiteral("1,2,6000000000,7000000000"));
    // total_flow holds four comma-separated numbers; the third and fourth become send and receive,
    // just as the last two arguments of tellAllRecord do.
    controller().totalFlowQueryRoutine();
    EXPECT_EQ(facade.trafficSend(), 6'000'000'000);
    EXPECT_EQ(facade.trafficRecive(), 7'000'000'000);
    QVariantMap info;
    facade.fetchTrafficInfo([&](const QVariantMap& m) { info = m; });
    // fetchTrafficInfo reports the stored counters together with the provider last set.
    EXPECT_EQ(info, (QVariantMap{{"recive", qint64(7'000'000'000)}, {"send", qint64(6'000'000'000)}, {"provide", "DX_21CN"}}));
}

TEST_F(FacadeTest, StartFailuresAreReportedAndTheControlStatusFollowsTheTunnel)
{
    struct Case {
        const char* name;
        std::function<void(FacadeTest&)> arrange;
        Report expected;
    };
    // Each case breaks one thing: the save is refused, the configuration store is damaged, or the
    // extension path points nowhere.
    const std::vector<Case> cases = {
        {"save refused", [](FacadeTest&) { platform::settings::setOverride("tunnel/refuseSave", true); },
         {Channel::StartError, 3025, "用户拒绝开启vpn"}},
        {"configurations unreadable",
         [](FacadeTest&) {
             QFile f(platform::netext::TunnelConfiguration::storePath());
             ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
             f.write("{damaged");
         },
         {Channel::StartError, 3026, "vpn尚未启动"}},
        {"extension missing",
         [](FacadeTest&) { platform::settings::setOverride("tunnel/extensionPath", QStringLiteral("/nonexistent/ext")); },
         {Channel::StartError, 3026, "vpn尚未启动"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The loop restores all three faults after each case, so each case sees only its own.
        c.arrange(*this);
        const auto before = delegate.reports().size();
        connect();
        ASSERT_TRUE(waitUntil([&] { return delegate.reports().size() > before; }));
        EXPECT_EQ(delegate.reports().back(), c.expected);
        // The message calls controlStatus 3 starting; a failed start must not be left in that
        // state.
        EXPECT_NE(controller().controlStatus(), 3) << "not left starting";
        EXPECT_EQ(status(), 3024);
        platform::settings::setOverride("tunnel/refuseSave", QVariant());
        platform::settings::setOverride("tunnel/extensionPath", QStringLiteral(VELMO_TUNNEL_DOUBLE));
        QFile::remove(platform::netext::TunnelConfiguration::storePath());
    }
    // A successful connect after the loop shows the failures left nothing behind.
    connectAndWaitStarted();
}

TEST_F(FacadeTest, StartGivesUpWhenTheRunningTunnelDoesNotStop)
{
    // onStop hang makes the double ignore a stop; stopGraceMs is set far above stopWaitMs, so the
    // library's wait ends first.
    writeScript(QJsonObject{{"onStop", "hang"}});
    platform::settings::setOverride("tunnel/stopGraceMs", 60000);
    platform::settings::setOverride("VIZAZA/stopWaitMs", 600);
    connectAndWaitStarted();
    TunnelConnection* c = connection();
    const qint64 pid = c->processId();

    // A second start stops the running tunnel first; this one does not stop.
    controller().mapout_startVpn_outmap(QStringLiteral("[General]\n"), false, false, {}, false, true, true, false, nullptr);
    ASSERT_TRUE(delegate.waitFor(Channel::StartError, 3026));
    // The start gives up with 3026 while the old tunnel is still stopping, and no second extension
    // is launched beside it.
    EXPECT_EQ(controller().controlStatus(), 1) << "the tunnel is still stopping, not starting";
    EXPECT_EQ(c->processId(), pid) << "no second extension";

    ::kill(pid_t(pid), SIGKILL);
    // The hung extension is killed by hand so that TearDown finds it already down.
    EXPECT_TRUE(waitUntil([&] { return c->status() == VpnStatus::Disconnected; }));
}

TEST_F(FacadeTest, BlankInsideARemoteServerFieldRefusesTheStartWith3041)
{
    struct Case {
        const char* name;
        QVariantMap line;
        QString dnsServer;
        QString dnsType;
    };
    // Each case puts a space or a tab inside one field that goes into the space-separated server
    // config line, and each must be refused with 3041.
    const std::vector<Case> cases = {
        {"token", testsupport::tobrelLine("127.0.0.1", 12000, "to ken"), "8.8.8.8", "udp"},
        {"DNS server", testsupport::tobrelLine("127.0.0.1", 12000), "8.8.8.8 1.1.1.1", "udp"},
        {"DNS type", testsupport::tobrelLine("127.0.0.1", 12000), "8.8.8.8", "u\tdp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = delegate.reports().size();
        facade.connectVpn({c.line}, "TOBREL", {}, c.dnsServer, c.dnsType, false, true, true, false, 0, nullptr);
        ASSERT_TRUE(waitUntil([&] { return delegate.reports().size() > before; }));
        EXPECT_EQ(delegate.reports().back(), (Report{Channel::StartError, 3041, "启动vpn的参数为空"}));
    }
    // The pause gives a wrongly started extension time to write its options file.
    spin(std::chrono::milliseconds(300));
    EXPECT_FALSE(QFile::exists(recordDir + "/options.json")) << "no extension was started";

    // The controller refuses such fields too when it is driven directly.
    RelayRecorder relay;
    controller().setIneDelegate(&relay);
    // A key with a space, set directly on the controller, must also stop the start, which the
    // relay sees as the controller's start-failed status.
    controller().mapout_setRemoteServerConfig_outmap("TOBREL", "127.0.0.1", 1, "a key", "m", "x", "d", 0, "t");
    controller().mapout_startVpn_outmap(QStringLiteral("[General]\n"), false, false, {}, false, true, true, false, nullptr);
    ASSERT_TRUE(waitUntil([&] {
        return std::any_of(relay.statuses.begin(), relay.statuses.end(),
                           [](const auto& s) { return s.first == mapout_VpnController_outmap::kStatusStartFailed; });
    }));
    EXPECT_FALSE(QFile::exists(recordDir + "/options.json"));
}

TEST_F(FacadeTest, MissingAuthorityAndUnusableLinesEndIn3041)
{
    QVariantMap noToken = testsupport::tobrelLine("127.0.0.1", 12000);
    noToken.remove("token");
    QVariantMap notDecrypting = testsupport::tobrelLine("127.0.0.1", 12000);
    // A value that does not decrypt to an authority record, reported as 3044.
    notDecrypting["authKey"] = "bm90IGEga2V5";
    // A first line without a token and a wholly empty first line both count as missing parameters.
    const std::vector<std::pair<const char*, QVariantList>> cases = {
        {"first line lacks a key", {noToken}},
        {"empty first line", {QVariantMap()}},
    };
    for (const auto& [name, lines] : cases) {
        SCOPED_TRACE(name);
        const auto before = delegate.reports().size();
        connect(lines);
        ASSERT_TRUE(waitUntil([&] { return delegate.reports().size() > before; }));
        EXPECT_EQ(delegate.reports().back(), (Report{Channel::StartError, 3041, "启动vpn的参数为空"}));
    }
    const auto before = delegate.reports().size();
    connect({notDecrypting});
    ASSERT_TRUE(waitUntil([&] { return delegate.reports().size() > before; }));
    EXPECT_EQ(delegate.reports().back(), (Report{Channel::StartError, 3044, "authKey错误"}));

    // No lines at all: nothing happens and nothing is reported.
    const auto quiet = delegate.reports().size();
    connect({});
    // The pause is the only way to show a report that never comes.
    spin(std::chrono::milliseconds(300));
    EXPECT_EQ(delegate.reports().size(), quiet);
}

TEST_F(FacadeTest, LinesWithoutAProxyEntryByDesignStartWhileLinesDroppedForUnsafeValuesEndIn3041)
{
    INEPreference& preference = INEPreference::sharedINEPreference();
    // The lock value is saved and put back later, because the preference is shared with later
    // tests.
    const qint32 wsLock = preference.isOpenIneWsLock();
    ASSERT_TRUE(preference.setOpenIneWsLock(1));
    // Lines of this provider carry ip, token, port, appId and orderkey; the start succeeds even
    // though they produce no proxy entries.
    auto dx21cnLine = [](const QString& ip) {
        return QVariantMap{{"ip", ip}, {"token", "tok"}, {"port", 12000}, {"appId", "app"}, {"orderkey", "ok-1"}};
    };
    facade.connectVpn({dx21cnLine("127.0.0.1"), dx21cnLine("127.0.0.2")}, "DX_21CN", {}, "8.8.8.8", "udp", false,
                      true, true, false, 0, nullptr);
    ASSERT_TRUE(delegate.waitFor(Channel::Status, 3022));
    EXPECT_EQ(delegate.countCode(3041), 0);
    const QString letter = recordedOptions().value("Letter").toString();
    const auto sections = platform::netext::configtext::read(letter);
    ASSERT_TRUE(sections) << letter.toStdString();
    EXPECT_TRUE(letter.contains("[Proxy]\n")) << letter.toStdString();
    // The Proxy header is written with nothing under it, while the proxy groups fall back to the
    // three defaults.
    EXPECT_TRUE(sections->value("Proxy").toMap().isEmpty()) << "no entries under the header";
    EXPECT_EQ(sections->value("Proxy Group").toMap(),
              (QVariantMap{{"ProxyA", "select,A"}, {"ProxyB", "select,B"}, {"ProxyC", "select,C"}}))
        << "the default groups";
    facade.disconnect();
    ASSERT_TRUE(delegate.waitFor(Channel::Status, 3024));
    ASSERT_TRUE(preference.setOpenIneWsLock(wsLock));

    // Every line's key holds a line break: each entry is dropped and nothing is left to start.
    const QString record = QStringLiteral(R"({"userId": 7, "orderId": "o", "encryptKey": "k\ny", "encryptType": "aes-256-cfb"})");
    QVariantMap broken = testsupport::tobrelLine("127.0.0.1", 12000);
    broken["authKey"] = testsupport::sealedAuthorityRecord(record);
    QFile::remove(recordDir + "/options.json");
    const auto before = delegate.reports().size();
    // Two lines, both broken, so nothing is left after they are dropped.
    connect({broken, broken});
    ASSERT_TRUE(waitUntil([&] { return delegate.reports().size() > before; }));
    EXPECT_EQ(delegate.reports().back(), (Report{Channel::StartError, 3041, "启动vpn的参数为空"}));
    spin(std::chrono::milliseconds(300));
    EXPECT_FALSE(QFile::exists(recordDir + "/options.json")) << "no extension was started";
}

TEST_F(FacadeTest, IdentifiersThatAreNotPlainNamesRefuseTheStartAndLeaveNothingOutside)
{
    const struct {
        QString group;
        QString tunnel;
    } cases[] = {
        {"../../../escaped", kTunnelId},
        {"a/b", kTunnelId},
        {kGroup, "../../tunnel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.group + ' ' + c.tunnel).toStdString());
        facade.setVPNName("Velmo", c.tunnel, true, c.group);
        const auto before = delegate.reports().size();
        connect();
        ASSERT_TRUE(waitUntil([&] { return delegate.reports().size() > before; }));
        EXPECT_EQ(delegate.reports().back(), (Report{Channel::StartError, 3026, "vpn尚未启动"}));
        EXPECT_NE(controller().controlStatus(), 3);
        // Group Containers under the test home holds each group's store; a refused group name must
        // not have created a folder there, even one reached through .. segments.
        const QString where = QDir::cleanPath(home.path() + "/Group Containers/" + c.group);
        EXPECT_TRUE(c.group == kGroup || !QFileInfo::exists(where)) << where.toStdString();
    }
    spin(std::chrono::milliseconds(300));
    EXPECT_FALSE(QFile::exists(recordDir + "/options.json")) << "no extension was started";
    // The good names are restored, and a final connect shows the refusals left nothing behind.
    facade.setVPNName("Velmo", kTunnelId, true, kGroup);
    connectAndWaitStarted();
}

TEST_F(FacadeTest, ReassertingIsNotReportedNorTheStatusAfterIt)
{
    writeScript(QJsonObject{{"steps", QJsonArray{QJsonObject{{"do", "connected"}}, QJsonObject{{"do", "reasserting"}},
                                                 QJsonObject{{"do", "connected"}},
                                                 QJsonObject{{"do", "set"}, {"key", "marker"}, {"value", "done"}}}}});
    // The statuses as posted; the controller hears each one in the same delivery.
    QList<VpnStatus> posted;
    QObject listener;  // after the list: gone first
    auto& center = platform::NotificationCenter::defaultCenter();
    // The observer sees every posted status, including ones the delegate never hears about.
    center.addObserver(QString::fromLatin1(platform::netext::kVpnStatusDidChangeNotification), &listener,
                       [&](const platform::Notification& n) {
                           posted.append(VpnStatus(n.userInfo.value(QStringLiteral("status")).toInt()));
                       });
    connectAndWaitStarted();
    ASSERT_TRUE(waitUntil([&] { return group->stringForKey("marker") == "done"; }));
    ASSERT_TRUE(waitUntil([&] { return connection()->status() == VpnStatus::Connected; }));
    // Both the reasserting status and a later connected must have been posted, so the checks below
    // run after the whole sequence.
    ASSERT_TRUE(waitUntil([&] {
        const qsizetype reasserting = posted.indexOf(VpnStatus::Reasserting);
        return reasserting >= 0 && posted.lastIndexOf(VpnStatus::Connected) > reasserting;
    })) << "the reasserting step and the connected after it";
    center.removeObservers(&listener);
    // Only the first connected is reported; reasserting and the connected after it add nothing,
    // leaving just the two start reports.
    EXPECT_EQ(delegate.count(Channel::Status, 3022), 1);
    EXPECT_EQ(delegate.reports().size(), 2u);
}

TEST_F(FacadeTest, DelegateGetsNothingOnceDestroyedAndAnotherClassTakesOver)
{
    auto gone = std::make_unique<RecordingDelegate>();
    facade.setIneDelegate(gone.get());
    // The delegate is destroyed while it is still set on the facade.
    gone.reset();
    // Would reach freed memory if the delegate were not held weakly.
    facade.mapout_vpnStatusChanged_outmap(mapout_VpnController_outmap::kStatusSaveFailed, "refused");
    facade.disconnect();
    spin(std::chrono::milliseconds(300));
    // The facade's pointer reads null once the delegate is gone.
    EXPECT_EQ(facade.ineDelegate(), nullptr);

    OtherDelegate other;
    facade.setIneDelegate(&other);
    // kStatusSaveFailed reaches the delegate as 3025 on the start-error channel, and extension
    // code 7 as 3077 on the proxy channel.
    facade.mapout_vpnStatusChanged_outmap(mapout_VpnController_outmap::kStatusSaveFailed, "refused");
    facade.mapout_proxyServerStatusChanged_outmap(7, kTunnelId);
    EXPECT_EQ(other.reports(), (std::vector<Report>{{Channel::StartError, 3025, "用户拒绝开启vpn"},
                                                    {Channel::Proxy, 3077, "网络异常"}}));
    // The fixture's delegate was replaced at the start of this test, so it hears nothing.
    EXPECT_EQ(delegate.reports(), std::vector<Report>());
}

TEST_F(FacadeTest, RulesGoToTheRunningTunnelOrWaitForTheNextConnect)
{
    // With nothing running the rule is only kept: getCurrentRule shows it, and filter_config stays
    // unset.
    facade.setINERule(QVariantMap{{"waiting.example", 2}});
    ASSERT_TRUE(waitUntil([&] { return facade.getCurrentRule() == QVariantMap{{"waiting.example", 2}}; }));
    EXPECT_TRUE(group->stringForKey("filter_config").isNull()) << "nothing runs yet";

    connectAndWaitStarted();
    // The kept rule goes into the start's Letter; value 2 becomes PROXY here, and value 1 becomes
    // REJECT below.
    EXPECT_TRUE(recordedOptions().value("Letter").toString().contains("DOMAIN-SUFFIX,waiting.example,PROXY"));

    facade.setINERule(QVariantMap{{"running.example", 1}});
    // While a tunnel runs, a new rule goes to the app group's filter_config instead of waiting for
    // the next connect.
    ASSERT_TRUE(waitUntil([&] { return !group->stringForKey("filter_config").isNull(); }));
    EXPECT_TRUE(group->stringForKey("filter_config").contains("DOMAIN-SUFFIX,running.example,REJECT"));
}

TEST_F(FacadeTest, HistoryIsReadFilteredAndClearedByNumericTime)
{
    group->setObject("session_png", platform::netext::history::encode(
                                        {"tcp a 9 x", "tcp host 10 127.0.0.1:1", "udp 11 127.0.0.2:2", "udp 8 127.0.0.3:3"}));
    QStringList fetched;
    // tcp a 9 x has exactly nine characters, so it is the one record dropped.
    facade.fetchHistoryFlow([&](const QStringList& lines) { fetched = lines; });
    EXPECT_EQ(fetched, (QStringList{"tcp host 10 127.0.0.1:1", "udp 11 127.0.0.2:2", "udp 8 127.0.0.3:3"}))
        << "records of nine characters or fewer are dropped";

    // Not running: the library rewrites the history itself.
    QStringList deleted;
    bool done = false;
    // Clearing 9 removes the records whose number is 9 or lower, so 8 and 9 go while 10 and 11
    // stay; as text, 10 would sort before 9.
    facade.clearHistoryFlow("9", [&](const QStringList& d, bool ok) {
        deleted = d;
        done = ok;
    });
    EXPECT_TRUE(done);
    EXPECT_EQ(deleted, (QStringList{"tcp a 9 x", "udp 8 127.0.0.3:3"}));
    EXPECT_EQ(platform::netext::history::decode(group->dataForKey("session_png")),
              (QStringList{"tcp host 10 127.0.0.1:1", "udp 11 127.0.0.2:2"}));
}

TEST_F(FacadeTest, HistoryClearingWhileRunningWaitsForTheExtensionsAnswer)
{
    // The script marks the tunnel as started in the app group, signals ready, and answers the
    // clearing only once the test touches the answer file.
    writeScript(QJsonObject{{"steps", QJsonArray{QJsonObject{{"do", "connected"}},
                                                 QJsonObject{{"do", "set"}, {"key", "vpn_status"}, {"value", QJsonObject{{"status", "started"}}}},
                                                 QJsonObject{{"do", "set"}, {"key", "vpn_start_system_time"}, {"value", platform::netext::bootTime()}},
                                                 QJsonObject{{"do", "set"}, {"key", "marker"}, {"value", "ready"}},
                                                 QJsonObject{{"do", "waitFor"}, {"path", home.path() + "/answer"}},
                                                 QJsonObject{{"do", "answerClearHistory"}, {"deleted", QJsonArray{"udp 1 x"}}}}}});
    connectAndWaitStarted();
    ASSERT_TRUE(waitUntil([&] { return group->stringForKey("marker") == "ready"; }));
    // An answer left by an earlier request belongs to no handler now waiting.
    group->setObject("clear_history_result",
                     QVariantMap{{"deletedContent", QVariantList{"tcp stale 1 x"}}, {"tick", "an earlier request"}});
    std::optional<QStringList> deleted;
    facade.clearHistoryFlow("5", [&](const QStringList& d, bool ok) {
        EXPECT_TRUE(ok);
        deleted = d;
    });
    // Nothing yet: the extension must answer first.
    EXPECT_FALSE(deleted) << "the extension clears a running tunnel's history";
    spin(std::chrono::milliseconds(1200));  // two polls of the mailbox
    EXPECT_FALSE(deleted) << "the earlier answer was handed over";
    touch("answer");
    ASSERT_TRUE(waitUntil([&] { return deleted.has_value(); }));
    // Once the answer file exists, the double answers this request and the handler gets its list.
    EXPECT_EQ(*deleted, QStringList{"udp 1 x"});
    // The answer is removed from the app group once taken.
    EXPECT_FALSE(group->objectForKey("clear_history_result").isValid()) << "the answer is taken once";
}

TEST_F(FacadeTest, RuntimeLogIsHandedOverOnceAndDebugLogJoined)
{
    group->setObject("iosRuntimeLog", QVariantList{"{\"a\":1}", "{\"b\":2}"});
    group->setObject("iosRemoteDebugLog", QVariantList{"one", "two"});
    QStringList runtime;
    facade.getIneRuntimeLog([&](const QStringList& lines) { runtime = lines; });
    EXPECT_EQ(runtime, (QStringList{"{\"a\":1}", "{\"b\":2}"}));
    // A second read finds nothing, because the first one emptied the list.
    facade.getIneRuntimeLog([&](const QStringList& lines) { runtime = lines; });
    EXPECT_EQ(runtime, QStringList()) << "read once, then emptied";
    std::optional<QString> debug;
    facade.getIneDebugLog([&](std::optional<QString> text) { debug = text; });
    // The debug log entries are joined with CR LF into one text.
    EXPECT_EQ(debug, QStringLiteral("one\r\ntwo"));
}

TEST_F(FacadeTest, WithoutTheDefaultTunnelAStartOnlyCallsBackAndConfigurationsCanBeCleared)
{
    // With the default-tunnel flag false, connectVpn only calls its completion and starts nothing.
    facade.setVPNName("Velmo", kTunnelId, false, kGroup);
    bool called = false;
    facade.connectVpn({testsupport::tobrelLine("127.0.0.1", 12000)}, "TOBREL", {}, "8.8.8.8", "udp", false, true, true, false, 0,
                      [&] { called = true; });
    ASSERT_TRUE(waitUntil([&] { return called; }));
    EXPECT_NE(controller().controlStatus(), 3);
    EXPECT_FALSE(QFile::exists(recordDir + "/options.json"));

    std::optional<bool> authorized;
    // Authorizing saves a configuration that checkAuthorizeVPN then finds, and targetManager shows
    // it with the given name.
    facade.authorizeVPNWithTunnelConfig("", "Velmo", [&](bool ok) { authorized = ok; });
    ASSERT_TRUE(waitUntil([&] { return authorized.has_value(); }));
    EXPECT_TRUE(*authorized);
    std::optional<bool> found;
    facade.checkAuthorizeVPN([&](bool ok) { found = ok; });
    ASSERT_TRUE(waitUntil([&] { return found.has_value(); }));
    EXPECT_TRUE(*found);
    ASSERT_TRUE(facade.targetManager());
    EXPECT_EQ(facade.targetManager()->localizedDescription(), "Velmo");

    std::optional<bool> cleared;
    facade.clearIneVpn([&](bool ok) { cleared = ok; });
    ASSERT_TRUE(waitUntil([&] { return cleared.has_value(); }));
    EXPECT_FALSE(*cleared) << "the block gets NO once nothing is left";
    found.reset();
    facade.checkAuthorizeVPN([&](bool ok) { found = ok; });
    ASSERT_TRUE(waitUntil([&] { return found.has_value(); }));
    EXPECT_FALSE(*found);

    // A refused save reports 3025 to the delegate and gives the completion false.
    platform::settings::setOverride("tunnel/refuseSave", true);
    authorized.reset();
    facade.authorizeVPNWithTunnelConfig("", "Velmo", [&](bool ok) { authorized = ok; });
    ASSERT_TRUE(delegate.waitFor(Channel::StartError, 3025));
    EXPECT_EQ(authorized, false);
    // The fixture's names are restored for TearDown and later tests.
    facade.setVPNName("Velmo", kTunnelId, true, kGroup);
}

namespace {

// A tunnel left running by an earlier client, played on a thread: it answers "status" with
// "connected" only after `delay`, answers "alive?", and ends its connection on "stop".
class SlowFoundTunnel {
public:
    // Binds and listens before the thread starts, so the socket exists before the test saves the
    // configuration; ok reports whether both calls succeeded.
    SlowFoundTunnel(const QString& path, std::chrono::milliseconds delay) : m_delay(delay)
    {
        platform::netext::control::ensureSocketFolder(path);
        const QByteArray local = QFile::encodeName(path);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, local.constData(), size_t(local.size()));
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ok = ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(m_listener, 4) == 0;
        m_thread = std::thread([this] { serve(); });
    }
    // shutdown wakes an accept still waiting when no client came, so join does not block.
    ~SlowFoundTunnel()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }
    bool ok = false;

private:
    // Serves one connection: it reads until stop, a closed peer or 20 seconds of silence, and
    // answers each request found in the buffered text.
    void serve()
    {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        QByteArray buffer;
        char chunk[256];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20000) != 1)
                break;
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0)
                break;
            buffer.append(chunk, n);
            if (buffer.contains("stop\n"))
                break;
            // Each handled request is cut from the buffer, so a later read that holds the same
            // word is answered again and not twice.
            if (buffer.contains("status\n")) {
                buffer.replace("status\n", "");
                // The delay holds the status answer back longer than a start's status query waits.
                std::this_thread::sleep_for(m_delay);
                ::send(fd, "connected\n", 10, MSG_NOSIGNAL);
            }
            if (buffer.contains("alive?\n")) {
                buffer.replace("alive?\n", "");
                ::send(fd, "alive\n", 6, MSG_NOSIGNAL);
            }
        }
        ::close(fd);
    }

    std::chrono::milliseconds m_delay;
    int m_listener = -1;
    std::thread m_thread;
};

}  // namespace

TEST_F(FacadeTest, TheStatusAtStartIsWhatTheLookFoundAndAConnectMeanwhileStartsNoSecondTunnel)
{
    // A saved configuration whose control socket already answers stands for a tunnel that an
    // earlier client left running.
    auto configuration = platform::netext::TunnelConfiguration::create();
    // Slower than a start's status query would wait for, well within the liveness bound.
    SlowFoundTunnel tunnel(platform::netext::control::socketPath(configuration->identifier()), 800ms);
    ASSERT_TRUE(tunnel.ok);
    configuration->setLocalizedDescription("Velmo");
    configuration->setEnabled(true);
    bool saved = false;
    configuration->saveToPreferences([&](const QString&) { saved = true; });
    ASSERT_TRUE(waitUntil([&] { return saved; }));

    qint32 answered = -1;
    // The status is asked before connect; it must come back as 3022 after the slow answer, not as
    // a value guessed while waiting.
    facade.getVPNStatus([&](qint32 s) { answered = s; });
    connect();
    ASSERT_TRUE(waitUntil([&] { return answered != -1; }));
    EXPECT_EQ(answered, 3022) << "the status at start did not wait for the found tunnel";
    spin(500ms);
    // The found tunnel counts as running, so the connect must neither start the double nor report
    // 3021.
    EXPECT_FALSE(QFileInfo::exists(recordDir + "/options.json")) << "a second tunnel was started beside the found one";
    EXPECT_EQ(delegate.count(Channel::Status, 3021), 0) << "the found tunnel was shown starting";

    TunnelConnection* found = configuration->connection();
    EXPECT_EQ(found->status(), VpnStatus::Connected);
    // The found tunnel is stopped through its connection, which ends the server thread's loop on
    // stop.
    found->stopTunnel();
    EXPECT_TRUE(waitUntil([&] { return found->status() == VpnStatus::Disconnected; }));
}
