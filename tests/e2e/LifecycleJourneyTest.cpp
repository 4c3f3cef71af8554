// The client's life over more than one start: quit through the status menu and started again, it
// keeps the signed-in account, the chosen line, the routing mode and the tunnel the line's choice
// connected, which the quit leaves running; started a second time while it runs, the running client
// brings its window forward and the second start ends.
#include "UserJourneySupport.h"

#include <QFileInfo>

using namespace e2e::journey;

namespace {

const QString kModeItem = QStringLiteral("VLHomeView/modeItemBtn/topLabel");
const QString kModeChooser = QStringLiteral("VLHomeView/smartModeView");

TEST(LifecycleJourney, QuitAndStartedAgainTheClientKeepsTheSessionTheLineAndTheMode)
{
    const QString account = QStringLiteral("member@velmo.test");
    const QString password = QStringLiteral("Member01");
    PreparedRun run;
    ASSERT_TRUE(run.start(false, [&](const e2e::Service& service) {
        const qint32 userId = devservice::addAccount(service.dataDir(), account, password);
        return userId != 0 && devservice::grantMembership(service.dataDir(), userId, QStringLiteral("vandrel_vip"),
                                                          devservice::kVipGroupId, 7 * 86400);
    }));
    QString mode;
    {
        e2e::Client& client = *run.client;
        Walk journey(client, QStringLiteral("quit-and-start-again"));
        journey.step("signed-in", [&] {
            ASSERT_TRUE(signInByEmail(client, account, password));
            ASSERT_TRUE(cardShows(client, "Velmo号："));
        });
        journey.step("line-chosen", [&] {
            ASSERT_TRUE(link(client, "//home"));
            ASSERT_TRUE(client.click("VLMainWindow/lineItemBtn/clickBtn"));
            ASSERT_TRUE(slidIn(client, "VLMainWindow/lineView"));
            ASSERT_TRUE(openVipGroup(client, "日本", "日本 02"));
            ASSERT_TRUE(clickText(client, "", "日本 02"));
            ASSERT_TRUE(until([&] { return client.text(kLineName) == "日本 02"; })) << client.text(kLineName).toStdString();
            EXPECT_TRUE(slidOut(client, "VLMainWindow/lineView")) << "the chooser closes";
        });
        journey.step("mode-chosen", [&] {
            // The mode other than the one a first start has.
            const bool global = client.text(kModeItem) == "全局模式";
            mode = global ? QStringLiteral("应用模式") : QStringLiteral("全局模式");
            ASSERT_TRUE(client.click("VLHomeView/modeItemBtn/clickBtn"));
            ASSERT_TRUE(slidIn(client, kModeChooser));
            ASSERT_TRUE(client.click(kModeChooser + (global ? "/modeRow1" : "/modeRow0")));
            ASSERT_TRUE(until([&] { return client.text(kModeItem) == mode; })) << client.text(kModeItem).toStdString();
            // The chooser covers the page's mask but for the part over the left bar.
            ASSERT_TRUE(client.click("VLMainWindow/maskOverhangView"));
            ASSERT_TRUE(slidOut(client, kModeChooser));
        });
        ASSERT_FALSE(mode.isEmpty());
        journey.step("connected", [&] {
            // A chosen line connects, and a mode chosen while connected reconnects.
            ASSERT_TRUE(until([&] { return client.text(kConnectTip) == "启动成功"; })) << client.text(kConnectTip).toStdString();
        });
        // The status menu's quit; there is no tray offscreen, its menu is the window's.
        ASSERT_TRUE(client.request({{"op", "trigger"}, {"name", "exitItem"}}).value("ok").toBool());
        ASSERT_EQ(client.waitForExit(kReply), 0);
    }
    // The quit is not the end of the tunnel.
    testsupport::spin(2s);
    const QList<qint64> tunnels = run.home->tunnels();
    EXPECT_EQ(tunnels.size(), 1) << "the tunnel ended with the client";

    const qsizetype signIns = run.service.requestPaths().count("/v4/user/login.do");
    e2e::Client client(*run.home, journeyEnvironment(*run.home));
    ASSERT_TRUE(client.start());
    Walk journey(client, QStringLiteral("started-again"));
    journey.step("home", [&] {
        ASSERT_TRUE(until([&] { return client.windows().contains("VLMainWindow"); }));
        ASSERT_TRUE(until([&] { return client.text(kLineName) == "日本 02"; })) << client.text(kLineName).toStdString();
        EXPECT_EQ(client.text(kModeItem), mode);
        EXPECT_FALSE(client.visible("VLMainWindow/VLPrivacyView")) << "the consent is asked once";
        EXPECT_TRUE(until([&] { return client.text(kConnectTip) == "启动成功"; })) << "the tunnel left running is not shown";
        EXPECT_EQ(run.home->tunnels(), tunnels) << "the same tunnel, found";
    });
    journey.step("still-signed-in", [&] {
        ASSERT_TRUE(cardShows(client, "Velmo号："));
        EXPECT_TRUE(signedIn(client));
        EXPECT_EQ(run.service.requestPaths().count("/v4/user/login.do"), signIns) << "no new sign-in was needed";
    });
}

TEST(LifecycleJourney, ASecondStartBringsTheRunningWindowForwardAndEnds)
{
    AbroadGuest run;
    ASSERT_TRUE(run.start());
    e2e::Client& client = *run.client;
    Walk journey(client, QStringLiteral("second-start"));

    journey.step("window-closed", [&] {
        // Where the status icon holds the menu, the window manager's close button hides the window
        // (the client has no close button of its own); the driver hides it as that close does.
        ASSERT_TRUE(client.request({{"op", "hide"}, {"path", "VLMainWindow"}}).value("ok").toBool());
        ASSERT_TRUE(windowGone(client, "VLMainWindow"));
    });
    journey.step("brought-forward", [&] {
        QProcess second;
        second.setProcessEnvironment(run.home->environment());
        second.setProcessChannelMode(QProcess::ForwardedChannels);
        second.start(e2e::clientProgram(), {});
        ASSERT_TRUE(second.waitForStarted(10000));
        const qint64 secondPid = second.processId();
        ASSERT_TRUE(until([&] { return second.state() == QProcess::NotRunning; })) << "the second start stays";
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0);
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/%1").arg(secondPid)));
        ASSERT_TRUE(windowShown(client, "VLMainWindow"));
        for (const QJsonValue& w : client.request({{"op", "windows"}}).value("windows").toArray()) {
            if (w.toObject().value("name") == "VLMainWindow") {
                EXPECT_FALSE(w.toObject().value("minimized").toBool());
            }
        }
        // Whether it also took the keyboard cannot be seen here: the offscreen platform never hands
        // the activation back to a window it hid, whatever the window asks.
        EXPECT_EQ(client.process().state(), QProcess::Running);
        EXPECT_EQ(run.service.requestPaths().count(kGuestSession), 1) << "the second start signed nobody in";
    });
}

}  // namespace
