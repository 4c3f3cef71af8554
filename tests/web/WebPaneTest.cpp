// Panes of the web module in a binary that, like the client, links no web engine: the module and
// the engine load with the first pane. A hidden pane as a page without a view uses it: our page
// reaches the app through the bridge in its own world, the app answers with a script, and the page
// cannot leave. A pane with a view: the view lives in its host and takes the page with it.
#include "UiTestSupport.h"
#include "support/TestSupport.h"
#include "ui/WebModule.h"
#include "support/WebEngineTestSetup.h"

#include <QFile>
#include <QPointer>
#include <QWidget>
#include <QLoggingCategory>
#include <chrono>

using namespace std::chrono_literals;

namespace {

constexpr auto kPageWait = testsupport::kWebPageWait;

bool mapped(const char* library)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
}

class WebPaneProcessTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        testsupport::prepareWebEngine();
        // As in the client: the engine's start-up report reads Qt's shared GL context.
        QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=true"));
    }
    void TearDown() override
    {
        pane.reset();
        uitest::settle();
    }

    std::unique_ptr<ui::WebPane> pane;
};

TEST_F(WebPaneProcessTest, HiddenPageTalksThroughTheBridgeAndStaysPut)
{
    const QUrl page(QStringLiteral("qrc:/web-test/pane.html"));
    QList<std::pair<QString, QVariant>> calls;
    QList<QUrl> refused;
    bool loaded = false;
    ui::WebPaneOptions options;
    options.url = page;
    options.bridgeWorld = ui::WebWorld::Main;
    options.bridgeCall = [&](const QString& name, const QVariant& args) { calls.append({name, args}); };
    options.acceptNavigation = [&](const QUrl& url, bool mainFrame, bool userClick) {
        if (url == page && mainFrame && !userClick)
            return true;
        refused << url;
        return false;
    };
    options.loadFinished = [&](bool ok) { loaded = ok; };
    // The engine comes with the module only.
    EXPECT_EQ(mapped("libQt6WebEngineCore"), mapped("/libvelmo_web.so"));
    pane = ui::createWebPane(options);
    ASSERT_TRUE(pane);
    EXPECT_EQ(pane->view(), nullptr);
    EXPECT_TRUE(mapped("/libvelmo_web.so"));

    ASSERT_TRUE(testsupport::waitUntil([&] { return loaded && !calls.isEmpty(); }, kPageWait));
    EXPECT_EQ(calls.first().first, "ready");
    EXPECT_EQ(calls.first().second, QVariant(QVariantMap{{"n", 1}}));

    pane->runJavaScript(QStringLiteral("receive(['a', 'b'])"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return calls.size() == 2 && !refused.isEmpty(); }, kPageWait));
    EXPECT_EQ(calls.last().first, "echo");
    EXPECT_EQ(calls.last().second, QVariant(QVariantList{"a", "b"}));
    EXPECT_EQ(refused, QList<QUrl>{QUrl(QStringLiteral("https://elsewhere.example/"))});
    uitest::settle();
    EXPECT_EQ(pane->url(), page);

    // A script's value comes back; none once the pane is gone.
    QVariant title;
    pane->runJavaScript(QStringLiteral("1 + 2"), [&](const QVariant& v) { title = v; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return title.isValid(); }, kPageWait));
    EXPECT_EQ(title.toInt(), 3);
    bool late = false;
    pane->runJavaScript(QStringLiteral("4"), [&](const QVariant&) { late = true; });
    pane.reset();
    uitest::settle();
    EXPECT_FALSE(late);
}

TEST_F(WebPaneProcessTest, ViewLivesInItsHostAndTakesThePageWithIt)
{
    QWidget host;
    host.resize(300, 200);
    host.show();
    int loads = 0;
    ui::WebPaneOptions options;
    options.url = QUrl(QStringLiteral("qrc:/web-test/pane.html"));
    options.viewParent = &host;
    options.transparent = true;
    options.bridgeCall = [](const QString&, const QVariant&) {};
    options.loadFinished = [&](bool ok) { loads += ok ? 1 : 0; };
    pane = ui::createWebPane(options);
    ASSERT_TRUE(pane);
    QPointer<QWidget> view = pane->view();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->parentWidget(), &host);
    EXPECT_TRUE(view->testAttribute(Qt::WA_TranslucentBackground));
    ASSERT_TRUE(testsupport::waitUntil([&] { return loads == 1; }, kPageWait));

    // The host lets the view go: the pane stays, empty, and its page is gone.
    delete view;
    EXPECT_EQ(pane->view(), nullptr);
    EXPECT_EQ(pane->url(), QUrl());
    pane->load(options.url);
    bool answered = false;
    pane->runJavaScript(QStringLiteral("1"), [&](const QVariant&) { answered = true; });
    uitest::settle();
    EXPECT_FALSE(answered);
    EXPECT_EQ(loads, 1);
}

}  // namespace
