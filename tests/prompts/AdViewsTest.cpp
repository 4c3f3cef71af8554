// The ad views offscreen: the carousel on a test clock, the scrolling-text strip and the
// interstitial, and box 4's interstitial after a sign-in answered 119.
#include "AdTestSupport.h"

#include "core/account/UserViewModel.h"
#include "devservice/DevService.h"
#include "main/AppWiring.h"
#include "prompts/VLAdScrollView.h"
#include "prompts/VLAdView.h"
#include "prompts/VLInterstitialAdView.h"
#include "ui/ImageCache.h"
#include "ui/MPScrollingTextField.h"
#include "ui/UiStyle.h"
#include "ui/UiTestSupport.h"
#include "support/ScopedWiring.h"

#include <QFile>

using namespace adtest;
using namespace std::chrono_literals;

namespace {

// How many pictures the stand-in service has served so far.
int imageRequests(const connectiontest::ConnectionEnvironment& env)
{
    QFile log(QDir(env.data.path()).filePath(QString::fromLatin1(devservice::DevService::kRequestLog)));
    // A missing or unreadable request log counts as zero image requests rather than as a failure.
    if (!log.open(QIODevice::ReadOnly))
        return 0;
    int n = 0;
    // Each log line is parsed as JSON and adds one (the bool converts to 0 or 1) only when its
    // "path" begins with "/img/ad/", so other requests in the same log are not counted.
    for (const QByteArray& line : log.readAll().split('\n'))
        n += json::parse(line).toMap().value("path").toString().startsWith(QLatin1String("/img/ad/"));
    return n;
}

// Renders the widget and samples its middle pixel; for the 140 by 42 carousel that is the point
// (70, 21).
QColor centrePixel(QWidget* w) { return uitest::shot(w).pixelColor(w->width() / 2, w->height() / 2); }

}  // namespace

class AdViews : public AdFixture {
protected:
    // Both image caches are emptied before each test so picture loads go to the service again and
    // show up in imageRequests; a copy cached by an earlier test would otherwise leave the request
    // count unchanged.
    void SetUp() override
    {
        AdFixture::SetUp();
        ui::ImageCache::shared().clearMemory();
        ui::ImageCache::shared().clearDisk();
    }

    // A carousel of these contents inside the window, 140 by 42 as the home page places it.
    VLAdView* carousel(const QStringList& codes)
    {
        QList<std::shared_ptr<WIADContent>> contents;
        for (const QString& code : codes)
            contents.append(content(code, 10, code.isEmpty() ? QString() : imageUrl(code)));
        // Kept in a fixture field so the position's shared pointer stays held for as long as the
        // test runs, not just for this call.
        slot = position(QStringLiteral("1500"), contents);
        VLAdView* view = VLAdViewModel::initCarouseViewWithAdPosition(slot);
        view->setParent(&window.widget);
        // The click in the carousel test targets this rectangle's centre: the top-left (26, 32)
        // plus half the size (70, 21) gives the window point (96, 53).
        view->setGeometry(26, 32, 140, 42);
        view->show();
        return view;
    }

    uitest::Window window;
    VLAdViewModel::PositionPtr slot;
};

TEST_F(AdViews, CarouselCyclesEveryThreeAndAHalfSecondsWhileShown)
{
    platform::FakeClock clock;
    ASSERT_TRUE(window.exposed);
    VLAdView* view = carousel({"a", "b", "c"});
    EXPECT_EQ(view->imageArray(), (QStringList{imageUrl("a"), imageUrl("b"), imageUrl("c")}));
    // The list starts with the index on screen before any time has passed.
    QList<int> seen{view->showCount()};
    // Each round pins the interval from both sides: 3499 ms must leave the index unchanged and the
    // next 1 ms must move it.
    for (int i = 0; i < 3; ++i) {
        clock.advance(3499ms);
        EXPECT_EQ(view->showCount(), seen.last()) << "a step comes only after the full interval";
        clock.advance(1ms);
        seen.append(view->showCount());
    }
    // With three images the index wraps, so three steps go 0, 1, 2 and back to 0.
    EXPECT_EQ(seen, (QList<int>{0, 1, 2, 0}));

    // A click reports the image on screen.
    clock.advance(3500ms);
    QList<int> clicks;
    view->setClickCom([&](int index) { clicks.append(index); });
    uitest::pressInWindow(&window.widget, QPoint(26 + 70, 32 + 21));
    EXPECT_EQ(clicks, QList<int>{1});

    // Hidden, it neither steps nor loads; shown again, it goes on from where it was.
    ASSERT_TRUE(testsupport::waitUntil([&] { return ui::ImageDownloader::shared().pendingCount() == 0; }));
    const int loads = imageRequests(env);
    view->hide();
    EXPECT_FALSE(view->isCycling());
    // 20 seconds would be five full steps (20000 / 3500 is about 5.7) if the view still cycled;
    // the index must stay at 1.
    clock.advance(20s);
    uitest::settle();
    EXPECT_EQ(view->showCount(), 1);
    EXPECT_EQ(imageRequests(env), loads);
    view->show();
    // Shown again, one interval moves 1 to 2, which shows the view resumed where it stopped
    // instead of starting over at 0.
    clock.advance(3500ms);
    EXPECT_EQ(view->showCount(), 2);
    // Taken out of its window, it stops too.
    view->setParent(nullptr);
    EXPECT_FALSE(view->isCycling());
    // With its parent removed nothing else owns the view, so the test deletes it.
    delete view;
}

TEST_F(AdViews, CarouselOfOneImageShowsItWithoutATimer)
{
    platform::FakeClock clock;
    VLAdView* view = carousel({"600-offer"});
    // A single content has nothing to cycle to, so no timer runs and even 10 seconds leave the
    // index at 0.
    EXPECT_FALSE(view->isCycling());
    clock.advance(10s);
    EXPECT_EQ(view->showCount(), 0);
    // The stand-in's picture fills the view (scaled up from the cache's copy), in its colour.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !view->contentImageView()->decodedImage().isNull(); }));
    EXPECT_TRUE(uitest::near(centrePixel(view), servedColour(QStringLiteral("/img/ad/600-offer.png"))));
}

TEST_F(AdViews, PictureThatIsNoWebAddressLeavesTheViewEmpty)
{
    auto local = content(QStringLiteral("local"), 100);
    // A file: address replaces the image list; the view must neither load it, nor queue a
    // download, nor make any request to the service.
    local->imgUrls = {QStringLiteral("file:///etc/hostname")};
    VLAdView* view = VLAdViewModel::initCarouseViewWithAdPosition(position(QStringLiteral("600"), {local}));
    view->setParent(&window.widget);
    view->setGeometry(0, 0, 250, 60);
    view->show();
    // Lets any queued work run, so the checks below see everything the view would have started.
    uitest::settle();
    EXPECT_FALSE(view->contentImageView()->hasImage());
    EXPECT_EQ(ui::ImageDownloader::shared().pendingCount(), 0);
    EXPECT_EQ(imageRequests(env), 0);
}

TEST_F(AdViews, StripScrollsTheTextOnItsBandAndRoutesClicksWhileAttached)
{
    auto text = content(QStringLiteral("tip"), 100);
    text->desc = QStringLiteral("新加坡与英国线路已开放，欢迎体验最新的高速线路，限时优惠进行中");
    text->name = QStringLiteral("公告");
    text->url = QStringLiteral("//myVip?page=svip");
    const auto textSlot = position(QStringLiteral("4700"), {text});
    QList<std::tuple<QString, QString, int>> routed;
    // The hook records each routed click as link, name and position; the strip must route its own
    // content with its slot number 4700.
    ConnectionHooks::shared().skipInAppWithUrlNamePosition = [&](const QString& url, const QString& name, int pos) {
        routed.append({url, name, pos});
    };

    auto* strip = new VLAdScrollView(text, textSlot, &window.widget);
    strip->setGeometry(100, 400, 300, 40);
    strip->show();
    // loadAdView builds the text field and the click view that are checked next.
    strip->loadAdView();
    ASSERT_NE(strip->textField(), nullptr);
    // The field is 18 tall inside the 40-tall strip at y 11, since (40 - 18) / 2 = 11, and it
    // spans the full 300 width.
    EXPECT_EQ(strip->textField()->geometry(), QRect(0, 11, 300, 18));
    EXPECT_EQ(strip->textField()->stringValue(), text->desc);
    EXPECT_DOUBLE_EQ(strip->textField()->scrollingRate(), 40);
    EXPECT_EQ(strip->textField()->textColor(), ui::rgb(209, 255, 216, 0.6));
    // The pixel at (2, 2) lies outside the text line, so it must show the band's own background
    // colour.
    EXPECT_TRUE(uitest::near(uitest::shot(strip).pixelColor(2, 2), ui::rgb(13, 40, 46)));
    ASSERT_NE(strip->clickView(), nullptr);
    // The click view is a child of the window, not of the strip, and copies the strip's rectangle,
    // so it covers the strip in window coordinates; presses are therefore sent to the window.
    EXPECT_EQ(strip->clickView()->parentWidget(), &window.widget);
    EXPECT_EQ(strip->clickView()->geometry(), strip->geometry());

    // (250, 420) lies inside the strip: x from 100 to 400, y from 400 to 440.
    const QPoint onStrip(250, 420);
    uitest::pressInWindow(&window.widget, onStrip);
    ASSERT_EQ(routed.size(), 1);
    EXPECT_EQ(routed.first(), std::make_tuple(text->url, text->name, 4700));
    // removeClick stops routing, so the next press adds nothing; addClick restores it, and the
    // press after that gives a second route.
    strip->removeClick();
    uitest::pressInWindow(&window.widget, onStrip);
    EXPECT_EQ(routed.size(), 1);
    strip->addClick();
    uitest::pressInWindow(&window.widget, onStrip);
    EXPECT_EQ(routed.size(), 2);
}

TEST_F(AdViews, InterstitialRemovesItselfBeforeEitherBlockRuns)
{
    // Runs twice: once pressing the ad itself and once pressing the close button.
    for (const bool closeByButton : {false, true}) {
        auto ad = content(QStringLiteral("2100-welcome"), 100, imageUrl(QStringLiteral("2100-welcome")));
        // A non-zero allowClose is what makes the close button visible in this round.
        ad->allowClose = 1;
        // QPointer turns null once the view is deleted, which the end of each round checks.
        QPointer<VLInterstitialAdView> view = VLAdViewModel::initInterstitialViewWithAdContent(ad, QSizeF(400, 300));
        ASSERT_TRUE(view->allowClose());
        view->showInView(&window.widget);
        EXPECT_EQ(view->geometry(), window.widget.rect());
        // The 360-square container is centred in the 800-wide window: x = (800 - 360) / 2 = 220, y
        // = 70.
        EXPECT_EQ(view->adContainer()->geometry(), QRect((800 - 360) / 2, 70, 360, 360));
        EXPECT_TRUE(view->closeBtn()->isVisible());
        // The 32-square close button sits 15 pixels right of the container: x = 220 + 360 + 15 =
        // 595, with its top at 70.
        EXPECT_EQ(view->closeBtn()->geometry(), QRect((800 - 360) / 2 + 360 + 15, 70, 32, 32));

        QStringList ran;
        // block(which) builds a callback that checks, at the moment it runs, that the view is
        // already detached and hidden, then records which block ran.
        const auto block = [&](const char* which) {
            return [&, which] {
                // Already off the window, and run once.
                EXPECT_EQ(view->parentWidget(), nullptr);
                EXPECT_FALSE(view->isVisible());
                ran << which;
            };
        };
        view->setTopBtnClickBlock(block("ad"));
        view->setBtmBtnClickBlock(block("close"));
        // (400, 250) falls inside the container (x 220 to 580, y 70 to 430) and away from the
        // close button.
        const QPoint at = closeByButton ? view->closeBtn()->geometry().center() : QPoint(400, 250);
        uitest::pressInWindow(&window.widget, at);
        // Exactly one block ran, and it is the one that matches what was pressed.
        EXPECT_EQ(ran, QStringList{closeByButton ? "close" : "ad"});
        uitest::settle();
        // Once pending events have run, the view no longer exists.
        EXPECT_TRUE(view.isNull());
    }

    auto noClose = content(QStringLiteral("2100-welcome"), 100);
    // With allowClose at 0 the close button must stay hidden.
    noClose->allowClose = 0;
    std::unique_ptr<VLInterstitialAdView> view(VLAdViewModel::initInterstitialViewWithAdContent(noClose, QSizeF()));
    view->showInView(&window.widget);
    EXPECT_FALSE(view->allowClose());
    EXPECT_FALSE(view->closeBtn()->isVisible());
}

// A stand-in of the prompt-box queue that lays box 4's view over the test window.
TEST_F(AdViews, SignInAnswered119ShowsTheActivationInterstitialOverTheWindow)
{
    testsupport::ScopedWiring wiring;
    ConnectionHooks& hooks = ConnectionHooks::shared();
    // QPointer, so an interstitial deleted by the app reads as null instead of dangling.
    QPointer<QWidget> tmpShowInView;
    QList<int> boxes;
    QList<QString> routed;
    int closed = 0;
    // The app hands over its prepared interstitial through this hook, and the test keeps it for
    // the queue replacement below.
    VLAdHooks::shared().setTmpShowInView = [&](QWidget* view) { tmpShowInView = view; };
    VLAdHooks::shared().clickAfterShowBox = [&] { ++closed; };
    // Replaces the queue: each box code is recorded, and for box 4 the kept interstitial is shown
    // over the test window.
    hooks.enqueue = [&](int box) {
        boxes << box;
        if (box == 4 && tmpShowInView)
            static_cast<VLInterstitialAdView*>(tmpShowInView.data())->showInView(&window.widget);
    };
    hooks.skipInAppWithUrlNamePosition = [&](const QString& url, const QString&, int position) {
        routed << url + QStringLiteral("@%1").arg(position);
    };
    // The sign-in answers status 119 with the user's fields; that status is what leads to the
    // single box-4 entry checked below.
    env.service.route(QStringLiteral("/v4/user/login.do"), [](const devservice::Request&) {
        return devservice::Reply{119, QStringLiteral("activate"),
                                 QVariantMap{{"userId", 503}, {"token", "tk-503"}, {"account", "guest-503"},
                                             {"groupName", "vandrel_guest"}}};
    });

    connectiontest::Outcome login;
    connectiontest::users().doTouristLogin(login.completion());
    // The sign-in's own work (the line list stored in the background) ends before the test does.
    ASSERT_TRUE(login.wait());
    ASSERT_TRUE(testsupport::waitUntil([&] { return !env.refreshes.isEmpty(); }));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !boxes.isEmpty(); }));
    EXPECT_EQ(boxes, QList<int>{4});
    auto* interstitial = qobject_cast<VLInterstitialAdView*>(tmpShowInView.data());
    ASSERT_NE(interstitial, nullptr);
    EXPECT_EQ(interstitial->parentWidget(), &window.widget);
    EXPECT_EQ(interstitial->adContent()->code, QStringLiteral("2100-welcome"));
    EXPECT_EQ(interstitial->adSize(), QSizeF(400, 300));
    EXPECT_TRUE(interstitial->closeBtn()->isVisible());  // the stand-in's content allows closing
    ASSERT_TRUE(testsupport::waitUntil([&] { return !interstitial->contentImageView()->decodedImage().isNull(); }));
    // (400, 250) lies inside the centred container, so the window pixel there must be the served
    // picture's colour.
    EXPECT_TRUE(uitest::near(uitest::shot(&window.widget).pixelColor(400, 250),
                             servedColour(QStringLiteral("/img/ad/2100-welcome.png"))));

    // One press on the ad must detach the interstitial, route its link with position 2100, call
    // clickAfterShowBox once and log one AlertPopupClick event.
    uitest::pressInWindow(&window.widget, QPoint(400, 250));
    // The interstitial may already be deleted or only detached; either way it is no longer over
    // the window.
    EXPECT_TRUE(tmpShowInView.isNull() || tmpShowInView->parentWidget() == nullptr);
    EXPECT_EQ(routed, QList<QString>{QStringLiteral("//myVip?page=vip@2100")});
    EXPECT_EQ(closed, 1);
    const QList<QJsonObject> clicks = env.events(QStringLiteral("AlertPopupClick"));
    ASSERT_EQ(clicks.size(), 1);
    EXPECT_EQ(clicks.first().value("page_title").toString(), QStringLiteral("激活赠送"));
    EXPECT_EQ(clicks.first().value("msg").toString(), QStringLiteral("欢迎回来"));
}
