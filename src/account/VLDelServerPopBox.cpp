/*
 * Shows the deletion agreement page in a web pane under the window's root view. acceptNavigation
 * lets the pane load only pageUrl. setupWindow drops the previous pane and root each time, and
 * when the web module gives no view it shows a failure tip whose retry runs setupWindow again.
 */
#include "account/VLDelServerPopBox.h"

#include "account/AccountSupport.h"
#include "platform/UrlOpener.h"
#include "ui/CCNetTipView.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomLabel.h"
#include "ui/WebModule.h"

VLDelServerPopBox::VLDelServerPopBox() : VLBaseWindow(QStringLiteral("VLDelServerPopBox")) {}

VLDelServerPopBox::~VLDelServerPopBox() = default;

// Example: pageUrl loads. An https link clicked in the main frame opens in the browser and is
// refused. The same link in a subframe is refused without opening. Any other scheme is refused
// silently.
bool VLDelServerPopBox::acceptNavigation(const QUrl& url, bool isMainFrame)
{
    if (url == pageUrl())
        return true;
    const QString scheme = url.scheme().toLower();
    if (isMainFrame && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
        platform::openURL(url);
    return false;
}

QWidget* VLDelServerPopBox::webView() const { return m_pane ? m_pane->view() : nullptr; }

void VLDelServerPopBox::showWindow()
{
    show();
    setupWindow();
}

void VLDelServerPopBox::setupWindow()
{
    // The previous pane is released before its root is swapped for a new one.
    m_pane.reset();
    ui::LayerView* old = m_bgView;
    m_bgView = nullptr;
    m_bgView = account::freshRootView(window(), old, QSize(400, 609));
    setTitle(QStringLiteral("《Velmo账号删除协议》"));

    const auto content = [](const QRect& r) {
        // The page and the failure tip share this rectangle, which starts 13 points below the
        // title bar.
        return QRect(0, 13 + VLBaseWindow::kTitleBarHeight, r.width(), r.height() - 13 - VLBaseWindow::kTitleBarHeight);
    };
    ui::WebPaneOptions options;
    options.url = pageUrl();
    options.viewParent = m_bgView;
    options.transparent = true;
    // The hook's third argument is ignored.
    options.acceptNavigation = [](const QUrl& url, bool isMainFrame, bool) { return acceptNavigation(url, isMainFrame); };
    m_pane = ui::createWebPane(options);
    if (QWidget* view = webView()) {
        ui::pin(view, content);
        view->show();
        return;
    }
    m_failureTip = new CCNetTipView(m_bgView);
    m_failureTip->setType(2);
    QPointer<VLDelServerPopBox> self(this);
    // Later: the tip is deleted with the content around it.
    m_failureTip->setRetryCom([self] {
        if (self)
            QMetaObject::invokeMethod(self.data(), [self] { self->setupWindow(); }, Qt::QueuedConnection);
    });
    ui::pin(m_failureTip, content);
    m_failureTip->setVisible(true);
}
