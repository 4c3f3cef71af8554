// Journeys of a real account through the client of this build and the stand-in service: sign in
// with a password and sign out, change the password, ask for the account's deletion up to its
// verification, and buy a plan with a coupon up to the sale page; on the way, the web pages the
// client opens as root, and the clicks that used to lead nowhere.
#include "E2eDriver.h"

#include "devservice/AccountRoutes.h"
#include "devservice/StateFiles.h"
#include "support/TestSupport.h"

#include <QJsonDocument>
#include <QLibraryInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <optional>

using namespace std::chrono_literals;
using testsupport::waitUntil;

namespace {

constexpr auto kReplyTimeout = 120s;
// The client sends its analytics once a minute.
constexpr auto kBatchTimeout = 180s;
const QString kAccount = QStringLiteral("journey@velmo.test");
const QString kPassword = QStringLiteral("Journey01");
const QString kNewPassword = QStringLiteral("Journey02");
const QString kCard = QStringLiteral("VLMineView/topView");
const QString kMenuItems = QStringLiteral("VLMineView/accountAlertView/itemTitle");
// The web engine's own processes, children of the client once the engine runs.
QString engineProcess()
{
    return QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QStringLiteral("/QtWebEngineProcess");
}

// What a rich-text label reads as, blanks run together.
QString plain(const QString& html)
{
    QString text = html;
    text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    text.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
    return text.simplified();
}

class AccountJourney : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.start()) << "the stand-in service did not start";
        ASSERT_NE(devservice::addAccount(service.dataDir(), kAccount, kPassword), 0);
        // Bound to its own address, as a registration leaves it: the account has an e-mail identity.
        QVariantMap state = devservice::readObjectFile(service.dataDir(), QStringLiteral("accounts.json"));
        QVariantList accounts = state.value("accounts").toList();
        ASSERT_EQ(accounts.size(), 1);
        QVariantMap account = accounts.first().toMap();
        account.insert("bound", QVariantList{QVariantMap{{"account", kAccount}, {"accountType", 4}, {"nickname", ""}}});
        accounts[0] = account;
        state.insert("accounts", accounts);
        ASSERT_TRUE(devservice::writeObjectFile(service.dataDir(), QStringLiteral("accounts.json"), state));
    }

    // A client past its first run: the extension allowed, the consent given, the guest signed in,
    // the first run's anti-fraud notice answered.
    void start(const QString& name)
    {
        home.emplace(service);
        ASSERT_TRUE(home->allowExtension());
        client.emplace(*home);
        ASSERT_TRUE(client->start());
        journey.emplace(*client, name);
        ASSERT_TRUE(waitUntil([&] { return client->visible("VLMainWindow/VLPrivacyView"); }, kReplyTimeout));
        ASSERT_TRUE(client->click("VLPrivacyView/rightBtn"));
        ASSERT_TRUE(waitUntil([&] { return service.requestPaths().contains("/v4/user/guest/session.do"); },
                              kReplyTimeout));
        ASSERT_TRUE(waitUntil([&] { return client->request({{"op", "signedIn"}}).value("signedIn").toBool(); },
                              kReplyTimeout));
        ASSERT_TRUE(waitUntil([&] { return client->visible("VLAntiFraudAlert"); }, kReplyTimeout));
        ASSERT_TRUE(client->click("VLAntiFraudAlert/rightBtn")) << client->lastError().toStdString();
        ASSERT_TRUE(waitUntil([&] { return !client->visible("VLAntiFraudAlert"); }, kReplyTimeout));
    }

    // The sign-in window, as a guest opens it: the account card on the Mine page.
    bool openSignIn()
    {
        return client->tab(2) && cardShows(QStringLiteral("游客ID：")) && client->click(kCard + "/loginBtn") &&
               windowShown("VLLoginPopBox");
    }
    bool type(const QString& path, const QString& text) { return client->type(path, text); }
    bool clickText(const QString& path, const QString& text) { return client->clickText(path, text); }
    bool close(const QString& window) { return client->close(window); }
    // Chooses the plan on the VIP page and opens its payment sheet, until the pay area shows price
    // and the sheet total. A late refresh of the account (after a sign-in or a payment) builds the
    // strip again with its first plan chosen; should that come between the choice and the click,
    // the sheet shows that plan, and it is closed and the plan chosen again.
    bool openSheet(const QString& plan, const QString& price, const QString& total)
    {
        return waitUntil(
            [&] {
                if (client->visible("VLPaymentView")) {
                    client->click("VLPaymentView/closeBtn");
                    if (!waitUntil([&] { return !client->visible("VLPaymentView"); }, 30s))
                        return false;
                }
                if (!clickText(QStringLiteral("VLVIPView/vipGdName"), plan) ||
                    plain(client->text("VLVIPView/payPriceLabel")) != price || !client->click("VLVIPView/payClickBtn") ||
                    !waitUntil([&] { return client->visible("VLPaymentView"); }, 30s))
                    return false;
                return plain(client->text("VLPaymentView/totalPriceLabel")) == total;
            },
            kReplyTimeout);
    }
    QStringList texts(const QString& path)
    {
        QStringList out;
        for (const QJsonValue& t : client->request({{"op", "texts"}, {"path", path}}).value("texts").toArray())
            out << plain(t.toString());
        return out;
    }
    bool windowShown(const QString& name)
    {
        return waitUntil([&] { return client->windows().contains(name); }, kReplyTimeout);
    }
    bool windowGone(const QString& name)
    {
        return waitUntil([&] { return !client->windows().contains(name); }, kReplyTimeout);
    }
    bool cardShows(const QString& prefix)
    {
        return waitUntil([&] { return client->text(kCard + "/userIdLabel").startsWith(prefix); }, kReplyTimeout);
    }
    bool alive() { return client->process().state() == QProcess::Running && client->request({{"op", "windows"}}).value("ok").toBool(); }
    // A page of the stand-in's own, for what a phone or a payment provider would do.
    bool devGet(const QString& pathAndQuery)
    {
        QNetworkAccessManager manager;
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(service.baseUrl() + pathAndQuery))));
        return waitUntil([&] { return reply->isFinished(); }, kReplyTimeout) && reply->error() == QNetworkReply::NoError;
    }

    void signIn(const QString& password)
    {
        ASSERT_TRUE(openSignIn()) << client->windows().join(' ').toStdString();
        ASSERT_TRUE(type("VLLoginPopBox/firstField", kAccount));
        ASSERT_TRUE(type("VLLoginPopBox/secondField", password));
        ASSERT_TRUE(client->click("VLLoginPopBox/clickButton"));
        ASSERT_TRUE(windowGone("VLLoginPopBox")) << client->text("VLLoginPopBox/errorMsgLabel").toStdString();
    }
    // The Mine page with the account card's menu open.
    void openAccountMenu()
    {
        ASSERT_TRUE(client->tab(2));
        ASSERT_TRUE(cardShows(QStringLiteral("Velmo号："))) << client->text(kCard + "/userIdLabel").toStdString();
        ASSERT_TRUE(client->click(kCard + "/accountMangerView"));
        ASSERT_TRUE(waitUntil([&] { return client->visible("VLMineView/accountAlertView"); }, kReplyTimeout));
    }

    e2e::Service service;
    std::optional<e2e::Home> home;
    std::optional<e2e::Client> client;
    std::optional<e2e::Journey> journey;
};

// Every item of the account menu acts, and the status menu's main-window entry leaves the open
// sign-in box in front.
TEST_F(AccountJourney, SignInWithAPasswordAndSignOutFromTheAccountMenu)
{
    start(QStringLiteral("account-sign-in-out"));
    journey->step(QStringLiteral("sign-in-box-stays-in-front"), [&] {
        ASSERT_TRUE(openSignIn());
        // The box lies over the main window's menu button: a click on the bare top of the left bar
        // brings the main window forward first, as the window manager does.
        ASSERT_TRUE(client->click("VLMainWindow/leftTabBarView", QPoint(20, 12))) << client->lastError().toStdString();
        EXPECT_EQ(client->request({{"op", "windows"}}).value("active").toString(), "VLMainWindow");
        ASSERT_TRUE(client->trigger("displayMainItem")) << client->lastError().toStdString();
        const auto active = [&] { return client->request({{"op", "windows"}}).value("active").toString(); };
        EXPECT_TRUE(waitUntil([&] { return active() == "VLLoginPopBox"; }, 10s))
            << "the box stays in front of the main window, not " << active().toStdString();
        EXPECT_TRUE(client->windows().contains("VLMainWindow"));
        ASSERT_TRUE(close("VLLoginPopBox")) << client->lastError().toStdString();
    });
    journey->step(QStringLiteral("signed-in"), [&] {
        signIn(kPassword);
        EXPECT_TRUE(service.requestPaths().contains("/v4/user/login.do"));
    });
    journey->step(QStringLiteral("account-menu"), [&] { openAccountMenu(); });
    journey->step(QStringLiteral("signed-out"), [&] {
        // A click on the item's text.
        ASSERT_TRUE(clickText(kMenuItems, QStringLiteral("退出登录")));
        ASSERT_TRUE(cardShows(QStringLiteral("游客ID："))) << client->text(kCard + "/userIdLabel").toStdString();
        EXPECT_TRUE(waitUntil([&] { return service.requestPaths().contains("/v4/user/logout.do"); }, kReplyTimeout));
        EXPECT_FALSE(client->visible("VLMineView/accountAlertView"));
    });
}

TEST_F(AccountJourney, ChangeThePasswordAndSignInWithTheNewOne)
{
    start(QStringLiteral("account-password"));
    signIn(kPassword);
    journey->step(QStringLiteral("account-menu"), [&] { openAccountMenu(); });
    journey->step(QStringLiteral("password-box"), [&] {
        ASSERT_TRUE(clickText(kMenuItems, QStringLiteral("修改密码")));
        ASSERT_TRUE(windowShown("VLChangePwdPopBox"));
        ASSERT_TRUE(type("VLChangePwdPopBox/firstField", kPassword));
        ASSERT_TRUE(type("VLChangePwdPopBox/secondField", kNewPassword));
        ASSERT_TRUE(type("VLChangePwdPopBox/thiredField", kNewPassword));
    });
    journey->step(QStringLiteral("password-changed"), [&] {
        ASSERT_TRUE(client->click("VLChangePwdPopBox/clickButton"));
        ASSERT_TRUE(waitUntil([&] { return client->visible("VLChangePwdPopBox/successLabel"); }, kReplyTimeout))
            << client->text("VLChangePwdPopBox/errorMsgLabel").toStdString();
        ASSERT_TRUE(close("VLChangePwdPopBox")) << client->lastError().toStdString();
    });
    journey->step(QStringLiteral("signed-in-again"), [&] {
        openAccountMenu();
        ASSERT_TRUE(clickText(kMenuItems, QStringLiteral("退出登录")));
        ASSERT_TRUE(cardShows(QStringLiteral("游客ID：")));
        signIn(kNewPassword);
        EXPECT_TRUE(cardShows(QStringLiteral("Velmo号：")));
    });
}

// Up to the verification window; its "获取验证码" opens the behaviour check, a web page, which
// starts under root as well.
TEST_F(AccountJourney, AskForTheAccountsDeletionUpToItsVerification)
{
    start(QStringLiteral("account-deletion"));
    signIn(kPassword);
    journey->step(QStringLiteral("account-menu"), [&] { openAccountMenu(); });
    journey->step(QStringLiteral("deletion-box"), [&] {
        ASSERT_TRUE(clickText(kMenuItems, QStringLiteral("删除账号")));
        ASSERT_TRUE(windowShown("VLDelAccountPopBox"));
    });
    journey->step(QStringLiteral("deletion-confirmation"), [&] {
        ASSERT_TRUE(client->click("VLDelAccountPopBox/checkBtn"));
        ASSERT_TRUE(client->click("VLDelAccountPopBox/nextBtn"));
        ASSERT_TRUE(waitUntil([&] { return client->visible("VLDelAccountPopBox/sureBtn"); }, kReplyTimeout));
    });
    journey->step(QStringLiteral("verification-window"), [&] {
        ASSERT_TRUE(client->click("VLDelAccountPopBox/checkBtn"));
        ASSERT_TRUE(client->click("VLDelAccountPopBox/sureBtn"));
        ASSERT_TRUE(windowShown("VLDelVerifyPopBox"));
        EXPECT_TRUE(windowGone("VLDelAccountPopBox"));
    });
    journey->step(QStringLiteral("behaviour-check"), [&] {
        ASSERT_TRUE(client->click("VLDelVerifyPopBox/timeLabel"));
        ASSERT_TRUE(waitUntil([&] { return !alive() || client->visible("VLDelVerifyPopBox/behaviorVerifycode"); },
                              kReplyTimeout));
        ASSERT_TRUE(alive()) << "the web engine took the client down";
        EXPECT_TRUE(waitUntil([&] { return !alive() || client->visible("VLDelVerifyPopBox/behaviorVerifycode/webView"); }, kReplyTimeout));
        // Once the engine's own processes run, the engine has started; the client still answers.
        EXPECT_TRUE(waitUntil([&] { return !alive() || !e2e::childProcesses(client->pid(), engineProcess()).isEmpty(); },
                              kReplyTimeout));
        EXPECT_TRUE(alive());
    });
}

// The coupons of a new account apply to the plans they fit, alike on the tile, in the pay area and
// on the payment sheet; a paid order loads the sale page. Then a coupon worth more than a plan.
TEST_F(AccountJourney, BuyAPlanWithACouponAndTheSalePageFollowsThePayment)
{
    start(QStringLiteral("account-purchase"));
    signIn(kPassword);
    const QString quarter = QStringLiteral("VIP季卡");

    journey->step(QStringLiteral("vip-page-with-coupons"), [&] {
        ASSERT_TRUE(client->tab(1));
        // Of the two welcome coupons (5 from 20, 10 from 60) the larger fits the 68 of this plan. The
        // strip is built again, its first tile chosen, once the coupons are in: chosen until it holds.
        ASSERT_TRUE(waitUntil(
            [&] {
                return clickText(QStringLiteral("VLVIPView/vipGdName"), quarter)
                       && plain(client->text("VLVIPView/payPriceLabel")) == "¥58";
            },
            kReplyTimeout))
            << plain(client->text("VLVIPView/payPriceLabel")).toStdString();
        // Each tile: its name, its price and its coupon strip (hidden without a coupon).
        QStringList tiles;
        const QStringList names = texts("VLVIPView/VLGdItem/vipGdName"), prices = texts("VLVIPView/VLGdItem/gdPrice");
        for (qsizetype i = 0; i < names.size(); ++i)
            tiles << names.at(i) + ' ' + prices.value(i);
        tiles << texts("VLVIPView/VLGdItem/preferentialLabel");
        EXPECT_EQ(tiles, (QStringList{"VIP年卡 ¥188", "VIP季卡 ¥58", "VIP月卡 ¥20", "券已减¥10", "券已减¥10", "券已减¥5"}));
    });
    journey->step(QStringLiteral("payment-sheet"), [&] {
        ASSERT_TRUE(openSheet(quarter, "¥58", "总计： ¥ 58"))
            << plain(client->text("VLPaymentView/totalPriceLabel")).toStdString();
        EXPECT_EQ(plain(client->text("VLPaymentView/discountPriceLabel")), "已优惠： ¥ 10");
        EXPECT_TRUE(waitUntil([&] { return !client->visible("VLPaymentView/imgMaskView"); }, kReplyTimeout))
            << "the QR code shows";
    });
    journey->step(QStringLiteral("paid"), [&] {
        const QVariantList orders =
            devservice::readObjectFile(service.dataDir(), QStringLiteral("store.json")).value("orders").toList();
        ASSERT_FALSE(orders.isEmpty());
        const QVariantMap order = orders.last().toMap();
        EXPECT_EQ(order.value("preferential").toString().toDouble(), 10.0);
        EXPECT_EQ(order.value("couponId").toLongLong() > 0, true) << "ordered with the coupon";
        // As the phone would: the order is paid when its QR address is opened.
        devGet(QStringLiteral("/dev/order/pay?orderCode=") + order.value("orderCode").toString());
        ASSERT_TRUE(waitUntil([&] { return client->visible("VLPaymentView/payResultText"); }, kReplyTimeout));
    });
    journey->step(QStringLiteral("sale-page"), [&] {
        // The hidden sale page reports its load as "CustomizedClick".
        EXPECT_TRUE(waitUntil([&] { return !alive() || service.analyticsEvents().contains("CustomizedClick"); },
                              kBatchTimeout));
        ASSERT_TRUE(alive()) << "the web engine took the client down";
    });

    journey->step(QStringLiteral("coupon-above-the-price"), [&] {
        ASSERT_TRUE(devGet(QStringLiteral("/dev/coupons/discount?account=%1&count=1&fee=35").arg(kAccount)));
        // Closing the sheet asks for the coupons again.
        ASSERT_TRUE(client->click("VLPaymentView/closeBtn"));
        ASSERT_TRUE(waitUntil([&] { return !client->visible("VLPaymentView"); }, kReplyTimeout));
        // The paid order brings the rate guide over the page; it is answered first.
        ASSERT_TRUE(waitUntil([&] { return client->visible("EvaluationGuide"); }, kReplyTimeout));
        ASSERT_TRUE(client->click("EvaluationGuide/goodBtn")) << client->lastError().toStdString();
        ASSERT_TRUE(waitUntil([&] { return !client->visible("EvaluationGuide"); }, kReplyTimeout));
        ASSERT_TRUE(openSheet(QStringLiteral("VIP月卡"), "¥0", "总计： ¥ 0"))
            << plain(client->text("VLVIPView/payPriceLabel")).toStdString() << " "
            << plain(client->text("VLPaymentView/totalPriceLabel")).toStdString();
        EXPECT_EQ(plain(client->text("VLPaymentView/discountPriceLabel")), "已优惠： ¥ 25");
    });
}

// A guest sent to sign in from the coupons row can click that row again.
TEST_F(AccountJourney, TheCouponsRowOpensAfterTheGuestHasSignedIn)
{
    start(QStringLiteral("account-coupons-row"));
    journey->step(QStringLiteral("guest-sent-to-sign-in"), [&] {
        ASSERT_TRUE(client->tab(2));
        ASSERT_TRUE(cardShows(QStringLiteral("游客ID：")));
        ASSERT_TRUE(clickText(QStringLiteral("VLMineView/titleLabel"), QStringLiteral("我的卡券")));
        ASSERT_TRUE(windowShown("VLLoginPopBox"));
    });
    journey->step(QStringLiteral("signed-in"), [&] {
        ASSERT_TRUE(type("VLLoginPopBox/firstField", kAccount));
        ASSERT_TRUE(type("VLLoginPopBox/secondField", kPassword));
        ASSERT_TRUE(client->click("VLLoginPopBox/clickButton"));
        ASSERT_TRUE(windowGone("VLLoginPopBox"));
    });
    journey->step(QStringLiteral("coupons"), [&] {
        ASSERT_TRUE(clickText(QStringLiteral("VLMineView/titleLabel"), QStringLiteral("我的卡券")));
        EXPECT_TRUE(waitUntil([&] { return !client->visible(kCard); }, kReplyTimeout)) << "the coupons replace the account panel";
    });
}

}  // namespace
