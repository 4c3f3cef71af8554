// A hidden pane from the web module, as a page without a view uses it: our page reaches the app
// through the bridge in its own world, the app answers with a script, and the page cannot leave.
#include "UiTestSupport.h"
#include "support/TestSupport.h"
#include "ui/WebModule.h"

#include <QFile>
#include <QLoggingCategory>
#include <chrono>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr auto kPageWait = 90s;  // the engine's first start under the sanitizers is slow

bool moduleMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/libvelmo_web.so");
}

class WebPaneProcessTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (geteuid() == 0)
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
            qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
        QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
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
    const QUrl page(QStringLiteral("qrc:/signin-test/pane.html"));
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
    pane = ui::createWebPane(options);
    ASSERT_TRUE(pane);
    EXPECT_EQ(pane->view(), nullptr);
    EXPECT_TRUE(moduleMapped());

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

}  // namespace
