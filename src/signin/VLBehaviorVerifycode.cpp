/*
 * Shows the local captcha page in a web pane over a dimmed mask and turns the page's messages into
 * callbacks. Two injected scripts carry them: the page shim dispatches each message as a DOM
 * event, and the bridge script in a separate world filters the two names and calls the channel
 * object, which reaches userContentController. Each name acts only once: verifycodeAction passes
 * the validate text to the result block, ViewClose dismisses the view and runs the close block.
 * Navigation is limited to the local page and https hosts from settings. If no web view can be
 * created, a tip view is shown whose retry closes the whole view.
 */
#include "signin/VLBehaviorVerifycode.h"

#include "platform/Settings.h"
#include "ui/UiStyle.h"

#include "ui/CCNetTipView.h"
#include "ui/WebModule.h"

#include <QApplication>
#include <QRegularExpression>

namespace {

// Both scripts are built with these names, so the registered channel object and the bridge
// script's lookup match, as do the event each script sends and listens for.
const QString kBridgeName = QStringLiteral("velmoBridge");
// Until the channel is up, the bridge script queues messages and retries every 25 ms; after about
// 200 failed tries it stops and the queued messages are never delivered.
const QString kMessageEvent = QStringLiteral("velmo-script-message");

// The page's side of the messages, in the page's own world: the two handlers the page expects,
// which hand each message over as JSON text in a DOM event. Nothing else of the app is there.
const char* const kPageShim = R"JS(
(function () {
  function handler(name) {
    return Object.freeze({
      postMessage: function (body) {
        var text;
        try { text = JSON.stringify({ name: name, body: body === undefined ? null : body }); } catch (e) { return; }
        document.dispatchEvent(new CustomEvent('%1', { detail: text }));
      }
    });
  }
  var handlers = Object.freeze({ verifycodeAction: handler('verifycodeAction'), ViewClose: handler('ViewClose') });
  Object.defineProperty(window, 'webkit', { value: Object.freeze({ messageHandlers: handlers }) });
})();
)JS";

// The app's side, in a world of its own that the page's scripts cannot reach: it alone holds
// the channel and passes on only the two names. The channel's script comes first.
const char* const kBridgeScript = R"JS(
(function () {
  var bridge = null, waiting = [];
  function deliver(m) {
    bridge.call(m.name, m.body);
  }
  document.addEventListener('%1', function (e) {
    var m;
    try { m = JSON.parse(String(e.detail)); } catch (x) { return; }
    if (!m || (m.name !== 'verifycodeAction' && m.name !== 'ViewClose')) return;
    if (bridge) deliver(m); else waiting.push(m);
  });
  function connect() {
    if (!(window.qt && qt.webChannelTransport)) return false;
    new QWebChannel(qt.webChannelTransport, function (channel) {
      bridge = channel.objects.%2;
      var queued = waiting; waiting = [];
      queued.forEach(deliver);
    });
    return true;
  }
  if (!connect()) {
    var tries = 0;
    var timer = setInterval(function () { if (connect() || ++tries > 200) clearInterval(timer); }, 25);
  }
})();
)JS";

}  // namespace

// The page is loaded from the Qt resource system.
QUrl VLBehaviorVerifycode::pageUrl() { return QUrl(QStringLiteral("qrc:/web/macYan.html")); }

VLBehaviorVerifycode::VLBehaviorVerifycode(QWidget* parent) : VLBehaviorVerifycode(pageUrl(), parent) {}

// m_localPage is set before loadView because the navigation check and the first load both use it.
VLBehaviorVerifycode::VLBehaviorVerifycode(const QUrl& page, QWidget* parent) : VLMaskView(parent), m_localPage(page)
{
    setObjectName(QStringLiteral("VLBehaviorVerifycode"));
    setBackgroundColor(ui::black(0.7));
    loadView();
}

VLBehaviorVerifycode::~VLBehaviorVerifycode() = default;

QWidget* VLBehaviorVerifycode::webView() const { return m_pane ? m_pane->view() : nullptr; }

QStringList VLBehaviorVerifycode::captchaHosts()
{
    // Lowercased and split on commas and whitespace with empty pieces dropped: "A.example,
    // b.example" gives two hosts.
    const QString text = platform::settings::text(platform::settings::Key::CaptchaHosts).toLower();
    return text.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts);
}

bool VLBehaviorVerifycode::isNavigationAllowed(const QUrl& url, const QUrl& localPage, const QStringList& hosts)
{
    // An empty url, as from a new-window request, is invalid and refused here.
    if (!url.isValid())
        return false;
    // The local page matches on scheme, host and path with no user info; its query and fragment
    // are ignored.
    if (url.scheme() == localPage.scheme() && url.host() == localPage.host() && url.path() == localPage.path() &&
        url.userInfo().isEmpty())
        return true;
    // Otherwise only https to a listed host is allowed, and it must match the whole host, so
    // subdomains of a listed host are refused.
    return url.scheme() == QLatin1String("https") && url.userInfo().isEmpty() && !url.host().isEmpty() &&
           hosts.contains(url.host().toLower());
}

void VLBehaviorVerifycode::loadView()
{
    // Every callback holds this guard, so calls after deletion are ignored.
    QPointer<VLBehaviorVerifycode> self(this);
    ui::WebPaneOptions options;
    options.url = m_localPage;
    options.viewParent = this;
    options.transparent = true;
    // Main frame and sub-frames alike; a new window asks with an empty url and is refused too.
    options.acceptNavigation = [self, local = m_localPage, hosts = captchaHosts()](const QUrl& url, bool, bool) {
        if (isNavigationAllowed(url, local, hosts))
            return true;
        if (self)
            emit self->navigationRefused(url);
        return false;
    };
    options.scripts = {
        {QStringLiteral("velmo-page-shim"), QString::fromLatin1(kPageShim).arg(kMessageEvent), true, ui::WebWorld::Main},
        {QStringLiteral("velmo-bridge"), QString::fromLatin1(kBridgeScript).arg(kMessageEvent, kBridgeName), true,
         ui::WebWorld::Application, true},
    };
    options.bridgeName = kBridgeName;
    options.bridgeWorld = ui::WebWorld::Application;
    options.bridgeCall = [self](const QString& name, const QVariant& body) {
        if (self)
            self->userContentController(name, body);
    };
    // Runs after every load, so each page in the pane lets the mask's dim colour show through.
    options.loadFinished = [self](bool) {
        if (self && self->m_pane)
            self->m_pane->runJavaScript(QStringLiteral("document.body && (document.body.style.backgroundColor=\"rgba(0,0,0,0)\")"));
    };

    m_pane = ui::createWebPane(options);
    // A pane with a view fills the mask; without one the tip view below is shown.
    if (QWidget* view = webView()) {
        view->setObjectName(QStringLiteral("webView"));
        ui::pinEdges(view);
        view->show();
        return;
    }
    m_failureTip = new CCNetTipView(this);
    m_failureTip->setType(2);
    m_failureTip->setRetryCom([self] {
        if (self)
            self->closeViewClick();
    });
    ui::pinEdges(m_failureTip);
    m_failureTip->setVisible(true);
}

void VLBehaviorVerifycode::showInKeyWindow()
{
    // Falls back to the first visible top-level widget other than this one; with none the view
    // stays hidden.
    QWidget* window = QApplication::activeWindow();
    if (!window) {
        const auto tops = QApplication::topLevelWidgets();
        for (QWidget* w : tops)
            if (w->isVisible() && w != this) {
                window = w;
                break;
            }
    }
    if (!window)
        return;
    // Reparented so that it covers that whole window.
    setParent(window);
    ui::pinEdges(this);
    raise();
    QWidget::show();
}

void VLBehaviorVerifycode::disMiss()
{
    hide();
    setParent(nullptr);
    // Deletion waits for the event loop, so the guarded pointers become null afterwards and late
    // callbacks are dropped.
    deleteLater();
}

void VLBehaviorVerifycode::userContentController(const QString& name, const QVariant& body)
{
    // Each name is acted on once; later messages of that name are not delivered.
    if (name == QLatin1String("ViewClose")) {
        // The flags are never reset, so an instance acts at most once per name.
        if (m_closeTaken)
            return;
        m_closeTaken = true;
        closeViewClick();
    } else if (name == QLatin1String("verifycodeAction")) {
        if (m_resultTaken)
            return;
        m_resultTaken = true;
        sendVerifyCode(body);
    }
}

void VLBehaviorVerifycode::sendVerifyCode(const QVariant& body)
{
    // With no result block the message is still used up, because the flag is already set.
    if (!m_resultClickBlock)
        return;
    QString validate;
    // The text is kept only when the body is a map whose "validate" value is a string;
    // {"validate": 5} passes an empty string.
    if (body.typeId() == QMetaType::QVariantMap) {
        const QVariant value = body.toMap().value(QStringLiteral("validate"));
        if (value.typeId() == QMetaType::QString)
            validate = value.toString();
    }
    // A copy, so the call does not depend on the member if the block reassigns it.
    const auto block = m_resultClickBlock;
    block(validate);
}

void VLBehaviorVerifycode::closeViewClick()
{
    // Copied before disMiss, then run after the view is hidden and detached but before its
    // deferred deletion.
    const auto block = m_closeClickBlock;
    disMiss();
    if (block)
        block();
}
