// The deletion agreement window: our page from the resources; web links go to the browser while
// the view keeps its page, and any other navigation is refused.
#include "AccountWindowFixture.h"

#include "account/VLDelServerPopBox.h"
#include "platform/UrlOpener.h"
#include "ui/CCNetTipView.h"
#include "ui/WebModule.h"
#include "support/WebEngineTestSetup.h"

#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <memory>

namespace {

// The page runs in the engine's child processes, hence the suite's name.
class DelServerPopBoxProcessTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        testsupport::prepareWebEngine();
    }
    void SetUp() override
    {
        m_saved = platform::setUrlOpener([this](const QUrl& url) {
            opened << url;
            return true;
        });
    }
    void TearDown() override
    {
        platform::setUrlOpener(m_saved);
        VLDelServerPopBox::shareInstance().close();
        // The engine must not outlive the application object: the view goes before the process ends.
        delete VLDelServerPopBox::shareInstance().webView();
    }
    // Shows the window and waits for the page.
    QWebEngineView* open()
    {
        VLDelServerPopBox::shareInstance().showWindow();
        auto* view = qobject_cast<QWebEngineView*>(VLDelServerPopBox::shareInstance().webView());
        bool loaded = false;
        QObject::connect(view, &QWebEngineView::loadFinished, view, [&loaded](bool ok) { loaded = ok; });
        EXPECT_TRUE(testsupport::waitUntil([&] { return loaded; }));
        return view;
    }
    static void navigate(QWebEngineView* view, const QString& href)
    {
        view->page()->runJavaScript(QStringLiteral("location.href = %1;").arg(QStringLiteral("'%1'").arg(href)));
    }

    QList<QUrl> opened;

private:
    platform::UrlOpener m_saved;
};

TEST_F(DelServerPopBoxProcessTest, WebLinksGoToTheBrowserAndOtherNavigationsAreRefused)
{
    QWebEngineView* view = open();
    EXPECT_EQ(VLDelServerPopBox::shareInstance().title(), QStringLiteral("《Velmo账号删除协议》"));
    EXPECT_EQ(view->url(), VLDelServerPopBox::pageUrl());
    EXPECT_FALSE(view->page()->settings()->testAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls));

    navigate(view, QStringLiteral("https://www.example.com/terms"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://www.example.com/terms"))});
    EXPECT_EQ(view->url(), VLDelServerPopBox::pageUrl());

    // A file elsewhere: refused, nothing opened, the page stays.
    navigate(view, QStringLiteral("file:///etc/hostname"));
    // Late answers of the script may come after the test: they write into shared storage.
    auto title = std::make_shared<QString>();
    ASSERT_TRUE(testsupport::waitUntil([&] {
        view->page()->runJavaScript(QStringLiteral("document.title"), [title](const QVariant& v) { *title = v.toString(); });
        return !title->isEmpty();
    }));
    EXPECT_EQ(*title, QStringLiteral("Velmo账号删除协议"));
    EXPECT_EQ(opened.size(), 1);
    EXPECT_EQ(view->url(), VLDelServerPopBox::pageUrl());
}

// Without the module the window shows the failure tip in the page's place; its retry tries again.
TEST_F(DelServerPopBoxProcessTest, WithoutTheModuleTheFailureTipRetries)
{
    ui::setWebPaneFactory([](const ui::WebPaneOptions&) { return std::unique_ptr<ui::WebPane>(); });
    VLDelServerPopBox& box = VLDelServerPopBox::shareInstance();
    box.showWindow();
    ui::setWebPaneFactory({});
    EXPECT_EQ(box.webView(), nullptr);
    QPointer<CCNetTipView> tip = box.failureTip();
    ASSERT_TRUE(tip);
    EXPECT_TRUE(tip->isVisible());
    EXPECT_EQ(tip->geometry().top(), 13 + VLBaseWindow::kTitleBarHeight);
    tip->retryBtnClick();
    ASSERT_TRUE(testsupport::waitUntil([&] { return box.webView() != nullptr; }));
    EXPECT_TRUE(tip.isNull());
    auto* view = qobject_cast<QWebEngineView*>(box.webView());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->geometry().top(), 13 + VLBaseWindow::kTitleBarHeight);
    EXPECT_EQ(box.title(), QStringLiteral("《Velmo账号删除协议》"));
}

}  // namespace
