// The in-app link router: which links reach the browser, which open a page of the main window
// through "SkipViewAction", and which do nothing at all.
#include "PromptsTestSupport.h"

#include "platform/Settings.h"

using namespace promptstest;

namespace {

class LinkRouterTest : public PromptsFixture {};

QVariantMap page(const QString& name) { return {{"pageName", name}}; }
QVariantMap vip(int selectIndex) { return {{"pageName", "vip"}, {"selectIndex", selectIndex}, {"showTip", 0}}; }

}  // namespace

TEST_F(LinkRouterTest, RoutesEachLinkByItsFirstMatchingRule)
{
    users().setUser(account(4, false));
    struct Case {
        const char* link;
        QStringList opened;
        QList<QVariantMap> skips;
        int logins;
    };
    const std::vector<Case> cases = {
        {"//myVip?page=svip", {}, {vip(1)}, 0},
        {"//myVip", {}, {vip(0)}, 0},
        {"//myVip?page=vip", {}, {vip(0)}, 0},
        {"//home", {}, {page("home")}, 0},
        {"//myMessage", {}, {page("myMessage")}, 0},
        {"//lines", {}, {page("lines")}, 0},
        {"//proxyMode", {}, {page("proxyMode")}, 0},
        {"//mine", {}, {page("mine")}, 0},
        {"//myCoupons", {}, {page("myCoupons")}, 0},
        {"//login", {}, {}, 1},
        {"//signup", {}, {}, 1},
        // A web address wins over any marker it holds; the scheme may be in capitals.
        {"https://h.example/a//home", {"https://h.example/a//home"}, {}, 0},
        {"HTTP://h.example", {"http://h.example"}, {}, 0},
        {"  https://h.example/x  ", {"https://h.example/x"}, {}, 0},
        {"//service", {"https://www.velmo.example/chatlink.html"}, {}, 0},
        // A marker counts wherever it stands: the service's own links carry a scheme before it.
        {"velmo://home", {}, {page("home")}, 0},
        {"velmo://myMessage", {}, {page("myMessage")}, 0},
        {"velmo://service", {"https://www.velmo.example/chatlink.html"}, {}, 0},
        {"velmo://lines", {}, {page("lines")}, 0},
        {"velmo://proxyMode", {}, {page("proxyMode")}, 0},
        {"velmo://myVip?page=svip", {}, {vip(1)}, 0},
        {"velmo://myVip?page=vip", {}, {vip(0)}, 0},
        {"velmo://mine", {}, {page("mine")}, 0},
        {"velmo://myCoupons", {}, {page("myCoupons")}, 0},
        {"velmo://login", {}, {}, 1},
        {"velmo://signup?from=msg", {}, {}, 1},
        {"x//home", {}, {page("home")}, 0},
        // The first marker of the table decides, not the first in the text.
        {"velmo://mine//home", {}, {page("home")}, 0},
        {"velmo://login?next=//myVip", {}, {vip(0)}, 0},
        // Anything else, however it is dressed, does nothing; a text naming "http" that is no web
        // address with a host opens nothing, whatever marker it holds.
        {"file:///etc/passwd", {}, {}, 0},
        {"javascript:x//http", {}, {}, 0},
        {"javascript:x//http//home", {}, {}, 0},
        {"http:///nohost", {}, {}, 0},
        {"http:///nohost//myVip", {}, {}, 0},
        {"myapp://h.example/home", {}, {}, 0},
        {"   ", {}, {}, 0},
        {"", {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        opened.clear();
        skips.clear();
        logins = 0;
        boxes().skipInAppWithUrl(QString::fromUtf8(c.link));
        EXPECT_EQ(opened, c.opened);
        EXPECT_EQ(skips, c.skips);
        EXPECT_EQ(logins, c.logins);
    }
}

TEST_F(LinkRouterTest, CouponsNeedAFullAccount)
{
    struct Case {
        const char* who;
        std::shared_ptr<User> user;
        bool coupons;
    };
    const std::vector<Case> cases = {
        {"nobody", nullptr, false},
        {"device guest", account(4, true), false},
        {"full account", account(4, false), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who);
        users().setUser(c.user);
        skips.clear();
        logins = 0;
        boxes().skipInAppWithUrl("//myCoupons");
        EXPECT_EQ(skips, c.coupons ? QList<QVariantMap>{page("myCoupons")} : QList<QVariantMap>{});
        EXPECT_EQ(logins, c.coupons ? 0 : 1);
    }
}

TEST_F(LinkRouterTest, ServiceChatFollowsTheWebHostSetting)
{
    platform::settings::setOverride(platform::settings::Key::WebHost, QStringLiteral("http://127.0.0.1:8080/"));
    boxes().skipInAppWithUrl("//service");
    platform::settings::setOverride(platform::settings::Key::WebHost, QVariant());
    EXPECT_EQ(opened, QStringList{"https://127.0.0.1:8080/chatlink.html"});
}

TEST_F(LinkRouterTest, AdClickIsRoutedAndRecordedOnlyWithALink)
{
    boxes().skipInAppWithUrlNamePosition("https://ad.example/p", "春节", 2100);
    boxes().skipInAppWithUrlNamePosition("//home", QString(), 1500);
    boxes().skipInAppWithUrlNamePosition("  ", "nothing", 600);

    EXPECT_EQ(opened, QStringList{"https://ad.example/p"});
    EXPECT_EQ(skips, QList<QVariantMap>{page("home")});
    const QList<QJsonObject> ads = env.events("VandrelAd");
    ASSERT_EQ(ads.size(), 2);
    EXPECT_EQ(ads[0].value("page_title").toString(), "春节");
    EXPECT_EQ(ads[0].value("page_position").toString(), "2100");
    EXPECT_EQ(ads[0].value("page_url").toString(), "https://ad.example/p");
    EXPECT_EQ(ads[1].value("page_title").toString(), "") << "a missing title is sent as the empty text";
    EXPECT_TRUE(ads[1].contains("page_title"));
    EXPECT_EQ(ads[1].value("page_position").toString(), "1500");
}
