#pragma once
// The deletion agreement window: our own page from the resources in a web view. The view stays on
// that page: web links open in the browser and every other navigation is refused.
#include "ui/LayerView.h"
#include "ui/VLBaseWindow.h"

#include <QPointer>
#include <QSize>
#include <QUrl>
#include <QWidget>

class QWebEngineView;

class VLDelServerPopBox : public VLBaseWindow {
    Q_OBJECT
public:
    static VLDelServerPopBox& shareInstance() { return sharedBox<VLDelServerPopBox>(); }
    static QUrl pageUrl() { return QUrl(QStringLiteral("qrc:/html/unregister_protocol.html")); }

    // Shows the window, then loads the page afresh.
    void showWindow();
    void setupWindow();

    QWebEngineView* webView() const;
    ui::LayerView* bgView() const { return m_bgView; }

protected:
    friend class VLBaseWindow;
    VLDelServerPopBox() : VLBaseWindow(QStringLiteral("VLDelServerPopBox")) {}
    QSize windowSize() const override { return QSize(400, 609); }

private:
    QPointer<ui::LayerView> m_bgView;
    QPointer<QWidget> m_webView;  // the QWebEngineView
};
