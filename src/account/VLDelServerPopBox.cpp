#include "account/VLDelServerPopBox.h"

#include "account/AccountSupport.h"
#include "platform/UrlOpener.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomLabel.h"

#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace {

// Only the agreement itself loads in the view; web links go to the browser.
class AgreementPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
    {
        if (url == VLDelServerPopBox::pageUrl())
            return true;
        const QString scheme = url.scheme().toLower();
        if (isMainFrame && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
            platform::openURL(url);
        return false;
    }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
};

}  // namespace

QWebEngineView* VLDelServerPopBox::webView() const { return qobject_cast<QWebEngineView*>(m_webView.data()); }

void VLDelServerPopBox::showWindow()
{
    show();
    setupWindow();
}

void VLDelServerPopBox::setupWindow()
{
    ui::LayerView* old = m_bgView;
    m_bgView = nullptr;
    m_webView = nullptr;
    m_bgView = account::freshRootView(window(), old, QSize(400, 609));
    setTitle(QStringLiteral("《Velmo账号删除协议》"));
    auto* view = new QWebEngineView(m_bgView);
    auto* page = new AgreementPage(view);
    page->setBackgroundColor(Qt::transparent);
    page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    view->setPage(page);
    ui::pin(view, [](const QRect& r) { return QRect(0, 13 + VLBaseWindow::kTitleBarHeight, r.width(), r.height() - 13 - VLBaseWindow::kTitleBarHeight); });
    view->show();
    m_webView = view;
    view->load(pageUrl());
}
