#pragma once
// What the link, mode and prompt journeys share: a switch of the stand-in, a start that ends with
// the device guest signed in, and looks at what the client shows.
#include "E2eDriver.h"

#include "support/TestSupport.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>
#include <gtest/gtest.h>
#include <optional>

namespace e2e::journey {

using namespace std::chrono_literals;

// Generous: every reply passes through the sanitizers of the client and the stand-in.
inline constexpr auto kTimeout = 120s;

inline const QString kGuestSession = QStringLiteral("/v4/user/guest/session.do");
inline const QString kConnectButton = QStringLiteral("VLMainWindow/ConnectView/btmView");
inline const QString kConnectTip = QStringLiteral("VLMainWindow/ConnectView/tipLabel");

// What a journey's client runs with besides its home (which already keeps the desktop settings in
// a folder of its own): a web engine without a GPU, for the payment page.
inline QProcessEnvironment journeyEnvironment(const Home&)
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--disable-gpu"));
    return env;
}

// A /dev switch of the stand-in (path and query); true when it answered 200.
inline bool devSwitch(const Service& service, const QString& pathAndQuery)
{
    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(service.baseUrl() + pathAndQuery))));
    if (!testsupport::waitUntil([&] { return reply->isFinished(); }, kTimeout))
        return false;
    const bool ok = reply->error() == QNetworkReply::NoError &&
                    reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
    EXPECT_TRUE(ok) << pathAndQuery.toStdString() << ": " << reply->readAll().toStdString();
    return ok;
}

// The visible widgets of a class.
inline QJsonArray widgets(Client& client, const QString& className)
{
    return client.request({{"op", "widgets"}, {"class", className}}).value("widgets").toArray();
}
inline bool shown(Client& client, const QString& className) { return !widgets(client, className).isEmpty(); }

// Clicks the visible child `name` of the first visible widget of a class that has one.
inline bool clickIn(Client& client, const QString& className, const QString& name)
{
    return client.request({{"op", "clickIn"}, {"class", className}, {"name", name}}).value("ok").toBool();
}

// The pages the in-app links asked the main window for, and the addresses handed to the browser.
inline QJsonArray skips(Client& client) { return client.request({{"op", "skips"}}).value("skips").toArray(); }
inline QJsonArray opened(Client& client) { return client.request({{"op", "opened"}}).value("urls").toArray(); }

// Whether the client holds a session: the stand-in having seen the request is not enough, as
// the client takes its answer a moment later.
inline bool signedIn(Client& client) { return client.request({{"op", "signedIn"}}).value("signedIn").toBool(); }

// A client of an approved home started for the first time: its main window, the consent accepted
// and the device guest signed in.
inline ::testing::AssertionResult startFirstRun(Client& client, const Service& service)
{
    if (!client.start())
        return ::testing::AssertionFailure() << "the client did not start";
    if (!testsupport::waitUntil([&] { return client.visible("VLMainWindow/VLPrivacyView"); }, kTimeout))
        return ::testing::AssertionFailure() << "no consent: " << client.windows().join(' ').toStdString();
    if (!client.click("VLPrivacyView/rightBtn"))
        return ::testing::AssertionFailure() << "the consent took no click";
    if (!testsupport::waitUntil([&] { return service.requestPaths().contains(kGuestSession); }, kTimeout) ||
        !testsupport::waitUntil([&] { return signedIn(client); }, kTimeout))
        return ::testing::AssertionFailure() << "the device guest did not sign in";
    return ::testing::AssertionSuccess();
}

// The anti-fraud notice of a first run in mainland China, answered with "我会注意防范".
inline ::testing::AssertionResult answerAntiFraud(Client& client)
{
    if (!testsupport::waitUntil([&] { return client.visible("VLAntiFraudAlert"); }, kTimeout))
        return ::testing::AssertionFailure() << "no anti-fraud notice";
    if (!client.click("VLAntiFraudAlert/rightBtn") ||
        !testsupport::waitUntil([&] { return !client.visible("VLAntiFraudAlert"); }, kTimeout))
        return ::testing::AssertionFailure() << "the anti-fraud notice stays";
    return ::testing::AssertionSuccess();
}

// Places the device outside mainland China, so that a first run shows no anti-fraud notice.
inline bool abroad(const Service& service) { return devSwitch(service, QStringLiteral("/dev/region?nation=sg&province=")); }

// The start most journeys share: a stand-in, an approved home abroad (no anti-fraud notice) and
// its client started for the first time, with the device guest signed in.
struct AbroadGuest {
    Service service;
    std::optional<Home> home;
    std::optional<Client> client;

    ::testing::AssertionResult start()
    {
        if (!service.start())
            return ::testing::AssertionFailure() << "the stand-in service did not start";
        if (!abroad(service))
            return ::testing::AssertionFailure() << "the stand-in took no region switch";
        home.emplace(service);
        if (!home->allowExtension())
            return ::testing::AssertionFailure() << "the extension could not be allowed";
        client.emplace(*home, journeyEnvironment(*home));
        return startFirstRun(*client, service);
    }
};

// The VIP guide, which the prompt queue brings to a non-member after some connects, closed with
// its own button when it is on screen; true when it was there and went.
inline bool dismissVipGuide(Client& client)
{
    return shown(client, "VLVipGuideView") && clickIn(client, "VLVipGuideView", "closeBtn") &&
           testsupport::waitUntil([&] { return !shown(client, "VLVipGuideView"); }, kTimeout);
}

// The connect button, once it takes clicks again (it takes none while it animates), after the
// VIP guide a user meets there is closed.
inline bool clickConnect(Client& client)
{
    return testsupport::waitUntil([&] { return client.find("VLMainWindow/ConnectView").value("clickable").toBool(); },
                                  kTimeout) &&
           (client.click(kConnectButton) || (dismissVipGuide(client) && client.click(kConnectButton)));
}

inline bool waitForTip(Client& client, const QString& tip)
{
    return testsupport::waitUntil([&] { return client.text(kConnectTip) == tip; }, kTimeout);
}

}  // namespace e2e::journey
