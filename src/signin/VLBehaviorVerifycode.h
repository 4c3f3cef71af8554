#pragma once
// The behaviour-verification overlay: dims its host and shows our verification page
// ("macYan.html" of the resources) in a web view with a clear background. The page's two
// messages, "verifycodeAction" {validate} and "ViewClose", reach the host's two blocks, each at
// most once per overlay. A new verification takes a new overlay.
//
// The page runs under a strict policy: it may show only itself and pages of the verification
// service's hosts ("captcha/hosts"), opens no windows and reads no local files, and its scripts
// reach nothing of the app but the two messages. The web module loads with the first overlay;
// without it the overlay shows the failure tip, whose retry closes it.
#include "ui/CCNetTipView.h"
#include "ui/VLMaskView.h"

#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <functional>
#include <memory>

namespace ui {
class WebPane;
}

class VLBehaviorVerifycode : public VLMaskView {
    Q_OBJECT
public:
    // Our verification page in the resources.
    static QUrl pageUrl();

    explicit VLBehaviorVerifycode(QWidget* parent = nullptr);
    // The same overlay over another page of the resources (tests).
    explicit VLBehaviorVerifycode(const QUrl& page, QWidget* parent = nullptr);
    ~VLBehaviorVerifycode() override;

    // Runs with the page's validate text (null when the message carried none).
    void setResultClickBlock(std::function<void(const QString&)> block) { m_resultClickBlock = std::move(block); }
    // Runs after the overlay has removed itself.
    void setCloseClickBlock(std::function<void()> block) { m_closeClickBlock = std::move(block); }

    // Lays the overlay over the active window's content. Hosts usually add it
    // to their own view instead (QWidget::show keeps its plain meaning).
    void showInKeyWindow();
    // Removes the overlay from its host; it deletes itself afterwards.
    void disMiss();

    // What the page said, by message name; any other name is ignored.
    void userContentController(const QString& name, const QVariant& body);
    void sendVerifyCode(const QVariant& body);
    void closeViewClick();

    // The page's view; nullptr when the web module could not be loaded.
    QWidget* webView() const;
    ui::WebPane* pane() const { return m_pane.get(); }
    CCNetTipView* failureTip() const { return m_failureTip; }
    QUrl localPage() const { return m_localPage; }

    // The verification service's hosts from the settings, lower-cased.
    static QStringList captchaHosts();
    // Whether the page may go to url: the local page itself, or https on one of the hosts.
    static bool isNavigationAllowed(const QUrl& url, const QUrl& localPage, const QStringList& hosts);

signals:
    // A navigation or a new window the policy refused.
    void navigationRefused(const QUrl& url);

private:
    void loadView();

    QUrl m_localPage;
    std::unique_ptr<ui::WebPane> m_pane;
    QPointer<CCNetTipView> m_failureTip;
    bool m_resultTaken = false;
    bool m_closeTaken = false;
    std::function<void(const QString&)> m_resultClickBlock;
    std::function<void()> m_closeClickBlock;
};
