// Prompt boxes end to end: each is brought on the way a user meets it, mostly by a switch of the
// stand-in (a newer version, a sign-in that earns the activation offer, a subscription in its
// grace period), and answered through its buttons.
#include "JourneySupport.h"

#include "devservice/StateFiles.h"
#include "devservice/StoreRoutes.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QJsonDocument>
#include <QTemporaryDir>

using namespace e2e::journey;
using testsupport::waitUntil;

namespace {

const QString kUpdateBox = QStringLiteral("VLCheckContentPopBox");

// The account the stand-in made for the client's device guest.
QString guestAccount(const e2e::Service& service)
{
    QFile file(QDir(service.dataDir()).filePath(QStringLiteral("accounts.json")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QJsonValue& account : QJsonDocument::fromJson(file.readAll()).object().value("accounts").toArray())
        if (!account.toObject().value("guestDevice").toString().isEmpty())
            return account.toObject().value("account").toString();
    return {};
}

// How much of the interstitial's box shows a picture, from 0 to 1: the share of its pixels unlike
// its most common colour. The box draws nothing of its own (a grab of it is one flat colour) until
// the picture arrives, after the box shows.
double adPictureShare(e2e::Client& client)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("ad.png"));
    if (!client.request({{"op", "grab"}, {"path", "VLMainWindow/adContainer"}, {"file", file}}).value("ok").toBool())
        return 0;
    const QImage image = QImage(file).convertToFormat(QImage::Format_RGB32);
    if (image.isNull())
        return 0;
    QHash<QRgb, qint64> counts;
    qint64 mostCommon = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            mostCommon = std::max(mostCommon, ++counts[image.pixel(x, y)]);
    return 1.0 - double(mostCommon) / (qint64(image.width()) * image.height());
}

QJsonObject vipPlans() { return {{"pageName", "vip"}, {"selectIndex", 0}, {"showTip", 0}}; }

// A newer version at start: the forced reminder offers only updating or quitting and stays while
// the update opens; the optional one closes on "稍后提醒".
TEST(PromptJourney, UpdateRemindersForcedAndOptional)
{
    struct Case {
        const char* name;
        int status;
        const char* later;
    };
    const Case cases[] = {{"forced", -1, "退出应用"}, {"optional", 1, "稍后提醒"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::Service service;
        ASSERT_TRUE(service.start());
        // 1.10.0 is newer than 1.0.0 only when the versions are compared by number.
        ASSERT_TRUE(devSwitch(service, QStringLiteral("/dev/version?status=%1&clientVersion=1.10.0").arg(c.status)));
        e2e::Home home(service);
        ASSERT_TRUE(home.allowExtension());
        e2e::Client client(home, journeyEnvironment(home));
        ASSERT_TRUE(startFirstRun(client, service));
        e2e::Journey journey(client, QStringLiteral("update-%1").arg(QString::fromLatin1(c.name)));

        // The first run's notice comes first; the reminder waits behind it.
        journey.step("anti-fraud", [&] {
            ASSERT_TRUE(waitUntil([&] { return client.visible("VLAntiFraudAlert"); }, kTimeout));
            EXPECT_FALSE(client.visible(kUpdateBox));
        });
        journey.step("reminder", [&] {
            ASSERT_TRUE(answerAntiFraud(client));
            ASSERT_TRUE(waitUntil([&] { return client.visible(kUpdateBox); }, kTimeout));
            EXPECT_EQ(client.text(kUpdateBox + "/laterBtn"), QString::fromUtf8(c.later));
            EXPECT_EQ(client.text(kUpdateBox + "/updateBtn"), "立即更新");
        });
        if (c.status == -1) {
            journey.step("update-opened", [&] {
                ASSERT_TRUE(client.click(kUpdateBox + "/updateBtn"));
                ASSERT_TRUE(waitUntil([&] { return !opened(client).isEmpty(); }, kTimeout));
                EXPECT_TRUE(opened(client).last().toString().endsWith("/download/velmo-1.10.0.tar.gz"))
                    << opened(client).last().toString().toStdString();
                EXPECT_TRUE(client.visible(kUpdateBox)) << "a forced reminder stays";
            });
            ASSERT_TRUE(client.click(kUpdateBox + "/laterBtn"));
            EXPECT_EQ(client.waitForExit(kTimeout), 0) << "退出应用 ends the client";
        } else {
            journey.step("put-off", [&] {
                ASSERT_TRUE(client.click(kUpdateBox + "/laterBtn"));
                EXPECT_TRUE(waitUntil([&] { return !client.visible(kUpdateBox); }, kTimeout));
                EXPECT_TRUE(opened(client).isEmpty());
            });
        }
    }
}

// One device over two starts: the guest's first sign-in earns the activation interstitial; the
// next start finds its subscription in the grace period; the first connect of that start offers
// the VIP guide.
TEST(PromptJourney, ActivationAdThenGracePeriodNoticeThenVipGuide)
{
    e2e::Service service;
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(devSwitch(service, QStringLiteral("/dev/session/status?status=119")));
    e2e::Home home(service);
    ASSERT_TRUE(home.allowExtension());
    {
        e2e::Client client(home, journeyEnvironment(home));
        ASSERT_TRUE(startFirstRun(client, service));
        e2e::Journey journey(client, QStringLiteral("activation-ad"));
        journey.step("interstitial", [&] {
            ASSERT_TRUE(answerAntiFraud(client));
            ASSERT_TRUE(waitUntil([&] { return shown(client, "VLInterstitialAdView"); }, kTimeout));
            EXPECT_TRUE(waitUntil([&] { return adPictureShare(client) > 0.05; }, kTimeout))
                << "the ad's picture never showed: " << adPictureShare(client);
        });
        journey.step("ad-opened", [&] {
            ASSERT_TRUE(clickIn(client, "VLInterstitialAdView", "adContainer"));
            EXPECT_TRUE(waitUntil([&] { return !shown(client, "VLInterstitialAdView"); }, kTimeout));
            EXPECT_TRUE(waitUntil([&] { return shown(client, "VLVIPView"); }, kTimeout));
            ASSERT_FALSE(skips(client).isEmpty());
            EXPECT_EQ(skips(client).last().toObject(), vipPlans());
        });
    }

    const QString guest = guestAccount(service);
    ASSERT_FALSE(guest.isEmpty());
    ASSERT_TRUE(devSwitch(service, "/dev/subscription/status?account=" + QUrl::toPercentEncoding(guest) +
                                       "&status=GRACE_PERIOD"));
    e2e::Client client(home, journeyEnvironment(home));
    ASSERT_TRUE(client.start());
    e2e::Journey journey(client, QStringLiteral("grace-and-vip-guide"));
    journey.step("grace-notice", [&] {
        ASSERT_TRUE(waitUntil([&] { return shown(client, "VLGracePeriodView"); }, kTimeout))
            << client.windows().join(' ').toStdString();
    });
    journey.step("grace-acknowledged", [&] {
        ASSERT_TRUE(clickIn(client, "VLGracePeriodView", "updateBtn"));
        EXPECT_TRUE(waitUntil([&] { return !shown(client, "VLGracePeriodView"); }, kTimeout));
    });
    journey.step("vip-guide", [&] {
        const QStringList names = service.lineListNames();
        ASSERT_TRUE(waitUntil([&] { return names.contains(client.text("VLMainWindow/lineItemBtn/bottomLabel")); },
                              kTimeout));
        ASSERT_TRUE(clickConnect(client));
        ASSERT_TRUE(waitForTip(client, "启动成功")) << client.text(kConnectTip).toStdString();
        EXPECT_TRUE(waitUntil([&] { return shown(client, "VLVipGuideView"); }, kTimeout));
    });
    journey.step("vip-guide-upgrade", [&] {
        ASSERT_TRUE(clickIn(client, "VLVipGuideView", "topBtn"));
        EXPECT_TRUE(waitUntil([&] { return !shown(client, "VLVipGuideView"); }, kTimeout));
        EXPECT_TRUE(waitUntil([&] { return shown(client, "VLVIPView"); }, kTimeout));
        EXPECT_EQ(skips(client).last().toObject(), vipPlans());
    });
    ASSERT_TRUE(client.trigger("startOnItem")) << client.lastError().toStdString();
    EXPECT_TRUE(waitUntil(
        [&] { return e2e::childProcesses(client.pid(), e2e::extensionProgram()).isEmpty(); }, kTimeout));
}

// A device guest turns into an e-mail account in the sign-in window: the new-user reward lists
// the coupons the registration earned, and a coupon's use button opens the VIP page; a plan bought
// there and paid brings the rate guide once the payment sheet is closed.
TEST(PromptJourney, RegistrationShowsTheNewUserRewardAndAPurchaseTheRateGuide)
{
    AbroadGuest run;
    ASSERT_TRUE(run.start());
    e2e::Client& client = *run.client;
    e2e::Journey journey(client, QStringLiteral("new-user-reward"));

    journey.step("sign-up", [&] {
        ASSERT_TRUE(client.request({{"op", "link"}, {"url", "//signup"}}).value("ok").toBool());
        ASSERT_TRUE(waitUntil([&] { return client.visible("VLLoginPopBox/bottomBtn"); }, kTimeout));
        ASSERT_TRUE(client.click("VLLoginPopBox/bottomBtn"));
        ASSERT_TRUE(waitUntil([&] { return client.visible("VLLoginPopBox/registControl"); }, kTimeout));
        ASSERT_TRUE(client.request({{"op", "type"}, {"path", "VLLoginPopBox/firstField"}, {"text", "newuser@velmo.com"}})
                        .value("ok")
                        .toBool());
        ASSERT_TRUE(client.request({{"op", "type"}, {"path", "VLLoginPopBox/secondField"}, {"text", "velmo2026"}})
                        .value("ok")
                        .toBool());
    });
    journey.step("reward", [&] {
        ASSERT_TRUE(client.click("VLLoginPopBox/clickButton"));
        ASSERT_TRUE(waitUntil([&] { return shown(client, "VLRewardView"); }, kTimeout))
            << client.windows().join(' ').toStdString();
        EXPECT_FALSE(client.windows().contains("VLLoginPopBox"));
        EXPECT_EQ(widgets(client, "VLRewardCell").size(), 3) << "the three coupons of the welcome set";
    });
    journey.step("coupon-used", [&] {
        const qsizetype before = skips(client).size();
        ASSERT_TRUE(clickIn(client, "VLRewardView", "useBtn"));
        EXPECT_TRUE(waitUntil([&] { return !shown(client, "VLRewardView"); }, kTimeout));
        EXPECT_TRUE(waitUntil([&] { return shown(client, "VLVIPView"); }, kTimeout));
        ASSERT_EQ(skips(client).size(), before + 1);
        EXPECT_EQ(skips(client).last().toObject().value("pageName").toString(), "vip");
    });
    // The phone pays the order by opening its QR code's address.
    journey.step("paid", [&] {
        // The plans come in under a loading mask; which is chosen decides whether there is an agreement.
        ASSERT_TRUE(waitUntil([&] { return client.visible("payClickBtn") && !client.visible("VLLoaddingMask"); },
                              kTimeout));
        // A plan that renews itself is bought only with the agreement ticked.
        if (client.visible("agreementCheckBtn")) {
            ASSERT_TRUE(client.click("agreementCheckBtn"));
        }
        ASSERT_TRUE(client.click("payClickBtn"));
        ASSERT_TRUE(waitUntil([&] { return shown(client, "VLPaymentView"); }, kTimeout));
        // The code on the sheet is the order's: the sheet may order again for another way to pay
        // before it shows one, so every order still unpaid once the code shows is paid.
        ASSERT_TRUE(waitUntil(
            [&] { return !client.visible("VLPaymentView/imgMaskView") && client.visible("VLPaymentView/codeImgView"); },
            kTimeout));
        int paid = 0;
        for (const QVariant& order :
             devservice::readObjectFile(run.service.dataDir(), QStringLiteral("store.json")).value("orders").toList())
            if (order.toMap().value("orderStatus").toInt() == devservice::kOrderUnpaid)
                paid += devSwitch(run.service, QStringLiteral("/dev/order/pay?orderCode=") + order.toMap().value("orderCode").toString());
        ASSERT_GE(paid, 1);
        ASSERT_TRUE(waitUntil([&] { return client.visible("payResultView"); }, kTimeout));
    });
    journey.step("rate-guide", [&] {
        ASSERT_TRUE(clickIn(client, "VLPaymentView", "closeBtn"));
        EXPECT_TRUE(waitUntil([&] { return !shown(client, "VLPaymentView"); }, kTimeout));
        ASSERT_TRUE(waitUntil([&] { return client.visible("EvaluationGuide"); }, kTimeout));
    });
    journey.step("rated", [&] {
        ASSERT_TRUE(client.click("EvaluationGuide/goodBtn"));
        EXPECT_TRUE(waitUntil([&] { return !client.visible("EvaluationGuide"); }, kTimeout));
    });
}

}  // namespace
