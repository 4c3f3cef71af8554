// Faults from a connecting or connected client, through the real client, the real stand-in service
// and the real tunnel extension: each ends within its deadline, and the connect button, the status
// menu and the recorded events tell the same story as the tunnel does.
#include "E2eDriver.h"

#include "support/TestSupport.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sys/types.h>

using namespace std::chrono_literals;
using testsupport::waitUntil;

namespace {

const QString kButton = QStringLiteral("VLMainWindow/ConnectView/btmView");
const QString kButtonView = QStringLiteral("VLMainWindow/ConnectView");
const QString kButtonTip = QStringLiteral("VLMainWindow/ConnectView/tipLabel");
const QString kLineName = QStringLiteral("VLMainWindow/lineItemBtn/bottomLabel");
const QString kIdle = QStringLiteral("点击启动");
const QString kConnecting = QStringLiteral("正在启动");
const QString kConnected = QStringLiteral("启动成功");
const QString kNetworkFailed = QStringLiteral("网络异常 请稍后重试");
constexpr auto kReplyTimeout = 120s;
// The client's own deadline for an attempt in these runs, and the margin the machine may add.
constexpr auto kConnectDeadline = 30s;
constexpr auto kDeadlineMargin = 30s;
// The client sends its analytics once a minute.
constexpr auto kBatchTimeout = 180s;

// One run: the stand-in, a home whose extension is allowed, the client past its consent (and the
// first run's anti-fraud notice) with the line list shown.
struct FaultRun {
    e2e::Service service;
    std::unique_ptr<e2e::Home> home;
    std::unique_ptr<e2e::Client> client;
    // Outside mainland China the first run shows no anti-fraud notice, for a click at once after
    // the consent.
    bool abroad = false;

    bool start()
    {
        if (!service.start())
            return false;
        if (abroad && !devSwitch(QStringLiteral("/dev/region?nation=sg&province=")))
            return false;
        home = std::make_unique<e2e::Home>(service);
        home->setSetting(QStringLiteral("connection/connectDeadlineMs"),
                         QString::number(std::chrono::milliseconds(kConnectDeadline).count()));
        if (!home->allowExtension())
            return false;
        client = std::make_unique<e2e::Client>(*home);
        return client->start() &&
               waitUntil([&] { return client->visible(QStringLiteral("VLMainWindow/VLPrivacyView")); }, kReplyTimeout);
    }
    void consent()
    {
        ASSERT_TRUE(client->click(QStringLiteral("VLPrivacyView/rightBtn"))) << client->lastError().toStdString();
        if (abroad)
            return;
        ASSERT_TRUE(waitUntil([&] { return client->visible(QStringLiteral("VLAntiFraudAlert")); }, kReplyTimeout));
        ASSERT_TRUE(client->click(QStringLiteral("VLAntiFraudAlert/rightBtn"))) << client->lastError().toStdString();
        ASSERT_TRUE(waitUntil([&] { return !client->visible(QStringLiteral("VLAntiFraudAlert")); }, kReplyTimeout));
    }
    bool devSwitch(const QString& pathAndQuery)
    {
        QNetworkAccessManager manager;
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(service.baseUrl() + pathAndQuery))));
        return waitUntil([&] { return reply->isFinished(); }, kReplyTimeout) && reply->error() == QNetworkReply::NoError;
    }
    // The line list shown and the device guest signed in: a connect before that sign-in ends in
    // the sign-in window, not in the fault under test.
    bool lineShown()
    {
        const QStringList names = service.lineListNames();
        return waitUntil([&] { return names.contains(client->text(kLineName)); }, kReplyTimeout) &&
               waitUntil([&] { return client->request({{"op", "signedIn"}}).value("signedIn").toBool(); },
                         kReplyTimeout);
    }
    bool clickable() { return client->find(kButtonView).value("clickable").toBool(); }
    bool pressButton() { return waitUntil([&] { return clickable(); }, kReplyTimeout) && client->click(kButton); }
    QString tip() { return client->text(kButtonTip); }
    bool menuChecked()
    {
        return client->request({{"op", "menu"}}).value("items").toArray().at(1).toObject().value("checked").toBool();
    }
    QStringList alerts()
    {
        QStringList titles;
        for (const QJsonValue& t : client->request({{"op", "alerts"}}).value("titles").toArray())
            titles << t.toString();
        return titles;
    }
    QList<qint64> extensions() { return e2e::childProcesses(client->pid(), e2e::extensionProgram()); }
    void connect()
    {
        ASSERT_TRUE(pressButton());
        ASSERT_TRUE(waitUntil([&] { return tip() == kConnected; }, kReplyTimeout))
            << tip().toStdString() << " alerts: " << alerts().join(' ').toStdString()
            << " windows: " << client->windows().join(' ').toStdString();
        ASSERT_TRUE(waitUntil([&] { return menuChecked(); }, kReplyTimeout));
        ASSERT_EQ(extensions().size(), 1);
    }
    // The line proxies (ss-server) of the stand-in.
    QList<qint64> lineProxies() { return e2e::childProcesses(service.pid(), QStringLiteral("/usr/bin/ss-server")); }
};

void signal(const QList<qint64>& pids, int sig)
{
    for (const qint64 pid : pids)
        ::kill(pid_t(pid), sig);
}

// How a fault ends.
enum class End {
    Idle,        // the button takes a new connect, the menu is unchecked
    Connected,   // the tunnel runs, the menu is checked
    IdleOrConnected,  // a race the fault itself runs: either, but never stuck between
};

struct Fault {
    const char* name;
    // From the line list shown: brings the client to the fault.
    std::function<void(FaultRun&)> act;
    End end;
    // An alert that must be on screen at the end; empty: none asked for.
    QString alert;
    // The "EndConnectVPN" code the collector must receive; 0: not checked.
    int endCode = 0;
    // The deadline counts from the attempt's last progress: with the service stopped, its
    // requests still wait out their own time-outs and retries (15 s each, twice) and the line
    // servers' proxies still answer the choice, so the end may come that much later.
    std::chrono::seconds progressAfterTheFault{0};
};

void PrintTo(const Fault& fault, std::ostream* os) { *os << fault.name; }

const Fault kFaults[] = {
    {"extension_killed",
     [](FaultRun& run) {
         run.connect();
         signal(run.extensions(), SIGKILL);
     },
     End::Idle, QString(), 3030},
    {"extension_stopped",
     [](FaultRun& run) {
         run.connect();
         signal(run.extensions(), SIGSTOP);
     },
     End::Idle, QString(), 3030},
    {"service_stopped_before_connect",
     [](FaultRun& run) {
         ::kill(pid_t(run.service.pid()), SIGSTOP);
         ASSERT_TRUE(run.pressButton());
         // The attempt shows that it works from the click on.
         EXPECT_TRUE(waitUntil([&] { return run.tip() == kConnecting; }, 5s)) << run.tip().toStdString();
     },
     End::Idle, kNetworkFailed, 0, 40s},
    {"service_stopped_during_connect",
     [](FaultRun& run) {
         ASSERT_TRUE(run.pressButton());
         ::kill(pid_t(run.service.pid()), SIGSTOP);
     },
     End::IdleOrConnected, QString(), 0, 40s},
    {"service_killed",
     [](FaultRun& run) {
         // Connected once, so that the authority is cached.
         run.connect();
         ASSERT_TRUE(run.pressButton());
         ASSERT_TRUE(waitUntil([&] { return run.tip() == kIdle && run.extensions().isEmpty(); }, kReplyTimeout));
         ::kill(pid_t(run.service.pid()), SIGKILL);
         ASSERT_TRUE(run.pressButton());
     },
     End::Connected, QString(), 0},
    {"line_server_silent",
     [](FaultRun& run) {
         // A stopped proxy still completes connections in the kernel and never answers.
         const QList<qint64> proxies = run.lineProxies();
         ASSERT_FALSE(proxies.isEmpty());
         signal(proxies, SIGSTOP);
         ASSERT_TRUE(run.pressButton());
     },
     End::Connected, QString(), 0},
};

class FaultJourney : public ::testing::TestWithParam<Fault> {
protected:
    void TearDown() override
    {
        // Stopped processes are woken, so that they can end with the test.
        if (run.service.pid() > 0) {
            signal(run.lineProxies(), SIGCONT);
            ::kill(pid_t(run.service.pid()), SIGCONT);
        }
        if (run.client)
            signal(run.extensions(), SIGCONT);
    }

    FaultRun run;
};

TEST_P(FaultJourney, EndsWithinItsDeadlineWithButtonMenuAndEventsAgreeing)
{
    const Fault& fault = GetParam();
    ASSERT_TRUE(run.start()) << "the stand-in or the client did not start";
    run.consent();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(run.lineShown()) << run.tip().toStdString();
    e2e::Journey journey(*run.client, QStringLiteral("fault-") + QLatin1String(fault.name));

    journey.step(QStringLiteral("fault"), [&] { fault.act(run); });
    if (::testing::Test::HasFatalFailure())
        return;
    journey.step(QStringLiteral("end"), [&] {
        const auto settled = [&] {
            const QString tip = run.tip();
            if (tip == kIdle)
                return fault.end != End::Connected && run.clickable() && !run.menuChecked();
            if (tip == kConnected)
                return fault.end != End::Idle && run.menuChecked();
            return false;
        };
        ASSERT_TRUE(waitUntil(settled, kConnectDeadline + fault.progressAfterTheFault + kDeadlineMargin))
            << run.tip().toStdString() << " menu checked " << run.menuChecked();
        if (run.tip() == kIdle) {
            EXPECT_TRUE(waitUntil([&] { return run.extensions().isEmpty(); }, kReplyTimeout)) << "no extension is left";
        } else {
            EXPECT_EQ(run.extensions().size(), 1);
        }
        if (!fault.alert.isEmpty()) {
            EXPECT_TRUE(run.alerts().contains(fault.alert)) << run.alerts().join(' ').toStdString();
        }
    });
    // The state holds: a tunnel shown as connected stays so (its extension answers the liveness
    // checks of several intervals and more than one timeout), a stopped one stays stopped.
    const QString tip = run.tip();
    const bool checked = run.menuChecked();
    EXPECT_FALSE(waitUntil([&] { return run.tip() != tip || run.menuChecked() != checked; }, 15s))
        << "from " << tip.toStdString() << " to " << run.tip().toStdString();

    if (fault.endCode != 0) {
        const auto recorded = [&] {
            for (const QJsonObject& r : run.service.analyticsRecords())
                if (r.value("event").toString() == QLatin1String("EndConnectVPN") &&
                    r.value("properties").toObject().value("code").toInt() == fault.endCode)
                    return true;
            return false;
        };
        EXPECT_TRUE(waitUntil(recorded, kBatchTimeout)) << "no EndConnectVPN with code " << fault.endCode;
    }
}

// A connect pressed at once after the consent, while the start-up's requests are still in flight,
// connects; so it does at other moments of that start-up.
class ConnectAtOnce : public ::testing::TestWithParam<int> {};

TEST_P(ConnectAtOnce, ConnectsWithoutWaitingForTheStartUp)
{
    FaultRun run;
    run.abroad = true;
    ASSERT_TRUE(run.start());
    run.consent();
    QThread::msleep(unsigned(GetParam()));
    ASSERT_TRUE(run.pressButton());
    // A guest not signed in yet is sent to the sign-in window; that is an end as well.
    ASSERT_TRUE(waitUntil([&] { return run.tip() == kConnected || run.client->windows().contains("VLLoginPopBox"); },
                          kConnectDeadline + kDeadlineMargin))
        << run.tip().toStdString() << " " << run.alerts().join(' ').toStdString();
    if (run.tip() == kConnected) {
        EXPECT_TRUE(waitUntil([&] { return run.menuChecked(); }, 10s));
    } else {
        EXPECT_EQ(run.tip(), kIdle);
    }
    EXPECT_TRUE(run.alerts().isEmpty()) << run.alerts().join(' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(ClickMoments, ConnectAtOnce, ::testing::Values(0, 100, 250, 500));

// Quitting while the attempt runs ends the client at once; the tunnel it launched is not the
// client's to take along: its start goes on, and the next start of the client shows where it got.
TEST(FaultQuit, QuitWhileConnectingEndsTheClientAndTheStartGoesOnToBeShownNextTime)
{
    FaultRun run;
    ASSERT_TRUE(run.start());
    run.consent();
    ASSERT_TRUE(run.lineShown());
    ASSERT_TRUE(run.pressButton());
    ASSERT_TRUE(waitUntil([&] { return run.tip() == kConnecting; }, 10s)) << run.tip().toStdString();
    // The moment the tunnel is launched.
    ASSERT_TRUE(waitUntil([&] { return !run.extensions().isEmpty(); }, kReplyTimeout));
    const QList<qint64> extensions = run.extensions();
    ASSERT_TRUE(run.client->trigger("exitItem")) << run.client->lastError().toStdString();
    EXPECT_EQ(run.client->waitForExit(kReplyTimeout), 0);
    ASSERT_TRUE(waitUntil([&] { return run.home->tunnels() == extensions && run.home->desktopProxyPort() != 0; },
                          kReplyTimeout))
        << "the start did not go on";
    // And it stays: the end of the client is not the end of its tunnel.
    testsupport::spin(3s);
    ASSERT_EQ(run.home->tunnels(), extensions) << "the tunnel ended with the client";

    run.client = std::make_unique<e2e::Client>(*run.home);
    ASSERT_TRUE(run.client->start());
    EXPECT_TRUE(waitUntil([&] { return run.tip() == kConnected && run.menuChecked(); }, kReplyTimeout))
        << run.tip().toStdString();
    EXPECT_EQ(run.home->tunnels(), extensions);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultJourney, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

}  // namespace
