/*
 * Sets up the hidden sale page's web pane. A navigation rule lets the pane load only its own page.
 * The channel object records the page's calls and answers "saleData" with the JSON values. A load
 * handler, after the first successful load and a short delay, marks the values ready, runs the
 * loaded callback and tells the page to ask for them.
 */
#include "store/vip/VLSalePage.h"

#include "core/model/JsonMappers.h"
#include "ui/WebModule.h"

#include <QPointer>

const QString VLSalePage::kBridgeName = QStringLiteral("velmoSale");

QUrl VLSalePage::pageUrl() { return QUrl(QStringLiteral("qrc:/html/pay.html")); }

VLSalePage::VLSalePage(const QStringList& values, std::function<void()> loaded, QObject* parent, const QUrl& url)
    : QObject(parent)
    , m_url(url)
    , m_data(WICArrayJsonMapper::arrayToJsonString(QVariant(QVariantList(values.begin(), values.end()))))
    , m_loaded(std::move(loaded))
{
    ui::WebPaneOptions options;
    options.url = m_url;
    options.localFileAccess = false;
    options.remoteAccess = false;
    // Only the pane's own main-frame load of the page, not started by a click, passes; every other
    // target is refused and kept for refusedNavigations().
    options.acceptNavigation = [this](const QUrl& target, bool mainFrame, bool userClick) {
        if (mainFrame && !userClick && target == m_url)
            return true;
        m_refused << target;
        return false;
    };
    // The page's own script reads the values, so the object lives in the page's world.
    options.bridgeName = kBridgeName;
    options.bridgeWorld = ui::WebWorld::Main;
    options.bridgeCall = [this](const QString& name, const QVariant& args) {
        if (m_calls.size() < kKeptCalls)
            m_calls.append({name, args});
        // From "HtmlViewer" on, m_registered stays false and "saleData" gets an empty answer.
        if (name == QLatin1String("HtmlViewer"))
            m_registered = false;
    };
    options.bridgeAnswer = [this](const QString& name, const QVariant&) -> QVariant {
        if (m_registered && m_ready && name == QLatin1String("saleData"))
            return m_data;
        return {};
    };
    QPointer<VLSalePage> self(this);
    options.loadFinished = [self](bool ok) {
        // A failed load leaves m_loadedOk false, so a later successful load still starts the
        // delay.
        if (!self || !ok || self->m_loadedOk)
            return;
        self->m_loadedOk = true;
        self->m_delay = platform::dispatchAfter(kDataDelayMs, [self] {
            if (!self)
                return;
            self->m_ready = true;
            if (self->m_loaded)
                self->m_loaded();
            // A fixed call: the page asks for the values through the channel object.
            if (self->m_pane)
                self->m_pane->runJavaScript(QStringLiteral("window.velmoSaleReady && window.velmoSaleReady();"));
        });
    };
    m_pane = ui::createWebPane(options);
}

VLSalePage::~VLSalePage()
{
    // The delay goes first so its call does not run while the pane, whose callbacks capture this,
    // is being reset.
    m_delay.cancel();
    m_pane.reset();
}
