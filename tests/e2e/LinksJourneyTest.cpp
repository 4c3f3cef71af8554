// In-app links end to end: the service sends a message whose address is one of its links; the
// user opens the message centre, clicks the message, and the page or window the link names opens.
#include "JourneySupport.h"

#include <QUrlQuery>
#include <functional>

using namespace e2e::journey;
using testsupport::waitUntil;

namespace {

QJsonObject page(const char* name) { return {{"pageName", name}}; }
QJsonObject vip(int selectIndex) { return {{"pageName", "vip"}, {"selectIndex", selectIndex}, {"showTip", 0}}; }

// A panel of the home page is slid in (it is parked right of the window otherwise).
bool slidIn(e2e::Client& client, const QString& path)
{
    const QJsonObject found = client.find(path);
    return found.value("visible").toBool() && found.value("geometry").toArray().at(0).toInt() < 800;
}

TEST(LinksJourney, EveryServiceLinkInAMessageOpensItsPageOrWindow)
{
    AbroadGuest run;
    ASSERT_TRUE(run.start());
    e2e::Service& service = run.service;
    e2e::Client& client = *run.client;
    e2e::Journey journey(client, QStringLiteral("links"));

    const auto signInWindow = [&] { return client.windows().contains("VLLoginPopBox"); };
    const auto pageShown = [&](const char* className) { return [&client, className] { return shown(client, className); }; };
    struct Case {
        const char* step;
        const char* link;
        // The page the main window is asked for; none when the link opens no page of it.
        QJsonObject skip;
        std::function<bool()> opened;
    };
    const std::vector<Case> cases = {
        {"home", "velmo://home", page("home"), [&] { return client.visible("VLMainWindow/VLHomeView"); }},
        {"lines", "velmo://lines", page("lines"), [&] { return slidIn(client, "VLHomeView/lineView"); }},
        {"proxy-mode", "velmo://proxyMode", page("proxyMode"), [&] { return slidIn(client, "VLHomeView/smartModeView"); }},
        {"vip", "velmo://myVip?page=vip", vip(0), pageShown("VLVIPView")},
        {"svip", "velmo://myVip?page=svip", vip(1), pageShown("VLVIPView")},
        {"mine", "velmo://mine", page("mine"), pageShown("VLMineView")},
        {"messages", "velmo://myMessage", page("myMessage"), pageShown("VLMessageView")},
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
    for (const Case& c : cases) {
        journey.step(QString::fromLatin1(c.step), [&] {
            const QString title = QStringLiteral("链接 %1").arg(QString::fromLatin1(c.step));
            QUrlQuery query;
            query.addQueryItem("type", "1");
            query.addQueryItem("title", QString::fromLatin1(QUrl::toPercentEncoding(title)));
            query.addQueryItem("url", QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(c.link))));
            ASSERT_TRUE(devSwitch(service, "/dev/message/add?" + query.query()));

            // The message centre shows the newest message first, on the system tab (it opens on the
            // personal one once every system message it holds was read).
            ASSERT_TRUE(client.request({{"op", "link"}, {"url", "//myMessage"}}).value("ok").toBool());
            // The tab takes a click once the page's loading mask has gone.
            ASSERT_TRUE(waitUntil([&] { return client.click("VLMessageView/systemTab"); }, kTimeout))
                << client.lastError().toStdString();
            ASSERT_TRUE(waitUntil([&] { return client.text("VLMessageView/row0/titleLb") == title; }, kTimeout))
                << client.text("VLMessageView/row0/titleLb").toStdString();
            const qsizetype skipsBefore = skips(client).size();
            ASSERT_TRUE(waitUntil([&] { return client.click("VLMessageView/row0/cellBtnClick"); }, kTimeout))
                << client.lastError().toStdString();

            EXPECT_TRUE(waitUntil(c.opened, kTimeout)) << c.link;
            const QJsonArray after = skips(client);
            if (c.skip.isEmpty()) {
                EXPECT_EQ(after.size(), skipsBefore);
            } else {
                ASSERT_EQ(after.size(), skipsBefore + 1);
                EXPECT_EQ(after.last().toObject(), c.skip);
            }
        });
        if (signInWindow()) {
            ASSERT_TRUE(client.close("VLLoginPopBox")) << client.lastError().toStdString();
        }
    }
}

}  // namespace
