// End to end: the real client of this build, offscreen, against the stand-in service running as
// its own process, driven through the client's test-driver socket. Each journey keeps a
// screenshot per step under <build>/e2e-screenshots.
#include "E2eDriver.h"

#include "support/TestSupport.h"

#include <QFile>
#include <functional>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testsupport::waitUntil;

namespace {

const QString kGuestSession = QStringLiteral("/v4/user/guest/session.do");
const QString kAllow = QStringLiteral("ExtensionApprovalDialog/allow:cc.holvane.major.tunnel2");
const QString kLineName = QStringLiteral("VLMainWindow/lineItemBtn/bottomLabel");
const QString kButton = QStringLiteral("VLMainWindow/ConnectView/btmView");
const QString kButtonTip = QStringLiteral("VLMainWindow/ConnectView/tipLabel");
constexpr auto kReplyTimeout = 120s;
// The client sends its analytics once a minute.
constexpr auto kBatchTimeout = 180s;

QJsonObject entry(const QJsonObject& menu, int index) { return menu.value("items").toArray().at(index).toObject(); }

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(service.start()) << "the stand-in service did not start"; }

    e2e::Service service;
};

// The first run of a fresh installation: the extension's guide and its approval in the layer's
// dialog, then the main window with the consent, the signed-in device guest and the home page's
// line item; then the tunnel through the real extension, started and stopped from the connect
// button and from the status menu.
TEST_F(EndToEnd, FirstRunGoesFromTheExtensionGuideToATunnelStartedAndStopped)
{
    e2e::Home home(service);
    e2e::Client client(home);
    ASSERT_TRUE(client.start());
    e2e::Journey journey(client, QStringLiteral("first-run"));

    journey.step(QStringLiteral("guide"), [&] {
        ASSERT_TRUE(waitUntil([&] { return client.windows().contains("VLExtensionSetView"); }, kReplyTimeout));
        EXPECT_FALSE(client.windows().contains("VLMainWindow")) << "the first run waits for the extension";
    });
    journey.step(QStringLiteral("approval"), [&] {
        ASSERT_TRUE(client.click("VLExtensionSetView/setBtn"));
        ASSERT_TRUE(waitUntil([&] { return client.visible(kAllow); }, kReplyTimeout));
    });
    journey.step(QStringLiteral("main-window"), [&] {
        ASSERT_TRUE(client.click(kAllow)) << client.lastError().toStdString();
        ASSERT_TRUE(waitUntil([&] { return client.windows().contains("VLMainWindow"); }, kReplyTimeout));
        EXPECT_TRUE(waitUntil([&] { return !client.windows().contains("VLExtensionSetView"); }, kReplyTimeout));
        EXPECT_TRUE(client.click("ExtensionApprovalDialog/done")) << client.lastError().toStdString();
        EXPECT_EQ(client.text("VLMainWindow/versionLabel"), "v1.0.0");
        const QJsonObject menu = client.request({{"op", "menu"}});
        EXPECT_TRUE(menu.value("present").toBool());
        EXPECT_TRUE(menu.value("inWindow").toBool()) << "offscreen there is no tray host";
        EXPECT_FALSE(entry(menu, 1).value("checked").toBool());
        EXPECT_GE(menu.value("width").toInt(), 200);
    });
    journey.step(QStringLiteral("consent"), [&] {
        ASSERT_TRUE(waitUntil([&] { return client.visible("VLMainWindow/VLPrivacyView"); }, kReplyTimeout));
        EXPECT_TRUE(service.requestPaths().filter(QStringLiteral("/v4/user/")).isEmpty())
            << "nobody signs in before the consent";
    });
    journey.step(QStringLiteral("signed-in"), [&] {
        ASSERT_TRUE(client.click("VLPrivacyView/rightBtn")) << client.lastError().toStdString();
        EXPECT_TRUE(waitUntil([&] { return !client.visible("VLMainWindow/VLPrivacyView"); }, kReplyTimeout));
        EXPECT_TRUE(waitUntil([&] { return service.requestPaths().contains(kGuestSession); }, kReplyTimeout))
            << service.requestPaths().join(' ').toStdString();
    });
    // A first run in mainland China: the anti-fraud notice covers the window until it is answered.
    journey.step(QStringLiteral("anti-fraud"), [&] {
        ASSERT_TRUE(waitUntil([&] { return client.visible("VLAntiFraudAlert"); }, kReplyTimeout));
        EXPECT_FALSE(client.click(kButton)) << "the connect button is reachable beneath the notice";
        EXPECT_TRUE(client.lastError().contains("part of VLAntiFraudAlert")) << client.lastError().toStdString();
    });
    journey.step(QStringLiteral("anti-fraud-answered"), [&] {
        ASSERT_TRUE(client.click("VLAntiFraudAlert/rightBtn")) << client.lastError().toStdString();
        ASSERT_TRUE(waitUntil([&] { return !client.visible("VLAntiFraudAlert"); }, kReplyTimeout));
    });
    journey.step(QStringLiteral("line-item"), [&] {
        const QStringList names = service.lineListNames();
        ASSERT_TRUE(waitUntil([&] { return names.contains(client.text(kLineName)); }, kReplyTimeout))
            << client.text(kLineName).toStdString();
        EXPECT_EQ(client.text(kButtonTip), "点击启动");
    });

    // Each way in turns the tunnel on, each way out turns it off again.
    struct Way {
        const char* step;
        std::function<bool()> act;
    };
    // The button takes no clicks while it animates from one state to the next.
    const auto button = [&] {
        return waitUntil([&] { return client.find("VLMainWindow/ConnectView").value("clickable").toBool(); },
                         kReplyTimeout) &&
               client.click(kButton);
    };
    const auto menu = [&] { return client.trigger("startOnItem"); };
    const Way rounds[][2] = {
        {{"connected-by-button", button}, {"disconnected-from-menu", menu}},
        {{"connected-from-menu", menu}, {"disconnected-by-button", button}},
    };
    for (const auto& round : rounds) {
        journey.step(QString::fromLatin1(round[0].step), [&] {
            ASSERT_TRUE(round[0].act()) << client.lastError().toStdString();
            ASSERT_TRUE(waitUntil([&] { return client.text(kButtonTip) == "启动成功"; }, kReplyTimeout))
                << client.text(kButtonTip).toStdString();
            EXPECT_EQ(e2e::childProcesses(client.pid(), e2e::extensionProgram()).size(), 1) << "one extension runs";
            EXPECT_TRUE(waitUntil([&] { return entry(client.request({{"op", "menu"}}), 1).value("checked").toBool(); },
                                  kReplyTimeout));
        });
        journey.step(QString::fromLatin1(round[1].step), [&] {
            ASSERT_TRUE(round[1].act()) << client.lastError().toStdString();
            ASSERT_TRUE(waitUntil([&] { return client.text(kButtonTip) == "点击启动"; }, kReplyTimeout))
                << client.text(kButtonTip).toStdString();
            EXPECT_TRUE(waitUntil(
                [&] { return e2e::childProcesses(client.pid(), e2e::extensionProgram()).isEmpty(); }, kReplyTimeout));
            EXPECT_FALSE(entry(client.request({{"op", "menu"}}), 1).value("checked").toBool());
        });
    }
    // Each disconnect reaches the collector, in a batch of the next minute.
    EXPECT_TRUE(waitUntil([&] { return service.analyticsEvents().count("EndConnectVPN") == 2; }, kBatchTimeout))
        << service.analyticsEvents().count("EndConnectVPN");

    // Nothing at start loads the web engine, nor does the sign-in window: its verification loads the
    // web module on first use.
    const auto mapped = [&] {
        QFile maps(QStringLiteral("/proc/%1/maps").arg(client.pid()));
        return maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray("unreadable");
    };
    EXPECT_FALSE(mapped().contains("WebEngine"));
    journey.step(QStringLiteral("sign-in-window"), [&] {
        // The guest's account card on the Mine page.
        ASSERT_TRUE(client.tab(2)) << client.lastError().toStdString();
        ASSERT_TRUE(waitUntil([&] { return client.visible("VLMineView/topView/loginBtn"); }, kReplyTimeout));
        ASSERT_TRUE(client.click("VLMineView/topView/loginBtn")) << client.lastError().toStdString();
        ASSERT_TRUE(waitUntil([&] { return client.windows().contains("VLLoginPopBox"); }, kReplyTimeout))
            << client.windows().join(' ').toStdString();
        const QByteArray maps = mapped();
        EXPECT_FALSE(maps.contains("WebEngine"));
        EXPECT_FALSE(maps.contains("velmo_web"));
    });

    // The sign-in window lies over the menu's button: it is closed first.
    ASSERT_TRUE(client.close("VLLoginPopBox")) << client.lastError().toStdString();
    ASSERT_TRUE(client.trigger("exitItem")) << client.lastError().toStdString();
    EXPECT_EQ(client.waitForExit(kReplyTimeout), 0);
}

TEST_F(EndToEnd, ASecondStartEndsAtOnceAndTheRunningClientShowsItsWindow)
{
    e2e::Home home(service);
    ASSERT_TRUE(home.allowExtension());
    e2e::Client first(home);
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(waitUntil([&] { return first.windows().contains("VLMainWindow"); }, kReplyTimeout));
    // Closed by the window manager, the window goes down to the dock: the menu lives in it.
    ASSERT_TRUE(first.close("VLMainWindow")) << first.lastError().toStdString();
    ASSERT_TRUE(first.minimized("VLMainWindow"));

    QProcess second;
    second.setProcessEnvironment(home.environment());
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.start(e2e::clientProgram(), {});
    ASSERT_TRUE(waitUntil([&] { return second.state() == QProcess::NotRunning; }, kReplyTimeout));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(waitUntil([&] { return !first.minimized("VLMainWindow"); }, kReplyTimeout));
    EXPECT_EQ(first.request({{"op", "windows"}}).value("active").toString(), "VLMainWindow");
}

TEST_F(EndToEnd, AnOldSystemShowsOnlyTheNoticeAsksNothingAndEndsWithIt)
{
    e2e::Home home(service);
    ASSERT_TRUE(home.allowExtension());
    QProcessEnvironment old;
    old.insert(QStringLiteral("VELMO_OS_VERSION"), QStringLiteral("14.6"));
    e2e::Client client(home, old);
    ASSERT_TRUE(client.start());
    e2e::Journey journey(client, QStringLiteral("old-system"));

    journey.step(QStringLiteral("notice"), [&] {
        ASSERT_TRUE(waitUntil([&] { return client.windows() == QStringList{"VLAppStoreView"}; }, kReplyTimeout))
            << client.windows().join(' ').toStdString();
        const QJsonObject menu = client.request({{"op", "menu"}});
        EXPECT_FALSE(menu.value("present").toBool());
        EXPECT_FALSE(menu.value("tray").toBool());
    });
    journey.step(QStringLiteral("download-twice"), [&] {
        ASSERT_TRUE(client.click("VLAppStoreView/downloadButton"));
        ASSERT_TRUE(client.click("VLAppStoreView/downloadButton"));
        const QJsonArray urls = client.request({{"op", "opened"}}).value("urls").toArray();
        ASSERT_EQ(urls.size(), 2);
        for (const QJsonValue& url : urls)
            EXPECT_TRUE(url.toString().endsWith("/Zgx2/ecqkgiyt")) << url.toString().toStdString();
    });

    ASSERT_TRUE(client.close("VLAppStoreView")) << client.lastError().toStdString();
    EXPECT_EQ(client.waitForExit(kReplyTimeout), 0);
    for (const QString& path : service.requestPaths())
        EXPECT_FALSE(path.startsWith(QLatin1String("/v4/"))) << "an API request: " << path.toStdString();
}

}  // namespace
