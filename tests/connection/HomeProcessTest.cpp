// The home page over the real tunnel library driving the scripted extension double, the real
// extension activation and its listing tool, and a signed-in device guest of the stand-in service:
// a click on the connect button connects the free pool, a page built while the tunnel runs goes
// straight to the connected loop, and one built while it is stopped starts the day's detection
// check and records the tunnel's line-choice log.
#include "RoadTestSupport.h"
#include "TunnelProcessSupport.h"

#include "connection/SpeedTestManager.h"
#include "connection/VLHomeView.h"
#include "devservice/LineRoutes.h"
#include "platform/netext/AppGroupDefaults.h"
#include "ui/UiStyle.h"

#include <QSet>

using namespace roadtest;
using testsupport::waitUntil;

namespace {

class HomePageProcessTest : public ExtensionProcessFixture {
protected:
    void SetUp() override
    {
        ExtensionProcessFixture::SetUp();
        env.setUp();
        ASSERT_TRUE(window.exposed);
        ConnectionHooks::shared() = ConnectionHooks();
        hooks.install();
        SpeedTestManager::sharedManager().setTaskRunner(
            [this](const QVariantList&, std::function<void(const TaskTestResult&)>) { ++probeRuns; });
        SpeedTestManager::sharedManager().setSpeedRunner(
            [this](const QString& url, qint64, std::function<void(const TestSpeedResult&)>) { detections.append(url); });
        ClientManagerViewModel& config = ClientManagerViewModel::sharedBaseViewModel();
        config.setClientConfig({});
        config.setClietConfigToVM();
        env.signInGuest();

        // The user allowed the extension on an earlier run.
        SystemExtensionManager activation;
        const QString id = SystemExtensionManager::kTunnelExtensionIdentifier;
        activation.loadSystemExtensionWithIdentifier(id, [](bool, const auto&) {});
        ASSERT_TRUE(waitUntil([&] { return platform::sysext::ExtensionManager::shared().approve(id); }));
        std::optional<bool> enabled;
        activation.checkExtensionStatus(id, [&](bool on) { enabled = on; });
        ASSERT_TRUE(waitUntil([&] { return enabled.has_value(); }));
        ASSERT_TRUE(*enabled);
        tunnel.pass = ConnectRoad::tunnelFacade();
        choice = std::make_unique<AutoLineChoice>(LineViewModel::sharedBaseViewModel(), shareData(), pinger,
                                                  [] { return std::make_unique<AnsweringAgent>(40); },
                                                  [](int) { return 0; });
    }

    void TearDown() override
    {
        delete page;
        choice.reset();
        stopTunnel(facade);
        hooks.uninstall();
        if (built) {
            EXPECT_TRUE(waitUntil([this] { return probeRuns > 0; }));
        }
        SpeedTestManager::sharedManager().setTaskRunner({});
        SpeedTestManager::sharedManager().setSpeedRunner({});
        status().setVpnOpened(false);
        env.tearDown();
        ExtensionProcessFixture::TearDown();
    }

    // The page in a stand-in of the main window's content, over the tunnel library (its calls
    // recorded on the way), the app's extension gates and an automatic line choice that measures
    // every line as answering.
    void build()
    {
        built = true;
        page = new VLHomeView(
            [this](ConnectView* connectView, QWidget* alertView) {
                return new ConnectRoad(connectView, alertView, LineViewModel::sharedBaseViewModel(), choice.get(),
                                       tunnel.tunnel(), ConnectRoad::systemExtensions());
            },
            content);
        ui::pinEdges(page);
        page->show();
    }

    // Hosts of the service's line list in one area, read from the service's own list.
    QSet<QString> areaHosts(int area) const
    {
        const QVariantMap fields = devservice::serverLinesFields(env.service.baseUrl());
        QSet<int> groups;
        for (const QVariant& g : fields.value("groups").toList())
            if (g.toMap().value("parentId").toInt() == area)
                groups.insert(g.toMap().value("groupId").toInt());
        QSet<QString> hosts;
        for (const QVariant& l : fields.value("lines").toList())
            if (groups.contains(l.toMap().value("groupId").toInt()))
                hosts.insert(l.toMap().value("host").toString());
        return hosts;
    }

    static QSet<QString> ipsOf(const QVariantList& entries)
    {
        QSet<QString> ips;
        for (const QVariant& e : entries)
            ips.insert(e.toMap().value("ip").toString());
        return ips;
    }

    ConnectionEnvironment env;
    Hooks hooks;
    TunnelLog tunnel;
    AnsweringPinger pinger;
    std::unique_ptr<AutoLineChoice> choice;
    uitest::Window window{QSize(800, 570), ui::palette::background()};
    QWidget* content = [this] {
        auto* w = new QWidget(&window.widget);
        w->setGeometry(80, 0, 720, 570);
        w->show();
        return w;
    }();
    QPointer<VLHomeView> page;
    bool built = false;
    int probeRuns = 0;
    QStringList detections;
};

// A click on the button runs the road to the tunnel library's connect with the service's free
// pool; a page built later while the tunnel still runs shows it connected without the transition.
TEST_F(HomePageProcessTest, ClickConnectsTheFreePoolAndALaterPageFindsTheTunnelRunning)
{
    LineViewModel& lines = LineViewModel::sharedBaseViewModel();
    LineList freeLines;
    for (const GroupPtr& g : lines.freeGroup())
        freeLines += modelsOf<WISDServerLineInfo>(g->lines);
    ASSERT_FALSE(freeLines.isEmpty());
    lines.savePingCache(freeLines);  // measured on an earlier run
    lines.setCurrentGroup(nullptr);
    lines.setCurrentLine(lines.cnNotVipAutoLine());
    build();
    ASSERT_TRUE(waitUntil([&] { return tunnel.statusQueries == 1 && page->connectView()->isClickable(); }));
    drainMain();
    EXPECT_EQ(page->connectView()->state(), ConnectView::kIdle);

    uitest::pressInWindow(&window.widget,
                          page->connectView()->mapTo(&window.widget, page->connectView()->rect().center()));
    ASSERT_TRUE(waitUntil([&] { return status().vpnOpened(); }, std::chrono::seconds(60)));
    ASSERT_EQ(tunnel.connects.size(), 1);
    const QSet<QString> pool = ipsOf(tunnel.connects[0].lines);
    const QSet<QString> freeHosts = areaHosts(1);
    ASSERT_FALSE(pool.isEmpty());
    EXPECT_TRUE(freeHosts.contains(pool)) << "the free pool of the service's list";
    QSet<QString> chosen;
    for (const LinePtr& l : lines.allFreeLineList())
        chosen.insert(l->host);
    EXPECT_EQ(pool, chosen);
    EXPECT_TRUE(freeHosts.contains(lines.currentLine()->host));
    QFile options(recordDir + "/options.json");
    ASSERT_TRUE(options.open(QIODevice::ReadOnly)) << "the extension was started";
    EXPECT_FALSE(page->road()->isConnecting());
    const QList<QJsonObject> started = env.events(ConnectRoad::kStartConnectVPN);
    ASSERT_EQ(started.size(), 1);
    EXPECT_EQ(started[0].value("page_title").toString(), ConnectRoad::kHomePageTitle);

    // The client is restarted while the tunnel runs: the new page asks and finds it connected.
    delete page;
    status().setVpnOpened(false);
    const qsizetype detectionsBefore = detections.size();
    build();
    ConnectView* button = page->connectView();
    ASSERT_TRUE(waitUntil([&] { return status().vpnOpened(); }));
    EXPECT_EQ(button->state(), ConnectView::kConnected) << "no transition";
    EXPECT_FALSE(page->road()->isConnecting());
    EXPECT_EQ(detections.size(), detectionsBefore) << "no detection check for a running tunnel";
}

// Built while the tunnel is stopped: the day's first detection check starts, the tunnel's
// line-choice log is recorded and emptied, and the button waits idle.
TEST_F(HomePageProcessTest, ABuildThatFindsTheTunnelStoppedStartsTheDetectionCheck)
{
    status().clearUserDefaults();  // the day's first start
    platform::AppGroupDefaults group(kAppGroup);
    group.setObject("iosRuntimeLog", QVariantList{R"({"timestamp":"2026-01-01T09:30:00","target":"a.example",
                                                   "target2":"1.2.3.4","line":"10.0.0.1:443","delay":35,"first":true})"});
    build();
    ASSERT_TRUE(waitUntil([&] { return tunnel.statusQueries == 1 && !detections.isEmpty(); }));
    drainMain();
    EXPECT_EQ(detections, QStringList{SpeedTestManager::detectionUrl()});
    const QList<QJsonObject> choices = env.events(QStringLiteral("AutoChoseTest"));
    ASSERT_EQ(choices.size(), 1);
    EXPECT_EQ(choices[0].value("domain").toString(), QStringLiteral("a.example"));
    EXPECT_EQ(group.arrayForKey("iosRuntimeLog"), QVariantList());
    EXPECT_FALSE(status().vpnOpened());
    EXPECT_EQ(page->connectView()->state(), ConnectView::kIdle);
    EXPECT_TRUE(page->connectView()->isClickable());
    EXPECT_TRUE(tunnel.connects.isEmpty());
}

}  // namespace
