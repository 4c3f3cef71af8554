// Routing modes end to end: the user picks global or app mode in the home page's chooser, connects
// through the real extension and disconnects; a change of mode while connected reconnects in it.
#include "JourneySupport.h"

using namespace e2e::journey;
using testsupport::waitUntil;

namespace {

const QString kModeItem = QStringLiteral("VLHomeView/modeItemBtn/topLabel");
const QString kChooser = QStringLiteral("VLHomeView/smartModeView");

struct Mode {
    const char* step;
    const char* row;
    const char* title;
};
const Mode kGlobal{"global", "modeRow0", "全局模式"};
const Mode kApp{"app", "modeRow1", "应用模式"};

// Parked right of the window, or on its way there.
bool chooserClosed(e2e::Client& client)
{
    const QJsonObject found = client.find(kChooser);
    return !found.value("visible").toBool() || found.value("geometry").toArray().at(0).toInt() >= 800;
}

// Opens the chooser from the mode item, picks the mode's row (once the chooser has slid in and
// come to rest) and closes the chooser again.
::testing::AssertionResult choose(e2e::Client& client, const Mode& mode)
{
    const QString item = QStringLiteral("VLHomeView/modeItemBtn/clickBtn");
    if (!(client.click(item) || (dismissVipGuide(client) && client.click(item))))
        return ::testing::AssertionFailure() << "the mode item took no click: " << client.lastError().toStdString();
    if (!client.click(kChooser + "/" + mode.row))
        return ::testing::AssertionFailure() << "no row " << mode.row << ": " << client.lastError().toStdString();
    // A user clicks the row once the chooser has come to rest: it stays where it took the click,
    // well past its slide's 0.3 s.
    const QJsonValue clickedAt = client.find(kChooser).value("geometry");
    testsupport::spin(600ms);
    if (client.find(kChooser).value("geometry") != clickedAt)
        return ::testing::AssertionFailure() << "the row took a click while the chooser slid in";
    if (!waitUntil([&] { return client.text(kModeItem) == QString::fromUtf8(mode.title); }, kTimeout))
        return ::testing::AssertionFailure() << "the mode item shows " << client.text(kModeItem).toStdString();
    // The chooser covers the page's mask but for its left edge, which the mask's part over the left
    // bar lies on: a click there closes it.
    if (!client.click("VLMainWindow/maskOverhangView") || !waitUntil([&] { return chooserClosed(client); }, kTimeout))
        return ::testing::AssertionFailure() << "the chooser did not close";
    return ::testing::AssertionSuccess();
}

int extensions(e2e::Client& client) { return int(e2e::childProcesses(client.pid(), e2e::extensionProgram()).size()); }

TEST(ModeJourney, EachRoutingModeConnectsAndDisconnectsAndAChangeWhileConnectedReconnects)
{
    AbroadGuest run;
    ASSERT_TRUE(run.start());
    e2e::Service& service = run.service;
    e2e::Client& client = *run.client;
    e2e::Journey journey(client, QStringLiteral("modes"));
    const QStringList names = service.lineListNames();
    ASSERT_TRUE(waitUntil([&] { return names.contains(client.text("VLMainWindow/lineItemBtn/bottomLabel")); }, kTimeout));

    for (const Mode& mode : {kGlobal, kApp}) {
        const QString step = QString::fromLatin1(mode.step);
        journey.step(step + "-chosen", [&] { ASSERT_TRUE(choose(client, mode)); });
        journey.step(step + "-connected", [&] {
            ASSERT_TRUE(clickConnect(client));
            ASSERT_TRUE(waitForTip(client, "启动成功")) << client.text(kConnectTip).toStdString();
            EXPECT_EQ(extensions(client), 1);
            EXPECT_EQ(client.text(kModeItem), QString::fromUtf8(mode.title));
        });
        journey.step(step + "-disconnected", [&] {
            ASSERT_TRUE(clickConnect(client));
            ASSERT_TRUE(waitForTip(client, "点击启动")) << client.text(kConnectTip).toStdString();
            EXPECT_TRUE(waitUntil([&] { return extensions(client) == 0; }, kTimeout));
        });
    }

    // Connected in app mode, the user picks global mode: the tunnel goes down and comes up again.
    journey.step("switched-to-global", [&] {
        ASSERT_TRUE(clickConnect(client));
        ASSERT_TRUE(waitForTip(client, "启动成功")) << client.text(kConnectTip).toStdString();
        const QList<qint64> before = e2e::childProcesses(client.pid(), e2e::extensionProgram());
        ASSERT_EQ(before.size(), 1);
        ASSERT_TRUE(choose(client, kGlobal));
        EXPECT_TRUE(waitUntil(
            [&] {
                const QList<qint64> now = e2e::childProcesses(client.pid(), e2e::extensionProgram());
                return now.size() == 1 && now != before && client.text(kConnectTip) == "启动成功";
            },
            kTimeout))
            << client.text(kConnectTip).toStdString();
    });
    journey.step("global-disconnected", [&] {
        ASSERT_TRUE(clickConnect(client));
        ASSERT_TRUE(waitForTip(client, "点击启动")) << client.text(kConnectTip).toStdString();
        EXPECT_TRUE(waitUntil([&] { return extensions(client) == 0; }, kTimeout));
    });
}

}  // namespace
