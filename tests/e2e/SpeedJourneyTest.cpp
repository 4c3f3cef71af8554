// End to end: a member's speed test through the real client, the stand-in service as its own
// process (its line servers answering after the delay of a real line) and the test driver, from the
// line chooser to the ranked result. A screenshot per step under <build>/e2e-screenshots.
#include "E2eDriver.h"

#include "devservice/AccountRoutes.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testsupport::waitUntil;

namespace {

constexpr auto kReplyTimeout = 120s;
const QString kGuestSession = QStringLiteral("/v4/user/guest/session.do");
const QString kPage = QStringLiteral("VLLineSpeedView");
const QString kStart = QStringLiteral("VLLineSpeedView/startTestBtn");

// The user id of the device guest the service made.
qint32 guestUserId(const QString& dataDir)
{
    QFile file(QDir(dataDir).filePath(QStringLiteral("accounts.json")));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QJsonValue& account : QJsonDocument::fromJson(file.readAll()).object().value("accounts").toArray())
        if (!account.toObject().value("guestDevice").toString().isEmpty())
            return account.toObject().value("userId").toInt();
    return 0;
}

}  // namespace

TEST(SpeedJourney, AMembersSpeedTestEndsWithMeasuredRankedLines)
{
    e2e::Service service;
    ASSERT_TRUE(service.start()) << "the stand-in service did not start";
    e2e::Home home(service);
    ASSERT_TRUE(home.allowExtension());

    // A first start gives the consent and makes the device guest, who then becomes a member.
    {
        e2e::Client first(home);
        ASSERT_TRUE(first.start());
        ASSERT_TRUE(waitUntil([&] { return first.visible("VLMainWindow/VLPrivacyView"); }, kReplyTimeout));
        ASSERT_TRUE(first.click("VLPrivacyView/rightBtn"));
        ASSERT_TRUE(waitUntil([&] { return service.requestPaths().contains(kGuestSession); }, kReplyTimeout));
        // The first run's anti-fraud notice covers the menu's button until it is answered.
        ASSERT_TRUE(waitUntil([&] { return first.visible("VLAntiFraudAlert"); }, kReplyTimeout));
        ASSERT_TRUE(first.click("VLAntiFraudAlert/rightBtn")) << first.lastError().toStdString();
        ASSERT_TRUE(waitUntil([&] { return !first.visible("VLAntiFraudAlert"); }, kReplyTimeout));
        ASSERT_TRUE(first.trigger("exitItem")) << first.lastError().toStdString();
        ASSERT_EQ(first.waitForExit(kReplyTimeout), 0);
    }
    const qint32 guest = guestUserId(service.dataDir());
    ASSERT_NE(guest, 0);
    ASSERT_TRUE(devservice::grantMembership(service.dataDir(), guest, QStringLiteral("vandrel_vip"), devservice::kVipGroupId,
                                            7 * 86400));

    e2e::Client client(home);
    ASSERT_TRUE(client.start());
    e2e::Journey journey(client, QStringLiteral("speed-test"));

    journey.step(QStringLiteral("home"), [&] {
        ASSERT_TRUE(waitUntil([&] { return client.windows().contains("VLMainWindow"); }, kReplyTimeout));
        ASSERT_TRUE(waitUntil([&] { return !client.text("VLMainWindow/lineItemBtn/bottomLabel").isEmpty(); },
                              kReplyTimeout));
    });
    journey.step(QStringLiteral("line-chooser"), [&] {
        ASSERT_TRUE(client.click("VLMainWindow/lineItemBtn/clickBtn"));
        // The panel has slid in over the right of the page.
        ASSERT_TRUE(waitUntil(
            [&] { return client.find("VLMainWindow/lineView").value("geometry").toArray().at(0).toInt() == 288; },
            kReplyTimeout));
        ASSERT_TRUE(client.visible("VLMainWindow/lineView/startSpeedBtn"));
    });
    // The page lists the lines the chooser's signal test measured; until that has stored its
    // first levels it is empty, so it is opened again.
    journey.step(QStringLiteral("speed-page"), [&] {
        const bool rows = waitUntil(
            [&] {
                if (!client.visible(kPage) && !client.click("VLMainWindow/lineView/startSpeedBtn"))
                    return false;
                if (waitUntil([&] { return client.visible("VLLineSpeedView/VLLineSpeedCell"); }, 2s))
                    return true;
                client.click("VLLineSpeedView/backBtn");
                return false;
            },
            kReplyTimeout);
        ASSERT_TRUE(rows);
        EXPECT_EQ(client.text(kStart), "开始测速");
        EXPECT_EQ(client.text("VLLineSpeedView/speedLabel"), "- -");
    });
    journey.step(QStringLiteral("result"), [&] {
        ASSERT_TRUE(client.click(kStart));
        ASSERT_TRUE(waitUntil([&] { return client.text(kStart) == "重新测速"; }, kReplyTimeout))
            << client.text(kStart).toStdString();
        // The best line carries rank 1 and no row was left unmeasured for want of a delay.
        EXPECT_TRUE(client.visible("VLLineSpeedView/numLabel"));
        EXPECT_EQ(client.text("VLLineSpeedView/numLabel"), "1");
        EXPECT_TRUE(client.visible("VLLineSpeedView/signalImgView"));
        EXPECT_FALSE(client.visible("VLLineSpeedView/noResultLabel"));
        EXPECT_TRUE(client.visible("VLLineSpeedView/connectVpnBtn"));
    });

    // The line panel's mask lies over the left bar and its menu button until a click closes it.
    ASSERT_TRUE(client.click("VLMainWindow/maskOverhangView")) << client.lastError().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !client.visible("VLMainWindow/maskOverhangView"); }, kReplyTimeout));
    ASSERT_TRUE(client.trigger("exitItem")) << client.lastError().toStdString();
    EXPECT_EQ(client.waitForExit(kReplyTimeout), 0);
}
