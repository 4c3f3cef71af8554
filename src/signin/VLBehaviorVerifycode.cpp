#include "signin/VLBehaviorVerifycode.h"

#include "platform/Settings.h"
#include "ui/UiStyle.h"

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace {

const QString kBridgeName = QStringLiteral("velmoBridge");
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
// the channel and passes on only the two names.
const char* const kBridgeScript = R"JS(
(function () {
  var bridge = null, waiting = [];
  function deliver(m) {
    if (m.name === 'verifycodeAction') bridge.verifycodeAction(m.body);
    else if (m.name === 'ViewClose') bridge.ViewClose();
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

QWebEngineScript script(const QString& name, const QString& source, quint32 world)
{
    QWebEngineScript s;
    s.setName(name);
    s.setSourceCode(source);
    s.setInjectionPoint(QWebEngineScript::DocumentCreation);
    s.setWorldId(world);
    s.setRunsOnSubFrames(false);
    return s;
}

// The page that enforces the navigation policy.
class VerifyPage : public QWebEnginePage {
public:
    VerifyPage(QWebEngineProfile* profile, QUrl local, QStringList hosts, std::function<void(const QUrl&)> refused,
               QObject* parent)
        : QWebEnginePage(profile, parent), m_local(std::move(local)), m_hosts(std::move(hosts)),
          m_refused(std::move(refused))
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override
    {
        // Main frame and sub-frames alike.
        if (VLBehaviorVerifycode::isNavigationAllowed(url, m_local, m_hosts))
            return true;
        m_refused(url);
        return false;
    }

    QWebEnginePage* createWindow(WebWindowType) override
    {
        m_refused(QUrl());
        return nullptr;
    }

private:
    QUrl m_local;
    QStringList m_hosts;
    std::function<void(const QUrl&)> m_refused;
};

}  // namespace

// The one object the channel carries: the two messages and nothing else of the overlay.
class VLBehaviorVerifyBridge : public QObject {
    Q_OBJECT
public:
    explicit VLBehaviorVerifyBridge(VLBehaviorVerifycode* overlay) : QObject(overlay), m_overlay(overlay) {}

public slots:
    void verifycodeAction(const QVariant& body) { deliver(QStringLiteral("verifycodeAction"), body); }
    void ViewClose() { deliver(QStringLiteral("ViewClose"), QVariant()); }

private:
    void deliver(const QString& name, const QVariant& body)
    {
        if (m_overlay)
            m_overlay->userContentController(name, body);
    }

    QPointer<VLBehaviorVerifycode> m_overlay;
};

QUrl VLBehaviorVerifycode::pageUrl() { return QUrl(QStringLiteral("qrc:/web/macYan.html")); }

VLBehaviorVerifycode::VLBehaviorVerifycode(QWidget* parent) : VLBehaviorVerifycode(pageUrl(), parent) {}

VLBehaviorVerifycode::VLBehaviorVerifycode(const QUrl& page, QWidget* parent) : VLMaskView(parent), m_localPage(page)
{
    setBackgroundColor(ui::black(0.7));
    loadView();
}

VLBehaviorVerifycode::~VLBehaviorVerifycode()
{
    // The page must go before its profile.
    delete m_webView;
    delete m_page;
}

QStringList VLBehaviorVerifycode::captchaHosts()
{
    const QString text = platform::settings::text(platform::settings::Key::CaptchaHosts).toLower();
    return text.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts);
}

bool VLBehaviorVerifycode::isNavigationAllowed(const QUrl& url, const QUrl& localPage, const QStringList& hosts)
{
    if (!url.isValid())
        return false;
    if (url.scheme() == localPage.scheme() && url.host() == localPage.host() && url.path() == localPage.path() &&
        url.userInfo().isEmpty())
        return true;
    return url.scheme() == QLatin1String("https") && url.userInfo().isEmpty() && !url.host().isEmpty() &&
           hosts.contains(url.host().toLower());
}

void VLBehaviorVerifycode::loadView()
{
    // A profile of its own that keeps nothing on disk.
    m_profile = new QWebEngineProfile(this);
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);

    QPointer<VLBehaviorVerifycode> self(this);
    m_page = new VerifyPage(m_profile, m_localPage, captchaHosts(), [self](const QUrl& url) {
        if (self)
            emit self->navigationRefused(url);
    }, nullptr);
    QWebEngineSettings* settings = m_page->settings();
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    m_page->setBackgroundColor(Qt::transparent);

    m_bridge = new VLBehaviorVerifyBridge(this);
    m_channel = new QWebChannel(this);
    m_channel->registerObject(kBridgeName, m_bridge);
    m_page->setWebChannel(m_channel, QWebEngineScript::ApplicationWorld);

    QFile channelJs(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    const QString channelSource = channelJs.open(QIODevice::ReadOnly) ? QString::fromUtf8(channelJs.readAll()) : QString();
    m_page->scripts().insert(script(QStringLiteral("velmo-page-shim"), QString::fromLatin1(kPageShim).arg(kMessageEvent),
                                    QWebEngineScript::MainWorld));
    m_page->scripts().insert(script(QStringLiteral("velmo-bridge"),
                                    channelSource + QString::fromLatin1(kBridgeScript).arg(kMessageEvent, kBridgeName),
                                    QWebEngineScript::ApplicationWorld));

    connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool) {
        m_page->runJavaScript(QStringLiteral("document.body && (document.body.style.backgroundColor=\"rgba(0,0,0,0)\")"));
    });

    m_webView = new QWebEngineView(this);
    m_webView->setPage(m_page);
    m_webView->setAttribute(Qt::WA_TranslucentBackground);
    m_webView->setStyleSheet(QStringLiteral("background: transparent"));
    ui::pinEdges(m_webView);
    m_webView->show();
    m_page->load(m_localPage);
}

void VLBehaviorVerifycode::showInKeyWindow()
{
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
    setParent(window);
    ui::pinEdges(this);
    raise();
    QWidget::show();
}

void VLBehaviorVerifycode::disMiss()
{
    hide();
    setParent(nullptr);
    deleteLater();
}

void VLBehaviorVerifycode::userContentController(const QString& name, const QVariant& body)
{
    // Each name is acted on once; later messages of that name are not delivered.
    if (name == QLatin1String("ViewClose")) {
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
    if (!m_resultClickBlock)
        return;
    QString validate;
    if (body.typeId() == QMetaType::QVariantMap) {
        const QVariant value = body.toMap().value(QStringLiteral("validate"));
        if (value.typeId() == QMetaType::QString)
            validate = value.toString();
    }
    const auto block = m_resultClickBlock;
    block(validate);
}

void VLBehaviorVerifycode::closeViewClick()
{
    const auto block = m_closeClickBlock;
    disMiss();
    if (block)
        block();
}

#include "VLBehaviorVerifycode.moc"
