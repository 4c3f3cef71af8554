// The most common journey: sign in through the sign-in window (or just open and close it), stay on
// the home page and connect. Whatever the window did, the button, the status menu's "连接" and the
// extension agree within seconds. Also a sign-in while connected, answered "否" and then "是".
#include "JourneySupport.h"

#include "devservice/AccountRoutes.h"
#include "devservice/StateFiles.h"

#include <QElapsedTimer>

using namespace e2e::journey;
using testsupport::waitUntil;

namespace {

const QString kAccount = QStringLiteral("connect@velmo.test");
const QString kPassword = QStringLiteral("Connect01");
// Button, menu and extension agree this soon after the tunnel changed.
constexpr auto kAgree = 5s;
// A connect through the real extension, with every reply under the sanitizers; well below the
// connect deadline that used to cut it.
constexpr auto kConnect = 30s;

class SignInConnectJourney : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(run.start());
        ASSERT_NE(devservice::addAccount(run.service.dataDir(), kAccount, kPassword), 0);
        const QStringList names = run.service.lineListNames();
        ASSERT_TRUE(waitUntil([&] { return names.contains(client().text("VLMainWindow/lineItemBtn/bottomLabel")); },
                              kTimeout));
    }

    e2e::Client& client() { return *run.client; }
    int extensions() { return int(e2e::childProcesses(client().pid(), e2e::extensionProgram()).size()); }
    bool menuChecked()
    {
        for (const QJsonValue& item : client().request({{"op", "menu"}}).value("items").toArray())
            if (item.toObject().value("name").toString() == "startOnItem")
                return item.toObject().value("checked").toBool();
        return false;
    }
    QString state()
    {
        return QStringLiteral("button \"%1\", menu %2, extensions %3")
            .arg(client().text(kConnectTip), menuChecked() ? "checked" : "unchecked")
            .arg(extensions());
    }
    // The button, the menu and the extension all say the same within kAgree. A button that has
    // heard the stop shows "正在断开..." until its connected round and its disconnect animation
    // have played, which a loaded sanitizer build may stretch beyond kAgree.
    ::testing::AssertionResult agree(bool connected)
    {
        const QString tip = connected ? QStringLiteral("启动成功") : QStringLiteral("点击启动");
        const auto heard = [&] {
            const QString now = client().text(kConnectTip);
            return now == tip || (!connected && now == QStringLiteral("正在断开..."));
        };
        if (waitUntil([&] { return heard() && menuChecked() == connected && extensions() == (connected ? 1 : 0); }, kAgree) &&
            waitUntil([&] { return client().text(kConnectTip) == tip; }, kTimeout))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << state().toStdString();
    }
    ::testing::AssertionResult connect()
    {
        if (!clickConnect(client()))
            return ::testing::AssertionFailure() << "the button took no click";
        if (!waitUntil([&] { return extensions() == 1 || !client().request({{"op", "alerts"}}).value("titles").toArray().isEmpty(); },
                       kConnect))
            return ::testing::AssertionFailure() << "no extension: " << state().toStdString();
        return agree(true);
    }
    bool loginWindowShown() { return client().windows().contains("VLLoginPopBox"); }
    ::testing::AssertionResult openLoginWindow()
    {
        if (!client().request({{"op", "link"}, {"url", "//login"}}).value("ok").toBool() ||
            !waitUntil([&] { return loginWindowShown(); }, kTimeout))
            return ::testing::AssertionFailure() << "no sign-in window: " << client().windows().join(' ').toStdString();
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult typeAndSignIn()
    {
        const auto type = [&](const QString& path, const QString& text) {
            return client().request({{"op", "type"}, {"path", path}, {"text", text}}).value("ok").toBool();
        };
        if (!type("VLLoginPopBox/firstField", kAccount) || !type("VLLoginPopBox/secondField", kPassword) ||
            !client().click("VLLoginPopBox/clickButton"))
            return ::testing::AssertionFailure() << "the e-mail form took no input";
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult windowGone()
    {
        if (waitUntil([&] { return !loginWindowShown(); }, kTimeout))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the sign-in window stays: "
                                             << client().text("VLLoginPopBox/errorMsgLabel").toStdString();
    }
    bool signedInAsAccount()
    {
        return waitUntil([&] { return run.service.requestPaths().contains("/v4/user/login.do") && signedIn(client()); },
                         kTimeout);
    }
    QStringList alertTitles()
    {
        QStringList out;
        for (const QJsonValue& t : client().request({{"op", "alerts"}}).value("titles").toArray())
            out << t.toString();
        return out;
    }

    AbroadGuest run;
};

TEST_F(SignInConnectJourney, TheWindowClosedUnusedThenConnectAndDisconnect)
{
    e2e::Journey journey(client(), QStringLiteral("sign-in-window-closed-then-connect"));
    journey.step("window-closed", [&] {
        ASSERT_TRUE(openLoginWindow());
        ASSERT_TRUE(client().click("VLLoginPopBox/closeButton"));
        ASSERT_TRUE(windowGone());
    });
    journey.step("connected", [&] { EXPECT_TRUE(connect()); });
    journey.step("disconnected", [&] {
        ASSERT_TRUE(clickConnect(client()));
        EXPECT_TRUE(waitUntil([&] { return extensions() == 0; }, kTimeout));
        EXPECT_TRUE(agree(false));
    });
}

TEST_F(SignInConnectJourney, SignInWithAPasswordThenConnectFromTheHomePage)
{
    e2e::Journey journey(client(), QStringLiteral("sign-in-password-then-connect"));
    journey.step("signed-in", [&] {
        ASSERT_TRUE(openLoginWindow());
        ASSERT_TRUE(typeAndSignIn());
        ASSERT_TRUE(windowGone());
        ASSERT_TRUE(signedInAsAccount());
    });
    journey.step("connected", [&] { EXPECT_TRUE(connect()); });
}

TEST_F(SignInConnectJourney, SignInByQrCodeThenConnectFromTheHomePage)
{
    e2e::Journey journey(client(), QStringLiteral("sign-in-qr-then-connect"));
    journey.step("signed-in", [&] {
        ASSERT_TRUE(openLoginWindow());
        // The phone app scans the code the window shows and confirms it.
        QString tag;
        ASSERT_TRUE(waitUntil(
            [&] {
                const QVariantList codes =
                    devservice::readObjectFile(run.service.dataDir(), QStringLiteral("accounts.json")).value("qrcodes").toList();
                tag = codes.isEmpty() ? QString() : codes.last().toMap().value("tag").toString();
                return !tag.isEmpty();
            },
            kTimeout));
        ASSERT_TRUE(devSwitch(run.service, QStringLiteral("/dev/qrcode/confirm?tag=%1&account=%2").arg(tag, kAccount)));
        ASSERT_TRUE(windowGone());
        ASSERT_TRUE(waitUntil([&] { return run.service.requestPaths().contains("/v4/user/userIdLoginResult.do"); }, kTimeout));
    });
    journey.step("connected", [&] { EXPECT_TRUE(connect()); });
}

TEST_F(SignInConnectJourney, SignInWhileConnectedAnsweredNoThenYes)
{
    e2e::Journey journey(client(), QStringLiteral("sign-in-while-connected"));
    journey.step("connected", [&] { ASSERT_TRUE(connect()); });
    journey.step("question", [&] {
        ASSERT_TRUE(openLoginWindow());
        ASSERT_TRUE(typeAndSignIn());
        ASSERT_TRUE(waitUntil([&] { return alertTitles().size() == 1; }, kTimeout)) << alertTitles().join(' ').toStdString();
    });
    journey.step("answered-no", [&] {
        ASSERT_TRUE(client().request({{"op", "clickText"}, {"text", "否"}}).value("ok").toBool());
        ASSERT_TRUE(waitUntil([&] { return alertTitles().isEmpty(); }, kTimeout));
        EXPECT_TRUE(agree(true)) << "the tunnel stays up";
        EXPECT_TRUE(loginWindowShown());
    });
    journey.step("answered-yes", [&] {
        ASSERT_TRUE(client().click("VLLoginPopBox/clickButton"));
        ASSERT_TRUE(waitUntil([&] { return alertTitles().size() == 1; }, kTimeout));
        ASSERT_TRUE(client().request({{"op", "clickText"}, {"text", "是"}}).value("ok").toBool());
        ASSERT_TRUE(waitUntil([&] { return extensions() == 0; }, kTimeout)) << state().toStdString();
        EXPECT_TRUE(agree(false)) << "the tunnel went down for the sign-in";
        ASSERT_TRUE(windowGone());
        ASSERT_TRUE(signedInAsAccount());
        EXPECT_TRUE(agree(false));
    });
    journey.step("connected-again", [&] { EXPECT_TRUE(connect()); });
}

// A road that is slow at every step the service answers, as where the main host is blocked and
// each request answers only after its time-out, at the cached address: each step answers within
// the deadline, the road as a whole takes longer, and the attempt ends connected, as the deadline
// counts from the last progress. A service that stops answering ends the attempt one deadline
// after its last answer.
TEST(SlowRoadJourney, EveryStepLateEndsConnectedAndAServiceThatStopsAnsweringEndsAtTheDeadline)
{
    constexpr int kDeadlineMs = 6000;
    constexpr int kLateMs = 4000;
    static_assert(kLateMs < kDeadlineMs && 2 * kLateMs > kDeadlineMs, "each step within the deadline, two beyond it");
    e2e::Service service;
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(abroad(service));
    e2e::Home home(service);
    ASSERT_TRUE(home.allowExtension());
    home.setSetting(QStringLiteral("connection/connectDeadlineMs"), QString::number(kDeadlineMs));
    e2e::Client client(home, journeyEnvironment(home));
    ASSERT_TRUE(startFirstRun(client, service));
    const QStringList names = service.lineListNames();
    ASSERT_TRUE(waitUntil([&] { return names.contains(client.text("VLMainWindow/lineItemBtn/bottomLabel")); }, kTimeout));
    e2e::Journey journey(client, QStringLiteral("slow-road"));
    const auto extensions = [&] { return e2e::childProcesses(client.pid(), e2e::extensionProgram()).size(); };
    const auto alerts = [&] { return client.request({{"op", "alerts"}}).value("titles").toArray(); };
    const QString region = QStringLiteral("/v4/utils/ip/query.do");
    // Asked for only when no authority is stored.
    const QStringList authority{"/v4/zodoz/getAuthority.do", "/v4/zodoz/getFreeAuthority.do"};
    const QStringList roadRequests = QStringList{region} + authority;

    journey.step("connected-late", [&] {
        // The region and binding check runs before the automatic line choice and again after it.
        ASSERT_TRUE(devSwitch(service, QStringLiteral("/dev/answer?path=%1&holdMs=%2&times=2").arg(region).arg(kLateMs)));
        for (const QString& path : authority)
            ASSERT_TRUE(devSwitch(service, QStringLiteral("/dev/answer?path=%1&holdMs=%2").arg(path).arg(kLateMs)));
        const qsizetype before = service.requestPaths().size();
        QElapsedTimer sinceClick;
        sinceClick.start();
        ASSERT_TRUE(clickConnect(client));
        ASSERT_TRUE(waitUntil([&] { return client.text(kConnectTip) == "启动成功" || !alerts().isEmpty(); }, kTimeout));
        const qint64 road = sinceClick.elapsed();
        EXPECT_EQ(client.text(kConnectTip), "启动成功") << "after " << road << " ms: " << alerts().size() << " alerts";
        EXPECT_TRUE(alerts().isEmpty());
        EXPECT_EQ(extensions(), 1);
        // Every request of the road was held, and the road outlived one deadline.
        EXPECT_FALSE(devservice::readObjectFile(service.dataDir(), QStringLiteral("answer-plans.json")).contains(region))
            << "the region check was held on both passes";
        EXPECT_GT(road, 2 * kLateMs) << service.requestPaths().mid(before).join(' ').toStdString();
    });
    journey.step("disconnected", [&] {
        for (const QString& path : roadRequests)
            ASSERT_TRUE(devSwitch(service, QStringLiteral("/dev/answer?path=%1").arg(path)));
        ASSERT_TRUE(clickConnect(client));
        ASSERT_TRUE(waitForTip(client, "点击启动"));
        EXPECT_TRUE(waitUntil([&] { return extensions() == 0; }, kTimeout));
    });
    journey.step("service-stopped-answering", [&] {
        ASSERT_TRUE(devSwitch(service, QStringLiteral("/dev/answer?path=%1&holdMs=60000&times=1").arg(roadRequests[0])));
        ASSERT_TRUE(clickConnect(client));
        QElapsedTimer since;
        since.start();
        ASSERT_TRUE(waitUntil([&] { return !alerts().isEmpty(); }, kTimeout));
        EXPECT_LT(since.elapsed(), kDeadlineMs + 5000) << "ends one deadline after the last answer";
        EXPECT_EQ(alerts().at(0).toString(), "网络异常 请稍后重试");
        EXPECT_TRUE(waitForTip(client, "点击启动"));
        EXPECT_EQ(extensions(), 0);
        ASSERT_TRUE(devSwitch(service, QStringLiteral("/dev/answer?path=%1").arg(roadRequests[0])));
    });
}

}  // namespace
