// In-app links end to end: the service sends a message whose address is one of its links; the
// user opens the message centre, clicks the message, and the page or window the link names opens.
#include "JourneySupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QUrlQuery>
#include <functional>

using namespace e2e::journey;
using testsupport::waitUntil;

namespace {

// The journey's own limits, far below the shared timeout: a link acts on the client alone, and a
// message reaches the message centre in one reply of the stand-in. A fault fails its step in
// seconds, and a step that could not reach its message stops the journey at once.
constexpr auto kLinkLimit = 15s;
constexpr auto kMessageLimit = 30s;

const QString kRow0Title = QStringLiteral("VLMessageView/row0/titleLb");
// Sent before a personal message, unread and never clicked: a message centre made anew opens on
// the system list and shows it first.
const QString kUnreadSystemTitle = QStringLiteral("未读的系统消息");

QJsonObject page(const char* name) { return {{"pageName", name}}; }
QJsonObject vip(int selectIndex) { return {{"pageName", "vip"}, {"selectIndex", selectIndex}, {"showTip", 0}}; }

// A panel of the home page is slid in (it is parked right of the window otherwise).
bool slidIn(e2e::Client& client, const QString& path)
{
    const QJsonObject found = client.find(path);
    return found.value("visible").toBool() && found.value("geometry").toArray().at(0).toInt() < 800;
}


bool addMessage(const e2e::Service& service, const QString& title, const QString& link, qint32 personalUserId)
{
    QUrlQuery query;
    query.addQueryItem("type", personalUserId > 0 ? "3" : "1");
    if (personalUserId > 0)
        query.addQueryItem("userId", QString::number(personalUserId));
    query.addQueryItem("title", QString::fromLatin1(QUrl::toPercentEncoding(title)));
    if (!link.isEmpty())
        query.addQueryItem("url", QString::fromLatin1(QUrl::toPercentEncoding(link)));
    return devSwitch(service, "/dev/message/add?" + query.query());
}

TEST(LinksJourney, EveryServiceLinkInAMessageOpensItsPageOrWindow)
{
    AbroadGuest run;
    ASSERT_TRUE(run.start());
    e2e::Service& service = run.service;
    e2e::Client& client = *run.client;
    e2e::Journey journey(client, QStringLiteral("links"));
    const qint32 guest = service.deviceGuestUserId();
    ASSERT_GT(guest, 0);

    const auto signInWindow = [&] { return client.windows().contains("VLLoginPopBox"); };
    const auto pageShown = [&](const char* className) { return [&client, className] { return shown(client, className); }; };
    struct Case {
        const char* step;
        const char* link;
        // The page the main window is asked for; none when the link opens no page of it.
        QJsonObject skip;
        // What the link changed. The message is clicked in the message centre, on the Mine page:
        // a link to either finds them on screen already.
        std::function<bool()> opened;
        // The message is the guest's own, clicked on the personal list.
        bool personal = false;
        // Off for the one link that leaves the screen as it is: only its request tells.
        bool changesScreen = true;
    };
    const auto messageTitle = [](const char* step) { return QStringLiteral("链接 %1").arg(QString::fromLatin1(step)); };
    const std::vector<Case> cases = {
        {"home", "velmo://home", page("home"), [&] { return client.visible("VLMainWindow/VLHomeView"); }},
        {"lines", "velmo://lines", page("lines"), [&] { return slidIn(client, "VLHomeView/lineView"); }},
        {"proxy-mode", "velmo://proxyMode", page("proxyMode"), [&] { return slidIn(client, "VLHomeView/smartModeView"); }},
        {"vip", "velmo://myVip?page=vip", vip(0), pageShown("VLVIPView")},
        {"svip", "velmo://myVip?page=svip", vip(1), pageShown("VLVIPView")},
        // The message centre is made anew: it leaves the personal list for the system one.
        {"messages", "velmo://myMessage", page("myMessage"),
         [&] { return shown(client, "VLMessageView") && client.text(kRow0Title) == kUnreadSystemTitle; }, true},
        // The Mine page stays, its message centre as it was: still on the personal list.
        {"mine", "velmo://mine", page("mine"),
         [&] { return shown(client, "VLMineView") && client.text(kRow0Title) == messageTitle("mine"); }, true,
         false},
        {"service",
         "velmo://service",
         {},
         [&] {
             const QJsonArray urls = opened(client);
             return !urls.isEmpty() && urls.last().toString().endsWith("/chatlink.html");
         }},
        // The device guest has no coupons of its own: it is asked to sign in.
        {"coupons", "velmo://myCoupons", {}, signInWindow},
        {"login", "velmo://login", {}, signInWindow},
        {"signup", "velmo://signup", {}, signInWindow},
    };
    const char* stoppedAt = nullptr;
    for (const Case& c : cases) {
        bool reachedMessage = false;
        journey.step(QString::fromLatin1(c.step), [&] {
            const QString title = messageTitle(c.step);
            if (c.personal) {
                ASSERT_TRUE(addMessage(service, kUnreadSystemTitle, QString(), 0));
            }
            ASSERT_TRUE(addMessage(service, title, QString::fromLatin1(c.link), c.personal ? guest : 0));

            // The message centre shows the newest message first. It opens on the system list
            // while that holds an unread message, as it does here (the step's own is one).
            ASSERT_TRUE(client.request({{"op", "link"}, {"url", "//myMessage"}}).value("ok").toBool());
            const QString tab = c.personal ? QStringLiteral("VLMessageView/personTab") : QStringLiteral("VLMessageView/systemTab");
            // The tab takes a click once the page's loading mask has gone.
            ASSERT_TRUE(waitUntil([&] { return client.click(tab); }, kMessageLimit)) << client.lastError().toStdString();
            ASSERT_TRUE(waitUntil([&] { return client.text(kRow0Title) == title; }, kMessageLimit))
                << client.text(kRow0Title).toStdString();
            if (c.changesScreen) {
                EXPECT_FALSE(c.opened()) << "what the link opens is on screen before the click";
            }
            const qsizetype skipsBefore = skips(client).size();
            ASSERT_TRUE(waitUntil([&] { return client.click("VLMessageView/row0/cellBtnClick"); }, kMessageLimit))
                << client.lastError().toStdString();
            reachedMessage = true;

            EXPECT_TRUE(waitUntil(c.opened, kLinkLimit)) << c.link;
            const QJsonArray after = skips(client);
            if (c.skip.isEmpty()) {
                EXPECT_EQ(after.size(), skipsBefore);
            } else {
                ASSERT_EQ(after.size(), skipsBefore + 1);
                EXPECT_EQ(after.last().toObject(), c.skip);
            }
        });
        // Whatever the step left on top goes before the next one starts.
        if (signInWindow()) {
            ASSERT_TRUE(client.close("VLLoginPopBox")) << client.lastError().toStdString();
        }
        if (!reachedMessage) {
            stoppedAt = c.step;
            break;
        }
    }
    EXPECT_EQ(stoppedAt, nullptr) << "the journey stopped at " << stoppedAt << ": its message was never clicked";
}

}  // namespace
