#pragma once
// The deletion agreement window: our own page from the resources in a pane of the web module. The
// view stays on that page: web links open in the browser and every other navigation is refused.
// Without the module the window shows the failure tip; its retry sets the window up again.
#include "ui/CCNetTipView.h"
#include "ui/LayerView.h"
#include "ui/VLBaseWindow.h"

#include <QPointer>
#include <QSize>
#include <QUrl>
#include <QWidget>
#include <memory>

namespace ui {
class WebPane;
}

class VLDelServerPopBox : public VLBaseWindow {
    Q_OBJECT
public:
    static VLDelServerPopBox& shareInstance() { return sharedBox<VLDelServerPopBox>(); }
    static QUrl pageUrl() { return QUrl(QStringLiteral("qrc:/html/unregister_protocol.html")); }
    // Whether the page may go to url; web links in the main frame go to the browser instead.
    static bool acceptNavigation(const QUrl& url, bool isMainFrame);

    ~VLDelServerPopBox() override;

    // Shows the window, then loads the page afresh.
    void showWindow();
    void setupWindow();

    // The page's view; nullptr without the web module.
    QWidget* webView() const;
    ui::LayerView* bgView() const { return m_bgView; }
    CCNetTipView* failureTip() const { return m_failureTip; }

protected:
    friend class VLBaseWindow;
    VLDelServerPopBox();
    QSize windowSize() const override { return QSize(400, 609); }

private:
    QPointer<ui::LayerView> m_bgView;
    std::unique_ptr<ui::WebPane> m_pane;
    QPointer<CCNetTipView> m_failureTip;
};
