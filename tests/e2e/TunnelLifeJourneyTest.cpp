// The tunnel's life is its own: quitting the client leaves it serving, with the desktop still
// pointed at it and reachable by nobody but its user; the next start finds it and shows it
// connected without the connect animation, watches it and stops it; a found tunnel that is stopped
// neither holds the window nor is shown connected, and is ended within the liveness bound; a tunnel
// that ends while no client runs puts the desktop back by itself.
#include "UserJourneySupport.h"
#include "support/HomeProcesses.h"

#include <QDir>
#include <QElapsedTimer>
#include <QNetworkProxy>
#include <csignal>
#include <cstring>
#include <optional>
#include <vector>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace e2e::journey;
using testsupport::waitUntil;

namespace {

const QString kIdle = QStringLiteral("点击启动");
const QString kConnecting = QStringLiteral("正在启动");
const QString kConnected = QStringLiteral("启动成功");
// The client's liveness check: a query every 2 s, answered within 10 s, and a loaded machine's slack.
constexpr auto kLivenessBound = 12s + 30s;

bool menuChecked(e2e::Client& client)
{
    for (const QJsonValue& item : client.request({{"op", "menu"}}).value("items").toArray())
        if (item.toObject().value("name") == "startOnItem")
            return item.toObject().value("checked").toBool();
    return false;
}

::testing::AssertionResult connected(AbroadGuest& run)
{
    e2e::Client& client = *run.client;
    if (!clickConnect(client) || !waitForTip(client, kConnected))
        return ::testing::AssertionFailure() << "not connected: " << client.text(kConnectTip).toStdString();
    if (!waitUntil([&] { return menuChecked(client); }, kReply))
        return ::testing::AssertionFailure() << "the menu's 连接 is not checked";
    if (!waitUntil([&] { return run.home->tunnels().size() == 1 && run.home->desktopProxyPort() != 0; }, kReply))
        return ::testing::AssertionFailure() << run.home->tunnels().size() << " tunnels, the desktop at port "
                                             << run.home->desktopProxyPort();
    return ::testing::AssertionSuccess();
}

// Connected, then the status menu's quit (there is no tray offscreen, its menu is the window's).
void connectAndQuit(AbroadGuest& run, const QString& name)
{
    {
        Walk journey(*run.client, name);
        journey.step("connected", [&] { ASSERT_TRUE(connected(run)); });
    }
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_TRUE(run.client->trigger("exitItem")) << run.client->lastError().toStdString();
    ASSERT_EQ(run.client->waitForExit(kReply), 0) << "the quit did not end the client";
}

// The next start of the same home, its home page built, and every tip it showed on the way.
struct NextStart {
    explicit NextStart(AbroadGuest& run) : client(*run.home, journeyEnvironment(*run.home)) {}
    bool start(const QString& settledTip)
    {
        if (!client.start())
            return false;
        return waitUntil(
            [&] {
                const QString tip = client.text(kConnectTip);
                if (!tip.isEmpty() && (tips.isEmpty() || tips.last() != tip))
                    tips << tip;
                return tip == settledTip;
            },
            kTimeout);
    }
    e2e::Client client;
    QStringList tips;
};

// A fetch through the local proxy at the port; its HTTP status, 0 when nothing came back.
int fetchThrough(quint16 port, const QString& url)
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), port));
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(url))));
    if (!waitUntil([&] { return reply->isFinished(); }, kReply))
        return 0;
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

TEST(TunnelLife, QuitLeavesItServingForItsUserAloneAndTheNextStartShowsAndStopsIt)
{
    AbroadGuest run;
    ASSERT_TRUE(run.start());
    qint64 tunnel = 0;
    connectAndQuit(run, QStringLiteral("tunnel-quit"));
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    // No client runs now.
    ASSERT_EQ(run.home->tunnels().size(), 1);
    tunnel = run.home->tunnels().first();
    testsupport::spin(3s);
    ASSERT_EQ(::kill(pid_t(tunnel), 0), 0) << "the tunnel ended with the client";
    const quint16 port = run.home->desktopProxyPort();
    EXPECT_NE(port, 0) << "the desktop setting no longer points at the tunnel";
    EXPECT_EQ(fetchThrough(port, run.service.baseUrl() + QStringLiteral("/dev/region?nation=sg&province=")), 200);

    const QStringList sockets = QDir(run.home->path() + QStringLiteral("/Tunnels")).entryList({QStringLiteral("*.sock")}, QDir::Files | QDir::System);
    ASSERT_EQ(sockets.size(), 1);
    if (::geteuid() == 0) {
        const QString socket = run.home->path() + QStringLiteral("/Tunnels/") + sockets.first();
        // The owner-only folder already keeps another user from connecting.
        for (const char* command : {"status", "alive?", "filter_config", "stop"}) {
            const auto answer = testsupport::anotherUsersAnswer(socket, command, 5000);
            EXPECT_TRUE(answer == testsupport::ForeignAnswer::NotConnected || answer == testsupport::ForeignAnswer::Refused)
                << command << ": " << int(answer);
        }
        testsupport::spin(1s);
        EXPECT_EQ(::kill(pid_t(tunnel), 0), 0) << "another user stopped the tunnel";
        EXPECT_EQ(run.home->desktopProxyPort(), port);
    } else {
        std::fprintf(stderr, "not root: another user's commands are not tried\n");
    }

    NextStart next(run);
    Walk journey(next.client, QStringLiteral("tunnel-found"));
    journey.step("found-connected", [&] {
        ASSERT_TRUE(next.start(kConnected)) << next.tips.join(' ').toStdString();
        EXPECT_EQ(next.tips, QStringList{kConnected}) << "shown connected from the first, without the connect animation";
        EXPECT_TRUE(waitUntil([&] { return menuChecked(next.client); }, kReply)) << "the menu's 连接 is not checked";
        EXPECT_EQ(run.home->tunnels(), QList<qint64>{tunnel}) << "the found tunnel is the one that ran";
    });
    journey.step("stopped-by-its-button", [&] {
        ASSERT_TRUE(clickConnect(next.client));
        ASSERT_TRUE(waitForTip(next.client, kIdle));
        EXPECT_TRUE(waitUntil([&] { return ::kill(pid_t(tunnel), 0) != 0; }, kReply)) << "the tunnel runs on";
        EXPECT_TRUE(waitUntil([&] { return run.home->desktopProxyPort() == 0; }, kReply)) << "the desktop setting is not put back";
        EXPECT_TRUE(waitUntil([&] { return !menuChecked(next.client); }, kReply));
    });
}

TEST(TunnelLife, AFoundTunnelThatFallsSilentIsShownDroppedWithinTheLivenessBound)
{
    AbroadGuest run;
    ASSERT_TRUE(run.start());
    connectAndQuit(run, QStringLiteral("tunnel-silent-quit"));
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const qint64 tunnel = run.home->tunnels().value(0);
    ASSERT_NE(tunnel, 0);

    NextStart next(run);
    Walk journey(next.client, QStringLiteral("tunnel-silent"));
    journey.step("found-connected", [&] {
        ASSERT_TRUE(next.start(kConnected)) << next.tips.join(' ').toStdString();
        ASSERT_TRUE(waitUntil([&] { return menuChecked(next.client); }, kReply));
    });
    journey.step("shown-dropped", [&] {
        // Wedged: it holds its socket and its port, and answers nothing.
        ::kill(pid_t(tunnel), SIGSTOP);
        ASSERT_TRUE(waitUntil([&] { return next.client.text(kConnectTip) == kIdle && !menuChecked(next.client); },
                              kLivenessBound))
            << next.client.text(kConnectTip).toStdString();
        EXPECT_TRUE(waitUntil([&] { return ::kill(pid_t(tunnel), 0) != 0; }, kReply)) << "the silent tunnel was not ended";
        EXPECT_TRUE(waitUntil([&] { return run.home->desktopProxyPort() == 0; }, kReply)) << "the desktop setting is not put back";
    });
}

TEST(TunnelLife, ATunnelKilledWhileNoClientRunsPutsTheDesktopBackAndTheNextStartIsIdle)
{
    AbroadGuest run;
    ASSERT_TRUE(run.start());
    connectAndQuit(run, QStringLiteral("tunnel-killed-quit"));
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const qint64 tunnel = run.home->tunnels().value(0);
    ASSERT_NE(tunnel, 0);
    ::kill(pid_t(tunnel), SIGKILL);
    EXPECT_TRUE(waitUntil([&] { return run.home->desktopProxyPort() == 0; }, kReply)) << "its guard did not put the setting back";

    NextStart next(run);
    Walk journey(next.client, QStringLiteral("tunnel-killed"));
    journey.step("idle", [&] {
        ASSERT_TRUE(next.start(kIdle)) << next.tips.join(' ').toStdString();
        EXPECT_TRUE(signedIn(next.client) || waitUntil([&] { return signedIn(next.client); }, kReply));
        // It stays idle: nothing found comes up late.
        EXPECT_FALSE(waitUntil([&] { return next.client.text(kConnectTip) != kIdle || menuChecked(next.client); }, 5s));
        EXPECT_TRUE(run.home->tunnels().isEmpty());
    });
}

// Connections nobody accepts, until the listener's queue refuses more; closed with the object.
struct FullQueue {
    explicit FullQueue(const QString& socket) : held(testsupport::fillBacklog(socket)) {}
    ~FullQueue()
    {
        for (const int fd : held)
            ::close(fd);
    }
    std::vector<int> held;
};

// One test each, not one loop: each is among the longest journeys, and a loaded machine must not
// take the two together past a test's time-out.
void stoppedFoundTunnel(bool fullQueue)
{
    constexpr int kBoundMs = 6000;
    // A main thread that waited on the look would stall for the whole bound; a loaded machine's
    // sanitizer build takes seconds to answer too, so only a stall near the bound counts.
    constexpr int kStallMs = kBoundMs - 1000;
    {
        const char* const name = fullQueue ? "stopped-full-queue" : "stopped";
        AbroadGuest run;
        ASSERT_TRUE(run.start());
        run.home->setSetting(QStringLiteral("tunnel/aliveTimeoutMs"), QString::number(kBoundMs));
        connectAndQuit(run, QStringLiteral("tunnel-stopped-quit-") + name);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        const qint64 tunnel = run.home->tunnels().value(0);
        ASSERT_NE(tunnel, 0);
        const QStringList sockets =
            QDir(run.home->path() + QStringLiteral("/Tunnels")).entryList({QStringLiteral("*.sock")}, QDir::Files | QDir::System);
        ASSERT_EQ(sockets.size(), 1);
        ::kill(pid_t(tunnel), SIGSTOP);
        std::optional<FullQueue> queue;
        if (fullQueue) {
            queue.emplace(run.home->path() + QStringLiteral("/Tunnels/") + sockets.first());
            ASSERT_GE(queue->held.size(), 16u);
        }

        // Both starts timed as their user waits, so that a load on the machine between them does
        // not count.
        NextStart next(run);
        const qint64 shownAfter = next.client.timedStart();
        ASSERT_GE(shownAfter, 0) << "no window while the found tunnel is stopped";
        // Until the outcome the driver answers at once and the button never claims the tunnel.
        qint64 slowest = 0;
        QStringList tips;
        const bool ended = waitUntil(
            [&] {
                QElapsedTimer asked;
                asked.start();
                const QString tip = next.client.text(kConnectTip);
                slowest = std::max(slowest, asked.elapsed());
                if (!tip.isEmpty() && (tips.isEmpty() || tips.last() != tip))
                    tips << tip;
                return ::kill(pid_t(tunnel), 0) != 0 && tip == kIdle && !menuChecked(next.client);
            },
            std::chrono::milliseconds(kBoundMs) + 30s);
        EXPECT_TRUE(ended) << "not ended and shown idle: " << tips.join(' ').toStdString();
        EXPECT_FALSE(tips.contains(kConnected)) << tips.join(' ').toStdString();
        EXPECT_LT(slowest, kStallMs) << "the driver waited on the look";
        EXPECT_TRUE(waitUntil([&] { return run.home->desktopProxyPort() == 0; }, kReply)) << "the desktop setting is not put back";

        // The same start with no tunnel to find.
        ASSERT_TRUE(next.client.trigger("exitItem")) << next.client.lastError().toStdString();
        ASSERT_EQ(next.client.waitForExit(kReply), 0);
        e2e::Client plain(*run.home, journeyEnvironment(*run.home));
        const qint64 plainShownAfter = plain.timedStart();
        ASSERT_GE(plainShownAfter, 0);
        EXPECT_LT(shownAfter, plainShownAfter + kStallMs) << "shown after " << shownAfter << " ms, "
                                                      << plainShownAfter << " ms with no tunnel";
        EXPECT_TRUE(waitForTip(plain, kIdle));
    }
}

TEST(TunnelLife, AStoppedFoundTunnelNeitherHoldsTheWindowNorShowsConnectedAndIsEndedWithinTheBound)
{
    stoppedFoundTunnel(false);
}

TEST(TunnelLife, AStoppedFoundTunnelWithAFullQueueNeitherHoldsTheWindowNorShowsConnectedAndIsEndedWithinTheBound)
{
    stoppedFoundTunnel(true);
}

}  // namespace
