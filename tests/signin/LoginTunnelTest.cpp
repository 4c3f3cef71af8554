// A sign-in while the tunnel runs, over the scripted extension double: the disconnect question,
// the continuation at the stop report it asked for, and the connecting state.
#include "LoginPopBoxSupport.h"

#include "TunnelProcessSupport.h"
#include "support/TunnelLines.h"

#include <QJsonArray>
#include <atomic>
#include <thread>

using namespace signinwintest;

namespace {

const QString kLogin = QStringLiteral("/v4/user/login.do");
const QString kBind = QStringLiteral("/v4/user/account/bind.do");

// The home page: it holds the delegate role and takes it back whenever the window returns it.
struct HomePage : INEDelegate {
    explicit HomePage(VIZAZA& facade)
        : token(center().addObserver(StatusViewModel::kIneDelegateReturnedNotification, nullptr,
                                     [this, &facade](const platform::Notification&) {
                                         ++returned;
                                         facade.setIneDelegate(this);
                                     }))
    {
        facade.setIneDelegate(this);
    }
    ~HomePage() override { center().removeObserver(token); }
    void ineVpnStatusChanged(qint32 code, const QString&) override { stops += code == VLLoginPopBox::kVpnStopped; }
    HomePage(const HomePage&) = delete;
    HomePage& operator=(const HomePage&) = delete;
    static platform::NotificationCenter& center() { return platform::NotificationCenter::defaultCenter(); }

    int returned = 0;
    std::atomic<int> stops = 0;  // reports come on any thread
    platform::NotificationCenter::Token token;
};

class LoginTunnelTest : public LoginPopBoxFixtureOn<testsupport::TunnelDoubleFixture> {
protected:
    void SetUp() override
    {
        LoginPopBoxFixtureOn::SetUp();
        connectiontest::setUpTunnelLibrary(facade);
    }
    void TearDown() override
    {
        connectiontest::stopTunnel(facade);
        LoginPopBoxFixtureOn::TearDown();
    }

    // The tunnel's state as the library reports it now.
    qint32 statusNow()
    {
        auto code = std::make_shared<std::atomic<qint32>>(0);
        facade.getVPNStatus([code](qint32 c) { *code = c; });
        EXPECT_TRUE(waitUntil([code] { return code->load() != 0; }));
        return code->load();
    }
    void connectTunnel(qint32 expected)
    {
        facade.connectVpn({testsupport::tobrelLine()}, "TOBREL", {3031, 3042}, "8.8.8.8", "udp", false, true, true,
                          false, 0, nullptr);
        ASSERT_TRUE(waitUntil([&] { return statusNow() == expected; }, std::chrono::seconds(30)));
    }
    // Until every tunnel check asked before this call has been acted on: the library answers
    // status queries in order on the main thread, and the window acts in order after them.
    void settleTunnelChecks()
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        facade.getVPNStatus([done](qint32) { platform::dispatchMain([done] { *done = true; }); });
        ASSERT_TRUE(waitUntil([done] { return done->load(); }));
    }
    VLInputView* emailAttempt()
    {
        VLInputView* form = box().emailInputView();
        type(form->firstField(), "typed@velmo.com");
        type(form->secondField(), "typed-secret");
        press(form->clickButton());
        return form;
    }
    static VLCustomAlert* question()
    {
        const QList<VLCustomAlert*> all = alerts();
        return all.size() == 1 && all[0]->title() == VLLoginPopBox::kDisconnectQuestion ? all[0] : nullptr;
    }

    VIZAZA& facade = VIZAZA::sharedVIZAZA();
};

TEST_F(LoginTunnelTest, ConnectedTunnelIsStoppedFirstAndTheAttemptGoesOnAtItsStopReportOnly)
{
    connectTunnel(VLLoginPopBox::kVpnStarted);
    HomePage home(facade);
    open();
    EXPECT_EQ(facade.ineDelegate(), &home);

    emailAttempt();
    ASSERT_TRUE(waitUntil([] { return question() != nullptr; }));
    EXPECT_EQ(question()->leftStr(), "是");
    EXPECT_EQ(question()->rightStr(), "否");
    const QList<QJsonObject> words = env.events("AlertWords");
    ASSERT_FALSE(words.isEmpty());
    EXPECT_EQ(words.constLast().value("msg").toString(), VLLoginPopBox::kDisconnectQuestion);

    // "否" leaves the tunnel and the window as they were.
    press(question()->rightButton());
    EXPECT_TRUE(alerts().isEmpty());
    EXPECT_FALSE(box().isWaitingForStop());
    EXPECT_EQ(statusNow(), VLLoginPopBox::kVpnStarted);
    EXPECT_EQ(facade.ineDelegate(), &home);

    emailAttempt();
    ASSERT_TRUE(waitUntil([] { return question() != nullptr; }));
    press(question()->leftButton());
    EXPECT_TRUE(box().isWaitingForStop());
    EXPECT_EQ(facade.ineDelegate(), &box()) << "the window hears the stop it asked for";
    box().close();
    EXPECT_EQ(home.returned, 0) << "closed while waiting, the window keeps the role for its stop";
    ASSERT_TRUE(waitUntil([&] { return requests(kLogin).size() == 1; }, std::chrono::seconds(30)));
    const QVariantMap login = requests(kLogin).constFirst();
    EXPECT_EQ(login.value("account").toString(), "typed@velmo.com");
    EXPECT_EQ(login.value("password").toString(), "typed-secret");
    EXPECT_EQ(login.value("loginType").toInt(), 4);
    EXPECT_EQ(statusNow(), VLLoginPopBox::kVpnStopped);
    ASSERT_TRUE(waitUntil([] { return !box().isLoading(); }));
    EXPECT_FALSE(box().isWaitingForStop());
    EXPECT_EQ(home.returned, 1) << "the stop heard, the role goes back to the home page";
    EXPECT_EQ(facade.ineDelegate(), &home);

    // A later stop report, from the library's own thread, asked for by nobody: no attempt.
    std::thread([] { box().ineVpnStatusChanged(VLLoginPopBox::kVpnStopped, QStringLiteral("vpn断开成功")); }).join();
    auto marker = std::make_shared<std::atomic<bool>>(false);
    platform::dispatchMain([marker] { *marker = true; });
    ASSERT_TRUE(waitUntil([marker] { return marker->load(); }));
    EXPECT_FALSE(box().isLoading());
    EXPECT_EQ(requests(kLogin).size(), 1);
}

TEST_F(LoginTunnelTest, ADisconnectThatFindsTheTunnelGoneGivesTheRoleBackAndTheAttemptGoesOn)
{
    connectTunnel(VLLoginPopBox::kVpnStarted);
    HomePage home(facade);
    open();
    emailAttempt();
    ASSERT_TRUE(waitUntil([] { return question() != nullptr; }));
    // The tunnel stops while the question is open (the home page hears it): the disconnect that
    // "是" asks for is answered with an error, and no stop report follows.
    facade.disconnect();
    ASSERT_TRUE(waitUntil([&] { return home.stops > 0; }, std::chrono::seconds(30)));
    ASSERT_EQ(statusNow(), VLLoginPopBox::kVpnStopped);
    press(question()->leftButton());
    ASSERT_TRUE(waitUntil([&] { return requests(kLogin).size() == 1; }, std::chrono::seconds(30)))
        << "the attempt goes on as after a stop";
    EXPECT_EQ(requests(kLogin).constFirst().value("account").toString(), "typed@velmo.com");
    EXPECT_FALSE(box().isWaitingForStop());
    EXPECT_EQ(home.returned, 1);
    EXPECT_EQ(facade.ineDelegate(), &home);
}

TEST_F(LoginTunnelTest, WhileConnectingASignInGoesAheadAndPhoneRegistrationDoesNothing)
{
    writeScript(QJsonObject{{"steps", QJsonArray()}});  // the extension never reports itself connected
    connectTunnel(VLLoginPopBox::kVpnStarting);
    signInGuest();
    open();

    openRegistration();
    if (!box().phoneTitleLabel())
        box().loadPhoneRegistView(false);
    VLInputView* regist = box().phoneRegistInputView();
    type(regist->firstField(), "5550100");
    type(regist->secondNormalField(), "123456");
    type(regist->thiredField(), "new-secret");
    press(regist->clickButton());
    settleTunnelChecks();
    EXPECT_FALSE(box().isLoading());
    EXPECT_TRUE(errorOf(regist).isEmpty());
    EXPECT_FALSE(regist->animationView()->isAnimationPlaying());
    EXPECT_TRUE(alerts().isEmpty());

    box().changePageAction();
    const qsizetype logins = requests(kLogin).size();
    emailAttempt();
    ASSERT_TRUE(waitUntil([&] { return requests(kLogin).size() == logins + 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(requests(kLogin).constLast().value("account").toString(), "typed@velmo.com");
    EXPECT_TRUE(alerts().isEmpty()) << "no question while connecting";
    EXPECT_TRUE(requests(kBind).isEmpty());
}

}  // namespace
