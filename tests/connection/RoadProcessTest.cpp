// The connect road end to end: the real extension activation and listing tool, the tunnel library
// over the scripted extension double, and the road as the library's delegate: connect, then a
// disconnect by the user or a tunnel that drops by itself.
#include "RoadTestSupport.h"
#include "TunnelProcessSupport.h"

#include "core/util/CCLanguageManager.h"

#include <QJsonArray>

using namespace roadtest;
using testsupport::waitUntil;

namespace {

class RoadProcessTest : public ExtensionProcessFixture {
protected:
    // The base fixture is set up first, then the road fixture on top of it.
    void SetUp() override
    {
        ExtensionProcessFixture::SetUp();
        // The fixture's tunnel is given ConnectRoad's tunnel facade, so connects reach the tunnel
        // library and the scripted extension double.
        fx.tunnel.pass = ConnectRoad::tunnelFacade();
        fx.setUp(true);
        ConnectRoad::Extension gates = ConnectRoad::systemExtensions();
        // Counting guides lets connectByClicks wait for the first activation to ask the user.
        gates.showGuide = [this] { ++guides; };
        fx.makeRoad(gates);
        ASSERT_EQ(facade.ineDelegate(), fx.road.get()) << "the road is the library's delegate";
    }
    void TearDown() override
    {
        // The tunnel is stopped first, while the road fixture is still set up.
        stopTunnel(facade);
        fx.tearDown();
        ExtensionProcessFixture::TearDown();
    }

    QJsonObject recordedOptions() const
    {
        QFile f(recordDir + "/options.json");
        // An empty object when the double wrote no options, so the expectations fail instead of
        // reading garbage.
        return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
    }
    QList<QJsonObject> manualDisconnects()
    {
        QList<QJsonObject> out;
        // Only end events whose msg is the manual-disconnect text count.
        for (const QJsonObject& e : fx.env.events(ConnectRoad::kEndConnectVPN))
            if (e.value("msg").toString() == ConnectRoad::kManualDisconnect)
                out.append(e);
        return out;
    }

    // The user allows the extension the first click asked for; the second click connects.
    void connectByClicks()
    {
        fx.vm().setCurrentLine(RoadFixture::lineOf(fx.vm().freeGroup()));
        fx.road->connectButtonClicked();
        // The first click only shows the guide: the button returns to idle and nothing connects.
        ASSERT_TRUE(waitUntil([&] { return guides == 1; })) << "the first activation waits for the user";
        drainMain();
        EXPECT_EQ(fx.button->state(), ConnectView::kIdle);
        EXPECT_TRUE(fx.tunnel.connects.isEmpty());
        const QString id = SystemExtensionManager::kTunnelExtensionIdentifier;
        ASSERT_TRUE(platform::sysext::ExtensionManager::shared().approve(id));

        // After approval, the second click connects, waiting up to 60 seconds for the tunnel to
        // open.
        fx.road->connectButtonClicked();
        ASSERT_TRUE(waitUntil([&] { return status().vpnOpened(); }, std::chrono::seconds(60)));
        EXPECT_EQ(guides, 1);
        EXPECT_FALSE(fx.road->isConnecting());
        // The menu hook has run once after connecting; the disconnect brings it to two.
        EXPECT_EQ(fx.hooks.menus, 1);
        const QList<QJsonObject> started = fx.env.events(ConnectRoad::kStartConnectVPN);
        ASSERT_EQ(started.size(), 1);
        EXPECT_EQ(started[0].value("status").toInt(), 1);
        EXPECT_EQ(started[0].value("page_title").toString(), ConnectRoad::kHomePageTitle);
        EXPECT_TRUE(started[0].contains("event_duration")) << "the timer started at the connect call";
    }

    RoadFixture fx;
    int guides = 0;
};

}  // namespace

TEST_F(RoadProcessTest, ConnectsThroughTheExtensionAndCompletesTheUsersDisconnectOnce)
{
    connectByClicks();
    const QJsonObject options = recordedOptions();
    // The options the road passed to the extension, as the double recorded them.
    EXPECT_EQ(options.value("closeCodes").toArray().size(), 7);
    EXPECT_EQ(options.value("EnableSmartMode").toString(), "1");
    EXPECT_EQ(options.value("SmartExpireSeconds").toInt(), 3600);
    EXPECT_EQ(options.value("udpOverTcp").toString(), "1");
    EXPECT_EQ(options.value("dnsOverTcp").toString(), "1");
    EXPECT_EQ(options.value("dns").toString(), "223.5.5.5");

    // A click while connected is the user's disconnect.
    fx.road->connectButtonClicked();
    ASSERT_TRUE(waitUntil([&] { return !status().vpnOpened(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(waitUntil([&] { return fx.button->isClickable() && fx.button->state() == ConnectView::kIdle; }));
    // The 1 s check has come and gone.
    ASSERT_TRUE(waitUntil([&] { return fx.tunnel.statusAnswers >= 1; }));
    // Queued main-thread work runs before the end events are counted.
    drainMain();
    const QList<QJsonObject> ends = manualDisconnects();
    ASSERT_EQ(ends.size(), 1);
    // A user's disconnect ends with code 3024; a tunnel that drops by itself ends with 3030.
    EXPECT_EQ(ends[0].value("code").toInt(), 3024);
    EXPECT_EQ(fx.hooks.menus, 2);
}

TEST_F(RoadProcessTest, ATunnelThatDropsByItselfIsReportedAndCompletesNoDisconnect)
{
    const QString release = home.path() + "/drop-now";
    // The double connects, waits until the release file exists, then drops with message "gone" and
    // exit code 3.
    writeScript(QJsonObject{{"steps", QJsonArray{QJsonObject{{"do", "connected"}},
                                                 QJsonObject{{"do", "waitFor"}, {"path", release}},
                                                 QJsonObject{{"do", "drop"}, {"message", "gone"}, {"exitCode", 3}}}}});
    connectByClicks();
    // Creating the file releases the double's wait.
    QFile(release).open(QIODevice::WriteOnly);
    ASSERT_TRUE(waitUntil([&] { return !status().vpnOpened(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(waitUntil([&] { return !fx.alerts().isEmpty(); }));
    EXPECT_EQ(fx.alerts(), QStringList{CCLanguageManager::shareInstance().localizedStringForKey("ReturnChannel")});
    EXPECT_TRUE(fx.button->isClickable());
    const QList<QJsonObject> ends = fx.env.events(ConnectRoad::kEndConnectVPN);
    ASSERT_EQ(ends.size(), 1);
    EXPECT_EQ(ends[0].value("code").toInt(), 3030);
    EXPECT_TRUE(manualDisconnects().isEmpty());
    // A drop shows no rating prompt.
    EXPECT_EQ(fx.hooks.ratePrompts, 0);
}
