/*
 * Tests the overlay that shows a check page over a host view. Two tests check the navigation
 * policy and the host list without any page. The rest load real pages in the web engine through a
 * fixture that builds a host with a button under it, lays the overlay over the host and records
 * each result, close and refused navigation. When recordPosts runs before open, the fixture also
 * records every bridge post with its body. These tests check that each message acts once, that the
 * overlay removes itself before its close block runs and then deletes itself, that a page cannot
 * reach other hosts, and that without the web module a failure tip appears whose retry closes the
 * overlay.
 */
#include "SigninEnvironment.h"
#include "UiTestSupport.h"
#include "platform/Settings.h"
#include "signin/VLBehaviorVerifycode.h"
#include "ui/CCNetTipView.h"
#include "ui/WebModule.h"
#include "support/WebEngineTestSetup.h"

#include <QFile>
#include <QHostAddress>
#include <QElapsedTimer>
#include <QImage>
#include <QLoggingCategory>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <chrono>
#include <cmath>
#include <utility>
#include <dlfcn.h>

using namespace std::chrono_literals;

namespace {

// Every wait for a page uses the shared web-page timeout, since loads and script round trips go
// through the engine's child processes.
constexpr auto kPageWait = testsupport::kWebPageWait;

// The local page is admitted only at its exact path, with any query or fragment. The listed hosts
// are admitted over https only, in any letter case and on any port. Credentials, a host that
// merely begins with or contains a listed name, other schemes and an empty URL are all refused.
TEST(BehaviorVerifyPolicyTest, AdmitsOnlyTheLocalPageAndTheServiceHosts)
{
    const QUrl local(QStringLiteral("qrc:/web/macYan.html"));
    const QStringList hosts{"captcha.velmo.example", "c2.velmo.example"};
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"qrc:/web/macYan.html", true},
        {"qrc:/web/macYan.html?x=1#top", true},
        {"qrc:/web/other.html", false},
        {"https://captcha.velmo.example/widget?id=1", true},
        {"https://CAPTCHA.velmo.example/", true},
        {"https://c2.velmo.example:8443/a", true},
        {"http://captcha.velmo.example/", false},
        {"https://user:pw@captcha.velmo.example/", false},
        {"https://captcha.velmo.example.evil.example/", false},
        {"https://evil.example/?captcha.velmo.example", false},
        {"http://127.0.0.9/", false},
        {"file:///etc/passwd", false},
        {"data:text/html,<p>x</p>", false},
        {"javascript:alert(1)", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // All cases share one EXPECT, so the trace names the URL that failed.
        SCOPED_TRACE(c.url);
        EXPECT_EQ(VLBehaviorVerifycode::isNavigationAllowed(QUrl(QString::fromUtf8(c.url)), local, hosts), c.allowed);
    }
}

TEST(BehaviorVerifyPolicyTest, HostsComeFromTheSettings)
{
    // With no override the list is the single built-in host. An override is split on commas and
    // whitespace and lowercased, so " A.example, b.example  c.example" gives three hosts.
    EXPECT_EQ(VLBehaviorVerifycode::captchaHosts(), QStringList{"captcha.velmo.example"});
    platform::settings::setOverride(QStringLiteral("captcha/hosts"), QStringLiteral(" A.example, b.example  c.example"));
    EXPECT_EQ(VLBehaviorVerifycode::captchaHosts(), (QStringList{"a.example", "b.example", "c.example"}));
    // An empty QVariant clears the override, so later tests see the built-in list again.
    platform::settings::setOverride(QStringLiteral("captcha/hosts"), QVariant());
}

// One overlay over a page of the test resources, laid over a host view, with its blocks recorded.
// The page runs in the engine's child processes, hence the suite's name.
class BehaviorVerifycodeProcessTest : public ::testing::Test {
protected:
    // Runs once for the suite, before any overlay makes a page; the filter rule silences the
    // engine context's info log.
    static void SetUpTestSuite()
    {
        testsupport::prepareWebEngine();
        QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
    }

    // Builds an 800 by 570 host in the test window with a button at its top-left corner that
    // counts presses, then lays the overlay over the host's whole rect. The result block notes
    // whether the overlay was still in the host and visible, and starts the timer that the close
    // block reads. The close block notes whether the overlay had already left its parent and
    // hidden itself.
    void open(const QUrl& page)
    {
        host = new QWidget(&window.widget);
        host->setGeometry(0, 0, 800, 570);
        beneath = new QPushButton(QStringLiteral("beneath"), host);
        beneath->setGeometry(0, 0, 120, 40);
        QObject::connect(beneath, &QPushButton::pressed, beneath, [this] { ++beneathPresses; });
        host->show();
        overlay = new VLBehaviorVerifycode(page, host);
        overlay->setGeometry(host->rect());
        overlay->setResultClickBlock([this](const QString& validate) {
            results << validate;
            // The QPointer turns null once the overlay is deleted, so each check tests it first.
            stillShown << (overlay && overlay->parentWidget() == host && overlay->isVisible());
            sinceResult.start();
        });
        overlay->setCloseClickBlock([this] {
            ++closes;
            removedBeforeClose = overlay && overlay->parentWidget() == nullptr && !overlay->isVisible();
            // -1 keeps a close with no result apart from a close that comes 0 ms after a result.
            closedAfterResultMs = sinceResult.isValid() ? sinceResult.elapsed() : -1;
        });
        QObject::connect(overlay, &VLBehaviorVerifycode::navigationRefused, overlay,
                         [this](const QUrl& url) { refused << url.toString(); });
        overlay->show();
    }

    // The page's posts as they left the page, through the module's own panes.
    void recordPosts()
    {
        // The module is loaded once for the whole run and kept in a static across tests.
        static const VelmoCreateWebPane module = ui::loadWebModule(ui::webModulePaths());
        ASSERT_NE(module, nullptr);
        // Wraps each pane's bridge call so that every post is appended with its name and body
        // before it is passed on. The panes still come from the real module.
        ui::setWebPaneFactory([this](const ui::WebPaneOptions& options) {
            ui::WebPaneOptions recorded = options;
            recorded.bridgeCall = [this, call = options.bridgeCall](const QString& name, const QVariant& body) {
                posts.append({name, body.toMap()});
                call(name, body);
            };
            return std::unique_ptr<ui::WebPane>(module(recorded));
        });
    }

    // The page's time of its first post of name, in ms; NaN when it made none.
    double postedAt(const QString& name) const
    {
        // Returns the "at" field of the first post with that name. A missing post gives NaN, so a
        // difference taken with it is NaN and any comparison with it fails.
        for (const auto& [posted, body] : posts)
            if (posted == name)
                return body.value(QStringLiteral("at")).toDouble();
        return std::nan("");
    }

    void TearDown() override
    {
        // The factory is cleared first because its lambda captures this fixture. Deleting a null
        // QPointer does nothing when the overlay has already let itself go, and settle lets
        // pending deletions run.
        ui::setWebPaneFactory({});
        delete overlay;
        delete host;
        uitest::settle();
    }

    // Runs the script in the overlay's page and spins the loop until the callback delivers its
    // value. A timeout is recorded as a failure, and the result is then an invalid QVariant.
    QVariant evaluate(const QString& js)
    {
        bool done = false;
        QVariant result;
        view()->page()->runJavaScript(js, [&](const QVariant& v) {
            result = v;
            done = true;
        });
        EXPECT_TRUE(testsupport::waitUntil([&] { return done; }, kPageWait));
        return result;
    }

    // Null when the overlay holds no web view, as when the module is missing.
    QWebEngineView* view() const { return qobject_cast<QWebEngineView*>(overlay->webView()); }

    uitest::Window window;
    QPointer<QWidget> host;
    QPushButton* beneath = nullptr;
    int beneathPresses = 0;
    QPointer<VLBehaviorVerifycode> overlay;
    QStringList results;
    QList<bool> stillShown;
    int closes = 0;
    bool removedBeforeClose = false;
    QElapsedTimer sinceResult;
    qint64 closedAfterResultMs = -1;  // -1: closed before any result
    QStringList refused;
    // Filled only after recordPosts has been called, in the order the posts arrived.
    QList<std::pair<QString, QVariantMap>> posts;
};

TEST_F(BehaviorVerifycodeProcessTest, EachMessageActsOnceAndOtherNamesChangeNothing)
{
    open(QUrl(QStringLiteral("qrc:/signin-test/twice.html")));
    ASSERT_TRUE(testsupport::waitUntil([this] { return !results.isEmpty(); }, kPageWait));
    uitest::settle();
    // Only the two names are offered; "Other" reached nothing and both handlers stayed.
    EXPECT_EQ(results, QStringList{"first:ViewClose,verifycodeAction:undefined"});
    EXPECT_EQ(stillShown, QList<bool>{true});
    // Both the engine page and the body's computed style are transparent, so only the overlay's
    // dimming shows around the page's content.
    EXPECT_EQ(view()->page()->backgroundColor(), QColor(Qt::transparent));
    EXPECT_TRUE(testsupport::waitUntil(
        [this] { return evaluate("getComputedStyle(document.body).backgroundColor").toString() == "rgba(0, 0, 0, 0)"; },
        kPageWait));
    // Nothing beneath the dimmed overlay takes a click or the wheel.
    uitest::pressInWindow(&window.widget, QPoint(20, 20));
    // A press and a wheel land on the button's spot. The count stays at zero because the overlay
    // covers the host.
    uitest::wheelInWindow(&window.widget, QPoint(20, 20));
    EXPECT_EQ(beneathPresses, 0);
    // The page's own scripts cannot reach the channel.
    EXPECT_EQ(evaluate("typeof window.qt").toString(), "undefined");

    // Sends a second result and two closes in one script. Since each message acts only once, the
    // result count stays at one and the close block runs once.
    evaluate("window.webkit.messageHandlers.verifycodeAction.postMessage({validate: 'third'});"
             "window.webkit.messageHandlers.ViewClose.postMessage(null);"
             "window.webkit.messageHandlers.ViewClose.postMessage(null);");
    ASSERT_TRUE(testsupport::waitUntil([this] { return closes > 0; }, kPageWait));
    EXPECT_TRUE(removedBeforeClose);
    ASSERT_TRUE(testsupport::waitUntil([this] { return overlay.isNull(); }));  // it lets itself go
    // Lets any messages still queued arrive before the counts are read.
    uitest::settle();
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(results.size(), 1);
}

// The overlay must survive being deleted inside its own result block. The QPointer shows it is
// gone, the block ran once and no close followed.
TEST_F(BehaviorVerifycodeProcessTest, HostMayLetTheOverlayGoInItsResultBlock)
{
    open(QUrl(QStringLiteral("qrc:/signin-test/twice.html")));
    overlay->setResultClickBlock([this](const QString& validate) {
        results << validate;
        delete overlay;
    });
    ASSERT_TRUE(testsupport::waitUntil([this] { return !results.isEmpty(); }, kPageWait));
    uitest::settle();
    EXPECT_TRUE(overlay.isNull());
    EXPECT_EQ(results.size(), 1);
    EXPECT_EQ(closes, 0);
}

TEST_F(BehaviorVerifycodeProcessTest, PageCannotLeaveOpenWindowsOrReadFiles)
{
    QTcpServer elsewhere;
    // The listener sits on an address outside the admitted hosts and counts every connection the
    // page manages to open.
    ASSERT_TRUE(elsewhere.listen(QHostAddress(QStringLiteral("127.0.0.9")), 0));
    int connections = 0;
    QObject::connect(&elsewhere, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = elsewhere.nextPendingConnection()) {
            ++connections;
            s->close();
        }
    });
    open(QUrl(QStringLiteral("qrc:/signin-test/escape.html?port=%1").arg(elsewhere.serverPort())));
    ASSERT_TRUE(testsupport::waitUntil([this] { return !results.isEmpty(); }, kPageWait));
    EXPECT_EQ(results.first(), "open:refused;xhr:failed;qt:undefined;fetch:failed");
    const QString away = QStringLiteral("http://127.0.0.9:%1").arg(elsewhere.serverPort());
    // Both the /away and the /frame navigations are refused and announced with their full URLs,
    // port included.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return refused.contains(away + "/away") && refused.contains(away + "/frame"); }, kPageWait));
    uitest::settle();
    // No connection reached the listener, the page stayed on its own path and nothing closed the
    // overlay.
    EXPECT_EQ(connections, 0);
    EXPECT_EQ(view()->page()->url().path(), "/signin-test/escape.html");
    EXPECT_EQ(closes, 0);
}

TEST_F(BehaviorVerifycodeProcessTest, OurPagePostsItsResultAndAMomentLaterClosesByItself)
{
    QFile page(QStringLiteral(":/web/macYan.html"));
    // Opening the resource first makes a missing page fail here, before any engine work starts.
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    // Posts are recorded so that their timing can be read on the page's own clock.
    recordPosts();
    open(VLBehaviorVerifycode::pageUrl());
    bool loaded = false;
    QObject::connect(view()->page(), &QWebEnginePage::loadFinished, overlay, [&](bool ok) { loaded = ok; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return loaded; }, kPageWait));
    // Passing the check posts a fresh proof while the box still shows.
    evaluate("document.getElementById('knob').dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter'}))");
    ASSERT_TRUE(testsupport::waitUntil([this] { return !results.isEmpty(); }, kPageWait));
    // The proof must be 32 hex digits, a dot, a lowercase alphanumeric part, a dot and then
    // digits.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}\\.[0-9a-z]+\\.\\d+$").match(results.first()).hasMatch())
        << results.first().toStdString();
    EXPECT_EQ(stillShown, QList<bool>{true});
    // Then the box goes by itself, once its "验证通过" could be read: nobody clicks its close.
    ASSERT_TRUE(testsupport::waitUntil([this] { return closes == 1; }, 10s)) << "the box stays over the code field";
    // On the page's clock: both posts can reach this thread back to back after a stall of its own.
    const double shownMs = postedAt("ViewClose") - postedAt("verifycodeAction");
    // For example, posts stamped 1200 and 1750 give 550 and pass. A missing post gives NaN and
    // fails.
    EXPECT_GE(shownMs, 500) << "the box closed " << shownMs << " ms after its result";
    EXPECT_TRUE(removedBeforeClose);
    ASSERT_TRUE(testsupport::waitUntil([this] { return overlay.isNull(); }));
    EXPECT_EQ(results.size(), 1);
}

TEST_F(BehaviorVerifycodeProcessTest, OurPagesCloseButtonClosesAtOnceWithoutAResult)
{
    open(VLBehaviorVerifycode::pageUrl());
    bool loaded = false;
    QObject::connect(view()->page(), &QWebEnginePage::loadFinished, overlay, [&](bool ok) { loaded = ok; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return loaded; }, kPageWait));
    // The page's close button posts a close without any result, so closedAfterResultMs keeps its
    // -1.
    evaluate("document.getElementById('close').click()");
    ASSERT_TRUE(testsupport::waitUntil([this] { return closes == 1; }, kPageWait));
    EXPECT_TRUE(results.isEmpty());
    EXPECT_EQ(closedAfterResultMs, -1);
}

// The page paints: its verification box shows in the middle of the dimmed host, not the mask alone.
TEST_F(BehaviorVerifycodeProcessTest, ThePagesBoxShowsOverTheDimmedHost)
{
    open(VLBehaviorVerifycode::pageUrl());
    bool loaded = false;
    QObject::connect(view()->page(), &QWebEnginePage::loadFinished, overlay, [&](bool ok) { loaded = ok; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return loaded; }, kPageWait));
    // The box's gradient runs from RGB (11, 29, 29) to (20, 49, 45): green over red, which the
    // grey of the dimmed white host never is. Around the box the page is clear: the host shows
    // dimmed.
    const auto boxShows = [this] {
        // The whole window is grabbed so that the page is captured together with the host under
        // it.
        const QImage shot = window.widget.grab().toImage();
        // The centre must be greener than red by more than 12. The bottom-left corner, 4 px in,
        // must be a near-neutral grey, with green and red within 4, and its HSV value must be
        // under 110, that is, dimmed.
        const QColor middle = shot.pixelColor(shot.rect().center());
        const QColor corner = shot.pixelColor(4, shot.height() - 4);
        return middle.green() - middle.red() > 12 && std::abs(corner.green() - corner.red()) < 4 &&
               corner.value() < 110;
    };
    EXPECT_TRUE(testsupport::waitUntil(boxShows, kPageWait)) << "only the dimmed host shows";
}

// The page comes from the web module, which the overlay loaded: the client itself links no engine.
TEST_F(BehaviorVerifycodeProcessTest, ThePageIsAPaneOfTheWebModule)
{
    open(QUrl(QStringLiteral("qrc:/signin-test/twice.html")));
    ASSERT_NE(overlay->pane(), nullptr);
    EXPECT_EQ(overlay->failureTip(), nullptr);
    ASSERT_NE(view(), nullptr);
    EXPECT_EQ(view()->parentWidget(), overlay.data());
    // The first word of the pane object is read as its vtable pointer, and dladdr names the shared
    // object that holds that address.
    Dl_info info{};
    ASSERT_NE(dladdr(*reinterpret_cast<void**>(overlay->pane()), &info), 0);  // where its code is
    EXPECT_TRUE(QByteArray(info.dli_fname).endsWith("/libvelmo_web.so")) << info.dli_fname;
}

// Without the module the overlay says so, and its retry closes it: the host takes the code button
// back as after any close.
TEST_F(BehaviorVerifycodeProcessTest, WithoutTheModuleTheFailureTipsRetryCloses)
{
    // A factory that returns no pane leaves the overlay without a view. It is cleared right after
    // open so it cannot reach later tests.
    ui::setWebPaneFactory([](const ui::WebPaneOptions&) { return std::unique_ptr<ui::WebPane>(); });
    open(QUrl(QStringLiteral("qrc:/signin-test/twice.html")));
    ui::setWebPaneFactory({});
    EXPECT_EQ(overlay->webView(), nullptr);
    ASSERT_NE(overlay->failureTip(), nullptr);
    EXPECT_TRUE(overlay->failureTip()->isVisible());
    EXPECT_EQ(overlay->failureTip()->type(), 2u);
    EXPECT_EQ(overlay->failureTip()->geometry(), overlay->rect());
    EXPECT_EQ(closes, 0);
    // From the event loop, as a click comes.
    QMetaObject::invokeMethod(overlay->failureTip(), &CCNetTipView::retryBtnClick, Qt::QueuedConnection);
    ASSERT_TRUE(testsupport::waitUntil([this] { return closes > 0; }));
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(removedBeforeClose);
    ASSERT_TRUE(testsupport::waitUntil([this] { return overlay.isNull(); }));
    EXPECT_TRUE(results.isEmpty());
}

TEST_F(BehaviorVerifycodeProcessTest, ShowLaysTheOverlayOverTheWindow)
{
    // Built without a parent, the overlay finds the test window itself when it is shown and fills
    // that window's rect.
    overlay = new VLBehaviorVerifycode(QUrl(QStringLiteral("qrc:/signin-test/twice.html")));
    overlay->showInKeyWindow();
    EXPECT_EQ(overlay->parentWidget(), &window.widget);
    EXPECT_EQ(overlay->geometry(), window.widget.rect());
    EXPECT_TRUE(overlay->isVisible());
}

}  // namespace
